// Which hosts the device-content paths (the data streams and the web
// client's http and https requests) may reach: only this machine's
// loopback until devices come from the port map.
#pragma once
#include <string>

namespace datastream {

// Whether host (a name, an IPv4 or an IPv6 literal, brackets allowed) may be
// reached: every address it resolves to is loopback. False when it does not
// resolve.
bool DeviceHostAllowed(std::string host);

}  // namespace datastream
