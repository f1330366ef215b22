// The SDI_* entry points: a probe of sysDescr finds the agents, then each
// agent is asked for its printer identity and its interfaces' hardware
// addresses.
#include <fnmatch.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include "DeviceList.h"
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
constexpr int kMaxInterfaces = 16;

std::atomic<int> gStartups{0};

struct Agent {
    sockaddr_storage addr{};
    socklen_t len = 0;
    std::string community;
    std::string deviceId, printerName, deviceDescr, mac;
    Oid walk = kPhysAddress;  // where the interface walk goes on
    bool walking = true;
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

bool UsableText(const Reply& r, const Oid& asked) {
    return r.errorStatus == 0 && r.type == 0x04 /* OCTET STRING */ && r.name == asked;
}

// Asks every endpoint which agents answer, then each agent who it is.
std::vector<Device> Discover(const std::vector<Endpoint>& probes, const Settings& s, const char* filter) {
    std::vector<Request> requests;
    for (size_t i = 0; i < probes.size(); ++i)
        for (const auto& c : s.communities) requests.push_back({i, c, Op::Get, kSysDescr});
    std::vector<Agent> agents;
    for (const Reply& r : Exchange(probes, requests, s)) {
        bool seen = false;
        for (const auto& a : agents) seen = seen || SameAddress(a.addr, r.from);
        if (seen) continue;
        Agent a;
        a.addr = r.from;
        a.len = r.fromLen;
        a.community = requests[r.request].community;
        agents.push_back(std::move(a));
    }
    if (agents.empty()) return {};

    std::vector<Endpoint> direct(agents.size());
    for (size_t i = 0; i < agents.size(); ++i) {
        direct[i].addr = agents[i].addr;
        direct[i].len = agents[i].len;
    }
    requests.clear();
    for (size_t i = 0; i < agents.size(); ++i) {
        for (const Oid* o : {&kDeviceId, &kPrinterName, &kDeviceDescr})
            requests.push_back({i, agents[i].community, Op::Get, *o});
    }
    for (const Reply& r : Exchange(direct, requests, s)) {
        const Request& q = requests[r.request];
        if (!UsableText(r, q.name)) continue;
        Agent& a = agents[q.endpoint];
        std::string text = Trim(r.bytes);
        if (q.name == kDeviceId) a.deviceId = text;
        else if (q.name == kPrinterName) a.printerName = text;
        else a.deviceDescr = text;
    }
    // The first interface with a hardware address gives the MAC.
    for (int round = 0; round < kMaxInterfaces; ++round) {
        requests.clear();
        for (size_t i = 0; i < agents.size(); ++i)
            if (agents[i].walking) requests.push_back({i, agents[i].community, Op::GetNext, agents[i].walk});
        if (requests.empty()) break;
        for (auto& a : agents) a.walking = false;
        for (const Reply& r : Exchange(direct, requests, s)) {
            Agent& a = agents[requests[r.request].endpoint];
            if (r.errorStatus != 0 || !StartsWith(r.name, kPhysAddress) || r.name.size() <= kPhysAddress.size()) continue;
            if (r.type == 0x04 && r.bytes.size() == 6 && r.bytes != std::string(6, '\0')) {
                a.mac = HexMac(r.bytes);
                continue;
            }
            a.walk = r.name;
            a.walking = true;
        }
    }

    std::vector<Device> found;
    for (const Agent& a : agents) {
        Device d;
        std::string address = AddressText(a.addr);
        if (IsIpv4(a.addr)) d.ipv4 = address;
        else d.ipv6.push_back(address);
        d.mac = a.mac;
        d.model = DeviceIdField(a.deviceId, "MDL", "MODEL");
        if (d.model.empty()) d.model = a.printerName;
        if (d.model.empty()) d.model = a.deviceDescr;
        d.manufacturer = DeviceIdField(a.deviceId, "MFG", "MANUFACTURER");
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
