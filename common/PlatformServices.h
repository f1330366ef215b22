// The foundation library every component links: logger, wide strings, the
// UTF-8 streams, creation by ProgID and self-registration, the named mutex
// and trace scope, and small registry, folder and path helpers.
#pragma once
#include <string>
#include "com/com.h"
#include "registry/registry.h"
#include "common/CommonBuild.h"
#include "common/Logging.h"
#include "common/CPException.h"
#include "common/CPWStringBuffer.h"
#include "common/CPComPtr.h"
#include "common/Utf8Streams.h"
#include "common/cpMutex.h"

struct IICCParametersContainer;

// The drive and folder (ending in a backslash) of the colour-centre plug-in
// file registered under HKLM "SOFTWARE\Corvanne\Tessaly\QVPDataManager\Plugins\QV/b+Plotara",
// value "Vellmar"; null when missing. Free with free().
char* GetPluginFolderFromRegistry();
// A new UTF-16 copy of 8-bit (UTF-8) text; free with free(). Null when out of memory.
char16_t* AnsiToWideDup(const char* text);
// The user's application-data folder + "\QV\Tessaly\". Makes it the current
// directory when it exists, else creates it (with its parents).
void GetAppDataProductFolder(CPWStringBuffer& out);
CPWStringBuffer GetAppDataProductFolder();
// The full path of a loaded module (null/empty: the program); its length, 0
// on failure (out unchanged).
uint32_t GetModuleFilePath(const char* moduleName, CPWStringBuffer& out);
// A new GUID as 36 upper-case hex digits in groups 8-4-4-4-12, no braces.
std::string NewGuidString();

bool RegistryKeyExists(const std::string& keyPath, HKEY root);
// Creates or opens the key; the root itself on failure.
HKEY RegistryCreateKey(const std::string& keyPath, REGSAM access, HKEY root);
// Writes a REG_SZ value into an existing key.
bool RegistrySetString(const std::string& keyPath, const std::string& valueName, const std::string& value, HKEY root);
// Reads a string value through a 256-byte buffer; the default on any failure.
std::string RegistryGetString(const std::string& keyPath, const std::string& valueName, const std::string& defaultValue, HKEY root);
inline void RegistryGetString(std::string& out, const std::string& keyPath, const std::string& valueName, const std::string& defaultValue, HKEY root) {
    out = RegistryGetString(keyPath, valueName, defaultValue, root);
}
// Reads a REG_DWORD value; the default when it is missing or of another type.
DWORD RegistryGetDword(const std::string& keyPath, const std::string& valueName, DWORD defaultValue, HKEY root);
// The data streams' settings (HKLM): a time in ms (DWORD), the fallback when
// it is missing, 0 or out of range; and what a read or write given no
// time-out waits: its "DefaultTimeout", 30 s without it.
inline constexpr char kDataStreamSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\DataStream";
int StreamSettingMs(const char* name, int fallbackMs);
int StreamDefaultTimeoutMs();
// One parameter of a colour ticket as 8-bit text; true when not empty.
bool GetTicketParameter(IICCParametersContainer* container, const char16_t* key, std::string& out);

// The names in one folder that a pattern matches ("C:\\Logs\\*.txt": "*"
// and "?" in its last part, without regard to case), one at a time.
class FileFinder {
public:
    explicit FileFinder(const char16_t* pattern);
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;
    // Starts the search again (ending one under way): the first name, or none.
    void FindFirst();
    // The next name; none at the end, which also ends the search.
    void FindNext();
    // The current name; empty when there is none.
    const CPHeapWStringBuffer& Name() const { return mName; }

private:
    void Close();
    CPHeapWStringBuffer mName;
    CPHeapWStringBuffer mPattern;
    HANDLE mSearch = nullptr;
};

// Lists a folder ("." and ".." included) in the file system's order.
class DirectoryEnumerator {
public:
    explicit DirectoryEnumerator(const char16_t* folder);
    DirectoryEnumerator(const DirectoryEnumerator&) = delete;
    DirectoryEnumerator& operator=(const DirectoryEnumerator&) = delete;
    void Next() { mFinder.FindNext(); }
    // The current entry's name; empty when there is none.
    const CPHeapWStringBuffer& Current() const { return mFinder.Name(); }
    bool AtEnd() const { return mFinder.Name().IsEmpty(); }

private:
    static std::u16string Pattern(const char16_t* folder);
    FileFinder mFinder;
};
