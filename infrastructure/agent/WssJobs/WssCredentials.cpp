#include "WssCredentials.h"
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <string_view>
#include "base/strconv.h"
#include "common/Logging.h"
#include "crypto/protected.h"

namespace wssjobs {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           a.st_nlink == b.st_nlink && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

// What the protected folder accepts as it stands, without repairing it.
bool PrivateFolder(const std::string& dir) {
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

ProtectedFileCache::ProtectedFileCache(std::string name, std::chrono::nanoseconds settle)
    : name_(std::move(name)), settle_(settle) {}

std::optional<qv::crypto::Bytes> ProtectedFileCache::Read() {
    std::lock_guard hold(lock_);
    const std::string dir = qv::crypto::ProtectedFolderPath();
    // Anything the quick look cannot vouch for goes the protected folder's
    // own way, which makes or repairs the folder as it always does.
    if (!PrivateFolder(dir)) return ReadAndKeep({}, nullptr);
    const std::string path = dir + "/" + name_;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return ReadAndKeep({}, nullptr);
    }
    if (held_ && held_->path == path && SameFile(held_->seen, st)) return held_->bytes;
    return ReadAndKeep(path, S_ISREG(st.st_mode) ? &st : nullptr);
}

std::optional<qv::crypto::Bytes> ProtectedFileCache::ReadAndKeep(const std::string& path, const struct stat* before) {
    if (!before) held_.reset();
    auto bytes = qv::crypto::ReadProtectedFile(name_);
    if (!before) return bytes;
    held_.reset();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - before->st_ctim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - before->st_ctim.tv_nsec);
    struct stat after;
    // Kept only when the file stood still around the read and had settled.
    if (bytes && age >= settle_ && lstat(path.c_str(), &after) == 0 && SameFile(*before, after))
        held_ = Held{path, after, *bytes};
    return bytes;
}

std::optional<Credentials> ReadCredentials() {
    static ProtectedFileCache file(kCredentialsFile);
    auto bytes = file.Read();
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::optional<std::string> user, password;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == text.npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find('=');
        if (eq == line.npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "UserName") user = std::string(value);
        else if (key == "Password") password = std::string(value);
    }
    if (!user || user->empty() || !password) {
        QV_LOG(2, "WSSBase: the credentials setting needs a UserName and a Password line; using the guest session");
        return std::nullopt;
    }
    return Credentials{qv::ToUtf16(*user), qv::ToUtf16(*password)};
}

Credentials SessionCredentials() {
    if (auto c = ReadCredentials()) return *c;
    return Credentials{kGuestUser, u""};
}

}  // namespace wssjobs
