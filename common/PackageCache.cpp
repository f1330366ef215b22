#include "common/PackageCache.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <filesystem>
#include "crypto/crypto.h"
#include "fs/fs.h"

namespace qv {
namespace {

std::string Digest(const std::string& text) {
    crypto::Sha256Digest d = crypto::Sha256Of(crypto::View(text));
    return crypto::HexText(crypto::ByteView(d.data(), 8));
}

bool MakePrivate(const std::string& dir) { return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

std::string PackageCacheFolder(const std::string& packagePath) {
    char real[PATH_MAX];
    struct stat st {};
    if (!::realpath(fs::NativePath(packagePath).c_str(), real) || ::stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::filesystem::path package(real);
    std::string version = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                          std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    std::string cache = fs::CacheFolder(), ours = cache + "/qv", packages = ours + "/packages";
    std::string own = packages + "/" + package.stem().string() + "-" + Digest(package.string());
    std::string folder = own + "/" + Digest(version);
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    for (const std::string* dir : {&ours, &packages, &own, &folder})
        if (!MakePrivate(*dir)) return {};
    // Copies of an older version are of no use to anyone any more.
    for (std::filesystem::directory_iterator it(own, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().string() != folder) std::filesystem::remove_all(it->path(), ec);
    return folder;
}

}  // namespace qv
