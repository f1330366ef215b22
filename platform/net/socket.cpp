// Stream sockets with poll-limited waits.
#include "net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace qv::net {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left of a limit that began at start (<0 limit: no limit).
int Remaining(Clock::time_point start, int limitMs) {
    // poll takes a negative time-out as "wait without end", so -1 can be passed straight on.
    // Otherwise a limit of 500 with 120 spent gives 380, and with 600 spent gives 0.
    if (limitMs < 0) return -1;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= limitMs ? 0 : static_cast<int>(limitMs - spent);
}

// Waits for events on fd; 1 ready, 0 time-out, -1 failure (errno set).
int WaitFor(int fd, short events, int timeoutMs) {
    auto start = Clock::now();
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again after each interrupted wait, so repeated signals
        // cannot stretch the limit.
        int n = ::poll(&p, 1, Remaining(start, timeoutMs));
        if (n < 0 && errno == EINTR) continue;
        // poll also returns 1 for an error or hang-up on the descriptor. Callers therefore learn
        // the real outcome from their next socket call, not from this result.
        return n;
    }
}

}  // namespace

int WsaFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return kWsaEintr;
        case EBADF: return kWsaEbadf;
        case EACCES: case EPERM: return kWsaEacces;
        case EFAULT: return kWsaEfault;
        case EINVAL: return kWsaEinval;
        case EMFILE: case ENFILE: return kWsaEmfile;
        // On Linux EWOULDBLOCK is the same number as EAGAIN, so a label of its own would be a
        // duplicate.
        case EAGAIN: return kWsaEwouldblock;
        case EINPROGRESS: return kWsaEinprogress;
        case EALREADY: return kWsaEalready;
        case ENOTSOCK: return kWsaEnotsock;
        case EMSGSIZE: return kWsaEmsgsize;
        case EPROTONOSUPPORT: return kWsaEprotonosupport;
        case EOPNOTSUPP: return kWsaEopnotsupp;
        case EAFNOSUPPORT: return kWsaEafnosupport;
        case EADDRINUSE: return kWsaEaddrinuse;
        case EADDRNOTAVAIL: return kWsaEaddrnotavail;
        case ENETDOWN: return kWsaEnetdown;
        case ENETUNREACH: return kWsaEnetunreach;
        case ENETRESET: return kWsaEnetreset;
        case ECONNABORTED: return kWsaEconnaborted;
        // EPIPE, from writing to a connection that is already closed, is reported like a reset.
        case ECONNRESET: case EPIPE: return kWsaEconnreset;
        case ENOBUFS: case ENOMEM: return kWsaEnobufs;
        case EISCONN: return kWsaEisconn;
        case ENOTCONN: return kWsaEnotconn;
        case ESHUTDOWN: return kWsaEshutdown;
        case ETIMEDOUT: return kWsaEtimedout;
        case ECONNREFUSED: return kWsaEconnrefused;
        case EHOSTDOWN: return kWsaEhostdown;
        case EHOSTUNREACH: return kWsaEhostunreach;
        // An errno without a case of its own is moved up by 10000: 71 gives 10071.
        default: return 10000 + err;
    }
}

int WsaFromResolver(int gaiError) {
    switch (gaiError) {
        case 0: return 0;
        case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
        case EAI_NODATA: return kWsaNoData;
#endif
        case EAI_AGAIN: return kWsaTryAgain;
        case EAI_FAIL: return kWsaNoRecovery;
        case EAI_FAMILY: return kWsaEafnosupport;
        case EAI_MEMORY: return kWsaEnobufs;
        case EAI_SERVICE: return kWsaEinval;
        // The cause is in errno, so this must be called directly after getaddrinfo, before another
        // call can change it.
        case EAI_SYSTEM: return WsaFromErrno(errno);
        default: return kWsaNoRecovery;
    }
}

std::string WsaErrorText(int code) {
    switch (code) {
        case 0: return "No error";
        case kWsaEwouldblock: return "Resource temporarily unavailable";
        case kWsaEalready: return "Operation already in progress";
        case kWsaEinval: return "Invalid argument";
        case kWsaEtimedout: return "Connection timed out";
        case kWsaEconnrefused: return "Connection refused";
        case kWsaEconnreset: return "Connection reset by peer";
        case kWsaEhostunreach: return "No route to host";
        case kWsaEnetunreach: return "Network is unreachable";
        case kWsaEaddrinuse: return "Address already in use";
        case kWsaEaddrnotavail: return "Cannot assign requested address";
        case kWsaHostNotFound: return "Host not found";
        case kWsaTryAgain: return "Nonauthoritative host not found";
        case kWsaNoRecovery: return "This is a nonrecoverable error";
        case kWsaNoData: return "Valid name, no data record of requested type";
        default:
            if (code > 10000 && code < 11000) return std::strerror(code - 10000);
            return "Unknown error " + std::to_string(code);
    }
}

// The family decides how storage is read; one other than IPv4 or IPv6 gives an empty text. The
// port is stored in network byte order, hence ntohs.
std::string Address::Text() const {
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        // Built piece by piece: GCC's -Wrestrict misfires on "[" + std::string.
        std::string text = "[";
        text += host;
        text += "]:";
        text += std::to_string(port);
        return text;
    }
    return std::string();
}

bool Address::IsLoopback() const {
    if (family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        // After ntohl the first octet is in the top eight bits, so the whole 127 block counts as
        // loopback, not just its best-known address.
        return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    }
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
        // An IPv4 loopback address written as IPv6.
        return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Finds which local IPv4 address the system would use to reach host. Connecting a datagram socket
// sends nothing: it only makes the kernel choose a route and a source address, which getsockname
// then reads.
std::string LocalAddressTowards(const std::string& host, int* error) {
    int unused = 0;
    if (!error) error = &unused;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), "9", &hints, &found)) {
        *error = WsaFromResolver(rc);
        return "";
    }
    std::string local;
    *error = kWsaHostNotFound;
    // Stops at the first address that yields a local one. An error noted for an earlier candidate
    // is replaced by kWsaOk at the end.
    for (addrinfo* a = found; a && local.empty(); a = a->ai_next) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = WsaFromErrno(errno);
            continue;
        }
        sockaddr_in me{};
        socklen_t len = sizeof me;
        char text[INET_ADDRSTRLEN] = {};
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0)
            *error = WsaFromErrno(errno);
        else if (inet_ntop(AF_INET, &me.sin_addr, text, sizeof text))
            local = text;
        close(fd);
    }
    freeaddrinfo(found);
    if (!local.empty()) *error = kWsaOk;
    return local;
}

// An empty host is passed as null, for which getaddrinfo gives the wildcard address when passive
// is set and loopback when it is not. The order of the list is kept, and ConnectAny tries
// addresses in that order.
std::vector<Address> Resolve(const std::string& host, const std::string& port, bool passive, int* error) {
    std::vector<Address> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (passive) hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        if (error) *error = WsaFromResolver(rc);
        return out;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        // The length test keeps the memcpy below within storage.
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        a.family = ai->ai_family;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    if (out.empty() && error) *error = kWsaNoData;
    else if (error) *error = 0;
    return out;
}

Socket& Socket::operator=(Socket&& o) noexcept {
    // Moving a socket onto itself must do nothing, or Close would end the very descriptor being
    // moved. Otherwise the old descriptor is closed and the source set to -1, so that one object
    // owns each descriptor.
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second Close harmless; without it, the number could by then belong to
    // something else in the process.
    fd_ = -1;
}

// Ends traffic both ways but keeps the descriptor. A wait on a connected socket wakes up, while
// the number cannot be given to another file until Close.
void Socket::Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::ShutdownAndClose() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    Close();
}

// Gives up any earlier connection first. fd_ is set only at the very end, so after a failure the
// object holds no descriptor.
int Socket::Connect(const Address& to, int timeoutMs) {
    Close();
    int fd = ::socket(to.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return WsaFromErrno(errno);
    // Turns off the gathering of small writes, so short messages leave without waiting for earlier
    // data to be acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
        // On a non-blocking socket EINPROGRESS is the normal start of a connection; other errors
        // are final.
        if (errno != EINPROGRESS) {
            int e = WsaFromErrno(errno);
            ::close(fd);
            return e;
        }
        int w = WaitFor(fd, POLLOUT, timeoutMs);
        if (w <= 0) {
            int e = w == 0 ? kWsaEtimedout : WsaFromErrno(errno);
            ::close(fd);
            return e;
        }
        // Writable means only that the attempt is over. SO_ERROR tells how it ended, for example
        // with ECONNREFUSED.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        if (soerr != 0) {
            ::close(fd);
            return WsaFromErrno(soerr);
        }
    }
    fd_ = fd;
    return 0;
}

int Socket::ConnectAny(const std::vector<Address>& to, int timeoutMs) {
    // The result for an empty list, where no attempt replaces it.
    int last = kWsaEinval;
    auto start = Clock::now();
    for (const Address& a : to) {
        // The addresses share one limit: of 5000 ms, a first attempt that fails after 2000 leaves
        // 3000 for the second. One that never answers can use up the whole limit.
        int left = Remaining(start, timeoutMs);
        if (left == 0) return kWsaEtimedout;
        last = Connect(a, left);
        if (last == 0) return 0;
    }
    return last;
}

int Socket::Listen(const Address& at, int backlog) {
    Close();
    int fd = ::socket(at.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return WsaFromErrno(errno);
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.length) != 0 || ::listen(fd, backlog) != 0) {
        int e = WsaFromErrno(errno);
        ::close(fd);
        return e;
    }
    fd_ = fd;
    return 0;
}

// Tells which port the kernel chose when Listen was given port 0. The result is 0 when there is no
// open socket or its family is not an IP one.
int Socket::LocalPort() const {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return 0;
    if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    return 0;
}

Socket Socket::Accept(int timeoutMs, int* error) {
    int e = 0;
    if (fd_ < 0) e = kWsaEnotsock;
    auto start = Clock::now();
    while (e == 0) {
        int w = WaitFor(fd_, POLLIN, Remaining(start, timeoutMs));
        if (w == 0) { e = kWsaEtimedout; break; }
        if (w < 0) { e = WsaFromErrno(errno); break; }
        // The listening socket is non-blocking, so a connection that vanishes after poll gives an
        // error here instead of a hang. On Linux the new descriptor does not inherit that mode, so
        // the flags are given again.
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (error) *error = 0;
            return Socket(fd);
        }
        // A connection that went before it was taken: wait for the next one.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) e = WsaFromErrno(errno);
    }
    if (error) *error = e;
    return Socket();
}

// Tries to send first and waits only when the socket's buffer is full. It may take just part of
// the data; SendAll is the one that repeats.
long Socket::Send(const void* data, size_t size, int timeoutMs, int* error) {
    if (fd_ < 0) { if (error) *error = kWsaEnotsock; return -1; }
    if (size == 0) return 0;
    auto start = Clock::now();
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default
        // end the process; with it the call fails with EPIPE.
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) { if (error) *error = WsaFromErrno(errno); return -1; }
        int left = Remaining(start, timeoutMs);
        // A limit of 0 asks for a single try, so a full buffer is reported as "would block" and
        // not as a time-out.
        if (left == 0) { if (error) *error = timeoutMs == 0 ? kWsaEwouldblock : kWsaEtimedout; return -1; }
        int w = WaitFor(fd_, POLLOUT, left);
        if (w < 0) { if (error) *error = WsaFromErrno(errno); return -1; }
    }
}

long Socket::SendAll(const void* data, size_t size, int timeoutMs, int* error) {
    auto start = Clock::now();
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        int left = Remaining(start, timeoutMs);
        if (left == 0) {
            if (error) *error = kWsaEtimedout;
            // Once some bytes have gone, their count is returned with the error set beside it:
            // 4000 of 10000 sent gives 4000. Callers must compare the result with size, as -1
            // means that nothing was sent.
            return sent ? static_cast<long>(sent) : -1;
        }
        long n = Send(p + sent, size - sent, left, error);
        if (n < 0) return sent ? static_cast<long>(sent) : -1;
        sent += static_cast<size_t>(n);
    }
    return static_cast<long>(sent);
}

// Returns as soon as some bytes are there, which may be fewer than size. For a nonzero size, 0
// means the peer has closed its side. *error is written only on failure, so it says nothing after
// a success.
long Socket::Recv(void* buffer, size_t size, int timeoutMs, int* error) {
    if (fd_ < 0) { if (error) *error = kWsaEnotsock; return -1; }
    if (size == 0) return 0;
    auto start = Clock::now();
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) { if (error) *error = WsaFromErrno(errno); return -1; }
        int w = WaitFor(fd_, POLLIN, Remaining(start, timeoutMs));
        if (w == 0) { if (error) *error = kWsaEtimedout; return -1; }
        if (w < 0) { if (error) *error = WsaFromErrno(errno); return -1; }
    }
}

}  // namespace qv::net
