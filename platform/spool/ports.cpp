// Ports: device URIs to port names and their port-monitor entries, and the
// WSD-style port table.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include "base/strconv.h"
#include "spool/spool-private.h"

namespace qv::spool {

namespace {

// A backslash in port would lead to a deeper key, so callers with names from outside refuse those
// first.
std::u16string PortKey(std::u16string_view monitor, std::u16string_view port) {
    return Join(Join(Join(kMonitorsKey, monitor), u"Ports"), port);
}

// Parses the text only and looks nothing up; 16 bytes hold the larger IPv6 form.
bool IsNumericAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Writes only what differs, so a poll that finds nothing new writes nothing.
void SetIfChanged(Key& k, const char16_t* name, std::u16string_view value) {
    if (k.Text(name) != std::u16string(value)) k.SetText(name, value);
}
void SetIfChanged(Key& k, const char16_t* name, DWORD value) {
    if (k.Dword(name) != value) k.SetDword(name, value);
}

// Makes the search for a URI and the taking of a free number one step; two threads could otherwise
// give the same number to different URIs.
std::mutex usbLock;

// Gives a USB URI the port it already has, else the lowest free number: with USB001 and USB003
// taken, a new URI becomes USB002. When all 999 are taken, the URI itself is the name.
std::u16string UsbPortFor(const std::u16string& uri) {
    std::lock_guard<std::mutex> guard(usbLock);
    Key ports;
    ports.Create(Join(Join(kMonitorsKey, u"USB Monitor"), u"Ports"));
    // Indexed by the port number itself; entry 0 stays unused.
    std::vector<bool> used(1000, false);
    for (const auto& name : ports.Subkeys()) {
        Key k;
        if (k.Open(PortKey(u"USB Monitor", name)) != ERROR_SUCCESS) continue;
        if (k.Text(u"URI") == uri) return name;
        if (name.size() == 6 && name.compare(0, 3, u"USB") == 0) {
            int n = 0;
            for (size_t i = 3; i < 6; ++i) n = n * 10 + (name[i] - u'0');
            // The range check keeps the index inside used, whatever the three characters were.
            // "USB012" marks 12.
            if (n > 0 && n < 1000) used[static_cast<size_t>(n)] = true;
        }
    }
    for (int n = 1; n < 1000; ++n) {
        if (used[static_cast<size_t>(n)]) continue;
        char buf[16];
        std::snprintf(buf, sizeof buf, "USB%03d", n);
        std::u16string name = ToUtf16(buf);
        Key k;
        if (k.Create(PortKey(u"USB Monitor", name)) == ERROR_SUCCESS) k.SetText(u"URI", uri);
        return name;
    }
    return uri;
}

}  // namespace

std::u16string PortForDeviceUri(const std::string& uri) {
    char scheme[32] = "", user[256] = "", host[256] = "", resource[1024] = "";
    int port = 0;
    // Results below OK are errors, such as a part too long for its buffer; those above are
    // warnings and the parts can still be used.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return ToUtf16(uri);
    std::string s = scheme;
    if (s == "usb") return UsbPortFor(ToUtf16(uri));
    if (!*host) return ToUtf16(uri);
    std::string h = host;
    if (s == "socket" || s == "lpd") {
        bool lpd = s == "lpd";
        int standard = lpd ? 515 : 9100;
        if (port <= 0) port = standard;
        std::string name = "IP_" + h;
        if (port != standard) name += "_" + std::to_string(port);
        std::string queue = resource[0] == '/' ? resource + 1 : resource;
        if (lpd && !queue.empty()) name += "_" + queue;
        std::u16string pname = ToUtf16(name);
        // A registry key name cannot hold a backslash, so such a URI stays its own port name and
        // gets no entry.
        if (pname.find(u'\\') != std::u16string::npos) return ToUtf16(uri);
        Key k;
        if (k.Create(PortKey(u"Standard TCP/IP Port", pname)) == ERROR_SUCCESS) {
            SetIfChanged(k, u"Protocol", lpd ? PROTOCOL_LPR_TYPE : PROTOCOL_RAWTCP_TYPE);
            SetIfChanged(k, u"PortNumber", static_cast<DWORD>(port));
            bool numeric = IsNumericAddress(h);
            // One of the two values holds the host and the other is written empty; TcpPortConfig
            // relies on this to choose between them.
            SetIfChanged(k, u"HostName", numeric ? u"" : ToUtf16(h));
            SetIfChanged(k, u"IPAddress", numeric ? ToUtf16(h) : u"");
            // Created only when missing, so an address already stored there survives later calls.
            if (!k.Text(u"HWAddress")) k.SetText(u"HWAddress", u"");
            if (lpd) SetIfChanged(k, u"Queue", ToUtf16(queue));
        }
        return pname;
    }
    if (s == "ipp" || s == "ipps" || s == "http" || s == "https") {
        std::string name = "QVPLTAPORT_" + h;
        if (port > 0 && port != 631) name += "_" + std::to_string(port);
        std::u16string pname = ToUtf16(name);
        if (pname.find(u'\\') != std::u16string::npos) return ToUtf16(uri);
        Key k;
        if (k.Create(PortKey(u"QVPLTA Port", pname)) == ERROR_SUCCESS) {
            SetIfChanged(k, u"URI", ToUtf16(uri));
            SetIfChanged(k, u"Address", ToUtf16(h));
        }
        return pname;
    }
    return ToUtf16(uri);
}

std::u16string WsdPortAddress(std::u16string_view port) {
    // Refused before the name becomes part of a key path, where a backslash would reach another
    // key.
    if (port.empty() || port.find(u'\\') != std::u16string_view::npos) return u"";
    Key k;
    if (k.Open(PortKey(kWsdMonitor, port)) != ERROR_SUCCESS) return u"";
    return k.Text(u"IPAddress").value_or(u"");
}

// The transceiver's address of a QVPLTAPORT port; empty when unknown.
std::u16string UriAddressOfPort(std::u16string_view port) {
    Key k;
    if (port.empty() || port.find(u'\\') != std::u16string_view::npos ||
        k.Open(PortKey(u"QVPLTA Port", port)) != ERROR_SUCCESS)
        return u"";
    return k.Text(u"Address").value_or(u"");
}

// The Standard TCP/IP monitor's configuration of a port; false when unknown.
bool TcpPortConfig(std::u16string_view port, PORT_DATA_1& out) {
    Key k;
    if (port.empty() || port.find(u'\\') != std::u16string_view::npos ||
        k.Open(PortKey(u"Standard TCP/IP Port", port)) != ERROR_SUCCESS)
        return false;
    out = PORT_DATA_1{};
    // cap counts the terminator, so a longer text is cut: sztPortName with 64 places keeps 63
    // characters.
    auto copy = [](WCHAR* dst, size_t cap, std::u16string_view src) {
        size_t n = std::min(src.size(), cap - 1);
        src.copy(dst, n);
        dst[n] = 0;
    };
    copy(out.sztPortName, MAX_PORTNAME_LEN, port);
    out.dwVersion = 1;
    out.dwProtocol = k.Dword(u"Protocol").value_or(0);
    out.cbSize = sizeof(PORT_DATA_1);
    std::u16string host = k.Text(u"HostName").value_or(u"");
    std::u16string ip = k.Text(u"IPAddress").value_or(u"");
    // A port known only by its address has an empty HostName, so the address serves as the host
    // here too.
    copy(out.sztHostAddress, MAX_NETWORKNAME_LEN, host.empty() ? ip : host);
    copy(out.sztIPAddress, MAX_IPADDR_STR_LEN, ip);
    copy(out.sztSNMPCommunity, MAX_SNMP_COMMUNITY_STR_LEN, k.Text(u"SNMP Community").value_or(u""));
    copy(out.sztQueue, MAX_QUEUENAME_LEN, k.Text(u"Queue").value_or(u""));
    out.dwPortNumber = k.Dword(u"PortNumber").value_or(0);
    out.dwSNMPEnabled = k.Dword(u"SNMP Enabled").value_or(0);
    out.dwSNMPDevIndex = k.Dword(u"SNMP Index").value_or(1);
    return true;
}

}  // namespace qv::spool
