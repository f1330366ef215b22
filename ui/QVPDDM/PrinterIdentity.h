// The printer identity value "QVPUCID": the id of the device that stands for
// a print queue, kept in the queue's driver data, and the id derived from a
// queue name for printer connections.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ddm {

// Writes value as the printer's identity, or removes it when value is empty:
// through the driver-data registry key of a local printer, else through the
// spooler. True when one of the two succeeded.
bool SetPrinterRUXID(const std::u16string& printer, const std::u16string& value);

// Mode 0: reads the identity when it is empty (1 when a value was read, else
// 0), else writes it (0, or -1 on failure) and reads the port. Mode 1: reads
// the identity when empty, else clears it. Any other mode reads the port (0).
// A printer that does not open answers its system error code and changes
// nothing; the port is set only when read, the identity only by a read.
int32_t PrinterIdentity(const std::u16string& printer, std::u16string& identity, std::u16string& port, int mode);

// The 38-character id "{...}" derived from a queue name, the same for any
// case of the name.
std::u16string MakeIdFromName(std::u16string_view name);

}  // namespace ddm
