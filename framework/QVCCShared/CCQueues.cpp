/*
 * Reads print queues through a class that owns the spooler handle, and joins those reads with the
 * port monitors' registry entries to find queues on one device. Data of variable size takes two
 * calls, the first for the size and the second for the content; if the second fails, for instance
 * because the data grew in between, nothing is returned. The spooler's structures point into the
 * buffer they arrive in, so texts are copied out while that buffer lives. A queue may fail to
 * open, so callers test it before reading.
 */
#include "CCQueues.h"

#include "base/strconv.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace qvcc {

namespace {

const char16_t kMonitors[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
// The printer maker's own port monitor, beside the standard one.
const char16_t* const kPortMonitors[] = {u"Standard TCP/IP Port", u"QVPLTA Port"};

std::u16string MachineText(const std::u16string& path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"";
    char16_t buf[256] = {};
    // One character less than the buffer is offered, so the zeroed last element ends the text even
    // when the stored value lacks a terminator. A value over 510 bytes does not fit and reads as
    // "".
    DWORD type = 0, cb = sizeof buf - sizeof(char16_t);
    const LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buf) : u"";
}

// Level 2 of the queue, or nothing.
std::vector<BYTE> Level2(HANDLE h) {
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (!needed || !GetPrinterW(h, 2, buf.data(), needed, &needed)) return {};
    return buf;
}

}  // namespace

PrintQueue::PrintQueue(const std::u16string& name, DWORD access) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    // OpenPrinterW takes a mutable name, so it is given a copy.
    std::u16string n = name;
    if (!OpenPrinterW(n.data(), &h_, &d)) h_ = nullptr;
}

PrintQueue::~PrintQueue() {
    if (h_) ClosePrinter(h_);
}

bool PrintQueue::Close() {
    HANDLE h = h_;
    // The member is cleared before the handle is closed, so the destructor cannot close it a
    // second time. A queue that is not open answers false as well.
    h_ = nullptr;
    return h && ClosePrinter(h) != FALSE;
}

std::optional<std::u16string> PrintQueue::Text(const std::u16string& key, const char16_t* name) const {
    DWORD type = 0, needed = 0;
    if (GetPrinterDataExW(h_, key.c_str(), name, &type, nullptr, 0, &needed) != ERROR_MORE_DATA || type != REG_SZ)
        return needed == 0 && type == REG_SZ ? std::optional<std::u16string>(u"") : std::nullopt;
    // The size is in bytes: "abc" with its terminator is 8, which makes 5 elements here, and the
    // spare one leaves room for an odd byte count. The cut below leaves 4, and dropping the
    // terminator leaves 3.
    std::u16string out(needed / 2 + 1, u'\0');
    if (GetPrinterDataExW(h_, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(out.data()), needed, &needed))
        return std::nullopt;
    out.resize(needed / 2);
    while (!out.empty() && out.back() == u'\0') out.pop_back();
    return out;
}

std::optional<DWORD> PrintQueue::Dword(const std::u16string& key, const char16_t* name) const {
    DWORD type = 0, needed = 0, value = 0;
    if (GetPrinterDataExW(h_, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) ||
        type != REG_DWORD || needed != sizeof value)
        return std::nullopt;
    return value;
}

std::u16string PrintQueue::Port() const {
    DWORD needed = 0;
    GetPrinterW(h_, 5, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (!needed || !GetPrinterW(h_, 5, buf.data(), needed, &needed)) return u"";
    const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(buf.data());
    return info->pPortName ? info->pPortName : u"";
}

std::u16string PrintQueue::Driver() const {
    const std::vector<BYTE> buf = Level2(h_);
    if (buf.empty()) return u"";
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    return info->pDriverName ? info->pDriverName : u"";
}

// The buffer begins with count PRINTER_ENUM_VALUESW records that point into its later part, so a
// caller must keep this vector, not a copy of it, while using them.
std::optional<std::vector<BYTE>> PrintQueue::Values(const std::u16string& key, DWORD& count) const {
    DWORD needed = 0;
    count = 0;
    if (EnumPrinterDataExW(h_, key.c_str(), nullptr, 0, &needed, &count) != ERROR_MORE_DATA) return std::nullopt;
    std::vector<BYTE> buf(needed);
    if (EnumPrinterDataExW(h_, key.c_str(), buf.data(), needed, &needed, &count)) return std::nullopt;
    return buf;
}

std::optional<std::vector<std::u16string>> PrintQueue::Subkeys(const std::u16string& key) const {
    DWORD needed = 0;
    if (EnumPrinterKeyW(h_, key.c_str(), nullptr, 0, &needed) != ERROR_MORE_DATA) return std::nullopt;
    std::u16string list(needed / 2, u'\0');
    if (EnumPrinterKeyW(h_, key.c_str(), list.data(), needed, &needed)) return std::nullopt;
    std::vector<std::u16string> out;
    // The names stand one after another, each ended by a zero, with an empty name closing the
    // list. For "A", "B" the starts are 0 and 2, and the zero at 4 stops the loop.
    for (size_t at = 0; at < list.size() && list[at];) {
        const size_t end = list.find(u'\0', at);
        out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::vector<std::pair<std::u16string, std::u16string>> AllQueues() {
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

std::u16string PortAddress(const std::u16string& port) {
    // A backslash in the port name would be taken as a key separator and lead to a different
    // registry key.
    if (port.empty() || port.find(u'\\') != std::u16string::npos) return u"";
    for (const char16_t* monitor : kPortMonitors)
        for (const char16_t* value : {u"IPAddress", u"HostName", u"Address"}) {
            std::u16string a = MachineText(std::u16string(kMonitors) + monitor + u"\\Ports\\" + port, value);
            if (!a.empty()) return a;
        }
    return u"";
}

std::vector<std::u16string> QueuesOnSameDevice(const std::u16string& queue) {
    std::u16string port, mac;
    if (PrintQueue q(queue, PRINTER_ACCESS_USE); q) {
        port = q.Port();
        mac = q.Text(u"PrinterDriverData", u"PUMacAddress").value_or(u"");
    }
    const std::u16string address = PortAddress(port);
    std::vector<std::u16string> out;
    for (const auto& [name, own] : AllQueues()) {
        // When the queue could not be opened, port, address and mac are all empty and only its own
        // name can match.
        bool same = name == queue || (address.empty() ? !port.empty() && own == port : PortAddress(own) == address);
        // The stored hardware address is a second chance for queues the port test missed. An empty
        // one is not compared, or queues without the value would all count as one device.
        if (!same && !mac.empty()) {
            PrintQueue other(name, PRINTER_ACCESS_USE);
            same = other && other.Text(u"PrinterDriverData", u"PUMacAddress").value_or(u"") == mac;
        }
        if (same) out.push_back(name);
    }
    return out;
}

std::string PaperListVersion(const std::u16string& queue) {
    PrintQueue q(queue, PRINTER_ACCESS_USE);
    if (!q) return "";
    const auto text = q.Text(kPaperListKey, u"Version");
    if (!text || text->empty()) return "";
    const size_t at = text->find(u"N_");
    // "PN_12" has its mark at 1 and yields "12", while "N_12" has it at 0 and yields "-1".
    if (at == std::u16string::npos || at == 0) return "-1";
    return qv::ToUtf8(text->substr(at + 2));
}

}  // namespace qvcc
