#include "DeviceHost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <set>
#include "Content.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "net/socket.h"
#include "net/url.h"

namespace datastream {
namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Unbracket(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// The canonical numeric form of an address literal, or "" for a name.
std::string Numeric(const std::string& literal) {
    unsigned char raw[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, literal.c_str(), raw) == 1) return inet_ntop(AF_INET, raw, text, sizeof text) ? text : "";
    if (inet_pton(AF_INET6, literal.c_str(), raw) == 1) return inet_ntop(AF_INET6, raw, text, sizeof text) ? text : "";
    return std::string();
}

std::string Numeric(const qv::net::Address& a) {
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a.storage), a.length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return text;
}

// What the port map's devices are known by: names (lower case) and numeric addresses.
struct KnownDevices {
    std::set<std::string> names, addresses;
};

void Know(KnownDevices& known, std::string host) {
    host = Unbracket(std::move(host));
    if (host.empty()) return;
    std::string n = Numeric(host);
    if (!n.empty()) known.addresses.insert(n);
    else known.names.insert(Lower(host));
}

KnownDevices PortMapDevices() {
    KnownDevices known;
    qv::ComPtr<IPortMap> map;
    qv::ComPtr<IContent> all;
    if (FAILED(qv::CreateByProgId(VIPROGID_PortMap, map)) || FAILED(qv::CreateByProgId(u"RADIZ.DeviceContent", all))) {
        QV_LOG(2, "DeviceHost: the port map cannot be read; only loopback is allowed");
        return known;
    }
    qv::ComPtr<IIterator> devices;
    if (map->GetMatchingDevices(all.get(), devices.put()) != S_OK || !devices) return known;
    qv::ComPtr<IContent> device;
    for (HRESULT hr = devices->First(device.put()); hr == S_OK && device; hr = devices->Next(device.put())) {
        qv::Bstr v;
        if (SUCCEEDED(device->get_Address(v.put()))) Know(known, qv::ToUtf8(v.view()));
        if (SUCCEEDED(device->get_HostName(v.put()))) Know(known, qv::ToUtf8(v.view()));
        qv::net::UrlParts home;
        if (SUCCEEDED(device->get_EWSHomepageURI(v.put())) && qv::net::SplitUrl(qv::ToUtf8(v.view()), home))
            Know(known, home.host);
    }
    return known;
}

}  // namespace

DeviceHostCheck CheckDeviceHost(std::string host) {
    DeviceHostCheck check;
    host = Unbracket(std::move(host));
    if (host.empty()) return check;
    const bool name = Numeric(host).empty();
    int err = 0;
    std::vector<qv::net::Address> addrs = qv::net::Resolve(host, "0", false, &err);
    std::vector<std::string> numeric;
    auto allow = [&] {
        check.allowed = true;
        if (name) check.addresses = std::move(numeric);
        return check;
    };
    bool loopback = !addrs.empty();
    for (const qv::net::Address& a : addrs) loopback = loopback && a.IsLoopback();
    // Loopback needs no look into the port map.
    if (loopback) {
        for (const qv::net::Address& a : addrs) numeric.push_back(Numeric(a));
        return allow();
    }
    KnownDevices known = PortMapDevices();
    if (name && known.names.count(Lower(host))) {
        numeric.clear();
        return allow();
    }
    if (addrs.empty()) return check;
    for (const qv::net::Address& a : addrs) {
        std::string n = Numeric(a);
        if (n.empty() || (!a.IsLoopback() && !known.addresses.count(n))) return check;
        numeric.push_back(std::move(n));
    }
    return allow();
}

}  // namespace datastream
