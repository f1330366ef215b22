// The SDI_* entry points: one probe finds the agents and brings sysDescr,
// their printer identity and their first interfaces' hardware addresses;
// further requests only finish what an agent left open.
#include <fnmatch.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include "FoundDevices.h"
#include "Settings.h"
#include "SnmpQuery.h"
#include "qvNetScan.h"

namespace netscan {

namespace {

const Oid kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
// IEEE 1284 device id of the first printer (Printer Port Monitor MIB).
const Oid kDeviceId{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1};
const Oid kPrinterName{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16, 1};  // prtGeneralPrinterName.1
const Oid kDeviceDescr{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1};   // hrDeviceDescr.1
const Oid kPhysAddress{1, 3, 6, 1, 2, 1, 2, 2, 1, 6};          // ifPhysAddress column
// The identity values in the order of Agent::identity.
const Oid* const kIdentity[] = {&kDeviceId, &kPrinterName, &kDeviceDescr};
constexpr size_t kIdentityCount = 3;
constexpr size_t kProbeValues = 1 + kIdentityCount;  // sysDescr first
constexpr int kMaxInterfaces = 16;
// Rows one bulk step asks for: the MAC is nearly always within the first
// few interfaces, and every row asked costs the agent a lookup even past
// the table's end.
constexpr int kBulkRows = 4;
constexpr long kNoSuchName = 2;
constexpr int kOctetString = 0x04;
constexpr int kEndOfMibView = 0x82;

std::atomic<int> gStartups{0};

struct Agent {
    sockaddr_storage addr{};
    socklen_t len = 0;
    std::string community;
    std::string identity[kIdentityCount];  // device id, printer name, device description
    std::string mac;
    std::vector<const Oid*> ask;  // identity values still to ask one by one
    Oid walk = kPhysAddress;      // where the interface walk goes on
    int rowsLeft = kMaxInterfaces;
    bool walking = false;
    bool bulk = false;      // the walk steps by GetBulk (v2c) until the agent refuses it
    bool walkSent = false;  // a walk step awaits its answer
};

bool StartsWith(const Oid& name, const Oid& prefix) {
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\0' || std::isspace(static_cast<unsigned char>(s.back())))) s.pop_back();
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The value of one key of an IEEE 1284 device id ("MFG:X;MDL:Y;").
std::string DeviceIdField(const std::string& id, const char* shortKey, const char* longKey) {
    size_t pos = 0;
    while (pos < id.size()) {
        size_t end = id.find(';', pos);
        if (end == std::string::npos) end = id.size();
        std::string item = id.substr(pos, end - pos);
        size_t colon = item.find(':');
        if (colon != std::string::npos) {
            std::string key = Upper(Trim(item.substr(0, colon)));
            if (key == shortKey || key == longKey) return Trim(item.substr(colon + 1));
        }
        pos = end + 1;
    }
    return {};
}

std::string HexMac(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Twelve upper-case hex digits of a MAC text in any usual notation, or empty.
std::string NormalizeMac(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (c != ':' && c != '-' && c != '.' && c != ' ') return {};
    }
    return out.size() == 12 ? out : std::string();
}

bool ModelMatches(const char* filter, const std::string& model) {
    if (!filter || !*filter) return true;
    return !model.empty() && ::fnmatch(filter, model.c_str(), FNM_CASEFOLD) == 0;
}

void TakeIdentity(Agent& a, const Reply& r) {
    if (r.errorStatus != 0) return;
    for (const Binding& b : r.vars)
        for (size_t k = 0; k < kIdentityCount; ++k)
            if (b.type == kOctetString && b.name == *kIdentity[k]) a.identity[k] = Trim(b.bytes);
}

// Walk rows from the reply's binding first on: the first row with a hardware
// address gives the MAC; the walk ends past the column or after
// kMaxInterfaces rows.
void TakeWalk(Agent& a, const Reply& r, size_t first) {
    a.walkSent = false;
    a.walking = false;
    if (r.errorStatus != 0) {
        // A v2c agent may still answer step by step what it refuses in bulk.
        if (a.bulk) a.walking = true;
        a.bulk = false;
        return;
    }
    for (size_t i = first; i < r.vars.size(); ++i) {
        const Binding& b = r.vars[i];
        if (b.type == kEndOfMibView || !StartsWith(b.name, kPhysAddress) || b.name.size() <= kPhysAddress.size()) return;
        --a.rowsLeft;
        if (b.type == kOctetString && b.bytes.size() == 6 && b.bytes != std::string(6, '\0')) {
            a.mac = HexMac(b.bytes);
            return;
        }
        a.walk = b.name;
        if (a.rowsLeft <= 0) return;
    }
    a.walking = r.vars.size() > first;
}

// The probe: one request that asks for the successor of each probe value's
// parent (the value itself where the agent has it) and starts the interface
// walk, so that v1 too answers it whole when a value is missing.
Request Probe(size_t endpoint, const std::string& community, bool bulk) {
    static const std::vector<Oid> names = [] {
        std::vector<Oid> out;
        for (const Oid* o : {&kSysDescr, &kDeviceId, &kPrinterName, &kDeviceDescr}) out.emplace_back(o->begin(), o->end() - 1);
        out.push_back(kPhysAddress);
        return out;
    }();
    if (!bulk) return {endpoint, community, Op::GetNext, names, 0, 0};
    return {endpoint, community, Op::GetBulk, names, static_cast<long>(kProbeValues), kBulkRows};
}

void TakeProbe(Agent& a, const Reply& r) {
    if (r.errorStatus != 0 || r.vars.size() < kProbeValues) {
        // Refused as a whole: each identity value by itself, but for one
        // the agent named missing (the end of its tree follows its parent),
        // and the walk from the start.
        for (size_t k = 0; k < kIdentityCount; ++k)
            if (r.errorStatus != kNoSuchName || r.errorIndex != static_cast<long>(k) + 2) a.ask.push_back(kIdentity[k]);
        a.walking = true;
        return;
    }
    for (size_t k = 0; k < kIdentityCount; ++k) {
        const Binding& b = r.vars[1 + k];
        const Oid& want = *kIdentity[k];
        if (b.name == want) {
            if (b.type == kOctetString) a.identity[k] = Trim(b.bytes);
        } else if (b.type != kEndOfMibView && b.name < want) {
            // A row ahead of the value says nothing of the value itself.
            a.ask.push_back(&want);
        }
    }
    if (r.vars.size() > kProbeValues) TakeWalk(a, r, kProbeValues);
    else a.walking = true;  // no rows in the answer
}

// The walk's next request; a bulk step asks at most the rows left.
Request WalkStep(size_t endpoint, const std::string& community, bool bulk, const Oid& from, int rowsLeft) {
    if (!bulk) return {endpoint, community, Op::GetNext, {from}, 0, 0};
    return {endpoint, community, Op::GetBulk, {from}, 0, std::min(kBulkRows, rowsLeft)};
}

// A walk step that went unanswered: a bulk step is tried once more step by
// step, an unanswered plain step ends the walk.
void MissedWalk(Agent& a) {
    if (!a.walkSent) return;
    a.walkSent = false;
    a.walking = a.bulk;
    a.bulk = false;
}

// Asks every endpoint which agents answer, then each agent who it is. The
// probe brings the identity and the first interfaces; later exchanges only
// finish what an agent left open.
std::vector<Device> Discover(const std::vector<Endpoint>& probes, const Settings& s, const char* filter) {
    const bool bulk = s.version != 1;
    std::vector<Request> requests;
    for (size_t i = 0; i < probes.size(); ++i)
        for (const auto& c : s.communities) requests.push_back(Probe(i, c, bulk));
    std::vector<Agent> agents;
    for (const Reply& r : Exchange(probes, requests, s)) {
        bool seen = false;
        for (const auto& a : agents) seen = seen || SameAddress(a.addr, r.from);
        if (seen) continue;
        Agent a;
        a.addr = r.from;
        a.len = r.fromLen;
        a.community = requests[r.request].community;
        a.bulk = bulk;
        TakeProbe(a, r);
        agents.push_back(std::move(a));
    }
    if (agents.empty()) return {};

    std::vector<Endpoint> direct(agents.size());
    for (size_t i = 0; i < agents.size(); ++i) {
        direct[i].addr = agents[i].addr;
        direct[i].len = agents[i].len;
    }
    // Each round ends a walk, takes a row off it or gives up bulk steps.
    for (int round = 0; round < kMaxInterfaces + 2; ++round) {
        requests.clear();
        for (size_t i = 0; i < agents.size(); ++i) {
            Agent& a = agents[i];
            for (const Oid* o : a.ask) requests.push_back({i, a.community, Op::Get, {*o}, 0, 0});
            a.ask.clear();
            if (a.walking) {
                requests.push_back(WalkStep(i, a.community, a.bulk, a.walk, a.rowsLeft));
                a.walkSent = true;
            }
        }
        if (requests.empty()) break;
        for (const Reply& r : Exchange(direct, requests, s)) {
            Agent& a = agents[requests[r.request].endpoint];
            if (requests[r.request].op == Op::Get) TakeIdentity(a, r);
            else if (a.walkSent) TakeWalk(a, r, 0);
        }
        for (auto& a : agents) MissedWalk(a);
    }

    std::vector<Device> found;
    for (const Agent& a : agents) {
        Device d;
        std::string address = AddressText(a.addr);
        if (IsIpv4(a.addr)) d.ipv4 = address;
        else d.ipv6.push_back(address);
        d.mac = a.mac;
        const std::string& deviceId = a.identity[0];
        d.model = DeviceIdField(deviceId, "MDL", "MODEL");
        if (d.model.empty()) d.model = a.identity[1];
        if (d.model.empty()) d.model = a.identity[2];
        d.manufacturer = DeviceIdField(deviceId, "MFG", "MANUFACTURER");
        if (!ModelMatches(filter, d.model)) continue;
        AddDevice(found, std::move(d));
    }
    return found;
}

// The endpoints a search of all devices asks.
std::vector<Endpoint> SearchTargets(const Settings& s) {
    std::vector<std::string> names = s.targets.empty() ? LocalBroadcastAddresses() : s.targets;
    std::vector<Endpoint> out;
    for (const auto& n : names)
        for (auto& e : Resolve(n, s.port, true)) out.push_back(e);
    return out;
}

void AddAll(std::vector<Device> found) {
    auto& list = ThreadDevices();
    for (auto& d : found) AddDevice(list, std::move(d));
}

const Device* At(int index) {
    auto& list = ThreadDevices();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return &list[static_cast<size_t>(index)];
}

}  // namespace

}  // namespace netscan

using namespace netscan;

extern "C" {

int SDI_startup(int) {
    ++gStartups;
    return SDI_OK;
}

int SDI_shutdown(int) {
    int n = gStartups.load();
    while (n > 0 && !gStartups.compare_exchange_weak(n, n - 1)) {
    }
    return SDI_OK;
}

int SDI_clearDiscoveredDevices(void) {
    ThreadDevices().clear();
    return SDI_OK;
}

int SDI_startDiscoveringDevices(const char* modelFilter, int, int, int, int, int, int, int) {
    try {
        Settings s = ReadSettings();
        AddAll(Discover(SearchTargets(s), s, modelFilter));
        return SDI_OK;
    } catch (...) {
        return SDI_FAIL;
    }
}

int SDI_discoverHostName(const char* hostName, const char* modelFilter, int, int) {
    if (!hostName || !*hostName) return SDI_FAIL;
    try {
        Settings s = ReadSettings();
        std::vector<Endpoint> endpoints = Resolve(hostName, s.port, false);
        if (endpoints.empty()) return SDI_FAIL;
        AddAll(Discover(endpoints, s, modelFilter));
        return SDI_OK;
    } catch (...) {
        return SDI_FAIL;
    }
}

int SDI_discoverMAC(const char* macAddress, const char* modelFilter, int, int) {
    if (!macAddress) return SDI_FAIL;
    std::string wanted = NormalizeMac(macAddress);
    if (wanted.empty()) return SDI_FAIL;
    try {
        Settings s = ReadSettings();
        std::vector<Device> found = Discover(SearchTargets(s), s, modelFilter);
        found.erase(std::remove_if(found.begin(), found.end(), [&](const Device& d) { return d.mac != wanted; }),
                    found.end());
        AddAll(std::move(found));
        return SDI_OK;
    } catch (...) {
        return SDI_FAIL;
    }
}

int SDI_getNumDiscoveredDevices(int* count) {
    if (!count) return SDI_FAIL;
    *count = static_cast<int>(ThreadDevices().size());
    return SDI_OK;
}

int SDI_getIPAddress(int index, char* buffer, int bufferSize, int* length) {
    const Device* d = At(index);
    if (!d) return CopyOut({}, buffer, bufferSize, length, true), SDI_FAIL;
    return CopyOut(d->ipv4, buffer, bufferSize, length, false) ? SDI_OK : SDI_FAIL;
}

int SDI_getIPv6Addresses(int index, char* buffer, int bufferSize, int*, int* length) {
    const Device* d = At(index);
    if (!d) return CopyOut({}, buffer, bufferSize, length, true), SDI_FAIL;
    std::string text;
    for (const auto& a : d->ipv6) text += (text.empty() ? "" : " ") + a;
    return CopyOut(text, buffer, bufferSize, length, true) ? SDI_OK : SDI_FAIL;
}

int SDI_getMACAddress(int index, char* buffer, int bufferSize, int* length) {
    const Device* d = At(index);
    if (!d) return CopyOut({}, buffer, bufferSize, length, true), SDI_FAIL;
    return CopyOut(d->mac, buffer, bufferSize, length, false) ? SDI_OK : SDI_FAIL;
}

int SDI_getModelName(int index, char* buffer, int bufferSize, int* length) {
    const Device* d = At(index);
    if (!d) return CopyOut({}, buffer, bufferSize, length, true), SDI_FAIL;
    return CopyOut(d->model, buffer, bufferSize, length, false) ? SDI_OK : SDI_FAIL;
}

int SDI_getManufacturer(int index, char* buffer, int bufferSize, int* length) {
    const Device* d = At(index);
    if (!d) return CopyOut({}, buffer, bufferSize, length, true), SDI_FAIL;
    return CopyOut(d->manufacturer, buffer, bufferSize, length, false) ? SDI_OK : SDI_FAIL;
}

}  // extern "C"
