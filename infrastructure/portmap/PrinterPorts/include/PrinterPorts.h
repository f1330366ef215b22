// Printer-port address helpers: the workstation's print queues as plain
// records, and their ports turned into device addresses. Spooler and
// registry failures are answers (false, 0, empty), never errors.
#pragma once
#include <string>
#include "base/types.h"
#include "registry/registry.h"

// One print queue. Each text is its own heap block (new[]); the caller frees
// the records with FreePrinterEntries.
struct PrinterEntry {
    char16_t* serverName;   // may be null
    char16_t* printerName;
    char16_t* shareName;    // may be null
    char16_t* portName;     // for a QVPLTAPORT port: its transceiver's address (maybe empty)
    DWORD attributes;
};

// Nonzero on success (the spooler's answer), 0 when the spooler call fails or
// entries/count is null. Throws the text exception "Memory Exception" when
// memory runs out.
int EnumPrinterEntries(DWORD flags, const char16_t* serverName, DWORD level, PrinterEntry** entries, DWORD* count);
void FreePrinterEntries(PrinterEntry* entries, DWORD count);
// The queue the spooler opens by that name, as one record (free it with
// FreePrinterEntries(entry, 1)): nonzero when found. Throws like
// EnumPrinterEntries.
int FindPrinterEntry(const char16_t* printerName, PrinterEntry** entry);

// The address of a QVPLTAPORT port from its transceiver, upper-cased; empty
// when it gives no "PORT://./" answer.
std::u16string QueryUriAddress(const char16_t* portName);

// The address of a port from its Standard TCP/IP monitor entry (after the WSD
// lookup for names beginning "W", "S" or "D"). True when a host name, an
// address or a hardware address was found; address is set only for an address.
bool StdPMResolve(const char16_t* portName, std::u16string& address);

// The WSD lookup through qvWsdPort's GetPrinterPortIPAddress; 1 with
// *address a new[] block on success, else 0.
int GetWsdPortAddress(const char16_t* portName, char16_t** address);

// The host-name lookup; a new[] address text, or null.
char16_t* HostnameToAddress(const char16_t* hostName);

// A port entry's REG_SZ value of at most 2,048 bytes; empty when missing or of another type.
std::u16string ReadPortText(HKEY key, const char16_t* name);
// A port entry's REG_DWORD value; 0 when missing or of another type.
DWORD ReadPortDword(HKEY key, const char16_t* name);

// The MAC address cached in a queue's printer data ("PrinterDriverData\"
// "PUMacAddress").
class MacRegMgr {
public:
    // The cached MAC text, or empty.
    static std::u16string GetMacAddress(const char16_t* printerName);
    // True when written.
    static bool SetMacAddress(const char16_t* printerName, const char16_t* mac);
    // Writes mac into every queue whose port resolves to exactly address.
    static void EnumWithPortResolver(const char16_t* address, const char16_t* mac);
};
