// Stream sockets over IPv4 and IPv6: name resolution, connect with a time-out
// (each resolved address in turn), listen and accept, and sends and receives
// that wait at most a given time. Failures are WinSock codes (10060 for a
// time-out, 10061 for a refused connection...), as the components expect.
#pragma once
#include <sys/socket.h>
#include <cstddef>
#include <string>
#include <vector>

namespace qv::net {

// WinSock codes that the stream components record and test for.
enum WsaCode : int {
    kWsaOk = 0,
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEmsgsize = 10040,
    kWsaEprotonosupport = 10043,
    kWsaEopnotsupp = 10045,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// The WinSock code for an errno value (one WinSock lacks: 10000 + errno) and
// for a getaddrinfo failure.
int WsaFromErrno(int err);
int WsaFromResolver(int gaiError);
// A short English text for a WinSock code ("Connection refused").
std::string WsaErrorText(int code);

// One resolved address.
struct Address {
    int family = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Numeric form, "[::1]:80" or "127.0.0.1:80".
    std::string Text() const;
    bool IsLoopback() const;
};

// Resolves host and port (decimal text) to stream addresses in the
// resolver's order. Empty with *error set when nothing resolves. A null or
// empty host with passive gives the wildcard addresses.
std::vector<Address> Resolve(const std::string& host, const std::string& port, bool passive, int* error);

// The local IPv4 address (dotted) that the routing table picks for host (a
// name or an address): a datagram socket connected to it, no packet sent.
// Empty with *error set when host has no IPv4 address or no route.
std::string LocalAddressTowards(const std::string& host, int* error);

// A socket descriptor owned by the object; closed with it. Descriptors are
// kept in non-blocking mode; every wait is a poll with a limit.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Close();
    // Shuts both directions down (the peer reads end of stream, a wait on
    // this socket in another thread returns) and keeps the descriptor.
    void Shutdown();
    // Shutdown, then close.
    void ShutdownAndClose();

    // Connects to one address within timeoutMs (<0: no limit). 0 or a WinSock code.
    int Connect(const Address& to, int timeoutMs);
    // Tries each address in order until one connects; the last failure otherwise.
    int ConnectAny(const std::vector<Address>& to, int timeoutMs);
    // Binds (with address reuse) and listens. 0 or a WinSock code.
    int Listen(const Address& at, int backlog);
    // The bound port (after Listen), or 0.
    int LocalPort() const;
    // Waits up to timeoutMs (<0: no limit) for one connection. An invalid
    // socket and *error on failure (10060 on time-out).
    Socket Accept(int timeoutMs, int* error);

    // One send: waits up to timeoutMs for room (0: does not wait, 10035 when
    // the socket takes nothing now). Bytes sent, or -1 with *error.
    long Send(const void* data, size_t size, int timeoutMs, int* error);
    // Sends everything, resuming partial sends, within timeoutMs overall.
    // Bytes sent (== size on success), or -1 with *error when nothing could
    // be sent; a time-out after a part went gives that part's count and *error.
    long SendAll(const void* data, size_t size, int timeoutMs, int* error);
    // One receive: waits up to timeoutMs (<0: no limit) for data. Bytes read,
    // 0 at end of stream, -1 with *error (10060 on time-out).
    long Recv(void* buffer, size_t size, int timeoutMs, int* error);

private:
    int fd_ = -1;
};

}  // namespace qv::net
