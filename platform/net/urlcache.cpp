// The URL cache: files named after a hash of their URL and a counter.
#include "net/urlcache.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include "fs/fs.h"

namespace qv::net {
namespace {

std::string Folder() {
    std::string f = qv::fs::LocalAppDataFolder() + "/QV";
    ::mkdir(f.c_str(), 0700);
    f += "/INetCache";
    ::mkdir(f.c_str(), 0700);
    return f;
}

bool SafeExtension(const std::string& ext) {
    if (ext.size() > 8) return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

std::string CreateUrlCacheFile(const std::string& url, const std::string& extension) {
    if (!SafeExtension(extension)) return std::string();
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, "%016zx-%d-%u", std::hash<std::string>()(url), static_cast<int>(::getpid()), ++counter);
    std::string path = Folder() + "/" + name + (extension.empty() ? "" : "." + extension);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    ::close(fd);
    return path;
}

bool CommitUrlCacheFile(const std::string& url, const std::string& path) {
    struct stat st;
    if (url.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20) return false;  // one line per entry in the index
    std::string index = Folder() + "/index";
    FILE* f = std::fopen(index.c_str(), "a");
    if (!f) return false;
    std::fprintf(f, "%s\t%s\n", url.c_str(), path.c_str());
    std::fclose(f);
    return true;
}

}  // namespace qv::net
