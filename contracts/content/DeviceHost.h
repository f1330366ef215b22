// Which hosts the device-content paths (the data streams and the web
// client's http and https requests) may reach: this machine's loopback and
// the devices of the port map.
#pragma once
#include <string>
#include <vector>

namespace datastream {

struct DeviceHostCheck {
    bool allowed = false;
    // The numeric addresses (no brackets) the name was allowed by, for a
    // caller that connects to exactly those rather than asking the resolver
    // again. Empty when the name itself is a device's, or is a literal.
    std::vector<std::string> addresses;
};

// host: a name, an IPv4 or an IPv6 literal, brackets allowed. Allowed when
// it names a device of the port map (its address, host name or home page's
// host, without regard to case), or when every address it resolves to is
// loopback or a device's address. Not allowed when it does not resolve.
DeviceHostCheck CheckDeviceHost(std::string host);
inline bool DeviceHostAllowed(std::string host) { return CheckDeviceHost(std::move(host)).allowed; }

}  // namespace datastream
