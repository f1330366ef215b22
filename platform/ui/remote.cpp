// Window messages to other processes of the user: each process with a
// window listens on a Unix socket in the user's object-server folder
// (ui-<pid>-<start>), peers checked by uid both ways. A sending thread keeps
// one connection per process it talks to and serves the sends made to its
// own queue while it waits for an answer; the receiving process reads on a
// thread per connection and hands each message to the window's thread,
// which writes the answer itself.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include "com/remote.h"
#include "ui/ui-private.h"

namespace qv::ui::detail {
namespace {

// A connection opens with kHello naming the thread it is for (0: none).
enum Kind : uint32_t { kSend = 1, kPost = 2, kHung = 3, kHello = 4, kReply = 0x80 };
constexpr uint32_t kMaxBytes = 16u << 20;  // a WM_COPYDATA block

struct Frame {
    uint32_t size;  // bytes that follow
    uint32_t kind;
    uint32_t id;
    uint32_t hwnd;
    uint32_t msg;
    uint32_t flags;  // a send's flags; a reply's error (0: answered)
    uint64_t wParam;
    int64_t lParam;  // a reply's result
    uint64_t dwData;
};

std::string SocketPath(uint32_t pid, uint64_t start) {
    std::string folder = qv::rpc::ServerFolder();
    if (folder.empty()) return {};
    return folder + "/ui-" + std::to_string(pid) + "-" + std::to_string(start);
}

bool ReadAll(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t r = ::read(fd, b, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteFrame(int fd, const Frame& f, const void* body) {
    iovec iov[2] = {{const_cast<Frame*>(&f), sizeof f}, {const_cast<void*>(body), f.size}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = f.size ? 2 : 1;
    size_t left = sizeof f + f.size;
    while (left) {
        ssize_t r = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        left -= static_cast<size_t>(r);
        // advance past what went
        size_t done = static_cast<size_t>(r);
        while (done && m.msg_iovlen) {
            if (done >= m.msg_iov[0].iov_len) {
                done -= m.msg_iov[0].iov_len;
                ++m.msg_iov;
                --m.msg_iovlen;
            } else {
                m.msg_iov[0].iov_base = static_cast<uint8_t*>(m.msg_iov[0].iov_base) + done;
                m.msg_iov[0].iov_len -= done;
                done = 0;
            }
        }
    }
    return true;
}

// ---- the receiving side ------------------------------------------------------------
}  // namespace

struct InConn {
    int fd;
    std::mutex mu;                // answers come from several threads
    std::vector<uint8_t> buf;     // what was read of the frames to come (queue-owned)
    size_t used = 0;              // of buf, already handled
    gpointer tag = nullptr;       // its fd in the queue's source
    explicit InConn(int f) : fd(f) {}
    ~InConn() { ::close(fd); }
    void Reply(uint32_t id, uint32_t err, LRESULT r) {
        Frame f{0, kReply, id, 0, 0, err, 0, r, 0};
        std::lock_guard<std::mutex> l(mu);
        WriteFrame(fd, f, nullptr);
    }
};

namespace {

// One message from a connection. On here, the thread of the window's
// queue, a send is answered at once; elsewhere it goes to that thread.
void Handle(const std::shared_ptr<InConn>& c, const Frame& f, std::vector<uint8_t> body, Queue* here) {
    auto w = LocalWindow(HandleOf(f.hwnd));
    if (f.kind == kHung) {
        c->Reply(f.id, w ? 0 : ERROR_INVALID_WINDOW_HANDLE, w && w->queue->Hung());
    } else if (f.kind == kPost) {
        MSG m{};
        m.hwnd = HandleOf(f.hwnd);
        m.message = f.msg;
        m.wParam = f.wParam;
        m.lParam = f.lParam;
        DWORD err = w ? PostTo(*w->queue, m) : ERROR_INVALID_WINDOW_HANDLE;
        c->Reply(f.id, err == ERROR_INVALID_THREAD_ID ? ERROR_INVALID_WINDOW_HANDLE : err, 0);
    } else if (f.kind == kSend) {
        if (!w) return c->Reply(f.id, ERROR_INVALID_WINDOW_HANDLE, 0);
        if ((f.flags & SMTO_ABORTIFHUNG) && w->queue->Hung()) return c->Reply(f.id, ERROR_TIMEOUT, 0);
        COPYDATASTRUCT copy{f.dwData, static_cast<DWORD>(body.size()), body.empty() ? nullptr : body.data()};
        if (here && w->tid == here->tid) {
            LRESULT r = CallProc(*w, f.msg, f.wParam, f.msg == WM_COPYDATA ? reinterpret_cast<LPARAM>(&copy) : f.lParam);
            return c->Reply(f.id, 0, r);
        }
        auto s = std::make_shared<Sent>();
        s->hwnd = HandleOf(f.hwnd);
        s->msg = f.msg;
        s->wParam = f.wParam;
        s->lParam = f.lParam;
        if (f.msg == WM_COPYDATA) {
            s->bytes = std::move(body);
            s->copy = {f.dwData, static_cast<DWORD>(s->bytes.size()), s->bytes.empty() ? nullptr : s->bytes.data()};
        }
        uint32_t id = f.id;
        s->done = [c, id](bool ok, LRESULT r) { c->Reply(id, ok ? 0 : ERROR_INVALID_WINDOW_HANDLE, r); };
        if (!SendTo(*w->queue, s)) c->Reply(id, ERROR_INVALID_WINDOW_HANDLE, 0);
    }
}

// A connection for no thread in particular (posts, hung queries): read on a thread of its own.
void Serve(std::shared_ptr<InConn> c) {
    Frame f;
    while (ReadAll(c->fd, &f, sizeof f) && f.size <= kMaxBytes && f.kind != kHello) {
        std::vector<uint8_t> body(f.size);
        if (f.size && !ReadAll(c->fd, body.data(), f.size)) break;
        Handle(c, f, std::move(body), nullptr);
    }
}

}  // namespace

// A connection to one thread is read by that thread itself (from its queue's
// source and its waits), so a send costs no hand-over between threads.
void ServeConns(Queue& q) {
    if (q.hasNewConns.exchange(false)) {
        std::vector<int> fresh;
        {
            std::lock_guard<std::mutex> l(q.mu);
            fresh.swap(q.newConns);
        }
        for (int fd : fresh) {
            auto c = std::make_shared<InConn>(fd);
            c->tag = g_source_add_unix_fd(q.source, fd, G_IO_IN);
            q.conns.push_back(c);
        }
    }
    if (q.conns.empty()) return;
    auto conns = q.conns;  // a handler's nested wait serves them too
    for (auto& c : conns) {
        bool dead = false;
        for (;;) {
            uint8_t tmp[65536];
            ssize_t r = ::recv(c->fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (r > 0) {
                c->buf.insert(c->buf.end(), tmp, tmp + r);
                if (static_cast<size_t>(r) < sizeof tmp) break;
                continue;
            }
            dead = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            break;
        }
        for (;;) {
            Frame f;
            size_t have = c->buf.size() - c->used;
            if (have < sizeof f) break;
            std::memcpy(&f, c->buf.data() + c->used, sizeof f);
            if (f.size > kMaxBytes || f.kind == kHello) {
                dead = true;
                break;
            }
            if (have < sizeof f + f.size) break;
            const uint8_t* b = c->buf.data() + c->used + sizeof f;
            std::vector<uint8_t> body(b, b + f.size);
            c->used += sizeof f + f.size;
            if (c->used == c->buf.size()) {
                c->buf.clear();
                c->used = 0;
            }
            Handle(c, f, std::move(body), &q);
        }
        if (dead) DropConn(q, c.get());
    }
}

void DropConn(Queue& q, InConn* c) {
    for (auto it = q.conns.begin(); it != q.conns.end(); ++it) {
        if (it->get() != c) continue;
        if (c->tag && !q.gone) g_source_remove_unix_fd(q.source, c->tag);
        c->tag = nullptr;
        q.conns.erase(it);
        return;
    }
}

void AddConnFds(const Queue& q, std::vector<pollfd>& fds) {
    for (auto& c : q.conns) fds.push_back({c->fd, POLLIN, 0});
}

namespace {

// ---- the sending side ----------------------------------------------------------------
// A thread's connections, one per (process, thread) it sends to; sends go
// to the window's thread, posts and hung queries to thread 0 (the reading
// thread of the process), which answers while the window's thread is busy.
struct Link {
    int fd = -1;
    uint32_t nextId = 1;
    std::map<uint32_t, Frame> early;  // answers read by a nested wait
};
struct Links {
    std::map<uint64_t, Link> byKey;
    ~Links() {
        for (auto& [k, l] : byKey) ::close(l.fd);
    }
};
thread_local Links tLinks;

uint64_t KeyOf(const DirInfo& to, bool toThread) { return (uint64_t(to.pid) << 32) | (toThread ? to.tid : 0); }

void DropLink(uint64_t key) {
    auto it = tLinks.byKey.find(key);
    if (it == tLinks.byKey.end()) return;
    ::close(it->second.fd);
    tLinks.byKey.erase(it);
}

Link* LinkTo(const DirInfo& to, bool toThread) {
    uint64_t key = KeyOf(to, toThread);
    auto it = tLinks.byKey.find(key);
    if (it != tLinks.byKey.end()) return &it->second;
    std::string path = SocketPath(to.pid, to.start);
    sockaddr_un a{};
    if (path.empty() || path.size() >= sizeof a.sun_path) return nullptr;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    pid_t peer = 0;
    Frame hello{0, kHello, 0, 0, 0, toThread ? to.tid : 0, 0, 0, 0};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !PeerAccepted(fd, &peer) ||
        static_cast<uint32_t>(peer) != to.pid || !WriteFrame(fd, hello, nullptr)) {
        ::close(fd);
        return nullptr;
    }
    Link& l = tLinks.byKey[key];
    l.fd = fd;
    return &l;
}

// Sends f (and body) and waits for its answer, serving this thread's
// queue meanwhile. false with *err when the process went or time ran out.
bool Call(const DirInfo& to, bool toThread, Frame f, const void* body, UINT timeoutMs, Frame* reply, DWORD* err) {
    const uint64_t key = KeyOf(to, toThread);
    Link* l = LinkTo(to, toThread);
    if (!l) {
        *err = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    f.id = l->nextId++;
    if (!WriteFrame(l->fd, f, body)) {
        DropLink(key);
        *err = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    Queue& me = ThisQueue();
    const int64_t end = timeoutMs ? NowMs() + timeoutMs : INT64_MAX;
    std::vector<pollfd> p;
    for (;;) {
        l = &tLinks.byKey[key];
        if (auto e = l->early.find(f.id); e != l->early.end()) {
            *reply = e->second;
            l->early.erase(e);
            break;
        }
        me.lastLookMs = NowMs();
        ServeSent(me);
        if (tLinks.byKey.find(key) == tLinks.byKey.end()) {
            *err = ERROR_INVALID_WINDOW_HANDLE;  // a nested call lost the connection
            return false;
        }
        l = &tLinks.byKey[key];
        int64_t now = NowMs();
        if (now >= end) {
            DropLink(key);  // a late answer must not meet the next call
            *err = ERROR_TIMEOUT;
            return false;
        }
        p.assign({{l->fd, POLLIN, 0}, {me.efd, POLLIN, 0}});
        AddConnFds(me, p);
        me.waiting = true;
        int n = poll(p.data(), p.size(), end == INT64_MAX ? -1 : static_cast<int>(end - now));
        me.waiting = false;
        if (n < 0 && errno != EINTR) {
            *err = ERROR_INVALID_WINDOW_HANDLE;
            return false;
        }
        if (p[1].revents) me.Drain();
        if (!p[0].revents) continue;
        Frame r;
        if (!ReadAll(l->fd, &r, sizeof r) || r.kind != kReply || r.size) {
            DropLink(key);
            *err = ERROR_INVALID_WINDOW_HANDLE;  // the process died meanwhile
            return false;
        }
        if (r.id == f.id) {
            *reply = r;
            break;
        }
        l->early[r.id] = r;
    }
    if (reply->flags) {
        *err = reply->flags;
        return false;
    }
    return true;
}

// Hands an accepted connection to the thread its hello names, or reads it here.
void Adopt(int c) {
    timeval tv{2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Frame hello;
    if (!ReadAll(c, &hello, sizeof hello) || hello.kind != kHello || hello.size) {
        ::close(c);
        return;
    }
    tv = {0, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!hello.flags) {
        std::thread(Serve, std::make_shared<InConn>(c)).detach();
        return;
    }
    auto q = QueueOfThread(hello.flags);
    bool taken = false;
    if (q) {
        std::lock_guard<std::mutex> l(q->mu);
        if (!q->gone) {
            q->newConns.push_back(c);
            taken = true;
        }
    }
    if (!taken) {
        ::close(c);  // the thread ended: its sender sees the end at once
        return;
    }
    q->hasNewConns = true;
    q->Wake();
}

// Whether h's thread is hung (then *err ERROR_TIMEOUT).
bool Hung(const DirInfo& to, HWND h, DWORD* err) {
    Frame f{0, kHung, 0, ValueOf(h), 0, 0, 0, 0, 0}, r;
    if (!Call(to, false, f, nullptr, 2000, &r, err) || !r.lParam) return false;
    *err = ERROR_TIMEOUT;
    return true;
}

}  // namespace

bool PeerAccepted(int fd, pid_t* pid) { return qv::rpc::AllowedPeer(fd, pid); }

bool CrossesProcesses(UINT msg) {
    if (msg >= WM_USER) return true;
    switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
    case WM_QUIT:
    case WM_COMMAND:
        return true;
    default:
        return false;
    }
}

// Listens in the user's folder; again when a test moved QV_ROOT since.
void ServeRemote() {
    static std::mutex mu;
    static auto* served = new std::vector<std::string>;  // their sockets go at exit
    static const uint64_t start = ProcessStart(static_cast<uint32_t>(getpid()));
    std::string path = SocketPath(static_cast<uint32_t>(getpid()), start);
    sockaddr_un a{};
    if (path.empty() || path.size() >= sizeof a.sun_path) return;
    std::lock_guard<std::mutex> l(mu);
    for (const auto& p : *served)
        if (p == path) return;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    if (served->empty()) atexit([] {
        for (const auto& p : *served) ::unlink(p.c_str());
    });
    served->push_back(path);
    std::thread([fd] {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
                return;
            }
            if (!PeerAccepted(c, nullptr)) {
                ::close(c);
                continue;
            }
            Adopt(c);
        }
    }).detach();
}

namespace {
// Where a window of another process is: remembered once found, so a send
// does not search the directory each time; the peer still checks the
// handle, and a refusal or a lost process forgets it.
std::mutex gRoutesMu;
std::map<uint32_t, DirInfo>& Routes() {
    static auto* m = new std::map<uint32_t, DirInfo>;  // used by every thread until exit
    return *m;
}

bool Route(HWND h, DirInfo* info, bool fresh) {
    if (!fresh) {
        std::lock_guard<std::mutex> l(gRoutesMu);
        auto it = Routes().find(ValueOf(h));
        if (it != Routes().end()) return *info = it->second, true;
    }
    if (!DirFind(ValueOf(h), info) || info->pid == static_cast<uint32_t>(getpid())) return false;
    std::lock_guard<std::mutex> l(gRoutesMu);
    if (Routes().size() > 4096) Routes().clear();
    Routes()[ValueOf(h)] = *info;
    return true;
}

void Forget(HWND h) {
    std::lock_guard<std::mutex> l(gRoutesMu);
    Routes().erase(ValueOf(h));
}

// Runs call on the window's route; once more on a fresh one when a
// remembered route fails.
bool OnRoute(HWND h, DWORD* err, const std::function<bool(const DirInfo&)>& call) {
    DirInfo info;
    for (int fresh = 0; fresh < 2; ++fresh) {
        DirInfo before = info;
        if (!Route(h, &info, fresh)) {
            *err = ERROR_INVALID_WINDOW_HANDLE;
            return false;
        }
        if (fresh && before.pid == info.pid && before.start == info.start) break;
        if (call(info)) return true;
        if (*err != ERROR_INVALID_WINDOW_HANDLE) return false;
        Forget(h);
    }
    *err = ERROR_INVALID_WINDOW_HANDLE;
    return false;
}
}  // namespace

bool RemoteSend(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs, LRESULT* result,
                DWORD* err) {
    Frame f{0, kSend, 0, ValueOf(h), msg, flags, wParam, lParam, 0};
    const void* body = nullptr;
    if (msg == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds) {
            if (cds->cbData > kMaxBytes || (cds->cbData && !cds->lpData)) {
                *err = ERROR_INVALID_PARAMETER;
                return false;
            }
            f.size = cds->cbData;
            f.dwData = cds->dwData;
            body = cds->lpData;
        }
        f.lParam = 0;
    }
    if (flags & SMTO_NOTIMEOUTIFNOTHUNG) timeoutMs = 0;
    Frame r;
    auto send = [&](const DirInfo& to) {
        // A hung thread would not read its connection: asked first, of the process.
        if ((flags & SMTO_ABORTIFHUNG) && Hung(to, h, err)) return false;
        return Call(to, true, f, body, timeoutMs, &r, err);
    };
    if (!OnRoute(h, err, send)) return false;
    *result = static_cast<LRESULT>(r.lParam);
    return true;
}

DWORD RemotePost(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    Frame f{0, kPost, 0, ValueOf(h), msg, 0, wParam, lParam, 0}, r;
    DWORD err = 0;
    return OnRoute(h, &err, [&](const DirInfo& to) { return Call(to, false, f, nullptr, 0, &r, &err); }) ? ERROR_SUCCESS : err;
}

bool RemoteHung(const DirInfo& to, HWND h) {
    DWORD err = 0;
    return Hung(to, h, &err);
}

}  // namespace qv::ui::detail
