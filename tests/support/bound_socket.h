// A socket of the tests' own peers on a port the system picks.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>

namespace qv::test {

// Binds fd to address (host order) on a free port and, with a backlog,
// listens; gives the port, or 0 when a step fails.
inline int BindFreePort(int fd, uint32_t address, int backlog = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    if (backlog > 0 && listen(fd, backlog) != 0) return 0;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Sends or receives exactly n bytes on a stream socket; false when the peer
// closes or a call fails first.
inline bool Full(int fd, void* p, size_t n, bool write) {
    auto* c = static_cast<char*>(p);
    while (n) {
        const ssize_t k = write ? ::send(fd, c, n, MSG_NOSIGNAL) : ::recv(fd, c, n, 0);
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace qv::test
