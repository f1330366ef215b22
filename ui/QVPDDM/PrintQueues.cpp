// The queues of the printers folder that lead to the printer of a device:
// the same port, the same host behind the port, or the same MAC address.
#include <algorithm>
#include <cstring>
#include <vector>
#include "CDeviceManager.h"
#include "PrinterIdentity.h"
#include "fs/fs.h"
#include "spool/spool.h"

namespace ddm {

bool LookupWsdPortAddress(const std::u16string& port, std::u16string& address) {
    HMODULE m = LoadLibraryA("qvWsdPort.dll");
    if (!m) return false;
    typedef BOOL (*Fn)(LPCWSTR, LPWSTR, int);
    auto fn = reinterpret_cast<Fn>(GetProcAddress(m, "GetPrinterPortIPAddress"));
    bool found = false;
    if (fn) {
        char16_t buf[260] = {};
        if (fn(port.c_str(), buf, 260)) {
            buf[259] = 0;
            address = buf;
            found = true;
        }
    }
    FreeLibrary(m);
    return found;
}

namespace {

// The host address behind a port: the Standard TCP/IP monitor's, else the WSD library's.
bool GetPortHostAddress(std::u16string& port) {
    std::u16string name = u",XcvPort " + port;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
    HANDLE xcv = nullptr;
    std::u16string host;
    if (OpenPrinterW(name.data(), &xcv, &defaults)) {
        CONFIG_INFO_DATA_1 in{};
        in.dwVersion = 1;
        DWORD needed = 0, status = 0;
        XcvDataW(xcv, u"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, nullptr, 0, &needed, &status);
        if (needed) {
            std::vector<BYTE> out(std::max<size_t>(needed + 1, sizeof(PORT_DATA_1)));
            if (XcvDataW(xcv, u"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, out.data(), needed, &needed, &status) &&
                status == 0) {
                PORT_DATA_1 pd;
                std::memcpy(&pd, out.data(), sizeof pd);
                pd.sztHostAddress[MAX_NETWORKNAME_LEN - 1] = 0;
                host = reinterpret_cast<const char16_t*>(pd.sztHostAddress);
            }
        }
        ClosePrinter(xcv);
    }
    if (host.empty()) {
        std::u16string wsd;
        if (LookupWsdPortAddress(port, wsd) && !wsd.empty()) host = wsd;
    }
    if (host.empty()) return false;
    port = host;
    return true;
}

std::u16string GetPrinterMacAddress(const std::u16string& printer) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) {
        QV_LOG(1, "Could not OpenPrinterW: %S", printer.c_str());
        return {};
    }
    char16_t buf[30] = {};
    DWORD type = 0, needed = 0;
    const bool read = GetPrinterDataExW(h, u"PrinterDriverData\\", u"PUMacAddress", &type, reinterpret_cast<LPBYTE>(buf), sizeof buf,
                                        &needed) == ERROR_SUCCESS;
    if (!read) QV_LOG(1, "Could not GetPrinterData: %S", printer.c_str());
    if (!ClosePrinter(h)) {
        QV_LOG(1, "Could not close printer handler");
        return {};
    }
    buf[29] = 0;
    return read ? std::u16string(buf) : std::u16string();
}

// The port of a queue; false when it does not open.
bool PortOf(const std::u16string& printer, std::u16string& port) {
    std::u16string id = u"-", p;  // a port-only call
    if (PrinterIdentity(printer, id, p, 2) != 0) return false;
    port = p;
    return true;
}

// A queue name as one entry of a comma-separated list: one that holds a
// comma or a quote is quoted, its quotes doubled.
std::u16string ListEntry(const std::u16string& name) {
    if (name.find_first_of(u",\"") == std::u16string::npos) return name;
    std::u16string out = u"\"";
    for (char16_t c : name) {
        if (c == u'"') out += u'"';
        out += c;
    }
    return out + u"\"";
}

}  // namespace

HRESULT CDeviceManager::IsAlias(BSTR Name, VARIANT_BOOL* Valid) {
    if (!Valid) return E_POINTER;
    *Valid = VARIANT_FALSE;
    return Run([&] {
        const std::u16string name(qv::View(Name)), own = Property(u"name");
        if (name == own) *Valid = VARIANT_TRUE;
        std::u16string ownPort, port;
        if (InPrintersFolder() && PortOf(own, ownPort) && PortOf(name, port)) {
            if (ownPort == port) {
                *Valid = VARIANT_TRUE;
            } else if (GetPortHostAddress(ownPort) && GetPortHostAddress(port) && ownPort == port) {
                *Valid = VARIANT_TRUE;
            }
        }
        return S_OK;
    });
}

HRESULT CDeviceManager::PrintQueueList(BSTR* PrintQueues) {
    if (!PrintQueues) return E_POINTER;
    *PrintQueues = nullptr;
    return Run([&] {
        std::u16string answer;
        if (InPrintersFolder()) {
            const std::u16string own = Property(u"name");
            answer = ListEntry(own);
            std::vector<std::u16string> printers;
            EnumPrinterNames(printers);
            std::u16string ownPort;
            if (PortOf(own, ownPort) && !printers.empty() && !ownPort.empty()) {
                std::u16string ownHost = ownPort;
                if (!GetPortHostAddress(ownHost)) ownHost.clear();
                const std::u16string ownMac = GetPrinterMacAddress(own);
                auto self = std::find(printers.begin(), printers.end(), own);
                if (self != printers.end()) {
                    printers.erase(self);
                    for (const auto& p : printers) {
                        std::u16string port;
                        if (!PortOf(p, port)) continue;
                        bool match = port == ownPort;
                        if (!match && !ownHost.empty()) {
                            std::u16string host = port;
                            match = GetPortHostAddress(host) && host == ownHost;
                        }
                        if (!match && !ownMac.empty()) match = GetPrinterMacAddress(p) == ownMac;
                        if (match) answer += u"," + ListEntry(p);
                    }
                }
            }
        }
        return qv::ReturnText(answer, PrintQueues);
    });
}

}  // namespace ddm
