// What the desktop does for a program: open a URI with the handler the user
// chose for its scheme, move a file to the user's trash, and tell whether
// the network can reach a host, as the system's network monitor knows it,
// without sending anything.
#pragma once
#include <cstdint>
#include <string>

namespace qv::desk {

// False, with the reason in *error, when no handler takes it.
bool OpenUri(const std::string& uri, std::string* error = nullptr);
bool MoveToTrash(const std::string& path, std::string* error = nullptr);
// Whether any network is up, and whether host (a name or address) at port is
// routable from here; a name is resolved, nothing is connected to.
bool NetworkAvailable();
bool CanReach(const std::string& host, uint16_t port);

}  // namespace qv::desk
