// Object servers: the per-user socket of each AppID, the handshake with its
// credential check, starting a surrogate on first use (one per user, even
// when several processes race), activation, and the marshaling calls.
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "com/rpc/session.h"
#include "com/runtime.h"
#include "base/strconv.h"
#include "proc/proc.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace qv::rpc {
namespace {

// Tested before a channel joins a session, so a session that already has 256 refuses the next one.
constexpr size_t kMaxChannelsPerSession = 256;
// Connections a host serves at once (each on a thread of its own); more are
// closed as they come.
constexpr int kMaxConnections = 256;
// One budget per attempt, not per step: in SessionFor the wait for the start lock and the wait for
// the new server's socket share it.
constexpr unsigned kStartTimeoutMs = 30000;
// Bounds each receive of the handshake on both ends, so a peer that connects and stays silent
// cannot hold a thread for good.
constexpr unsigned kHandshakeTimeoutMs = 10000;

// StringFromGUID2 writes 38 characters with braces. Dropping the first and keeping 36 leaves the
// bare id, which Listen and SessionFor must spell alike because it names the socket and lock
// files.
std::string AppIdText(const GUID& g) {
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return ToUtf8(std::u16string(buf).substr(1, 36));
}

std::u16string GuidText(const GUID& g) {
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

// Reads a string value below HKEY_CLASSES_ROOT. On false, out keeps what it held, which
// RemoteClassObject relies on for an optional value. REG_EXPAND_SZ text is returned with its
// variables unexpanded.
bool ReadSz(const std::u16string& sub, const char16_t* name, std::u16string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    char16_t buf[1024] = {};
    // One character less than the buffer is offered. The buffer starts zeroed, so a value stored
    // without a terminator still ends in one; text beyond that size makes the query fail.
    DWORD type = 0, cb = sizeof buf - sizeof(char16_t);
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    *out = buf;
    return true;
}

// False both when the class has no AppID value and when its text does not parse as a GUID. Callers
// take either to mean that the class has no server process.
bool AppIdOf(REFCLSID clsid, GUID* appId) {
    std::u16string text;
    return ReadSz(u"CLSID\\" + GuidText(clsid), u"AppID", &text) && SUCCEEDED(IIDFromString(text.c_str(), appId));
}

uint64_t NowMs() { return GetTickCount64(); }

// Credentials of the other end of a connected socket.
bool PeerOf(int fd, ucred* cr) {
    // The kernel fills in these credentials, so they do not depend on anything the peer sends.
    socklen_t len = sizeof *cr;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cr, &len) == 0 && len == sizeof *cr;
}

void SetRecvTimeout(int fd, unsigned ms) {
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
    // gives an all-zero timeval, which turns the timeout off.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// For the handshake frames, which belong to no call and so carry call id 0.
bool SendFrame(int fd, Writer& w, uint8_t kind) {
    w.Finish(kind, 0);
    return SendAll(fd, w.data(), w.size());
}

// ---- the server side ------------------------------------------------------------
struct Listener {
    GUID appId;
    int fd = -1;
    int lockFd = -1;
    std::string path;
};

// mu guards the listeners, the sessions and the surrogate fields. The two atomics are read and
// written without it, so activation and the accept loop need not wait for it.
struct ServerState {
    std::mutex mu;
    std::map<GUID, Listener*> listeners;
    std::set<std::shared_ptr<Session>> sessions;
    ISurrogate* surrogate = nullptr;
    GUID surrogateAppId = GUID_NULL;
    // Set when the surrogate is told that the last session ended, so it is told once even if
    // clients come and go again.
    bool freed = false;
    // Tick count of the latest ServeClass call. ServeActivate reports its age so that a client can
    // tell a server still starting up from one that lacks the class.
    std::atomic<uint64_t> lastRegistration{0};
    std::atomic<int> connections{0};
};
ServerState& Server() {
    static auto* s = new ServerState;  // lives as long as the process's threads
    return *s;
}

// Runs on the connection's own thread from the credential check to the end of Serve. The hello's
// kind decides its role: 0 opens a session and becomes its main channel, 1 adds a channel to the
// session whose token it presents.
void ServeConnection(int fd) {
    ucred cr{};
    if (!PeerOf(fd, &cr) || !PeerAllowed(cr.uid)) {
        ::close(fd);
        return;
    }
    SetRecvTimeout(fd, kHandshakeTimeoutMs);
    FrameHeader h;
    std::vector<uint8_t> body;
    uint8_t kind = 0, token[16];
    try {
        if (!RecvFrame(fd, &h, &body, kHelloSize) || h.kind != kHello) throw WireError{"no hello"};
        Reader r(body.data(), body.size());
        if (r.U32() != kProtocolVersion) throw WireError{"other protocol version"};
        kind = r.U8();
        r.Raw(token, sizeof token);
        if (!r.done() || kind > 1) throw WireError{"bad hello"};
    } catch (const WireError&) {
        ::close(fd);
        return;
    }
    // The handshake is over. A channel may now sit idle between calls for any time, so the receive
    // timeout has to go.
    SetRecvTimeout(fd, 0);
    ServerState& st = Server();
    std::shared_ptr<Session> s;
    if (kind == 0) {
        // A new session gets 16 random bytes as its token. The client learns them from the welcome
        // and must present them to open further channels.
        s = std::make_shared<Session>(true, cr.pid);
        if (getrandom(token, sizeof token, 0) != sizeof token) {
            ::close(fd);
            return;
        }
        s->SetToken(token);
        std::lock_guard<std::mutex> l(st.mu);
        // This reference keeps the session in the table until SessionEnded removes it, even while
        // no channel thread is using it.
        st.sessions.insert(s);
    } else {
        std::lock_guard<std::mutex> l(st.mu);
        for (auto& c : st.sessions)
            if (c->alive() && std::memcmp(c->token(), token, sizeof token) == 0) s = c;
        // Only the process that owns the session may open more channels of it.
        if (!s || s->peerPid() != cr.pid || s->ChannelCount() >= kMaxChannelsPerSession) {
            ::close(fd);
            return;
        }
    }
    // From here on a failure goes through the channel's Shutdown and no longer closes fd directly.
    auto ch = std::make_shared<Channel>(fd, s, kind == 0);
    if (kind == 0) s->SetMain(ch);
    else s->AddChannel(ch);
    // ConnectChannel reads these fields in the same order: version, token, process id. An added
    // channel gets back the token it presented.
    Writer w;
    w.U32(kProtocolVersion);
    w.Raw(s->token(), 16);
    w.U32(static_cast<uint32_t>(getpid()));
    if (!SendFrame(fd, w, kWelcome)) {
        ch->Shutdown();
        if (kind == 0) s->End();
        return;
    }
    // Serves on this thread, so the connection stays counted against kMaxConnections until Serve
    // returns.
    ch->Serve();
}

// Starts serving appId's socket (once); CO_E_OBJISREG when another process
// of the user serves it, E_ACCESSDENIED without a usable folder, E_FAIL
// when the socket cannot be made.
HRESULT Listen(const GUID& appId) {
    // The caller must hold st.mu, as ServeClass and CoRegisterSurrogate do. Otherwise two threads
    // could both find the AppID absent and both try to set it up.
    ServerState& st = Server();
    if (st.listeners.count(appId)) return S_OK;
    std::string folder = ServerFolder();
    if (folder.empty()) return E_ACCESSDENIED;
    std::string base = folder + "/" + AppIdText(appId);
    auto* l = new Listener;
    l->appId = appId;
    l->path = base + ".sock";
    // One server per AppID and user: the lock is held for the process's life.
    l->lockFd = ::open((base + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // Must come before the unlink below. Holding the lock shows that no running server uses the
    // socket file, so removing it cannot cut one off. LOCK_NB makes a second server fail at once
    // instead of waiting for the first to exit.
    if (l->lockFd < 0 || flock(l->lockFd, LOCK_EX | LOCK_NB) != 0) {
        // errno is examined before close, which could overwrite it. Only a lock held elsewhere
        // counts as already registered; a lock file that cannot be opened is a plain failure.
        HRESULT hr = l->lockFd >= 0 && errno == EWOULDBLOCK ? CO_E_OBJISREG : E_FAIL;
        if (l->lockFd >= 0) ::close(l->lockFd);
        delete l;
        return hr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminator. With Linux's 108-byte sun_path, 107 characters
    // fit and 108 are refused.
    if (l->path.size() >= sizeof addr.sun_path) {
        ::close(l->lockFd);
        delete l;
        return E_FAIL;
    }
    std::memcpy(addr.sun_path, l->path.c_str(), l->path.size() + 1);
    ::unlink(l->path.c_str());  // left by a server that died
    l->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd < 0 || ::bind(l->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l->fd, 128) != 0) {
        if (l->fd >= 0) ::close(l->fd);
        ::close(l->lockFd);
        delete l;
        return E_FAIL;
    }
    ::chmod(l->path.c_str(), 0600);
    // Nothing deletes l after this point: the detached accept thread uses its fd, and the open
    // lockFd keeps the server lock held.
    st.listeners[appId] = l;
    std::thread([l] {
        for (;;) {
            int c = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                // These errors concern one connection or a passing shortage, so the loop goes on.
                // In a shortage the pending connection would make accept4 fail again immediately,
                // hence the pause. Any other error ends the accept thread.
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS) {
                    if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                return;
            }
            ServerState& st = Server();
            // fetch_add returns the count before this connection: the 256th sees 255 and is
            // served, the next sees 256, takes its increment back and is closed.
            if (st.connections.fetch_add(1) >= kMaxConnections) {
                --st.connections;
                ::close(c);
                continue;
            }
            try {
                std::thread([c] {
                    ServeConnection(c);
                    --Server().connections;
                }).detach();
            } catch (const std::system_error&) {
                // No thread for it now: this connection goes, the host stays.
                --st.connections;
                ::close(c);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }).detach();
    return S_OK;
}

// ---- the client side ---------------------------------------------------------------
int ConnectRaw(const std::string& path) {
    // Gives a connected descriptor or -1, without saying why it failed. Callers treat a missing
    // socket, a refused connection and another user's server alike, as no server.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The server must be this user's too.
    ucred cr{};
    if (!PeerOf(fd, &cr) || !PeerAllowed(cr.uid)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct ClientState {
    std::mutex mu;  // held while a session is made (so one thread starts a server)
    // One session per AppID, shared by all threads of this process. A dead one stays here until
    // SessionFor puts its successor in its place.
    std::map<GUID, std::shared_ptr<Session>> sessions;
};
ClientState& Client() {
    static auto* c = new ClientState;
    return *c;
}

std::shared_ptr<Session> Connect(const std::string& path) {
    uint8_t token[16];
    pid_t serverPid = 0;
    // The null token asks for a new session. The one the server made comes back in token and is
    // stored below for later channels.
    int fd = ConnectChannel(path, nullptr, token, &serverPid);
    if (fd < 0) return nullptr;
    auto s = std::make_shared<Session>(false, serverPid);
    s->SetToken(token);
    s->path = path;
    auto ch = std::make_shared<Channel>(fd, s, false);
    s->SetMain(ch);
    // The lambda's own shared_ptr keeps the channel alive for as long as the detached thread
    // serves it.
    std::thread([ch] { ch->Serve(); }).detach();
    return s;
}

// The session with appId's server; starts program when none answers.
std::shared_ptr<Session> SessionFor(const GUID& appId, const std::u16string& program, HRESULT* hr) {
    ClientState& c = Client();
    std::lock_guard<std::mutex> l(c.mu);
    auto it = c.sessions.find(appId);
    // A session whose server has gone is not returned. The code goes on to connect again and
    // overwrites the entry at the end.
    if (it != c.sessions.end() && it->second->alive()) return it->second;
    std::string folder = ServerFolder();
    if (folder.empty()) {
        *hr = E_ACCESSDENIED;
        return nullptr;
    }
    std::string base = folder + "/" + AppIdText(appId);
    std::string path = base + ".sock";
    std::shared_ptr<Session> s = Connect(path);
    if (!s && !program.empty()) {
        // Whoever holds the start lock starts the server; the others wait
        // for it and then find it running.
        int lockFd = ::open((base + ".start").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lockFd >= 0) {
            // Set before the wait for the lock, so that time counts too: after 12 s spent waiting,
            // 18 s remain for the program to open its socket.
            uint64_t until = NowMs() + kStartTimeoutMs;
            while (flock(lockFd, LOCK_EX | LOCK_NB) != 0 && NowMs() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Asks again now that the wait is over, since the previous holder may have started the
            // server meanwhile. Without this every waiter would start one more.
            s = Connect(path);
            if (!s) {
                // CoRegisterSurrogate in the new process looks for the word -Embedding and takes
                // the GUID after it as its AppID, so the two must agree on this form.
                std::u16string cmd = proc::QuoteArgument(program) + u" -Embedding " + GuidText(appId);
                PROCESS_INFORMATION pi{};
                if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, nullptr, &pi)) {
                    // Tries the socket before looking at the clock, so a server that came up
                    // during the last pause is still found.
                    while (!(s = Connect(path)) && NowMs() < until) {
                        // A zero timeout only polls. If the program has already exited there is no
                        // point in using up the rest of the 30 s.
                        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    // Closing the handles does not end the server, which runs on detached.
                    CloseHandle(pi.hThread);
                    CloseHandle(pi.hProcess);
                }
            }
            flock(lockFd, LOCK_UN);
            ::close(lockFd);
        }
    }
    if (!s) {
        *hr = program.empty() ? REGDB_E_CLASSNOTREG : CO_E_SERVER_EXEC_FAILURE;
        return nullptr;
    }
    c.sessions[appId] = s;
    return s;
}

// ---- external locks ----------------------------------------------------------------------
std::mutex gLockMu;
// Maps an object's identity pointer to its number of external locks. Each unit of the count owns
// one reference on the object; gLockMu guards the map.
std::map<IUnknown*, long>& Locks() {
    static auto* m = new std::map<IUnknown*, long>;
    return *m;
}

// In-process references in a marshaled stream: kind, pointer, iid.
constexpr uint8_t kInProcRef = 9;
// One byte of kind, 8 of pointer or id and 16 of interface id: 1 + 8 + 16 = 25.
constexpr size_t kRefSize = 25;

// Reads one reference; a by-value one comes whole into *copy (head included).
bool ReadRef(IStream* stm, uint8_t* kind, uint64_t* value, GUID* iid, std::vector<uint8_t>* copy) {
    uint8_t buf[qv::com_internal::kByValueHead];
    ULONG got = 0;
    if (FAILED(stm->Read(buf, 1, &got)) || got != 1) return false;
    *kind = buf[0];
    // A by-value head carries the class id at offset 1 and the length of the object's bytes at
    // offset 33. value and iid are not set for this kind.
    if (*kind == qv::com_internal::kByValueRef) {
        const ULONG rest = qv::com_internal::kByValueHead - 1;
        if (FAILED(stm->Read(buf + 1, rest, &got)) || got != rest) return false;
        uint32_t n;
        std::memcpy(&n, buf + 33, 4);
        // The length comes from the stream, so it is checked before it decides how much memory is
        // allocated.
        if (n > kMaxMessage) return false;
        copy->assign(buf, buf + sizeof buf);
        copy->resize(sizeof buf + n);
        // An object that wrote no bytes is complete with its head, so nothing more is read.
        return n == 0 || (SUCCEEDED(stm->Read(copy->data() + sizeof buf, n, &got)) && got == n);
    }
    // Every other kind has the fixed size, with the value at offset 1 and the interface id at 9.
    // They are copied out with memcpy because offset 1 is not aligned for a 64-bit load.
    if (FAILED(stm->Read(buf + 1, kRefSize - 1, &got)) || got != kRefSize - 1) return false;
    std::memcpy(value, buf + 1, 8);
    std::memcpy(iid, buf + 9, 16);
    return true;
}

}  // namespace

// Both directions go through this test: a server checks its clients and a client its server. The
// match is exact, so even root is refused by a process that runs as someone else.
bool PeerAllowed(uid_t uid) { return uid == geteuid(); }

// pid may be null, and is left untouched when the answer is false.
bool AllowedPeer(int fd, pid_t* pid) {
    ucred cr{};
    if (!PeerOf(fd, &cr) || !PeerAllowed(cr.uid)) return false;
    if (pid) *pid = cr.pid;
    return true;
}

// Connects and shakes hands, giving a descriptor ready for frames or -1. Without a token it asks
// for a new session (kind 0), with one it joins that session (kind 1).
int ConnectChannel(const std::string& path, const uint8_t* token, uint8_t* tokenOut, pid_t* serverPid) {
    int fd = ConnectRaw(path);
    if (fd < 0) return -1;
    Writer w;
    w.U32(kProtocolVersion);
    w.U8(token ? 1 : 0);
    // Stands in when there is no token, so that the hello has one length in both cases: 4 + 1 + 16
    // bytes. The server reads these bytes but does not compare them for kind 0.
    uint8_t zero[16] = {};
    w.Raw(token ? token : zero, 16);
    FrameHeader h;
    std::vector<uint8_t> body;
    SetRecvTimeout(fd, kHandshakeTimeoutMs);
    try {
        // A server that refuses the hello just closes the connection. That shows up here as a
        // failed receive and ends in -1.
        if (!SendFrame(fd, w, kHello) || !RecvFrame(fd, &h, &body) || h.kind != kWelcome) throw WireError{"no welcome"};
        Reader r(body.data(), body.size());
        if (r.U32() != kProtocolVersion) throw WireError{"other protocol version"};
        uint8_t t[16];
        r.Raw(t, 16);
        uint32_t pid = r.U32();
        // The outputs are written only once the whole welcome has been read, so a failed handshake
        // leaves them as they were.
        if (tokenOut) std::memcpy(tokenOut, t, 16);
        if (serverPid) *serverPid = static_cast<pid_t>(pid);
    } catch (const WireError&) {
        ::close(fd);
        return -1;
    }
    SetRecvTimeout(fd, 0);
    return fd;
}

// Client and server find each other only if both arrive at the same folder, so they need the same
// environment. With none of the variables set, user 1000 gets /tmp/qv-com-1000. An empty result
// means there is no usable folder.
std::string ServerFolder() {
    const char* root = getenv("QV_ROOT");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (root && *root) {
        std::string run = std::string(root) + "/run";
        // The results of mkdir are ignored because the folders usually exist already. The lstat
        // check at the end decides whether the outcome can be used.
        mkdir(root, 0700);
        mkdir(run.c_str(), 0700);
        folder = run + "/com";
    } else if (runtime && *runtime) {
        folder = std::string(runtime) + "/qv-com";
    } else {
        const char* tmp = getenv("TMPDIR");
        folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-com-" + std::to_string(getuid());
    }
    mkdir(folder.c_str(), 0700);
    // lstat does not follow a symbolic link, so a link under this name fails the directory test
    // even if it leads to a folder of this user.
    struct stat st;
    // Someone else's folder (in a shared temporary folder) is not used.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
    // Covers a folder that existed with other permissions, or one whose mode the umask narrowed.
    if ((st.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);
    return folder;
}

// Climbs from pid through its parents in /proc until it meets ancestor. The answer is false when a
// process on the way has gone, when the top is reached, or after 256 steps.
bool IsSameOrDescendant(DWORD pid, DWORD ancestor) {
    for (int i = 0; i < 256 && pid > 0; ++i) {
        if (pid == ancestor) return true;
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(f, line)) return false;
        // The command name stands in parentheses and may itself contain spaces and ")", so the
        // last ")" is the one that ends it. In "42 (a) b) S 17" the text 4 characters after that
        // one starts with 17, the parent.
        size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size()) return false;
        // after ") S " comes the parent's id
        pid = static_cast<DWORD>(std::strtoul(line.c_str() + close + 4, nullptr, 10));
    }
    return false;
}

HRESULT ServeClass(REFCLSID clsid) {
    ServerState& st = Server();
    // Noted before the socket opens, so a client that connects at once already sees a recent
    // registration.
    st.lastRegistration = NowMs();
    GUID appId;
    // A class without an AppID is not offered to other processes, which is no error for the
    // caller.
    if (!AppIdOf(clsid, &appId)) return S_OK;
    std::lock_guard<std::mutex> l(st.mu);
    return Listen(appId);
}

// RemoteClassObject asks this so that a process does not connect to its own socket for a class it
// should have itself.
bool ServesAppId(const GUID& appId) {
    ServerState& st = Server();
    std::lock_guard<std::mutex> l(st.mu);
    return st.listeners.count(appId) || (st.surrogate && st.surrogateAppId == appId);
}

namespace {
// Runs f on a thread of its own, or here when no thread can be had.
template <class F> void RunDetached(F f) {
    try {
        std::thread(f).detach();
    } catch (const std::system_error&) {
        // std::thread took a copy of f, so f is still whole here and can run on the caller's
        // thread.
        f();
    }
}
}  // namespace

void SessionEnded(Session* s) {
    // Client sessions are kept in ClientState, so there is nothing to remove for them here.
    if (!s->server()) return;
    ServerState& st = Server();
    // Chosen under the lock but called after it. The surrogate's code may come back into functions
    // that take st.mu, and a std::mutex cannot be taken twice by one thread.
    ISurrogate* free = nullptr;
    std::shared_ptr<Session> keep;  // the session may go with its last reference here
    {
        std::lock_guard<std::mutex> l(st.mu);
        for (auto it = st.sessions.begin(); it != st.sessions.end(); ++it)
            if (it->get() == s) {
                keep = *it;
                st.sessions.erase(it);
                break;
            }
        if (st.sessions.empty() && st.surrogate && !st.freed) {
            st.freed = true;
            free = st.surrogate;
        }
    }
    // No client holds anything: the surrogate may let go of its servers.
    if (free) RunDetached([free] { free->FreeSurrogate(); });
    RunDetached([keep]() mutable { keep.reset(); });
}

// A class of the surrogate's AppID that is not registered yet: the
// surrogate is asked to load it, as it is for every class it is to serve.
IUnknown* LoadInSurrogate(REFCLSID clsid) {
    ServerState& st = Server();
    ISurrogate* sur = nullptr;
    GUID app = GUID_NULL, classApp = GUID_NULL;
    {
        // Only the copies are made under the lock. Loading runs a server's own code, which may
        // register classes and so need st.mu itself.
        std::lock_guard<std::mutex> l(st.mu);
        sur = st.surrogate;
        app = st.surrogateAppId;
    }
    // A client can only have classes loaded that carry this surrogate's own AppID. Any other
    // class, or a surrogate started without an AppID, gives null.
    if (!sur || app == GUID_NULL || !AppIdOf(clsid, &classApp) || classApp != app) return nullptr;
    static std::mutex loading;  // one load of a class, however many ask at once
    std::lock_guard<std::mutex> l(loading);
    // Looks again once the loading lock is held: a thread that waited for another's load finds the
    // object here and does not load it twice.
    if (IUnknown* obj = com_internal::FindLocalClassObject(clsid)) return obj;
    if (FAILED(sur->LoadDllServer(clsid))) return nullptr;
    return com_internal::FindLocalClassObject(clsid);
}

// Answers a request for a class object with a result, the age of the last registration and a
// reference. False means the request was malformed and no reply was posted.
bool ServeActivate(Channel& ch, const FrameHeader& h, std::vector<uint8_t>& body) {
    Session& s = *ch.session();
    GUID clsid, iid;
    try {
        Reader r(body.data(), body.size());
        clsid = r.Guid();
        iid = r.Guid();
        if (!r.done()) return false;
    } catch (const WireError&) {
        return false;
    }
    IUnknown* obj = com_internal::FindLocalClassObject(clsid);
    if (!obj) obj = LoadInSurrogate(clsid);
    uint64_t last = Server().lastRegistration.load();
    // Capped instead of cut to 32 bits, so that a very old registration cannot wrap round and look
    // recent.
    uint32_t since = static_cast<uint32_t>(std::min<uint64_t>(NowMs() - last, 0xFFFFFFFFu));
    Writer out;
    out.U32(static_cast<uint32_t>(obj ? S_OK : REGDB_E_CLASSNOTREG));
    out.U32(since);
    if (obj) {
        HRESULT hr = s.Put(out, obj, iid);
        obj->Release();
        if (FAILED(hr)) {
            // Put may have written part of a reference before it failed, so the reply is built
            // anew with the error and an empty reference.
            out = Writer();
            out.U32(static_cast<uint32_t>(hr));
            out.U32(since);
            out.U8(0);
        }
    } else {
        // A zero byte takes the place of the reference, as the client reads one whatever the
        // result was.
        out.U8(0);
    }
    out.Finish(kReply, h.callId);
    ch.Post(out, kReply);
    return true;
}

// Gets a class object from the server of the class's AppID, starting that server if need be.
// Failed calls and a server still registering are retried under separate limits; a failure to get
// a session at all is returned at once.
HRESULT RemoteClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    *ppv = nullptr;
    GUID appId;
    if (!AppIdOf(clsid, &appId)) return REGDB_E_CLASSNOTREG;
    std::u16string program;
    // The result is ignored on purpose: without a DllSurrogate value program stays empty, and
    // SessionFor then only connects to a running server.
    ReadSz(u"AppID\\" + GuidText(appId), u"DllSurrogate", &program);
    if (ServesAppId(appId)) return REGDB_E_CLASSNOTREG;  // this process is that server
    uint64_t until = NowMs() + kStartTimeoutMs;
    int transportFailures = 0;
    for (;;) {
        HRESULT hr;
        std::shared_ptr<Session> s = SessionFor(appId, program, &hr);
        if (!s) return hr;
        auto ch = s->ChannelForCall(&hr);
        std::vector<uint8_t> reply;
        if (ch) {
            Writer w;
            w.Guid(clsid);
            w.Guid(riid);
            hr = ch->Call(w, kActivate, &reply);
        }
        if (FAILED(hr)) {
            // The server went away as we asked (it was ending): a later try starts a new one.
            // An ending server can take a while to let go of its socket on a loaded
            // machine, so the waits grow; a server that fails every time still fails fast.
            if (++transportFailures > 6) return hr;
            // The counter is 1 to 6 here, so the waits are 40, 80, 160, 320, 640 and 1280 ms,
            // about 2.5 s together. The seventh failure is returned.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 << transportFailures));
            continue;
        }
        // Milliseconds since the server's latest registration, by the server's own clock. With 300
        // a missing class is asked for again, with 2500 its absence is final.
        uint32_t since = 0;
        IUnknown* p = nullptr;
        try {
            Reader r(reply.data(), reply.size());
            hr = static_cast<HRESULT>(r.U32());
            since = r.U32();
            p = s->Get(r);
        } catch (const WireError&) {
            // The position in an unreadable reply is lost, so the channel is shut down and not
            // used for another call.
            ch->Shutdown();
            return RPC_E_DISCONNECTED;
        }
        if (SUCCEEDED(hr)) {
            p = AsDeclared(p, riid);
            if (!p) return E_NOINTERFACE;
            *ppv = p;
            return hr;
        }
        if (p) p->Release();
        // A server still registering its classes gets a moment more.
        if (hr == REGDB_E_CLASSNOTREG && since < 2000 && NowMs() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        return hr;
    }
}

}  // namespace qv::rpc

extern "C" {

HRESULT CoMarshalInterface(IStream* stm, REFIID riid, IUnknown* unk, DWORD destContext, void*, DWORD) {
    if (!stm || !unk) return E_INVALIDARG;
    // With a target session the reference is written for that client. Without one, or for
    // MSHCTX_INPROC, it is a plain pointer that only this process can use.
    qv::rpc::Session* s = destContext == MSHCTX_INPROC ? nullptr : qv::rpc::tMarshalTarget;
    IMarshal* m = nullptr;
    CLSID cls;
    if (qv::com_internal::TravelsByValue(unk, riid, s ? MSHCTX_LOCAL : MSHCTX_INPROC, &m, &cls)) {
        std::vector<uint8_t> bytes;
        HRESULT hr = qv::com_internal::MarshalByValue(m, unk, riid, cls, s ? MSHCTX_LOCAL : MSHCTX_INPROC, &bytes);
        m->Release();
        if (FAILED(hr)) return hr;
        ULONG written = 0;
        hr = stm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        return FAILED(hr) ? hr : written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
    }
    qv::rpc::Writer w;
    if (s) {
        HRESULT hr = s->Export(w, unk, riid);
        if (FAILED(hr)) return hr;
    } else {
        IUnknown* p = nullptr;
        // The reference taken here is not released: it now belongs to the stream, and
        // CoUnmarshalInterface or CoReleaseMarshalData gives it back.
        HRESULT hr = unk->QueryInterface(riid, reinterpret_cast<void**>(&p));
        if (FAILED(hr)) return hr;
        w.U8(qv::rpc::kInProcRef);
        w.U64(reinterpret_cast<uintptr_t>(p));
        w.Guid(riid);
    }
    ULONG written = 0;
    // The Writer keeps room for a frame header in front of its data. The stream gets only the
    // body, which is what ReadRef expects.
    HRESULT hr = stm->Write(w.data() + sizeof(qv::rpc::FrameHeader), static_cast<ULONG>(w.bodySize()), &written);
    return FAILED(hr) ? hr : written == w.bodySize() ? S_OK : STG_E_MEDIUMFULL;
}


HRESULT CoUnmarshalInterface(IStream* stm, REFIID riid, void** ppv) {
    if (!stm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    uint8_t kind;
    uint64_t value;
    GUID iid;
    std::vector<uint8_t> copy;
    if (!qv::rpc::ReadRef(stm, &kind, &value, &iid, &copy)) return STG_E_READFAULT;
    if (kind == qv::com_internal::kByValueRef) {
        CLSID cls;
        std::memcpy(&cls, copy.data() + 1, 16);
        return qv::com_internal::UnmarshalByValue(cls, riid, copy.data() + qv::com_internal::kByValueHead,
                                                  copy.size() - qv::com_internal::kByValueHead, ppv);
    }
    if (kind == qv::rpc::kInProcRef) {
        // The stream held one reference and it is given up below whether or not the query
        // succeeds, so an in-process reference can be unmarshaled only once.
        auto* p = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(value));
        HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();  // the reference the stream held
        return hr;
    }
    qv::rpc::Session* s = qv::rpc::tMarshalTarget;
    if (!s) return E_UNEXPECTED;
    // Puts the 25 bytes back together because Session::Get reads from a Reader. Kind 1 becomes 2
    // on the way; other kinds pass unchanged.
    uint8_t buf[qv::rpc::kRefSize];
    buf[0] = kind;
    std::memcpy(buf + 1, &value, 8);
    std::memcpy(buf + 9, &iid, 16);
    // The reference names this process's view: what it exported is its own object.
    buf[0] = kind == 1 ? 2 : kind;
    qv::rpc::Reader r(buf, sizeof buf);
    IUnknown* p = nullptr;
    try {
        p = s->Get(r);
    } catch (const qv::rpc::WireError&) {
        return E_UNEXPECTED;
    }
    if (!p) return E_NOINTERFACE;
    // The caller may ask for another interface than the one marshaled, so the result comes from a
    // query and the intermediate pointer is dropped.
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

HRESULT CoReleaseMarshalData(IStream* stm) {
    if (!stm) return E_INVALIDARG;
    uint8_t kind;
    uint64_t value;
    GUID iid;
    std::vector<uint8_t> copy;
    if (!qv::rpc::ReadRef(stm, &kind, &value, &iid, &copy)) return STG_E_READFAULT;
    if (kind == qv::com_internal::kByValueRef) return S_OK;  // a copy holds nothing
    if (kind == qv::rpc::kInProcRef) {
        reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(value))->Release();
        return S_OK;
    }
    // Kind 2 names an object of the other side, for which this process counted no export, so there
    // is nothing to give back.
    if (kind == 2) return S_OK;
    qv::rpc::Session* s = qv::rpc::tMarshalTarget;
    if (!s || kind != 1) return E_UNEXPECTED;
    // Takes back the one reference that Export counted for this stream.
    s->Unexport(value, 1);
    return S_OK;
}

// The third argument is not looked at: every unlock gives up the lock's reference. An unlock
// without a matching lock changes nothing and still returns S_OK.
HRESULT CoLockObjectExternal(IUnknown* unk, BOOL lock, BOOL) {
    if (!unk) return E_INVALIDARG;
    // Asking for IUnknown gives the same pointer whichever interface the caller holds, so locks
    // and unlocks made through different interfaces meet at one count.
    IUnknown* id = nullptr;
    if (FAILED(unk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) return E_NOINTERFACE;
    IUnknown* drop = nullptr;
    {
        std::lock_guard<std::mutex> l(qv::rpc::gLockMu);
        auto& locks = qv::rpc::Locks();
        if (lock) {
            ++locks[id];  // the lock keeps the reference just taken
        } else {
            // The reference from the query is kept until the mutex is free. The release of the
            // lock's own reference below is therefore not the last one, and a destructor that
            // calls back in here cannot meet a held gLockMu.
            drop = id;
            auto it = locks.find(id);
            if (it != locks.end()) {
                if (--it->second == 0) locks.erase(it);
                id->Release();  // the lock's own reference
            }
        }
    }
    if (drop) drop->Release();
    return S_OK;
}

HRESULT CoRegisterSurrogate(ISurrogate* surrogate) {
    if (!surrogate) return E_INVALIDARG;
    auto& st = qv::rpc::Server();
    std::lock_guard<std::mutex> l(st.mu);
    if (st.surrogate) return CO_E_OBJISREG;
    // The runtime starts a surrogate with its AppID after "-Embedding".
    GUID appId = GUID_NULL;
    auto words = qv::proc::SplitCommandLine(GetCommandLineW());
    // Starts after the program name and stops one word early, so that -Embedding as the last word,
    // with no id after it, is passed over. appId then stays GUID_NULL and no socket is opened.
    for (size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == u"-Embedding") IIDFromString(words[i + 1].c_str(), &appId);
    // Clients may come now: a class not registered yet is loaded when asked for.
    // One server per AppID and user: a process that cannot be it is no surrogate.
    if (appId != GUID_NULL) {
        // st.mu is held, as Listen requires. A client that connects right away waits for it, and
        // so finds the surrogate already stored below.
        HRESULT hr = qv::rpc::Listen(appId);
        if (FAILED(hr)) return hr;
    }
    // Done only after Listen succeeded, so a refused surrogate is neither referenced nor
    // remembered.
    surrogate->AddRef();
    st.surrogate = surrogate;
    st.surrogateAppId = appId;
    return S_OK;
}

}  // extern "C"
