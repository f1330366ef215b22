// The library's settings (see qvNetScan.h), as the registry holds them at each call.
#pragma once
#include <string>
#include <vector>
#include "SnmpSession.h"

namespace netscan {

// The communities, version, port and waits are shared with other SNMP users.
struct Settings : snmpsession::Settings {
    std::vector<std::string> targets;  // empty: the local broadcast addresses
};

Settings ReadSettings();

// The broadcast address of each local IPv4 network that is up.
std::vector<std::string> LocalBroadcastAddresses();

using snmpsession::SplitList;

}  // namespace netscan
