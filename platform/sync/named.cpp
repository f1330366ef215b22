// Mutexes, events and file mappings, named or not. A named object is a file
// in the user's object folder, mapped shared by every process that opens it:
// page 0 holds the object's state, a mapping's data follows from page 1.
// Every process that holds the object keeps a shared flock on its file, so
// a creator can tell a live object (reuse it) from a stale file (start afresh),
// and the last one to close removes the file. Opening, creating and closing
// run under an exclusive lock on the folder's ".lock".
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "base/strconv.h"
#include "sync/kernel.h"

namespace qv::sync {
namespace {

constexpr uint32_t kMagic = 0x51564B4F;  // "QVKO"
constexpr size_t kPage = 4096;
enum Kind : uint32_t { kMutex = 1, kEvent = 2, kMapping = 3 };

struct Header {
    uint32_t magic;
    uint32_t kind;
    uint64_t size;  // mapping: data bytes
};

struct MutexState {
    Header h;
    pthread_mutex_t m;
    std::atomic<uint32_t> seq;
    std::atomic<uint32_t> waiters;
    std::atomic<uint32_t> abandonedPending;
};

struct EventState {
    Header h;
    std::atomic<uint32_t> signaled;
    uint32_t manual;
    std::atomic<uint32_t> seq;
    std::atomic<uint32_t> pulse;
    std::atomic<uint32_t> waiters;
};

static_assert(sizeof(MutexState) <= kPage && sizeof(EventState) <= kPage);

// SHA-1 of a name, in hex. Only a file name is made from it, so the core
// carries its own rather than loading a crypto library into every program.
std::string Sha1Hex(const std::string& s) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::string m = s;
    const uint64_t bits = static_cast<uint64_t>(s.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (i * 8)) & 0xFF);
    auto rol = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(m.data() + off + i * 4);
            w[i] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        }
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999u; }
            else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1u; }
            else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDCu; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6u; }
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d; d = c; c = rol(b, 30); b = a; a = t;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t v : h)
        for (int i = 28; i >= 0; i -= 4) out += hex[(v >> i) & 15];
    return out;
}

// The file name for an object name: the name itself when it is short and
// plain, else its SHA-1. "Global\" and "Local\" select no other folder.
std::string FileNameFor(std::string name) {
    for (const char* prefix : {"Global\\", "Local\\"}) {
        size_t n = strlen(prefix);
        if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) {
            name = name.substr(n);
            break;
        }
    }
    bool plain = !name.empty() && name.size() <= 120 && name[0] != '.';
    for (unsigned char c : name)
        if (!(isalnum(c) || strchr("._-#(){}[]~+", c))) plain = false;
    return plain ? "n." + name : "h." + Sha1Hex(name);
}

// Held with the folder's flock: a fork never copies an open lock file into
// the child, where the copy would keep the lock taken.
std::mutex g_folderMutex;

struct FolderLock {
    int fd = -1;
    std::lock_guard<std::mutex> inProcess{g_folderMutex};
    explicit FolderLock(const std::string& folder) {
        fd = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd >= 0) close(fd);
    }
};

// One mapped object file (or an anonymous shared region for unnamed objects).
class Segment {
public:
    ~Segment() {
        if (base_) munmap(base_, mapped_);
        if (fd_ >= 0 && anonymousFd_) {
            close(fd_);
        } else if (fd_ >= 0 && pid_ != getpid()) {
            close(fd_);  // inherited by a fork: the lock belongs to the parent's file description
        } else if (fd_ >= 0) {
            FolderLock lock(folder_);
            // Only the last holder gets the exclusive lock; it removes the file.
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) unlink(path_.c_str());
            close(fd_);
        }
    }
    void* base() const { return base_; }
    Header* header() const { return static_cast<Header*>(base_); }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Creates (create) or opens a named segment; *existed tells which. A fresh
    // segment is handed to onFresh while the folder lock is still held, so no
    // other process sees it before its state is set up.
    static std::shared_ptr<Segment> Named(const std::string& path, const std::string& folder, Kind kind, bool create,
                                          uint64_t dataSize, bool* existed, DWORD* err,
                                          const std::function<void(const std::shared_ptr<Segment>&)>& onFresh) {
        FolderLock lock(folder);
        if (lock.fd < 0) { *err = ERROR_ACCESS_DENIED; return nullptr; }
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) { *err = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED; return nullptr; }
        bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Failures below drop the file again (only when nobody else holds it).
        auto fail = [&](DWORD e) -> std::shared_ptr<Segment> {
            if (fresh) unlink(path.c_str());
            close(fd);
            *err = e;
            return nullptr;
        };
        if (fresh && !create) return fail(ERROR_FILE_NOT_FOUND);  // a stale file of an object nobody holds
        size_t total = kPage;
        if (fresh) {
            if (kind == kMapping) total += (dataSize + kPage - 1) / kPage * kPage;
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(total)) != 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
        } else {
            struct stat st;
            if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kPage)) return fail(ERROR_INVALID_HANDLE);
        }
        // The state page only; mappings map their data per view.
        void* base = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
        if (fresh) {
            memset(base, 0, kPage);
        } else if (static_cast<Header*>(base)->magic != kMagic || static_cast<Header*>(base)->kind != kind) {
            munmap(base, kPage);
            return fail(ERROR_INVALID_HANDLE);  // the name belongs to an object of another kind
        }
        // Turning the exclusive lock into a shared one is safe: every other
        // taker waits for the folder lock that we hold.
        if (flock(fd, LOCK_SH) != 0) {
            munmap(base, kPage);
            return fail(ERROR_ACCESS_DENIED);
        }
        auto seg = std::shared_ptr<Segment>(new Segment);
        seg->fd_ = fd;
        seg->path_ = path;
        seg->folder_ = folder;
        seg->base_ = base;
        seg->mapped_ = kPage;
        *existed = !fresh;
        if (fresh) onFresh(seg);
        return seg;
    }

    static std::shared_ptr<Segment> Anonymous() {
        auto seg = std::shared_ptr<Segment>(new Segment);
        seg->base_ = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        seg->mapped_ = kPage;
        if (seg->base_ == MAP_FAILED) { seg->base_ = nullptr; return nullptr; }
        return seg;
    }

    // An unnamed mapping: a memory file of its own.
    static std::shared_ptr<Segment> AnonymousFile(uint64_t dataSize) {
        int fd = memfd_create("qv-mapping", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        auto seg = std::shared_ptr<Segment>(new Segment);
        seg->fd_ = fd;
        seg->anonymousFd_ = true;
        if (ftruncate(fd, static_cast<off_t>(kPage + (dataSize + kPage - 1) / kPage * kPage)) != 0) return nullptr;
        seg->base_ = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        seg->mapped_ = kPage;
        if (seg->base_ == MAP_FAILED) { seg->base_ = nullptr; return nullptr; }
        return seg;
    }

private:
    Segment() = default;
    void* base_ = nullptr;
    size_t mapped_ = 0;
    int fd_ = -1;
    bool anonymousFd_ = false;
    pid_t pid_ = getpid();
    std::string path_;
    std::string folder_;
};

}  // namespace

// --- the objects ---------------------------------------------------------------

// The process-local fields (owner, depth, keepAlive) change only under the
// mutex itself. An owned mutex keeps its mapping: the thread's robust list
// points into it until the last release (or the thread's end).
class MutexObj final : public Object, public std::enable_shared_from_this<MutexObj> {
public:
    explicit MutexObj(std::shared_ptr<Segment> seg) : seg_(std::move(seg)), s_(static_cast<MutexState*>(seg_->base())) {}
    void Init() {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&s_->m, &a);
        pthread_mutexattr_destroy(&a);
        s_->h.magic = kMagic;
        s_->h.kind = kMutex;
    }
    DWORD Result(int rc) {
        if (rc == 0 || rc == EOWNERDEAD) {
            DWORD r = WAIT_OBJECT_0;
            if (rc == EOWNERDEAD) {
                pthread_mutex_consistent(&s_->m);
                s_->abandonedPending = 0;
                depth_ = 0;  // the dead owner's count means nothing now
                r = WAIT_ABANDONED;
            } else if (s_->abandonedPending.exchange(0)) {
                r = WAIT_ABANDONED;
            }
            owner_ = GetCurrentThreadId();
            if (++depth_ == 1 && !keepAlive_) keepAlive_ = shared_from_this();
            return r;
        }
        if (rc == EBUSY || rc == ETIMEDOUT) return WAIT_TIMEOUT;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD TryAcquire(uint32_t) override { return Result(pthread_mutex_trylock(&s_->m)); }
    void Undo(DWORD result) override {
        if (result == WAIT_ABANDONED) s_->abandonedPending = 1;
        Release();
    }
    std::atomic<uint32_t>* ChangeWord() override { return &s_->seq; }
    bool NeedsPolling() const override { return true; }
    void AddWaiter(int delta) override { s_->waiters.fetch_add(static_cast<uint32_t>(delta)); }
    DWORD WaitOne(DWORD ms) override {
        int rc = pthread_mutex_trylock(&s_->m);
        if (ms == 0 || rc != EBUSY) return Result(rc);
        if (ms == INFINITE) return Result(pthread_mutex_lock(&s_->m));
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += ms / 1000;
        ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
        if (ts.tv_nsec >= 1000000000) { ts.tv_sec++; ts.tv_nsec -= 1000000000; }
        return Result(pthread_mutex_clocklock(&s_->m, CLOCK_MONOTONIC, &ts));
    }
    bool Release() {
        DWORD me = GetCurrentThreadId();
        if (owner_.load() != me || depth_ == 0) return false;
        std::shared_ptr<MutexObj> last;  // dropped after the unlock
        if (--depth_ == 0) {
            owner_ = 0;
            last = std::move(keepAlive_);
        }
        if (pthread_mutex_unlock(&s_->m) != 0) {
            // A thread id reused after its owner died: not ours after all.
            if (depth_++ == 0) owner_ = me;
            if (last) keepAlive_ = std::move(last);
            return false;
        }
        if (s_->waiters.load() != 0) Signal(&s_->seq);
        return true;
    }
private:
    std::shared_ptr<Segment> seg_;
    MutexState* s_;
    std::atomic<DWORD> owner_{0};
    unsigned depth_ = 0;
    std::shared_ptr<MutexObj> keepAlive_;
};

class EventObj final : public Object {
public:
    explicit EventObj(std::shared_ptr<Segment> seg) : seg_(std::move(seg)), s_(static_cast<EventState*>(seg_->base())) {}
    void Init(bool manual, bool initial) {
        s_->manual = manual ? 1 : 0;
        s_->signaled = initial ? 1 : 0;
        s_->h.magic = kMagic;
        s_->h.kind = kEvent;
    }
    uint32_t WaitToken() override { return s_->pulse.load(); }
    DWORD TryAcquire(uint32_t token) override {
        if (s_->manual) return s_->signaled.load() || s_->pulse.load() != token ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        uint32_t one = 1;
        return s_->signaled.compare_exchange_strong(one, 0) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    void Undo(DWORD) override {
        if (!s_->manual) Set();
    }
    std::atomic<uint32_t>* ChangeWord() override { return &s_->seq; }
    void AddWaiter(int delta) override { s_->waiters.fetch_add(static_cast<uint32_t>(delta)); }
    void Set() {
        s_->signaled = 1;
        s_->seq.fetch_add(1);
        // Waiters count themselves before they look at the state, so a set
        // that sees none has nobody to wake.
        if (s_->waiters.load() != 0) FutexWake(&s_->seq);
    }
    void Reset() { s_->signaled = 0; }
    void Pulse() {
        if (s_->manual) {
            // Waiters that started before the pulse see it through their token.
            s_->pulse.fetch_add(1);
            s_->signaled = 0;
            Signal(&s_->seq);
        } else if (s_->waiters.load() != 0) {
            Set();
        }
    }
private:
    std::shared_ptr<Segment> seg_;
    EventState* s_;
};

class MappingObj final : public PlainObject {
public:
    explicit MappingObj(std::shared_ptr<Segment> seg) : seg_(std::move(seg)) {}
    void Init(uint64_t size) {
        seg_->header()->size = size;
        seg_->header()->magic = kMagic;
        seg_->header()->kind = kMapping;
    }
    uint64_t size() const { return seg_->header()->size; }
    int fd() const { return seg_->fd(); }
private:
    std::shared_ptr<Segment> seg_;
};

namespace {

// One object per name and process, so every handle a process opens on a name
// shares the mapping (and a mutex's recursion count and robust-list entry).
std::mutex g_cacheLock;
std::mutex g_viewLock;
std::map<std::string, std::weak_ptr<Object>>& Cache() {
    static auto* cache = new std::map<std::string, std::weak_ptr<Object>>;
    return *cache;
}

// A fork while another thread holds one of the locks must not leave it
// locked forever in the child.
struct ForkGuard {
    ForkGuard() {
        pthread_atfork([] { g_cacheLock.lock(); g_viewLock.lock(); g_folderMutex.lock(); },
                       [] { g_folderMutex.unlock(); g_viewLock.unlock(); g_cacheLock.unlock(); },
                       [] {
                           new (&g_folderMutex) std::mutex;
                           new (&g_viewLock) std::mutex;
                           new (&g_cacheLock) std::mutex;
                       });
    }
} g_forkGuard;

struct Opened {
    std::shared_ptr<Object> obj;
    bool existed = false;
};

// Looks up or opens a named object. init runs on a fresh one.
template <class T, class InitFn>
Opened OpenNamed(const std::u16string& name, Kind kind, bool create, uint64_t size, InitFn init) {
    Opened r;
    std::string folder = NamedObjectFolder();
    if (folder.empty()) { SetLastError(ERROR_ACCESS_DENIED); return r; }
    std::string path = folder + "/" + FileNameFor(qv::ToUtf8(name));
    std::lock_guard<std::mutex> g(g_cacheLock);
    auto& cache = Cache();
    if (auto it = cache.find(path); it != cache.end()) {
        if (auto obj = it->second.lock()) {
            if (!std::dynamic_pointer_cast<T>(obj)) { SetLastError(ERROR_INVALID_HANDLE); return r; }
            r.obj = obj;
            r.existed = true;
            return r;
        }
    }
    DWORD err = 0;
    std::shared_ptr<T> obj;
    auto seg = Segment::Named(path, folder, kind, create, size, &r.existed, &err,
                              [&](const std::shared_ptr<Segment>& fresh) {
                                  obj = std::make_shared<T>(fresh);
                                  init(*obj);
                              });
    if (!seg) { SetLastError(err); return r; }
    if (!obj) obj = std::make_shared<T>(seg);
    if (cache.size() > 256)
        for (auto it = cache.begin(); it != cache.end();) it = it->second.expired() ? cache.erase(it) : std::next(it);
    cache[path] = obj;
    r.obj = obj;
    return r;
}

HANDLE Finish(const Opened& o, bool create) {
    if (!o.obj) return nullptr;
    HANDLE h = NewHandle(o.obj);
    SetLastError(create && o.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

std::u16string Wide(LPCSTR s) { return s ? qv::ToUtf16(s) : std::u16string(); }

}  // namespace

namespace {

struct FolderCache {
    std::string folder;
    std::string checkedFor;  // the settings the folder was made for
};
// Held by a plain pointer: exit handlers run after the main thread's
// thread_local objects are destroyed, and may still name objects then.
thread_local FolderCache* tFolderCache = nullptr;
struct FolderCacheReaper {
    ~FolderCacheReaper() {
        delete tFolderCache;
        tFolderCache = nullptr;
    }
};

}  // namespace

const char* NamedObjectFolder() {
    if (!tFolderCache) {
        static thread_local FolderCacheReaper reaper;  // frees it when the thread ends
        (void)reaper;
        tFolderCache = new FolderCache;  // after the reaper ran (at exit): kept for the rest of it
    }
    std::string& folder = tFolderCache->folder;
    std::string& checkedFor = tFolderCache->checkedFor;
    const char* root = getenv("QV_ROOT");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const char* tmpdir = getenv("TMPDIR");
    std::string key = std::string(root ? root : "") + '\0' + (runtime ? runtime : "") + '\0' + (tmpdir ? tmpdir : "");
    struct stat st;
    if (!folder.empty() && key == checkedFor && stat(folder.c_str(), &st) == 0) return folder.c_str();
    checkedFor = key;
    if (root && *root) {
        std::string run = std::string(root) + "/run";
        mkdir(root, 0700);
        mkdir(run.c_str(), 0700);
        folder = run + "/objects";
    } else if (runtime && *runtime) {
        folder = std::string(runtime) + "/qv-objects";
    } else {
        const char* tmp = getenv("TMPDIR");
        folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-objects-" + std::to_string(getuid());
    }
    mkdir(folder.c_str(), 0700);
    // In a shared temporary folder someone else may have made it first: use
    // it only when it is ours, and keep it closed to others.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        folder.clear();
        return folder.c_str();
    }
    if ((st.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);
    return folder.c_str();
}

}  // namespace qv::sync

using namespace qv::sync;

namespace {

HANDLE CreateMutexImpl(BOOL initialOwner, const std::u16string& name, bool hasName) {
    if (!hasName || name.empty()) {
        auto seg = Segment::Anonymous();
        if (!seg) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
        auto m = std::make_shared<MutexObj>(seg);
        m->Init();
        if (initialOwner) m->TryAcquire(0);
        SetLastError(ERROR_SUCCESS);
        return NewHandle(m);
    }
    // The creator takes it before anyone else can see it; an existing mutex
    // is not taken: its creator decided its first owner.
    auto o = OpenNamed<MutexObj>(name, kMutex, true, 0, [&](MutexObj& m) {
        m.Init();
        if (initialOwner) m.TryAcquire(0);
    });
    return Finish(o, true);
}

HANDLE CreateEventImpl(BOOL manual, BOOL initial, const std::u16string& name, bool hasName) {
    if (!hasName || name.empty()) {
        auto seg = Segment::Anonymous();
        if (!seg) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
        auto e = std::make_shared<EventObj>(seg);
        e->Init(manual, initial);
        SetLastError(ERROR_SUCCESS);
        return NewHandle(e);
    }
    auto o = OpenNamed<EventObj>(name, kEvent, true, 0, [&](EventObj& e) { e.Init(manual, initial); });
    return Finish(o, true);
}

template <class T>
HANDLE OpenImpl(Kind kind, LPCWSTR name) {
    if (!name || !*name) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    auto o = OpenNamed<T>(name, kind, false, 0, [](T&) {});
    return Finish(o, false);
}

HANDLE CreateMappingImpl(HANDLE file, DWORD protect, DWORD high, DWORD low, const std::u16string& name, bool hasName) {
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);  // only memory-backed mappings
        return nullptr;
    }
    (void)protect;
    uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!hasName || name.empty()) {
        auto seg = Segment::AnonymousFile(size);
        if (!seg) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
        auto m = std::make_shared<MappingObj>(seg);
        m->Init(size);
        SetLastError(ERROR_SUCCESS);
        return NewHandle(m);
    }
    auto o = OpenNamed<MappingObj>(name, kMapping, true, size, [&](MappingObj& m) { m.Init(size); });
    return Finish(o, true);
}

struct View {
    size_t length;
    std::shared_ptr<Object> mapping;  // keeps the object alive while mapped
};
std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>;
    return *views;
}

}  // namespace

extern "C" {

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    return CreateMutexImpl(initialOwner, name ? std::u16string(name) : std::u16string(), name != nullptr);
}
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    return CreateMutexImpl(initialOwner, Wide(name), name != nullptr);
}
HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenImpl<MutexObj>(kMutex, name); }
HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return name ? OpenMutexW(0, 0, Wide(name).c_str()) : OpenMutexW(0, 0, nullptr); }

BOOL ReleaseMutex(HANDLE h) {
    auto m = FromHandleAs<MutexObj>(h);
    if (!m) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    if (!m->Release()) { SetLastError(ERROR_NOT_OWNER); return FALSE; }
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCWSTR name) {
    return CreateEventImpl(manual, initial, name ? std::u16string(name) : std::u16string(), name != nullptr);
}
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCSTR name) {
    return CreateEventImpl(manual, initial, Wide(name), name != nullptr);
}
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenImpl<EventObj>(kEvent, name); }
HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return name ? OpenEventW(0, 0, Wide(name).c_str()) : OpenEventW(0, 0, nullptr); }

BOOL SetEvent(HANDLE h) {
    auto e = FromHandleAs<EventObj>(h);
    if (!e) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    e->Set();
    return TRUE;
}
BOOL ResetEvent(HANDLE h) {
    auto e = FromHandleAs<EventObj>(h);
    if (!e) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    e->Reset();
    return TRUE;
}
BOOL PulseEvent(HANDLE h) {
    auto e = FromHandleAs<EventObj>(h);
    if (!e) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    e->Pulse();
    return TRUE;
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD high, DWORD low, LPCWSTR name) {
    return CreateMappingImpl(file, protect, high, low, name ? std::u16string(name) : std::u16string(), name != nullptr);
}
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD high, DWORD low, LPCSTR name) {
    return CreateMappingImpl(file, protect, high, low, Wide(name), name != nullptr);
}
HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) { return OpenImpl<MappingObj>(kMapping, name); }
HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) { return name ? OpenFileMappingW(0, 0, Wide(name).c_str()) : OpenFileMappingW(0, 0, nullptr); }

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offHigh, DWORD offLow, SIZE_T bytes) {
    auto m = FromHandleAs<MappingObj>(mapping);
    if (!m) { SetLastError(ERROR_INVALID_HANDLE); return nullptr; }
    uint64_t offset = (static_cast<uint64_t>(offHigh) << 32) | offLow;
    if (offset % kPage != 0 || offset > m->size() || bytes > m->size() - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t length = bytes ? bytes : static_cast<size_t>(m->size() - offset);
    if (length == 0) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    int prot = PROT_READ;
    if (access & (FILE_MAP_WRITE)) prot |= PROT_WRITE;
    void* p = mmap(nullptr, length, prot, MAP_SHARED, m->fd(), static_cast<off_t>(kPage + offset));
    if (p == MAP_FAILED) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    std::lock_guard<std::mutex> g(g_viewLock);
    Views()[p] = View{length, m};
    return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    std::shared_ptr<Object> keep;
    {
        std::lock_guard<std::mutex> g(g_viewLock);
        auto it = Views().find(base);
        if (it == Views().end()) { SetLastError(ERROR_INVALID_ADDRESS); return FALSE; }
        munmap(const_cast<void*>(base), it->second.length);
        keep = std::move(it->second.mapping);
        Views().erase(it);
    }
    return TRUE;
}

}  // extern "C"
