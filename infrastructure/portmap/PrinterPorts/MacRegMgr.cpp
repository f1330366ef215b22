// The MAC address cache in a print queue's printer data.
#include <cstring>
#include "common/Logging.h"
#include "PrinterPorts.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {
const char16_t kDataKey[] = u"PrinterDriverData\\";
const char16_t kMacValue[] = u"PUMacAddress";
}  // namespace

std::u16string MacRegMgr::GetMacAddress(const char16_t* printerName) {
    if (!printerName) return u"";
    std::u16string name = printerName;
    // Reading the cache needs no more than use of the queue.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &defaults)) return u"";
    char16_t buf[30] = {};  // 60 bytes: 29 characters and the terminator
    DWORD type = 0, needed = 0;
    DWORD rc = GetPrinterDataExW(h, kDataKey, kMacValue, &type, reinterpret_cast<LPBYTE>(buf), sizeof buf, &needed);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        QV_LOG(1, "Could not GetPrinterData: %S", printerName);
        buf[0] = 0;
    }
    buf[29] = 0;
    if (!ClosePrinter(h)) {
        QV_LOG(1, "Could not close printer handler");
        return u"";
    }
    return buf;
}

bool MacRegMgr::SetMacAddress(const char16_t* printerName, const char16_t* mac) {
    if (!printerName || !mac) return false;
    std::u16string name = printerName;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &defaults)) return false;
    DWORD cb = static_cast<DWORD>((std::char_traits<char16_t>::length(mac) + 1) * sizeof(char16_t));
    DWORD rc = SetPrinterDataExW(h, kDataKey, kMacValue, REG_SZ, reinterpret_cast<const BYTE*>(mac), cb);
    if (rc != ERROR_SUCCESS) {
        QV_LOG(1, "Could not SetPrinterData: %S. Error: %d", mac, static_cast<int>(rc));
        ClosePrinter(h);
        return false;
    }
    if (!ClosePrinter(h)) {
        QV_LOG(1, "Could not close printer handler");
        return false;
    }
    return true;
}

void MacRegMgr::EnumWithPortResolver(const char16_t* address, const char16_t* mac) {
    if (!address || !mac) return;
    PrinterEntry* entries = nullptr;
    DWORD count = 0;
    if (!EnumPrinterEntries(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, &entries, &count)) return;
    QV_LOG(3, "EnumWithPortResolver() number printers found: %d", static_cast<int>(count));
    for (DWORD i = 0; i < count; ++i) {
        std::u16string resolved;
        if (entries[i].portName && StdPMResolve(entries[i].portName, resolved) && resolved == address)
            SetMacAddress(entries[i].printerName, mac);
    }
    FreePrinterEntries(entries, count);
}
