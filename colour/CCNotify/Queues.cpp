// qvlcNotify: the printer queues' paper lists, through the spooler.
#include <vector>

#include "CCQueues.h"
#include "Handlers.h"
#include "common/Logging.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ccnotify::queues {

namespace {

bool SetDword(HANDLE h, const char16_t* name, DWORD value) {
    return SetPrinterDataExW(h, qvcc::kPaperListKey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

}  // namespace

std::vector<std::u16string> OnSameDevice(const std::u16string& queue) { return qvcc::QueuesOnSameDevice(queue); }

std::string PaperListVersion(const std::u16string& queue) { return qvcc::PaperListVersion(queue); }

void MarkOutOfDate(const std::u16string& queue) {
    for (const std::u16string& name : OnSameDevice(queue)) {
        qvcc::PrintQueue p(name, PRINTER_ALL_ACCESS);
        if (!p) continue;
        DWORD needed = 0;
        if (EnumPrinterKeyW(p.get(), qvcc::kPaperListKey, nullptr, 0, &needed) == ERROR_FILE_NOT_FOUND) {
            if (SetPrinterDataExW(p.get(), qvcc::kPaperListKey, u"Version", REG_SZ, nullptr, 0) != ERROR_SUCCESS)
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
    for (const auto& q : qvcc::AllQueues())
        if (q.first == queue) return true;
    return false;
}

std::u16string DriverName(const std::u16string& queue) {
    qvcc::PrintQueue p(queue, PRINTER_ACCESS_USE);
    return p ? p.Driver() : u"";
}

}  // namespace ccnotify::queues
