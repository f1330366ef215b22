/*
 * Resolves a host and answers yes only when at least one address comes back and all of them are
 * loopback.
 */
#include "DeviceHost.h"

#include <vector>
#include "net/socket.h"

namespace datastream {

bool DeviceHostAllowed(std::string host) {
    // "[::1]" becomes "::1", the bare literal without its URL brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int err = 0;
    std::vector<qv::net::Address> addrs = qv::net::Resolve(host, "0", false, &err);
    if (addrs.empty()) return false;
    for (const qv::net::Address& a : addrs)
        if (!a.IsLoopback()) return false;
    return true;
}

}  // namespace datastream
