// PrintersFolderReader: one pass over the printers folder. It keeps the
// queues of the product line, resolves their ports to addresses and hands
// each to service discovery, which writes the device into the port map;
// then it records the queue names in its marker entry of the port map and
// removes the devices of queues that have gone since the last pass.
//
// Passes are serialised by a process-wide lock held for the whole pass.
// Within a pass the queues are resolved and discovered by worker threads,
// queues of one device by one worker in order, the devices side by side so
// that devices that never answer cost one time-out together. The pass's
// changes to the port map are written once, at its end.
#pragma once
#include <string>
#include <vector>
#include "PortMap.h"

namespace prnfolder {

// Workers of one pass: one per device, at most as many as the port map holds
// devices, and no more than the process's open files leave room for.
inline constexpr unsigned kPassWorkersMax = kPortMapMaxDevices;
// Files a worker may hold open at once (its registry connections, its
// probes' sockets and those of the resolver's own thread), and files left
// for the rest of the process.
inline constexpr unsigned kFilesPerWorker = 16;
inline constexpr unsigned kFilesKept = 64;
// The workers of a pass over devices when openFiles of the process's
// fileLimit are in use: at least one (who works in the caller's thread
// when no thread can start).
unsigned PassWorkers(size_t devices, size_t fileLimit, size_t openFiles);
// The process's open-file limit (its soft limit) and its files open now.
size_t FileLimit();
size_t OpenFiles();

class PrintersFolderReader {
public:
    // One pass; throws CPException E_FAIL "PFR::GetPrintersFolderContents,
    // failCode:%d" when it fails (1 the discovery text could not be built,
    // 2 the queues could not be enumerated, 3 no service discovery).
    void GetPrintersFolderContents(bool offlineOnly);

    // True while queues that service discovery could not reach are remembered.
    static bool HasOfflinePrinters();
};

// The marker's record text: each name followed by "|", a "|" or "%" inside
// a name written as "%7C" or "%25" so that every name comes back whole.
std::u16string RecordText(const std::vector<std::u16string>& names);
std::vector<std::u16string> RecordNames(std::u16string_view text);

// The text service discovery gets about a queue, every value escaped.
std::u16string AdditionalInfo(std::u16string_view model, std::u16string_view host, std::u16string_view name,
                              std::u16string_view address, std::u16string_view addressType);

}  // namespace prnfolder
