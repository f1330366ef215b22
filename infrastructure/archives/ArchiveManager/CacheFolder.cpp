#include "CacheFolder.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>
#include "ZLibWrapper.h"
#include "common/ComGuard.h"
#include "fs/fs.h"

namespace archives {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
private:
    int fd_;
};

bool Private(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return !(st.st_mode & 077) || fchmod(fd, 0700) == 0;
}

Fd OpenRoot(const std::string& folder) {
    Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return root.ok() && Private(root.get()) ? std::move(root) : Fd();
}

std::vector<std::string> Parts(const std::string& relative) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : relative) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The folder that holds the last part, opened (and made when create is set).
Fd OpenParent(const std::string& folder, const std::vector<std::string>& parts, bool create) {
    Fd dir = OpenRoot(folder);
    for (size_t i = 0; dir.ok() && i + 1 < parts.size(); ++i) {
        if (create && mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) return Fd();
        Fd next(openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok() || !Private(next.get())) return Fd();
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

std::string CacheFolder::Path() {
    std::string base = qv::fs::LocalAppDataFolder() + "/QV";
    std::string dir = base + "/QVPUCACHE";
    for (size_t i = 1; i <= base.size(); ++i)
        if (i == base.size() || base[i] == '/') mkdir(base.substr(0, i).c_str(), 0755);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) qv::Fail(E_FAIL, "the cache folder cannot be made");
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok() || !Private(fd.get())) qv::Fail(E_FAIL, "the cache folder is not a private folder of this user");
    return dir;
}

bool CacheFolder::WriteFile(const std::string& folder, const std::string& relative, qv::crypto::ByteView data, time_t mtime) {
    if (!IsSafeEntryName(relative)) return false;
    std::vector<std::string> parts = Parts(relative);
    if (parts.empty()) return false;
    Fd dir = OpenParent(folder, parts, true);
    if (!dir.ok()) return false;
    std::string tmp = "." + parts.back() + ".part-" + std::to_string(getpid()) + "-" + std::to_string(gettid());
    Fd out(openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        ssize_t n = write(out.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ok = ok && futimens(out.get(), times) == 0;
    ok = ok && renameat(dir.get(), tmp.c_str(), dir.get(), parts.back().c_str()) == 0;
    if (!ok) unlinkat(dir.get(), tmp.c_str(), 0);
    return ok;
}

std::optional<qv::crypto::Bytes> CacheFolder::ReadFile(const std::string& folder, const std::string& relative, time_t* mtime) {
    if (!IsSafeEntryName(relative)) return std::nullopt;
    std::vector<std::string> parts = Parts(relative);
    if (parts.empty()) return std::nullopt;
    Fd dir = OpenParent(folder, parts, false);
    if (!dir.ok()) return std::nullopt;
    Fd in(openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!in.ok() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (mtime) *mtime = st.st_mtime;
    qv::crypto::Bytes out(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = read(in.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace archives
