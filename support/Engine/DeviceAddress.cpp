#include "DeviceAddress.h"
#include "EngineText.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <vector>

#include "IPUXDMAccessEx.h"
#include "PUService.h"
#include "ZivSvc.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "common/DeviceNamespaces.h"
#include "xml/msxml.h"

namespace engine {
namespace {

using qv::Bstr;
using qv::ComPtr;

struct Fields {
    LONG type = 0;
    Bstr id;
};
HRESULT ReadFields(IDevice* d, Fields& f) {
    DeviceIDType t{};
    HRESULT hr = d->get_IDType(&t);
    if (FAILED(hr)) return hr;
    f.type = t;
    hr = d->get_ID(f.id.put());
    if (FAILED(hr)) return hr;
    return f.id.get() ? S_OK : E_FAIL;
}

HRESULT NoFalse(HRESULT hr) { return hr == S_FALSE ? E_FAIL : hr; }

bool IsIPv4Text(std::u16string_view t) {
    if (t.empty() || t.size() > 15 || t.back() == u'.') return false;
    int dots = 0;
    for (char16_t c : t) {
        if (c == u'.') ++dots;
        else if (c < u'0' || c > u'9') return false;
    }
    return dots == 3;
}

// A UNC name "\\server\share": the share and the server parts.
bool ReadUnc(std::u16string text, std::u16string& share, std::u16string& server) {
    std::erase(text, u' ');
    if (text.size() < 2 || text[0] != u'\\' || text[1] != u'\\') return false;
    text.erase(0, 2);
    const size_t slash = text.find(u'\\');
    if (slash == std::u16string::npos) return false;
    server = text.substr(0, slash);
    share = text.substr(slash + 1);
    return true;
}

std::u16string RegText(HKEY key, const char16_t* name) {
    WCHAR buf[513] = {};
    DWORD type = 0, size = 1024;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return u"";
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return u"";
    return std::u16string(buf, std::min<size_t>(size / 2, 512)).c_str();
}

// The port's entry under the monitors the system knows; yes when one names it.
bool PortMonitorKeys(const std::u16string& port, std::u16string& a, std::u16string& h) {
    static const char16_t* const kMonitors[] = {u"QV Standard TCP/IP Port", u"Standard TCP/IP Port", u"QV Lanvoy Port",
                                                u"QV Internet Printer Connection Port"};
    for (const char16_t* monitor : kMonitors) {
        const std::u16string path = std::u16string(qv::spool::kMonitorsKey) + u"\\" + monitor + u"\\Ports";
        HKEY ports = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &ports) != ERROR_SUCCESS) continue;
        bool found = false;
        for (DWORD i = 0; !found; ++i) {
            WCHAR name[1025] = {};
            DWORD n = 1025;
            if (RegEnumKeyExW(ports, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (!SameIgnoringCase(name, port)) continue;
            found = true;
            HKEY entry = nullptr;
            if (RegOpenKeyExW(ports, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) break;
            h = RegText(entry, u"HostName");
            a = RegText(entry, u"IPAddress");
            const std::u16string id = RegText(entry, u"QVNetworkPrinterID");
            if (size_t at = id.find(u"TCPIP,"); at != std::u16string::npos) {
                const size_t from = at + 6, comma = id.find(u',', from);
                if (comma != std::u16string::npos) a = id.substr(from, comma - from);
            }
            const std::u16string url = RegText(entry, u"URL");
            if (size_t at = url.find(u"/ipp"); at != std::u16string::npos) {
                const std::u16string u = url.substr(0, at);
                if (u.find(u'.') != std::u16string::npos && u.back() != u'.') {
                    if (IsIPv4Text(u)) a = u;
                    else if (h.empty()) h = u;
                } else if (h.empty()) {
                    h = url;
                }
            }
            RegCloseKey(entry);
        }
        RegCloseKey(ports);
        if (found) return true;
    }
    return false;
}

std::vector<std::u16string> Subkeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[1025] = {};
        DWORD n = 1025;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name);
    }
    return names;
}

// The print servers' cached printers: the entry whose UNC name (or
// "\\" short server name "\" printer name) is the queue decides.
bool PrintServerCache(const std::u16string& printer, std::u16string& a) {
    static constexpr char16_t kServers[] =
        u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print Services\\Servers";
    HKEY servers = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServers, 0, KEY_READ, &servers) != ERROR_SUCCESS) return false;
    bool found = false;
    for (const auto& server : Subkeys(servers)) {
        HKEY printers = nullptr;
        if (found || RegOpenKeyExW(servers, (server + u"\\Printers").c_str(), 0, KEY_READ, &printers) != ERROR_SUCCESS) continue;
        for (const auto& entry : Subkeys(printers)) {
            HKEY spooler = nullptr;
            if (RegOpenKeyExW(printers, (entry + u"\\DsSpooler").c_str(), 0, KEY_READ, &spooler) != ERROR_SUCCESS) continue;
            const std::u16string m = RegText(spooler, u"portName");
            std::u16string n, shortServer, unc;
            if (!m.empty()) n = RegText(spooler, u"printerName"), shortServer = RegText(spooler, u"shortServerName"), unc = RegText(spooler, u"UNCName");
            RegCloseKey(spooler);
            if (m.empty() || !(SameIgnoringCase(unc, printer) || SameIgnoringCase(u"\\\\" + shortServer + u"\\" + n, printer))) continue;
            found = true;
            std::u16string share, host;
            if (ReadUnc(unc, share, host)) {
                const size_t dot = host.find(u'.');
                const std::u16string candidate = dot != std::u16string::npos ? n + host.substr(dot) : share;
                if (ResolveHostAddresses(candidate, a)) break;
            }
            if (ReadUnc(m, share, host) ? ResolveHostAddresses(host, a) : ResolveHostAddresses(m, a)) break;
            std::u16string bare = m;
            std::erase(bare, u' ');
            if (bare.size() > 3 && SameIgnoringCase(bare.substr(0, 3), u"ip_") && IsIPv4Text(bare.substr(3))) a = bare.substr(3);
            break;
        }
        RegCloseKey(printers);
    }
    RegCloseKey(servers);
    return found;
}

bool QueuePort(const std::u16string& printer, std::u16string& port) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    bool ok = false;
    if (needed) {
        std::vector<BYTE> buf(needed);
        if (GetPrinterW(h, 2, buf.data(), needed, &needed)) {
            auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
            if (info->pPortName) port = info->pPortName, ok = true;
        }
    }
    ClosePrinter(h);
    return ok;
}

}  // namespace

bool ResolveHostAddresses(const std::u16string& host, std::u16string& address) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(qv::ToUtf8(host).c_str(), nullptr, &hints, &list) != 0) return false;
    address.clear();
    for (addrinfo* a = list; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
            address = qv::ToUtf16(text);
    }
    freeaddrinfo(list);
    return true;
}

bool ResolvePrinterAddress(const std::u16string& printer, std::u16string& address) {
    std::u16string port;
    if (!QueuePort(printer, port)) return false;
    std::u16string a, h, share, server;
    if (PortMonitorKeys(port, a, h) || PrintServerCache(printer, a)) {
    } else if (std::u16string wsd = qv::spool::WsdPortAddress(port); !wsd.empty()) {
        a = wsd;
    } else if (ReadUnc(printer, share, server) || ReadUnc(port, share, server)) {
        h = share;
    } else {
        return false;
    }
    if (!a.empty()) return address = a, true;
    return !h.empty() && ResolveHostAddresses(h, address);
}

struct XdmServiceClients::Clients {
    ComPtr<IPUXDMAccessEx> xdm;
    ComPtr<IPUListServices> list;
};

XdmServiceClients::XdmServiceClients(LONG kind) : c_(new Clients) {
    const bool utility = kind == MorvikURI;
    ComPtr<IUnknown> x, l;
    if (SUCCEEDED(qv::CreateByProgId(utility ? u"RADIZ.ASIPUXDMAccessEx" : u"RUVIVOV.ASIXDMAccessEx", x))) x.As(c_->xdm);
    if (SUCCEEDED(qv::CreateByProgId(utility ? u"RADIZ.ASIPUListServices" : u"RUVIVOV.ZIVListServices", l)))
        l.As(c_->list);
}
XdmServiceClients::~XdmServiceClients() { delete c_; }

HRESULT XdmServiceClients::GetData(IUnknown* service, BSTR path, BSTR prefixes, BSTR* document) {
    if (!c_->xdm) return E_FAIL;
    Bstr exception;
    HRESULT hr = c_->xdm->GetData(service, path, prefixes, exception.put(), document);
    return NoFalse(hr);
}
HRESULT XdmServiceClients::GetServiceByFriendlyName(BSTR name, IUnknown** s) {
    return c_->list ? NoFalse(c_->list->GetServiceByFriendlyName(name, s)) : E_FAIL;
}
HRESULT XdmServiceClients::GetServiceByAddress(BSTR address, IUnknown** s) {
    return c_->list ? NoFalse(c_->list->GetServiceByAddress(address, s)) : E_FAIL;
}
HRESULT XdmServiceClients::GetService(BSTR id, BSTR uri, IUnknown** s) {
    return c_->list ? NoFalse(c_->list->GetService(id, uri, s)) : E_FAIL;
}
HRESULT XdmServiceClients::GetServiceList(IUnknown** it) {
    return c_->list ? NoFalse(c_->list->GetServiceList(nullptr, it)) : E_FAIL;
}

HRESULT GetDeviceService(IDevice* device, IUnknown** service) {
    if (!device || !service) return E_POINTER;
    *service = nullptr;
    Fields f;
    if (HRESULT hr = ReadFields(device, f); FAILED(hr)) return hr;
    XdmServiceClients clients(f.type);
    switch (f.type) {
        case PrinterInPrintersFolder: return clients.GetServiceByFriendlyName(f.id.get(), service);
        case IPAddress: return clients.GetServiceByAddress(f.id.get(), service);
        case HostName: {
            std::u16string a;
            if (!ResolveHostAddresses(std::u16string(qv::View(f.id.get())), a)) return E_FAIL;
            return clients.GetServiceByAddress(Bstr(a).get(), service);
        }
        case DrelmServiceURI:
        case MorvikURI: {
            const HRESULT first = clients.GetService(Bstr(u"WSS:workflow.xdm").get(), f.id.get(), service);
            if (SUCCEEDED(first)) return first;
            ComPtr<IUnknown> list;
            ComPtr<IPUServiceIterator> it;
            if (FAILED(clients.GetServiceList(list.put())) || FAILED(list.As(it))) return first;
            for (;;) {
                VARIANT_BOOL more = VARIANT_FALSE;
                if (FAILED(it->HasNext(&more)) || !more) return first;
                ComPtr<IUnknown> s;
                if (FAILED(it->Next(s.put()))) return E_FAIL;
                ComPtr<IPUService> svc;
                Bstr uri;
                if (SUCCEEDED(s.As(svc)) && SUCCEEDED(svc->get_serviceURI(uri.put())) && qv::View(uri.get()) == qv::View(f.id.get())) {
                    *service = s.detach();
                    return S_OK;
                }
            }
        }
        default: return E_FAIL;
    }
}

namespace {
HRESULT ServiceText(IDevice* device, HRESULT (IPUService::*get)(BSTR*), BSTR* out) {
    ComPtr<IUnknown> s;
    if (HRESULT hr = GetDeviceService(device, s.put()); FAILED(hr)) return hr;
    ComPtr<IPUService> svc;
    if (FAILED(s.As(svc))) return E_FAIL;
    return NoFalse((svc.get()->*get)(out));
}
}  // namespace

HRESULT GetDeviceIPAddress(IDevice* device, BSTR* address) {
    if (!device || !address) return E_POINTER;
    *address = nullptr;
    Fields f;
    if (HRESULT hr = ReadFields(device, f); FAILED(hr)) return hr;
    std::u16string a;
    switch (f.type) {
        case PrinterInPrintersFolder:
            if (!ResolvePrinterAddress(std::u16string(qv::View(f.id.get())), a)) return E_FAIL;
            return qv::ReturnText(a, address);
        case IPAddress: return qv::ReturnText(qv::View(f.id.get()), address);
        case HostName:
            if (!ResolveHostAddresses(std::u16string(qv::View(f.id.get())), a)) return E_FAIL;
            return qv::ReturnText(a, address);
        case DrelmServiceURI:
        case MorvikURI: {
            Bstr kind;
            if (FAILED(ServiceText(device, &IPUService::get_addressType, kind.put())) ||
                !(SameIgnoringCase(qv::View(kind.get()), u"IP") || SameIgnoringCase(qv::View(kind.get()), u"network")))
                return E_FAIL;
            return ServiceText(device, &IPUService::get_address, address);
        }
        default: return E_FAIL;
    }
}

HRESULT GetDevicePrinterName(IDevice* device, BSTR* name) {
    if (!device || !name) return E_POINTER;
    *name = nullptr;
    Fields f;
    if (HRESULT hr = ReadFields(device, f); FAILED(hr)) return hr;
    if (f.type == PrinterInPrintersFolder) return qv::ReturnText(qv::View(f.id.get()), name);
    if (f.type >= IPAddress && f.type <= MorvikURI) return ServiceText(device, &IPUService::get_friendlyName, name);
    return E_FAIL;
}

HRESULT GetDevicePrinterPort(IDevice* device, BSTR* port) {
    if (!device || !port) return E_POINTER;
    *port = nullptr;
    Bstr name;
    if (FAILED(GetDevicePrinterName(device, name.put())) || !name.get()) return E_FAIL;
    std::u16string p;
    if (!QueuePort(std::u16string(qv::View(name.get())), p)) return E_FAIL;
    return qv::ReturnText(p, port);
}

HRESULT GetDeviceXdmData(IDevice* device, BSTR xdmPath, BSTR* document) {
    if (!device || !xdmPath || !document) return E_POINTER;
    *document = nullptr;
    Fields f;
    if (HRESULT hr = ReadFields(device, f); FAILED(hr)) return hr;
    // Without the outside device-access server (another product, not
    // installed here) every kind goes through the service clients.
    XdmServiceClients clients(f.type);
    ComPtr<IUnknown> service;
    if (HRESULT hr = GetDeviceService(device, service.put()); FAILED(hr)) return hr;
    const std::u16string host = qv::devicens::kHost;
    std::u16string prefixes = u"<Prefixes>";
    for (auto [p, path] : {std::pair{u"xdm", u"/schemas/imaging/con/xdm/1.1/"}, {u"dd", u"/schemas/imaging/con/dictionaries/1.0/"},
                           {u"bsi", u"/schemas/imaging/con/bsi/2003/08/21"}, {u"pwg", u"/schemas/imaging/con/pwg/sm/1.0/"},
                           {u"tt", u"/schemas/imaging/con/capabilities/1.1/"}})
        prefixes += std::u16string(u"<PrefixMap><Prefix>") + p + u"</Prefix><URL>" + host + path + u"</URL></PrefixMap>";
    prefixes += u"</Prefixes>";
    return clients.GetData(service.get(), xdmPath, Bstr(prefixes).get(), document);
}

HRESULT GetDeviceProductNumber(IDevice* device, BSTR* number) {
    if (!device || !number) return E_POINTER;
    *number = nullptr;
    Bstr text;
    HRESULT hr = GetDeviceXdmData(device, Bstr(u"/xdm:Device/xdm:Information/xdm:Component/dd:ProductNumber").get(), text.put());
    if (FAILED(hr)) return hr;
    ComPtr<IXMLDOMDocument2> doc;
    if (FAILED(hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, doc.put_void()))) return hr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(doc->loadXML(text.get(), &ok)) || !ok) return E_FAIL;
    ComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(hr = doc->selectNodes(Bstr(u"//*[local-name()='ProductNumber']").get(), nodes.put()))) return hr;
    ComPtr<IXMLDOMNode> first;
    if (!nodes || FAILED(nodes->get_item(0, first.put())) || !first) return E_FAIL;
    return first->get_text(number);
}

}  // namespace engine
