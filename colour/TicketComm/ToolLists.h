// What the colour tools' requests share: the content archives they keep
// their lists in (the product's, read only, and the user's), the folders
// those lie in, and the lists themselves, read and written as XML so that
// a name is only ever a whole element's text.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "IZivArchives.h"
#include "com/owners.h"

namespace ticketcomm::tools {

// The token that opens every content archive of the tools: the setting
// "ArchiveToken" under kSettingsKey (HKLM), else the shipped value.
inline const char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\TicketComm";
std::u16string ArchiveToken();

// The plug-in folder (ending with its separator) joined with file, at most
// 259 characters; Failed when the registry names no folder.
std::u16string ProductArchivePath(const char16_t* file);
// The per-user product folder joined with file; the folder is made when
// missing. The process's current directory is never changed.
std::u16string UserArchivePath(const char16_t* file);
bool PathExists(const std::u16string& path);

// One request's archive manager; each failure throws Failed with the
// message of the request's table, or, for an entry, the unknown exception.
class Archives {
public:
    Archives();
    void OpenProduct(const std::u16string& path);
    void OpenUser(const std::u16string& path);
    std::u16string Get(const std::u16string& entry);
    void Add(const std::u16string& entry, const std::u16string& text);
    void Remove(const std::u16string& entry);

private:
    void Open(const std::u16string& path, const char* pathRefused, const char* tokenRefused);
    qv::ComPtr<ISecureArchiveManager> manager_;
};

// Holds the user archive's own named mutex, which every writer of it
// shares, so two read-modify-writes of a list cannot interleave.
class UserArchiveLock {
public:
    explicit UserArchiveLock(const std::u16string& path);
    ~UserArchiveLock();
    UserArchiveLock(const UserArchiveLock&) = delete;
    UserArchiveLock& operator=(const UserArchiveLock&) = delete;

private:
    HANDLE handle_ = nullptr;
    bool held_ = false;
};

// One list's shape: its element names and the text around each part.
struct ListForm {
    const char16_t* list;   // "cameras"
    const char16_t* item;   // "camera"
    const char16_t* where;  // "profile": the element that names the entry
    const char16_t* open;   // before the first entry
    const char16_t* itemIndent;
    const char16_t* fieldIndent;
    const char16_t* close;  // after the last entry
};
extern const ListForm kCameras, kLights, kCharts;

struct Entry {
    std::u16string name, where;
};

// The separator entry the combined lists put between certified and custom
// entries: as many "-" as the longest name, no usable path.
Entry Separator(size_t longest);
// The preference entry of the last QFX launch, and the name it holds of the
// "camera" or "light"; empty when it has none. Throws for no such entry.
std::u16string WritePreferences(const Entry& camera, const Entry& light);
std::u16string PreferredName(const std::u16string& text, const char16_t* device);

// The list's entries; throws Failed (unknown exception) for text that is no
// such list. Elements other than the entries are ignored.
std::vector<Entry> ReadList(const std::u16string& text, const ListForm& form);
// The list as the requests write it, names and paths escaped.
std::u16string WriteList(const std::vector<Entry>& entries, const ListForm& form);
// The separator as the combined lists write it into the certified part.
std::u16string SeparatorText(const Entry& separator, const ListForm& form);
// The entry of that name, or null.
const Entry* FindName(const std::vector<Entry>& entries, std::u16string_view name);
size_t LongestName(const std::vector<Entry>& entries);
// The text from just after the "<" + list of the list's start tag; npos
// when the text has none.
size_t AfterStartTag(const std::u16string& text, const ListForm& form);
// text with insert placed before the character that precedes the list's
// end tag; Failed when the text has no end tag.
std::u16string InsertBeforeEnd(const std::u16string& text, const ListForm& form, const std::u16string& insert);

// The list of the user's archive that a change edits, the archive opened;
// empty, and existed false, when the archive is not there yet. The caller
// holds the archive's lock.
std::vector<Entry> OpenUserList(Archives& archives, const std::u16string& path, const std::u16string& entry,
                                const ListForm& form, bool& existed);

// Takes the first entry that matches out of the user archive's list, then
// its own entry (named by its path) out of the archive, under the archive's
// lock; an archive manager is made first in any case.
enum class Removal { kNoArchive, kNotFound, kRemoved };
Removal RemoveFromUserList(const std::u16string& path, const std::u16string& listEntry, const ListForm& form,
                           const std::function<bool(const Entry&)>& match);

// A file path split as the requests name a device or chart: the file name
// after the last "\" or "/", its name up to the last "." and the extension
// after it (the whole file name when it has no ".").
struct FileParts {
    std::u16string file, name, extension;
};
FileParts SplitPath(const std::u16string& path);
std::u16string Lower(std::u16string text);
// The log line for a file an add refuses with "INVALID-FORMAT" (no
// extension, or none of those given, or a name that cannot be an entry's),
// else null.
const char* Refusal(const FileParts& parts, std::initializer_list<std::u16string_view> extensions);
// Whether a file name may become an archive entry's name: no control
// characters, no leading dot, no "..", nothing XML cannot carry.
bool UsableFileName(const std::u16string& file);
// Text as a QFX working file holds it: carriage returns dropped, each line
// ended with a carriage return and line feed, a character below 256 as its
// byte and any other in UTF-8.
std::string WorkingFileBytes(std::u16string_view text);
// The file's bytes, one character each, "\r\n" read as "\n"; false when it
// is not readable.
bool ReadTextFile(const std::u16string& path, std::u16string& text);

}  // namespace ticketcomm::tools
