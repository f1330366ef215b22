// The library's settings (see qvNetScan.h), read afresh for each call.
#pragma once
#include <string>
#include <vector>

namespace netscan {

struct Settings {
    std::vector<std::string> communities;  // never logged
    std::vector<std::string> targets;      // empty: the local broadcast addresses
    long version = 2;                      // 1: SNMP v1, 2: v2c
    unsigned port = 161;
    unsigned timeoutMs = 2000;
    unsigned retries = 1;
};

Settings ReadSettings();

// The broadcast address of each local IPv4 network that is up.
std::vector<std::string> LocalBroadcastAddresses();

// Splits text at "," and blanks, dropping empty pieces.
std::vector<std::string> SplitList(const std::string& text, bool commasOnly);

}  // namespace netscan
