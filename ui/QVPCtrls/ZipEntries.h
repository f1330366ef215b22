// The entries of a plain zip archive, read with minizip: an entry found by
// its name with "\" or "/" between folders, ignoring case, and extracted by
// streaming to a file, so an entry of any size passes in bounded memory.
#pragma once
#include <cstdint>
#include <string>

namespace browser {

class ZipEntries {
public:
    ZipEntries() = default;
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
    void* zip_ = nullptr;
};

}  // namespace browser
