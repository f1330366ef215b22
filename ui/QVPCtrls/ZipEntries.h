// The entries of a plain zip archive, read with minizip: an entry found by
// its name with "\" or "/" between folders, ignoring case, and extracted by
// streaming to a file, so an entry of any size passes in bounded memory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace browser {

class ZipEntries {
public:
    ZipEntries();
    ~ZipEntries();
    ZipEntries(const ZipEntries&) = delete;
    ZipEntries& operator=(const ZipEntries&) = delete;

    // Opens the archive (a file-system path); false when it is no zip.
    bool Open(const std::string& path);
    // The entry's uncompressed size and DOS date and time; false when absent.
    bool Find(const std::string& name, uint64_t& size, uint32_t& dosTime);
    // Writes the entry found last to the file, created anew (mode 0644), and
    // stamps it with the entry's time; false when the entry cannot be read.
    bool ExtractTo(const std::string& file);

private:
    friend class ZipDirectory;
    struct Stream;
    void Close();
    void* zip_ = nullptr;
    std::unique_ptr<Stream> stream_;
};

// An archive's whole directory, read once per version of the file and
// shared by the process's requests, so a request costs one stat.
class ZipDirectory {
public:
    // How many archives the process keeps.
    static constexpr size_t kKept = 32;

    // The directory of the archive at the path as the file stands now (read
    // again when its device, inode, size or times differ); null when it is
    // no zip.
    static std::shared_ptr<const ZipDirectory> Current(const std::string& path);
    // How many archives are kept now.
    static size_t KeptCount();

    // As ZipEntries::Find.
    bool Find(const std::string& name, uint64_t& size, uint32_t& dosTime) const;

private:
    struct Entry {
        uint64_t size;
        uint32_t dosTime;
    };
    // By the name with its ASCII letters lowered; the first of equal names wins.
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace browser
