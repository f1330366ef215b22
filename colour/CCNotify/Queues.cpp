// qvlcNotify: the printer queues' paper lists, through the spooler.
#include <vector>

#include "Handlers.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ccnotify::queues {

namespace {

const char16_t kList[] = u"PrinterDriverData\\PaperList";
const char16_t kMonitors[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
const char16_t* const kPortMonitors[] = {u"Standard TCP/IP Port", u"QVPLTA Port"};

class Printer {
public:
    Printer(const std::u16string& name, DWORD access) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        std::u16string n = name;
        if (!OpenPrinterW(n.data(), &h_, &d)) h_ = nullptr;
    }
    ~Printer() {
        if (h_) ClosePrinter(h_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }
    // Closes now; false when the spooler refuses.
    bool Close() {
        HANDLE h = h_;
        h_ = nullptr;
        return ClosePrinter(h) != FALSE;
    }
    std::optional<std::u16string> Text(const char16_t* key, const char16_t* name) const {
        DWORD type = 0, needed = 0;
        if (GetPrinterDataExW(h_, key, name, &type, nullptr, 0, &needed) != ERROR_MORE_DATA || type != REG_SZ)
            return needed == 0 && type == REG_SZ ? std::optional<std::u16string>(u"") : std::nullopt;
        std::u16string out(needed / 2 + 1, u'\0');
        if (GetPrinterDataExW(h_, key, name, &type, reinterpret_cast<LPBYTE>(out.data()), needed, &needed))
            return std::nullopt;
        out.resize(needed / 2);
        while (!out.empty() && out.back() == u'\0') out.pop_back();
        return out;
    }
    // Level 2's port and driver.
    std::pair<std::u16string, std::u16string> PortAndDriver() const {
        DWORD needed = 0;
        GetPrinterW(h_, 2, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        if (!needed || !GetPrinterW(h_, 2, buf.data(), needed, &needed)) return {};
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
        return {info->pPortName ? info->pPortName : u"", info->pDriverName ? info->pDriverName : u""};
    }

private:
    HANDLE h_ = nullptr;
};

std::u16string MachineText(const std::u16string& path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"";
    char16_t buf[256] = {};
    DWORD type = 0, cb = sizeof buf - sizeof(char16_t);
    const LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buf) : u"";
}

// A network port's printer address as its monitor keeps it.
std::u16string PortAddress(const std::u16string& port) {
    if (port.empty() || port.find(u'\\') != std::u16string::npos) return u"";
    for (const char16_t* monitor : kPortMonitors)
        for (const char16_t* value : {u"IPAddress", u"HostName", u"Address"}) {
            std::u16string a = MachineText(std::u16string(kMonitors) + monitor + u"\\Ports\\" + port, value);
            if (!a.empty()) return a;
        }
    return u"";
}

bool SetDword(HANDLE h, const char16_t* name, DWORD value) {
    return SetPrinterDataExW(h, kList, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

}  // namespace

// The spooler's queues with their ports.
static std::vector<std::pair<std::u16string, std::u16string>> AllQueues() {
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf(needed);
    std::vector<std::pair<std::u16string, std::u16string>> out;
    if (!needed ||
        !EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), needed, &needed, &returned))
        return out;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i)
        out.emplace_back(info[i].pPrinterName ? info[i].pPrinterName : u"", info[i].pPortName ? info[i].pPortName : u"");
    return out;
}

std::vector<std::u16string> OnSameDevice(const std::u16string& queue) {
    std::u16string port, mac;
    if (Printer p(queue, PRINTER_ACCESS_USE); p) {
        port = p.PortAndDriver().first;
        mac = p.Text(u"PrinterDriverData", u"PUMacAddress").value_or(u"");
    }
    const std::u16string address = PortAddress(port);
    std::vector<std::u16string> out;
    for (const auto& [name, own] : AllQueues()) {
        bool same = name == queue || (address.empty() ? !port.empty() && own == port : PortAddress(own) == address);
        if (!same && !mac.empty()) {
            Printer other(name, PRINTER_ACCESS_USE);
            same = other && other.Text(u"PrinterDriverData", u"PUMacAddress").value_or(u"") == mac;
        }
        if (same) out.push_back(name);
    }
    return out;
}

std::string PaperListVersion(const std::u16string& queue) {
    Printer p(queue, PRINTER_ACCESS_USE);
    if (!p) return "";
    const auto text = p.Text(kList, u"Version");
    if (!text || text->empty()) return "";
    const size_t at = text->find(u"N_");
    if (at == std::u16string::npos || at == 0) return "-1";
    return qv::ToUtf8(text->substr(at + 2));
}

void MarkOutOfDate(const std::u16string& queue) {
    for (const std::u16string& name : OnSameDevice(queue)) {
        Printer p(name, PRINTER_ALL_ACCESS);
        if (!p) continue;
        DWORD needed = 0;
        if (EnumPrinterKeyW(p.get(), kList, nullptr, 0, &needed) == ERROR_FILE_NOT_FOUND) {
            if (SetPrinterDataExW(p.get(), kList, u"Version", REG_SZ, nullptr, 0) != ERROR_SUCCESS)
                QV_LOG(1, "Could not set Version value in the register!");
            if (!SetDword(p.get(), u"PaperCount", 0)) QV_LOG(1, "Could not set PaperCount value in the register!");
        }
        if (!SetDword(p.get(), u"IsUpdated", 0)) QV_LOG(1, "Could not set IsUpdated value in the register!");
        if (p.Close())
            QV_LOG(3, "updateRegistry successfully executed operation!");
        else
            QV_LOG(3, "updateRegistry could not close printer handle!");
    }
}

bool Exists(const std::u16string& queue) {
    // Exactly that name: the spooler itself may open a queue whatever its case.
    for (const auto& q : AllQueues())
        if (q.first == queue) return true;
    return false;
}

std::u16string DriverName(const std::u16string& queue) {
    Printer p(queue, PRINTER_ACCESS_USE);
    return p ? p.PortAndDriver().second : u"";
}

}  // namespace ccnotify::queues
