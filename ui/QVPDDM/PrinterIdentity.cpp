// The printer identity value over the registry and the spooler.
#include "PrinterIdentity.h"
#include <algorithm>
#include <cwctype>
#include <vector>
#include "UiLog.h"
#include "base/strconv.h"
#include "common/CSHA1.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ddm {
namespace {

const char16_t kValueW[] = u"QVPUCID";
const char kValueA[] = "QVPUCID";

// A printer handle closed on every way out.
class Printer {
public:
    Printer(const std::u16string& name, PRINTER_DEFAULTSW* defaults) {
        std::u16string n = name;
        if (!OpenPrinterW(n.data(), &h_, defaults)) {
            error_ = GetLastError();
            h_ = nullptr;
        }
    }
    ~Printer() { if (h_) ClosePrinter(h_); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    HANDLE get() const { return h_; }
    DWORD error() const { return error_; }
private:
    HANDLE h_ = nullptr;
    DWORD error_ = 0;
};

// The port of an open printer (GetPrinterW level 5); false when it cannot be read.
bool ReadPort(HANDLE printer, std::u16string& port) {
    DWORD needed = 0;
    GetPrinterW(printer, 5, nullptr, 0, &needed);
    if (!needed) return false;
    std::vector<BYTE> buf(needed + 16);
    if (!GetPrinterW(printer, 5, buf.data(), static_cast<DWORD>(buf.size()), &needed)) return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(buf.data());
    port = info->pPortName ? std::u16string(info->pPortName) : std::u16string();
    return true;
}

}  // namespace

bool SetPrinterRUXID(const std::u16string& printer, const std::u16string& value) {
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer + u"\\PrinterDriverData";
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_SUCCESS) {
        LONG done;
        if (!value.empty()) {
            const std::string text = qv::ToUtf8(value);
            done = RegSetValueExA(key, kValueA, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1));
        } else {
            done = RegDeleteValueA(key, kValueA);
        }
        RegCloseKey(key);
        if (done == ERROR_SUCCESS) return true;
    } else {
        QV_LOG(2, "SetPrinterRUXID - warning: unable to open printer driver data registry key!!! | LastError=%d | printer=%S",
                static_cast<int>(rc), printer.c_str());
    }
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    Printer h(printer, &defaults);
    if (!h.get()) {
        QV_LOG(1, "SetPrinterRUXID - error: open printer failed!!! | LastError=%d | printer=%S", static_cast<int>(h.error()),
                printer.c_str());
        return false;
    }
    // The length without a terminator: an empty text leaves an empty value.
    const std::string text = qv::ToUtf8(value);
    DWORD err = SetPrinterDataA(h.get(), kValueA, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size()));
    if (err != ERROR_SUCCESS) {
        QV_LOG(1, "SetPrinterRUXID - error: SetPrinterData failed!!! | LastError=%d | printer=%S", static_cast<int>(err),
                printer.c_str());
        return false;
    }
    return true;
}

int32_t PrinterIdentity(const std::u16string& printer, std::u16string& identity, std::u16string& port, int mode) {
    Printer h(printer, nullptr);
    if (!h.get()) return static_cast<int32_t>(h.error());
    if (identity.empty() && (mode == 0 || mode == 1)) {
        char16_t buf[130] = {};  // 260 bytes: a longer value counts as absent
        DWORD type = 0, needed = 0;
        DWORD err = GetPrinterDataW(h.get(), kValueW, &type, reinterpret_cast<LPBYTE>(buf), sizeof buf, &needed);
        if (err != ERROR_SUCCESS || needed == 0) return 0;
        std::u16string text(buf, std::min<size_t>(needed / 2, 130));
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        identity = text;
        return 1;
    }
    if (mode == 1) return SetPrinterRUXID(printer, u"") ? 0 : -1;
    int32_t status = 0;
    if (!identity.empty() && mode == 0) status = SetPrinterRUXID(printer, identity) ? 0 : -1;
    std::u16string p;
    if (ReadPort(h.get(), p)) port = p;
    return status;
}

std::u16string MakeIdFromName(std::u16string_view name) {
    std::u16string lower(name);
    for (auto& c : lower) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    CSHA1 sha;
    sha.Update(lower);
    sha.Final();
    const uint8_t* d = sha.GetHash();
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string hex;
    for (int i = 0; i < 20; ++i) {
        hex += kHex[d[i] >> 4];
        hex += kHex[d[i] & 15];
    }
    auto digit = [](int v) -> char16_t {
        if (v < 10) return static_cast<char16_t>(u'0' + v);
        if (v < 36) return static_cast<char16_t>(u'A' + (v - 10));
        return static_cast<char16_t>(u'a' + (v - 36));
    };
    const char16_t c1 = digit((d[0] >> 4) + (d[0] & 15) + (d[1] >> 4));
    const char16_t c2 = digit((d[18] & 15) + (d[19] & 15) + (d[19] >> 4));
    return u"{" + std::u16string(1, c1) + hex.substr(3, 34) + std::u16string(1, c2) + u"}";
}

}  // namespace ddm
