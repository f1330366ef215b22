// Lists the print queues through the print-system layer, "<queue>: <port>"
// a line, and exits: the smallest program of ours that starts the platform
// and asks the print system something, as lpstat -v does. 1 when listing fails.
#include <cstdio>
#include <vector>
#include "base/strconv.h"
#include "spool/spool.h"

int main() {
    DWORD needed = 0, count = 0;
    if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count) && count == 0) return 0;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) return 1;
    const auto* queues = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        std::printf("%s: %s\n", qv::ToUtf8(queues[i].pPrinterName).c_str(), qv::ToUtf8(queues[i].pPortName).c_str());
    return 0;
}
