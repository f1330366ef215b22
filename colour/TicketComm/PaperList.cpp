#include "PaperList.h"

#include <cstring>
#include <optional>

#include "base/hresult.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ticketcomm::paperlist {

namespace {

const char16_t kList[] = u"PrinterDriverData\\PaperList";
const char16_t kMonitors[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
// The printer maker's own port monitor, beside the standard one.
const char16_t* const kPortMonitors[] = {u"Standard TCP/IP Port", u"QVPLTA Port"};

class Queue {
public:
    Queue(const std::u16string& name, DWORD access) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        std::u16string n = name;
        if (!OpenPrinterW(n.data(), &h_, &d)) h_ = nullptr;
    }
    ~Queue() {
        if (h_) ClosePrinter(h_);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

    std::optional<std::u16string> Text(const std::u16string& key, const char16_t* name) const {
        DWORD type = 0, needed = 0;
        if (GetPrinterDataExW(h_, key.c_str(), name, &type, nullptr, 0, &needed) != ERROR_MORE_DATA || type != REG_SZ)
            return needed == 0 && type == REG_SZ ? std::optional<std::u16string>(u"") : std::nullopt;
        std::u16string out(needed / 2 + 1, u'\0');
        if (GetPrinterDataExW(h_, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(out.data()), needed, &needed))
            return std::nullopt;
        out.resize(needed / 2);
        while (!out.empty() && out.back() == u'\0') out.pop_back();
        return out;
    }
    std::optional<DWORD> Dword(const std::u16string& key, const char16_t* name) const {
        DWORD type = 0, needed = 0, value = 0;
        if (GetPrinterDataExW(h_, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) ||
            type != REG_DWORD || needed != sizeof value)
            return std::nullopt;
        return value;
    }
    std::u16string Port() const {
        DWORD needed = 0;
        GetPrinterW(h_, 5, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        if (!needed || !GetPrinterW(h_, 5, buf.data(), needed, &needed)) return u"";
        const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(buf.data());
        return info->pPortName ? info->pPortName : u"";
    }
    // The values of key; nullopt when it cannot be read.
    std::optional<std::vector<BYTE>> Values(const std::u16string& key, DWORD& count) const {
        DWORD needed = 0;
        count = 0;
        if (EnumPrinterDataExW(h_, key.c_str(), nullptr, 0, &needed, &count) != ERROR_MORE_DATA) return std::nullopt;
        std::vector<BYTE> buf(needed);
        if (EnumPrinterDataExW(h_, key.c_str(), buf.data(), needed, &needed, &count)) return std::nullopt;
        return buf;
    }
    // The subkey names of key; nullopt when it cannot be read.
    std::optional<std::vector<std::u16string>> Subkeys(const std::u16string& key) const {
        DWORD needed = 0;
        if (EnumPrinterKeyW(h_, key.c_str(), nullptr, 0, &needed) != ERROR_MORE_DATA) return std::nullopt;
        std::u16string list(needed / 2, u'\0');
        if (EnumPrinterKeyW(h_, key.c_str(), list.data(), needed, &needed)) return std::nullopt;
        std::vector<std::u16string> out;
        for (size_t at = 0; at < list.size() && list[at];) {
            const size_t end = list.find(u'\0', at);
            out.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

private:
    HANDLE h_ = nullptr;
};

// Copies every value of from's key into to's key of the same name.
bool CopyValues(const Queue& from, const std::u16string& fromKey, const Queue& to, const std::u16string& toKey) {
    DWORD count = 0;
    auto values = from.Values(fromKey, count);
    if (!values) return false;
    const auto* v = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(values->data());
    for (DWORD i = 0; i < count; ++i)
        if (SetPrinterDataExW(to.get(), toKey.c_str(), v[i].pValueName, v[i].dwType, v[i].pData, v[i].cbData)) return false;
    return true;
}

std::u16string RegistryText(const std::u16string& path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"";
    char16_t buf[256] = {};
    DWORD type = 0, cb = sizeof buf - sizeof(char16_t);
    const LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buf) : u"";
}

// The address of a port, as either monitor keeps it: its IP address, else its host name.
std::u16string PortAddress(const std::u16string& port) {
    if (port.empty() || port.find(u'\\') != std::u16string::npos) return u"";
    for (const char16_t* monitor : kPortMonitors) {
        const std::u16string key = std::u16string(kMonitors) + monitor + u"\\Ports\\" + port;
        for (const char16_t* value : {u"IPAddress", u"HostName", u"Address"}) {
            std::u16string a = RegistryText(key, value);
            if (!a.empty()) return a;
        }
    }
    return u"";
}

}  // namespace

std::vector<std::u16string> InstalledQueues(const std::u16string& queue) {
    std::u16string port, mac;
    if (Queue q(queue, PRINTER_ACCESS_USE); q) {
        port = q.Port();
        mac = q.Text(u"PrinterDriverData", u"PUMacAddress").value_or(u"");
    }
    const std::u16string address = PortAddress(port);
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf(needed);
    std::vector<std::u16string> out;
    if (!needed || !EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), needed, &needed,
                                  &returned))
        return out;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i) {
        const std::u16string name = info[i].pPrinterName ? info[i].pPrinterName : u"";
        const std::u16string own = info[i].pPortName ? info[i].pPortName : u"";
        bool same = address.empty() ? !port.empty() && own == port : PortAddress(own) == address;
        if (!same && !mac.empty()) {
            Queue other(name, PRINTER_ACCESS_USE);
            same = other && other.Text(u"PrinterDriverData", u"PUMacAddress").value_or(u"") == mac;
        }
        if (same) out.push_back(name);
    }
    return out;
}

std::string ListVersion(const std::u16string& queue) {
    Queue q(queue, PRINTER_ACCESS_USE);
    if (!q) return "";
    const auto text = q.Text(kList, u"Version");
    if (!text) return "";
    if (text->empty()) return "";
    const size_t at = text->find(u"N_");
    if (at == std::u16string::npos || at == 0) return "-1";
    return qv::ToUtf8(text->substr(at + 2));
}

bool SetText(HANDLE printer, const std::u16string& key, const std::u16string& name, const std::string& text) {
    const std::u16string value = qv::ToUtf16(text);
    return SetPrinterDataExW(printer, key.c_str(), name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool RemovePaper(const std::string& paperId, const std::u16string& queue) {
    Queue q(queue, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
    if (!q) return false;
    const std::u16string list = std::u16string(kList) + u"\\";
    const auto entries = q.Subkeys(list);
    if (!entries) return false;
    const std::u16string id = qv::ToUtf16(paperId);
    for (const std::u16string& entry : *entries) {
        const std::u16string key = list + entry;
        const auto has = q.Text(key, u"Id");
        if (!has) return false;
        if (*has != id) continue;
        if (DeletePrinterKeyW(q.get(), key.c_str())) return false;
        const auto count = q.Dword(list, u"PaperCount");
        if (!count || *count == 0) return false;
        const std::u16string last = list + u"Paper" + qv::ToUtf16(std::to_string(*count));
        const DWORD less = *count - 1;
        if (SetPrinterDataExW(q.get(), list.c_str(), u"PaperCount", REG_DWORD, reinterpret_cast<const BYTE*>(&less),
                              sizeof less))
            return false;
        if (last == key) return true;
        return CopyValues(q, last, q, key) && DeletePrinterKeyW(q.get(), last.c_str()) == ERROR_SUCCESS;
    }
    return true;
}

bool AddPaper(const std::u16string& queue, const Paper& paper) {
    bool ok = true;
    {
        Queue q(queue, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
        if (!q) return false;
        const std::u16string list = kList;
        auto dword = [&](const std::u16string& key, const char16_t* name, DWORD value) {
            ok &= SetPrinterDataExW(q.get(), key.c_str(), name, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                    sizeof value) == ERROR_SUCCESS;
        };
        auto text = [&](const std::u16string& key, const std::u16string& name, const std::string& value) {
            ok &= SetText(q.get(), key, name, value);
        };
        if (!q.Text(list, u"Version")) {
            text(list, u"Version", "");
            dword(list, u"PaperCount", 0);
        }
        unsigned n = 1;
        while (q.Text(list + u"\\Paper" + qv::ToUtf16(std::to_string(n)), u"Id")) ++n;
        const std::u16string key = list + u"\\Paper" + qv::ToUtf16(std::to_string(n));
        text(key, u"Id", paper.id);
        text(key, u"Name", paper.name);
        text(key, u"CategoryId", paper.category);
        text(key, u"OriginalPaperId", paper.donor);
        dword(key, u"CutterSupport", paper.cutter ? 1 : 0);
        DWORD k = 0;
        for (const Paper::Profile& p : paper.profiles) {
            const std::u16string slot = u"Profile" + qv::ToUtf16(std::to_string(++k));
            if (!p.uuid.empty()) text(key, slot + u"-uuid", p.uuid);
            text(key, slot + u"-Name", p.iccName);
        }
        dword(key, u"ProfileCount", k);
        text(key, u"Version", paper.version);
        const auto entries = q.Subkeys(list);
        dword(list, u"PaperCount", entries ? static_cast<DWORD>(entries->size()) : n);
        // Only a full synchronisation can tell the list is current again.
        dword(list, u"IsUpdated", 0);
    }
    return CopyList(queue) && ok;
}

bool CopyList(const std::u16string& queue) {
    QV_LOG(5, "%s - Entering", "CTicketComm::CopyPrinterList");
    std::vector<std::u16string> targets = InstalledQueues(queue);
    for (auto it = targets.begin(); it != targets.end(); ++it)
        if (*it == queue) {
            targets.erase(it);
            break;
        }
    auto fail = [](const char* why) {
        QV_LOG(1, "%s", why);
        QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::CopyPrinterList", static_cast<unsigned>(E_FAIL));
        return false;
    };
    Queue source(queue, PRINTER_ACCESS_USE);
    if (!source) return fail("Error!! Could not open source printer handle!");
    const std::u16string list = kList;
    for (const std::u16string& name : targets) {
        Queue target(name, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
        if (!target) return fail("Error!! Could not open target printer handle!");
        const DWORD rc = DeletePrinterKeyW(target.get(), list.c_str());
        if (rc && rc != ERROR_FILE_NOT_FOUND) return fail("Error!! Could not delete target PaperList key");
        if (!CopyValues(source, list, target, list)) return fail("Error!! CopyPrinterList could not set PaperList data!");
        const auto entries = source.Subkeys(list);
        if (!entries) return fail("Error!! Could not enumerate source PaperList PaperXX keys!");
        if (entries->empty()) return fail("Error!! Could not enumerate source PaperList, no PaperXX keys!");
        for (const std::u16string& entry : *entries)
            if (!CopyValues(source, list + u"\\" + entry, target, list + u"\\" + entry))
                return fail("Error!! Could not enumerate source PaperList PaperXX data!");
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::CopyPrinterList", 0u);
    return true;
}

void StoreHistory(const std::u16string& queue, int value) {
    QV_LOG(5, "%s - Entering", "CTicketComm::StoreHistoryForPrinter");
    std::u16string port;
    if (Queue q(queue, PRINTER_ACCESS_USE); q) port = q.Port();
    const std::u16string address = PortAddress(port);
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Vellmar\\QVCCAlert\\History", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) {
        QV_LOG(1, "Could not create History in the register!");
    } else {
        const std::u16string text = qv::ToUtf16(std::to_string(value));
        if (RegSetValueExW(k, address.empty() ? nullptr : address.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS)
            QV_LOG(1, "Could not set History Information in the registry!");
        RegCloseKey(k);
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::StoreHistoryForPrinter", 0u);
}

}  // namespace ticketcomm::paperlist
