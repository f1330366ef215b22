#include "ZipEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unzip.h>
#include <cerrno>
#include <vector>

namespace browser {

ZipEntries::~ZipEntries() {
    if (zip_) unzClose(static_cast<unzFile>(zip_));
}

bool ZipEntries::Open(const std::string& path) {
    if (zip_) unzClose(static_cast<unzFile>(zip_));
    zip_ = unzOpen64(path.c_str());
    return zip_ != nullptr;
}

bool ZipEntries::Find(const std::string& name, uint64_t& size, uint32_t& dosTime) {
    if (!zip_) return false;
    unzFile z = static_cast<unzFile>(zip_);
    std::string slashed = name, backslashed = name;
    for (auto& c : slashed)
        if (c == '\\') c = '/';
    for (auto& c : backslashed)
        if (c == '/') c = '\\';
    if (unzLocateFile(z, slashed.c_str(), 2) != UNZ_OK && unzLocateFile(z, backslashed.c_str(), 2) != UNZ_OK) return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    size = info.uncompressed_size;
    dosTime = static_cast<uint32_t>(info.dosDate);
    return true;
}

bool ZipEntries::ExtractTo(const std::string& file) {
    unzFile z = static_cast<unzFile>(zip_);
    unz_file_info64 info{};
    if (!z || unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (unzOpenCurrentFile(z) != UNZ_OK) return false;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::vector<char> buf(1 << 16);
    uint64_t total = 0;
    while (ok) {
        int n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        for (int done = 0; ok && done < n;) {
            ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += static_cast<int>(w);
        }
    }
    // the CRC check happens at the close of the entry
    if (unzCloseCurrentFile(z) != UNZ_OK) ok = false;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && total != info.uncompressed_size) ok = false;
    if (!ok) {
        if (fd >= 0) ::unlink(file.c_str());
        return false;
    }
    struct tm t {};
    uint32_t d = static_cast<uint32_t>(info.dosDate);
    t.tm_year = static_cast<int>((d >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((d >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((d >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((d >> 11) & 0x1F);
    t.tm_min = static_cast<int>((d >> 5) & 0x3F);
    t.tm_sec = static_cast<int>((d & 0x1F) * 2);
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
    return true;
}

}  // namespace browser
