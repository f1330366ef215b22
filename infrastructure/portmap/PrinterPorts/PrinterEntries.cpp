// The print queues as PrinterEntry records, and the transceiver query of
// QVPLTAPORT ports.
#include <cstring>
#include <new>
#include <vector>
#include "common/Logging.h"
#include "PrinterPorts.h"
#include "spool/spool.h"

namespace {

char16_t* Copy(const char16_t* s) {
    if (!s) return nullptr;
    size_t n = std::char_traits<char16_t>::length(s);
    char16_t* c = new (std::nothrow) char16_t[n + 1];
    if (!c) throw "Memory Exception";
    std::memcpy(c, s, (n + 1) * sizeof(char16_t));
    return c;
}

char16_t* Copy(const std::u16string& s) { return Copy(s.c_str()); }

int ToEntries(const PRINTER_INFO_2W* info, DWORD returned, PrinterEntry** entries, DWORD* count) {
    PrinterEntry* out = new (std::nothrow) PrinterEntry[returned ? returned : 1];
    if (!out) throw "Memory Exception";
    DWORD done = 0;
    try {
        for (; done < returned; ++done) {
            const PRINTER_INFO_2W& p = info[done];
            PrinterEntry& e = out[done];
            e = PrinterEntry{nullptr, nullptr, nullptr, nullptr, p.Attributes};
            e.serverName = Copy(p.pServerName);
            e.printerName = Copy(p.pPrinterName);
            e.shareName = Copy(p.pShareName);
            const char16_t* port = p.pPortName ? p.pPortName : u"";
            if (std::char_traits<char16_t>::compare(port, u"QVPLTAPORT", 10) == 0 &&
                std::char_traits<char16_t>::length(port) >= 10)
                e.portName = Copy(QueryUriAddress(port));
            else
                e.portName = Copy(port);
        }
    } catch (...) {
        FreePrinterEntries(out, done + 1);
        throw;
    }
    *entries = out;
    *count = returned;
    return 1;
}

}  // namespace

std::u16string QueryUriAddress(const char16_t* portName) {
    if (!portName) return u"";
    std::u16string name = u",XcvPort ";
    name += portName;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return u"";
    BYTE out[1024] = {};
    DWORD needed = 0, status = 1;
    std::u16string result;
    if (XcvDataW(h, u"GetUriAddress", nullptr, 0, out, sizeof out - sizeof(char16_t), &needed, &status) && status == 0) {
        std::u16string answer(reinterpret_cast<const char16_t*>(out));
        for (auto& c : answer)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        if (answer.compare(0, 9, u"PORT://./") == 0) result = answer.substr(9);
    }
    ClosePrinter(h);
    return result;
}

int EnumPrinterEntries(DWORD flags, const char16_t* serverName, DWORD level, PrinterEntry** entries, DWORD* count) {
    if (!entries || !count) return 0;
    *entries = nullptr;
    *count = 0;
    std::u16string server = serverName ? serverName : u"";
    LPWSTR sn = serverName ? server.data() : nullptr;
    DWORD needed = 0, returned = 0;
    EnumPrintersW(flags, sn, level, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf;
    try {
        buf.resize(needed + 1);
    } catch (const std::bad_alloc&) {
        throw "Memory Exception";
    }
    if (!EnumPrintersW(flags, sn, level, buf.data(), needed, &needed, &returned)) return 0;
    return ToEntries(reinterpret_cast<PRINTER_INFO_2W*>(buf.data()), returned, entries, count);
}

int FindPrinterEntry(const char16_t* printerName, PrinterEntry** entry) {
    if (!entry) return 0;
    *entry = nullptr;
    if (!printerName || !*printerName) return 0;
    std::u16string name = printerName;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr) || !h) return 0;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf;
    try {
        buf.resize(needed + 1);
    } catch (const std::bad_alloc&) {
        ClosePrinter(h);
        throw "Memory Exception";
    }
    BOOL ok = needed && GetPrinterW(h, 2, buf.data(), needed, &needed);
    ClosePrinter(h);
    if (!ok) return 0;
    DWORD count = 0;
    return ToEntries(reinterpret_cast<PRINTER_INFO_2W*>(buf.data()), 1, entry, &count);
}

void FreePrinterEntries(PrinterEntry* entries, DWORD count) {
    if (!entries) return;
    for (DWORD i = 0; i < count; ++i) {
        delete[] entries[i].serverName;
        delete[] entries[i].printerName;
        delete[] entries[i].shareName;
        delete[] entries[i].portName;
    }
    delete[] entries;
}
