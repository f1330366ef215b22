// CZLibWrapper: one zip archive over minizip, open for reading or for
// writing and switched between the two on demand. Entry names and comments
// are 8-bit (UTF-8) text; archive paths are wide. Every minizip result is
// checked; the reason for the last failure is kept for the caller's error.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "com/com.h"
#include "crypto/crypto.h"

namespace archives {

using qv::crypto::Bytes;
using qv::crypto::ByteView;

// One entry's central-directory record.
struct EntryInfo {
    std::string name;
    std::string comment;
    uint32_t versionMadeBy = 0;
    uint32_t dosDate = 0;
    uint32_t crc = 0;
    uint32_t method = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    // SHA-256 of the uncompressed data, where the reader of the record read them.
    qv::crypto::Sha256Digest sha256{};
};

// True for a relative entry name that stays below the folder it is
// extracted into: not empty, no leading "\" or "/", no drive letter, no ".."
// part.
bool IsSafeEntryName(std::string_view name);
// Every "/" turned into "\".
std::string BackslashName(std::string_view name);
// Entry names compared as the zip layer looks them up: "/" as "\", any case.
bool SameEntryName(std::string_view a, std::string_view b);
// Item 0 version made by, 1 DOS date/time, 2 CRC-32, 3 compressed size,
// 4 uncompressed size (VT_UI4), 5 comment (VT_BSTR); false for others.
bool InfoItem(const EntryInfo& info, unsigned item, VARIANT* value);

class CZLibWrapper {
public:
    enum Mode { kClosed = 0, kWriting = 1, kReading = 2 };
    // The most bytes one entry may expand to; larger entries are refused.
    static constexpr uint64_t kMaxEntrySize = 256ull << 20;
    // The most megabytes all extractions from one opening of an archive may
    // expand to: HKLM "SOFTWARE\Corvanne\Tessaly\ArchiveManager" value
    // "MaxExtractMB" (DWORD), else kDefaultMaxExtractMB.
    static constexpr uint32_t kDefaultMaxExtractMB = 1024;
    static uint64_t MaxExtractBytes();

    CZLibWrapper() = default;
    ~CZLibWrapper();
    CZLibWrapper(const CZLibWrapper&) = delete;
    CZLibWrapper& operator=(const CZLibWrapper&) = delete;

    // Closes, then creates a new archive file (replacing any file there).
    bool NewArchive(const std::u16string& path);
    // Closes, then opens an existing archive for reading. Without mapData
    // the entries' data ranges are not walked, so entries sharing data are
    // not refused: only for copying stored bytes and for archives just written here.
    bool OpenArchive(const std::u16string& path, bool mapData = true);
    // Completes a written archive (its central directory) or closes the
    // reader; true also when nothing was open.
    bool CloseArchive();
    // Reading from writing completes the archive first; writing from
    // reading adds behind the existing entries, which stay listed.
    bool SwitchMode(int target);

    // With a name, the entry's record is read for it (and must be readable).
    bool GoToFirstFile(std::string* name);
    // Only while reading, after GoToFirstFile or another read.
    bool GoToNextFile(std::string* name);
    // The current entry's record (after GoToFirstFile/GoToNextFile).
    bool CurrentInfo(EntryInfo& info);

    // Adds one entry, deflated at the default level; refuses no bytes.
    bool AddStream(std::string_view name, ByteView bytes, uint32_t dosDate, std::string_view comment);
    // Adds a file on disk as one entry stamped with its last-write time.
    bool AddFile(const std::string& sourcePath, std::string_view name, std::string_view comment);
    // Adds an entry's stored bytes as they are (another archive's entry).
    bool AddRaw(const EntryInfo& info, ByteView stored);

    bool GetEntryInfo(std::string_view name, EntryInfo& info);
    // 0 version made by, 1 DOS date/time, 2 CRC-32, 3 compressed size,
    // 4 uncompressed size (VT_UI4), 5 comment (VT_BSTR); false for others.
    bool GetFileInfoItem(std::string_view name, unsigned item, VARIANT* value);
    // The entry's uncompressed bytes, checked against its size and CRC-32.
    bool ExtractToBuffer(std::string_view name, Bytes& out);
    // SHA-256 of the current entry's uncompressed data (after GoToFirstFile/GoToNextFile).
    bool CurrentDigest(qv::crypto::Sha256Digest& digest);
    // The entry's stored bytes with its record (for copying it unchanged).
    bool ReadRaw(std::string_view name, EntryInfo& info, Bytes& stored);
    // The same for the current entry (after GoToFirstFile/GoToNextFile).
    bool ReadCurrentRaw(EntryInfo& info, Bytes& stored);
    // The current entry's stored bytes, info being its record as CurrentInfo read it.
    bool ReadCurrentStored(const EntryInfo& info, Bytes& stored);
    // Writes the entry to a file: destination empty, the entry's name below
    // the current folder; an existing folder, the entry's name below it;
    // otherwise that file. Missing folders are made; the file gets the
    // entry's date and time. A hostile name never leaves the folder.
    bool ExtractFile(std::string_view name, const std::u16string& destination);

    // Entries in the archive (switching to reading); -1 when none is open.
    long EntryCount();
    int mode() const { return mode_; }
    const std::u16string& path() const { return path_; }
    const std::string& lastError() const { return error_; }

private:
    bool Locate(std::string_view name, const char* what);
    // Notes where every entry's data lie, so that entries sharing data are refused.
    void MapData();
    bool SharesData(uint64_t start, uint64_t size) const;
    bool ReadCurrent(uint64_t size, Bytes& out);
    // Opens the current entry, whose record is info, and reads its data.
    bool ReadCurrentData(const EntryInfo& info, Bytes& out);
    bool Fail(std::string why);
    void* reader_ = nullptr;  // unzFile
    void* writer_ = nullptr;  // zipFile
    std::u16string path_;
    int mode_ = kClosed;
    std::string error_;
    // While reading: the data ranges [start, end) of the entries, sorted,
    // and the bytes extracted since the opening against their limit.
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
    uint64_t extracted_ = 0;
    uint64_t extractLimit_ = 0;
};

}  // namespace archives
