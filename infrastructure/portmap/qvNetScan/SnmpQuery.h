// SNMP v1/v2c requests over UDP: net-snmp encodes and decodes the messages,
// the sockets and waits are ours, so several threads query at once.
#pragma once
#include <sys/socket.h>
#include <cstdint>
#include <string>
#include <vector>
#include "Settings.h"

namespace netscan {

using Oid = std::vector<unsigned long>;

struct Endpoint {
    sockaddr_storage addr{};
    socklen_t len = 0;
    // Replies may come from any sender (broadcast and search targets);
    // otherwise only the endpoint's own address counts and its first reply
    // ends the wait.
    bool collect = false;
};

enum class Op { Get, GetNext, GetBulk };

struct Request {
    size_t endpoint = 0;
    std::string community;
    Op op = Op::Get;
    std::vector<Oid> names;
    long nonRepeaters = 0;  // GetBulk only (v2c)
    long maxRepetitions = 0;
};

struct Binding {
    Oid name;           // the variable's name (GetNext: the next one)
    int type = 0;       // ASN type; 0x80-0x82 are the v2c exceptions
    std::string bytes;  // octet strings and object ids as raw bytes
};

struct Reply {
    size_t request = 0;
    sockaddr_storage from{};
    socklen_t fromLen = 0;
    long errorStatus = 0;
    long errorIndex = 0;  // 1-based position of the failing name
    std::vector<Binding> vars;
};

// Sends every request and waits up to timeout * (retries + 1), resending
// unanswered requests each timeout; returns at once when every request that
// does not collect has its reply. A collecting request keeps one reply per
// sender.
std::vector<Reply> Exchange(const std::vector<Endpoint>& endpoints, const std::vector<Request>& requests,
                            const Settings& settings);

// The endpoints of a host name or numeric address at port (every address it
// resolves to, IPv4 and IPv6); empty when it does not resolve.
std::vector<Endpoint> Resolve(const std::string& host, unsigned port, bool collect);

// Numeric text of an address (IPv6 without its zone); IPv4-mapped IPv6
// addresses as IPv4.
std::string AddressText(const sockaddr_storage& a);
bool IsIpv4(const sockaddr_storage& a);
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b);

}  // namespace netscan
