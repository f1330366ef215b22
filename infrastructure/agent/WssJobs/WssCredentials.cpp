#include "WssCredentials.h"
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/NonCopyable.h"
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

// The file, its folder and every folder above it, watched through one
// change notification. A read of the notification never blocks: a change is
// queued before the call that made it returns, so a read after it hears it.
class ProtectedFileCache::Watch : qv::NonCopyable {
public:
    // Nothing when the notification or a watch of a folder cannot be set.
    static std::unique_ptr<Watch> Set(const std::string& dir, const std::string& name, std::string where, bool& lasting);
    ~Watch() { close(fd_); }

    // Takes every event queued; true when none of them can change an answer.
    bool Quiet();
    // Watches the file at path itself too, whatever its name is reached by.
    void AddFile(const std::string& path) { inotify_add_watch(fd_, path.c_str(), kFileEvents); }
    // A watch that lost events, lost a folder or was inherited by a forked child.
    bool Broken() const { return broken_ || forks_ != Forks().load(); }

    const std::string dir, where;

private:
    static constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    static constexpr uint32_t kFileEvents =
        IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
    static constexpr uint32_t kGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

    Watch(int fd, std::string d, std::string n, std::string w)
        : dir(std::move(d)), where(std::move(w)), fd_(fd), name_(std::move(n)), forks_(Forks().load()) {}
    // The child shares the parent's notification: each must read its own.
    static std::atomic<unsigned>& Forks() {
        static std::atomic<unsigned> forks{0};
        static const bool counted = [] {
            pthread_atfork(nullptr, nullptr, [] { Forks().fetch_add(1); });
            return true;
        }();
        (void)counted;
        return forks;
    }
    bool Heard(const struct inotify_event& e);

    int fd_;
    const std::string name_;
    int folder_ = -1;
    // Each folder above, with the name of the next one down in it.
    std::vector<std::pair<int, std::string>> above_;
    bool broken_ = false;
    const unsigned forks_;
};

std::unique_ptr<ProtectedFileCache::Watch> ProtectedFileCache::Watch::Set(const std::string& dir,
                                                                          const std::string& name, std::string where,
                                                                          bool& lasting) {
    lasting = true;
    // A relative folder moves with the working folder: no watch stands for it.
    if (dir.empty() || dir[0] != '/') return nullptr;
    std::vector<std::string> parts;
    for (size_t at = 1; at <= dir.size();) {
        size_t end = dir.find('/', at);
        if (end == std::string::npos) end = dir.size();
        std::string part = dir.substr(at, end - at);
        if (part == "." || part == "..") return nullptr;
        if (!part.empty()) parts.push_back(std::move(part));
        at = end + 1;
    }
    if (parts.empty()) return nullptr;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<Watch> w(new Watch(fd, dir, name, std::move(where)));
    std::string above = "/";
    for (const std::string& part : parts) {
        const int wd = inotify_add_watch(fd, above.c_str(), kFolderEvents);
        if (wd < 0) return nullptr;
        w->above_.emplace_back(wd, part);
        above += (above.size() > 1 ? "/" : "") + part;
    }
    w->folder_ = inotify_add_watch(fd, dir.c_str(), kFolderEvents | IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    if (w->folder_ < 0) {
        // A folder about to be made is watched once it is there.
        lasting = errno != ENOENT;
        return nullptr;
    }
    return w;
}

bool ProtectedFileCache::Watch::Quiet() {
    if (Broken()) return false;
    alignas(struct inotify_event) char buf[4096];
    bool quiet = true;
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            broken_ = true;
            return false;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof *e + e->len);
            if (Heard(*e)) quiet = false;
        }
    }
    return quiet && !broken_;
}

bool ProtectedFileCache::Watch::Heard(const struct inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
        broken_ = true;
        return true;
    }
    const bool self = e.len == 0;
    const std::string_view child = self ? std::string_view() : std::string_view(e.name);
    bool folder = false, heard = false;
    auto look = [&](const std::string& next) {
        folder = true;
        if (self && (e.mask & kGone)) broken_ = true;
        if (self || child == next) heard = true;
    };
    if (e.wd == folder_) look(name_);
    for (const auto& [wd, next] : above_)
        if (wd == e.wd) look(next);
    // Anything else is a file's own watch.
    return folder ? heard : true;
}

namespace {

// What the protected folder's place and its checks follow: the owner they
// expect is this process's effective user.
std::string Where() {
    std::string where = std::to_string(geteuid());
    where += '\0';
    for (const char* name : {"QV_ROOT", "XDG_CONFIG_HOME", "HOME"}) {
        const char* value = getenv(name);
        where += value ? '=' : '-';
        if (value) where += value;
        where += '\0';
    }
    return where;
}

}  // namespace

ProtectedFileCache::ProtectedFileCache(std::string name, std::chrono::nanoseconds settle, bool watch)
    : name_(std::move(name)), settle_(settle), watch_(watch) {}

ProtectedFileCache::~ProtectedFileCache() = default;

bool ProtectedFileCache::Watched() {
    std::lock_guard hold(lock_);
    if (watching_ && settled_ != Settled::kNone && !(watching_->Quiet() && watching_->where == Where()))
        settled_ = Settled::kNone;
    return watching_ && !watching_->Broken() && settled_ != Settled::kNone;
}

std::optional<qv::crypto::Bytes> ProtectedFileCache::Read() {
    std::lock_guard hold(lock_);
    if (watching_ && settled_ != Settled::kNone) {
        const bool quiet = watching_->Quiet();
        if (quiet && watching_->where == Where()) {
            if (settled_ == Settled::kHeld) return held_->bytes;
            return std::nullopt;
        }
    } else if (watching_) {
        // What came before this look cannot change what it finds.
        watching_->Quiet();
    }
    settled_ = Settled::kNone;
    std::string where;
    if (watch_) where = Where();
    const std::string dir = qv::crypto::ProtectedFolderPath();
    if (watch_ && (!watching_ || watching_->Broken() || watching_->dir != dir || watching_->where != where)) {
        watching_.reset();
        if (unwatchable_ != where + dir) {
            bool lasting = true;
            watching_ = Watch::Set(dir, name_, where, lasting);
            unwatchable_ = watching_ || !lasting ? std::string() : where + dir;
        }
    }
    if (watching_) watching_->AddFile(dir + "/" + name_);
    auto got = Look(dir);
    if (!watching_ || watching_->Broken()) settled_ = Settled::kNone;
    return got;
}

std::optional<qv::crypto::Bytes> ProtectedFileCache::Look(const std::string& dir) {
    // Anything the quick look cannot vouch for goes the protected folder's
    // own way, which makes or repairs the folder as it always does.
    if (!PrivateFolder(dir)) return ReadAndKeep({}, nullptr);
    const std::string path = dir + "/" + name_;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            settled_ = Settled::kMissing;
            return std::nullopt;
        }
        return ReadAndKeep({}, nullptr);
    }
    if (held_ && held_->path == path && SameFile(held_->seen, st)) {
        settled_ = Settled::kHeld;
        return held_->bytes;
    }
    auto got = ReadAndKeep(path, S_ISREG(st.st_mode) ? &st : nullptr);
    if (held_) settled_ = Settled::kHeld;
    return got;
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
