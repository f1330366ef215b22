#include "DeviceServices.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <vector>

#include "IPUXDMAccessEx.h"
#include "PUService.h"
#include "ZivSvc.h"
#include "base/strconv.h"
#include "common/DeviceNamespaces.h"
#include "com/owners.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace qv::support::adaptor {

namespace {

// The outside product's interfaces: the utility's methods at the same places.
QV_DEFINE_GUID(kOutsideXdmAccess, "D65D4D66-321C-43CA-95A3-748FA7C5CF93");
QV_DEFINE_GUID(kOutsideListServices, "C5C89C87-6FFB-4F8F-BCDC-8A86CAE11AD9");
QV_DEFINE_GUID(kOutsideIterator, "10CFEB0C-C026-407A-AF63-E957CE41D87C");
QV_DEFINE_GUID(kOutsideService, "0D4DA61B-1CD5-4D53-979E-7B54A4FD94D3");

HRESULT Falsy(HRESULT hr) { return hr == S_FALSE ? E_FAIL : hr; }

ComPtr<IUnknown> Client(const char16_t* progId, REFIID iid) {
    CLSID clsid;
    ComPtr<IUnknown> p;
    if (SUCCEEDED(CLSIDFromProgID(progId, &clsid)) &&
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, p.put_void())))
        p.reset();
    return p;
}

// The object as the outside interface, else as the utility's one.
template <class I> ComPtr<I> Either(IUnknown* o, REFIID outside) {
    ComPtr<I> p;
    if (o && FAILED(o->QueryInterface(outside, p.put_void())) && FAILED(o->QueryInterface(QV_IID_OF(I), p.put_void())))
        p.reset();
    return p;
}

HRESULT ServiceText(IUnknown* service, HRESULT (IPUService::*get)(BSTR*), std::u16string& out) {
    if (!service) return E_POINTER;
    auto s = Either<IPUService>(service, kOutsideService);
    if (!s) return E_FAIL;
    Bstr b;
    const HRESULT hr = Falsy((s.get()->*get)(b.put()));
    out = b.get() ? std::u16string(b.get(), SysStringLen(b.get())) : std::u16string();
    return hr;
}

// The last IPv4 address of a host name; false when it does not resolve.
bool ResolveHost(const std::u16string& name, std::u16string& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(ToUtf8(name).c_str(), nullptr, &hints, &found) != 0) return false;
    address.clear();
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
            address = ToUtf16(text);
    }
    freeaddrinfo(found);
    return true;
}

std::u16string Lower(std::u16string s) {
    for (auto& c : s) c = c < 0x80 ? static_cast<char16_t>(std::tolower(c)) : c;
    return s;
}

// A text value of at most 1024 bytes; empty when missing.
std::u16string Value(HKEY key, const char16_t* name) {
    char16_t buf[513] = {};
    DWORD type = 0, size = 1024;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::u16string(buf, std::char_traits<char16_t>::length(buf));
}

bool IPv4Text(const std::u16string& s) {
    return !s.empty() && s.size() <= 15 && s.find_first_not_of(u"0123456789.") == std::u16string::npos &&
           std::count(s.begin(), s.end(), u'.') == 3 && s.back() != u'.';
}

// The port's subkey in the port monitors' tables: the address and host name
// its values give; false when no monitor knows the port.
bool MonitorPort(const std::u16string& port, std::u16string& address, std::u16string& host) {
    static const char16_t* const kMonitors[] = {u"QV Standard TCP/IP Port", u"Standard TCP/IP Port", u"QV Lanvoy Port",
                                                u"QV Internet Printer Connection Port"};
    const std::u16string wanted = Lower(port);
    for (const char16_t* monitor : kMonitors) {
        HKEY ports = nullptr;
        const std::u16string path = std::u16string(qv::spool::kMonitorsKey) + u"\\" + monitor + u"\\Ports";
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &ports) != ERROR_SUCCESS) continue;
        bool found = false;
        char16_t name[1025];
        for (DWORD i = 0; !found; ++i) {
            DWORD n = 1025;
            if (RegEnumKeyExW(ports, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (Lower(std::u16string(name, n)) != wanted) continue;
            found = true;
            HKEY k = nullptr;
            if (RegOpenKeyExW(ports, name, 0, KEY_READ, &k) != ERROR_SUCCESS) break;
            host = Value(k, u"HostName");
            address = Value(k, u"IPAddress");
            const std::u16string id = Value(k, u"QVNetworkPrinterID");
            if (size_t at = id.find(u"TCPIP,"); at != std::u16string::npos) {
                const size_t comma = id.find(u',', at + 6);
                if (comma != std::u16string::npos) address = id.substr(at + 6, comma - at - 6);
            }
            const std::u16string url = Value(k, u"URL");
            if (size_t ipp = url.find(u"/ipp"); ipp != std::u16string::npos) {
                const std::u16string u = url.substr(0, ipp);
                if (u.find(u'.') != std::u16string::npos && u.back() != u'.') {
                    if (IPv4Text(u)) address = u;
                    else if (host.empty()) host = u;
                } else if (host.empty()) {
                    host = url;
                }
            }
            RegCloseKey(k);
        }
        RegCloseKey(ports);
        if (found) return true;
    }
    return false;
}

// "\\server\share" without blanks: the share part; false for another text.
bool UncShare(std::u16string text, std::u16string& share) {
    std::erase(text, u' ');
    if (text.size() < 3 || text[0] != u'\\' || text[1] != u'\\') return false;
    const size_t slash = text.find(u'\\', 2);
    if (slash == std::u16string::npos) return false;
    share = text.substr(slash + 1);
    return true;
}

// A printer of the print system to the address behind its port: the port
// monitors' tables, else a UNC name's share as a host name.
bool PrinterAddress(const std::u16string& printer, std::u16string& address) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    std::u16string port;
    const bool read = needed && GetPrinterW(h, 2, buf.data(), needed, &needed);
    if (read) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        if (info->pPortName) port = info->pPortName;
    }
    ClosePrinter(h);
    if (!read) return false;
    std::u16string a, host;
    if (!MonitorPort(port, a, host) && !UncShare(printer, host) && !UncShare(port, host)) return false;
    if (!a.empty()) return address = a, true;
    return !host.empty() && ResolveHost(host, address);
}

HRESULT IdAndType(IDevice* device, std::u16string& id, DeviceIDType& type) {
    Bstr b;
    HRESULT hr = device->get_IDType(&type);
    if (SUCCEEDED(hr)) hr = device->get_ID(b.put());
    if (FAILED(hr)) return hr;
    if (!b.get()) return E_FAIL;
    id.assign(b.get(), SysStringLen(b.get()));
    return S_OK;
}

}  // namespace

XdmServiceClients::XdmServiceClients(DeviceIDType kind) {
    if (kind == MorvikURI) {
        xdm_ = Client(u"RADIZ.ASIPUXDMAccessEx", IID_IPUXDMAccessEx);
        list_ = Client(u"RADIZ.ASIPUListServices", IID_IPUListServices);
    } else {
        xdm_ = Client(u"RUVIVOV.ASIXDMAccessEx", kOutsideXdmAccess);
        list_ = Client(u"RUVIVOV.ZIVListServices", kOutsideListServices);
    }
}

HRESULT XdmServiceClients::GetData(IUnknown* service, const std::u16string& path, const std::u16string& prefixes,
                                   std::u16string& doc) {
    if (!xdm_) return E_FAIL;
    Bstr info, out;
    const HRESULT hr = Falsy(static_cast<IPUXDMAccessEx*>(xdm_.get())->GetData(service, Bstr(path), Bstr(prefixes), info.put(), out.put()));
    doc = out.get() ? std::u16string(out.get(), SysStringLen(out.get())) : std::u16string();
    return hr;
}

#define QV_LIST_CALL(...) \
    if (!list_) return E_FAIL; \
    service.reset(); \
    return Falsy(static_cast<IPUListServices*>(list_.get())->__VA_ARGS__)

HRESULT XdmServiceClients::GetServiceByFriendlyName(const std::u16string& name, ComPtr<IUnknown>& service) {
    QV_LIST_CALL(GetServiceByFriendlyName(Bstr(name), service.put()));
}
HRESULT XdmServiceClients::GetServiceByAddress(const std::u16string& address, ComPtr<IUnknown>& service) {
    QV_LIST_CALL(GetServiceByAddress(Bstr(address), service.put()));
}
HRESULT XdmServiceClients::GetService(const std::u16string& id, const std::u16string& uri, ComPtr<IUnknown>& service) {
    QV_LIST_CALL(GetService(Bstr(id), Bstr(uri), service.put()));
}
HRESULT XdmServiceClients::GetServiceList(ComPtr<IUnknown>& service) { QV_LIST_CALL(GetServiceList(nullptr, service.put())); }
#undef QV_LIST_CALL

HRESULT DeviceService(IDevice* device, ComPtr<IUnknown>& service) {
    if (!device) return E_POINTER;
    service.reset();
    std::u16string id;
    DeviceIDType kind = UnKnown;
    HRESULT hr = IdAndType(device, id, kind);
    if (FAILED(hr)) return hr;
    XdmServiceClients clients(kind);
    switch (kind) {
    case PrinterInPrintersFolder: return clients.GetServiceByFriendlyName(id, service);
    case IPAddress: return clients.GetServiceByAddress(id, service);
    case HostName: {
        std::u16string address;
        return ResolveHost(id, address) ? clients.GetServiceByAddress(address, service) : E_FAIL;
    }
    case DrelmServiceURI:
    case MorvikURI: {
        hr = clients.GetService(u"WSS:workflow.xdm", id, service);
        if (SUCCEEDED(hr) && service) return hr;
        ComPtr<IUnknown> list;
        if (FAILED(clients.GetServiceList(list))) return FAILED(hr) ? hr : E_FAIL;
        auto it = Either<IPUServiceIterator>(list.get(), kOutsideIterator);
        if (!it) return FAILED(hr) ? hr : E_FAIL;
        for (;;) {
            VARIANT_BOOL more = VARIANT_FALSE;
            if (FAILED(Falsy(it->HasNext(&more))) || !more) break;
            ComPtr<IUnknown> next;
            if (FAILED(Falsy(it->Next(next.put())))) return E_FAIL;
            std::u16string uri;
            if (SUCCEEDED(ServiceText(next.get(), &IPUService::get_serviceURI, uri)) && uri == id) {
                service = next;
                return S_OK;
            }
        }
        return FAILED(hr) ? hr : E_FAIL;
    }
    default: return E_FAIL;
    }
}

HRESULT DeviceIPAddress(IDevice* device, std::u16string& address) {
    if (!device) return E_POINTER;
    address.clear();
    std::u16string id;
    DeviceIDType kind = UnKnown;
    HRESULT hr = IdAndType(device, id, kind);
    if (FAILED(hr)) return hr;
    switch (kind) {
    case IPAddress: return id.empty() ? E_FAIL : (address = id, S_OK);
    case HostName: return ResolveHost(id, address) ? S_OK : E_FAIL;
    case DrelmServiceURI:
    case MorvikURI: {
        ComPtr<IUnknown> service;
        std::u16string type;
        if (FAILED(DeviceService(device, service)) || !service ||
            FAILED(ServiceText(service.get(), &IPUService::get_addressType, type)))
            return E_FAIL;
        type = Lower(type);
        if (type != u"ip" && type != u"network") return E_FAIL;
        return SUCCEEDED(ServiceText(service.get(), &IPUService::get_address, address)) && !address.empty() ? S_OK : E_FAIL;
    }
    case PrinterInPrintersFolder: return PrinterAddress(id, address) ? S_OK : E_FAIL;
    default: return E_FAIL;
    }
}

const std::u16string& DevicePrefixes() {
    static const std::u16string text = [] {
        const std::pair<const char16_t*, const char16_t*> entries[] = {
            {u"xdm", u"/schemas/imaging/con/xdm/1.1/"},        {u"dd", u"/schemas/imaging/con/dictionaries/1.0/"},
            {u"bsi", u"/schemas/imaging/con/bsi/2003/08/21"},  {u"pwg", u"/schemas/imaging/con/pwg/sm/1.0/"},
            {u"tt", u"/schemas/imaging/con/capabilities/1.1/"}};
        std::u16string s = u"<Prefixes>";
        for (auto& [prefix, path] : entries)
            s += u"<PrefixMap><Prefix>" + std::u16string(prefix) + u"</Prefix><URL>" + devicens::kHost + path + u"</URL></PrefixMap>";
        return s + u"</Prefixes>";
    }();
    return text;
}

}  // namespace qv::support::adaptor
