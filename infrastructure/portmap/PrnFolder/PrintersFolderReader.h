// PrintersFolderReader: one pass over the printers folder. It keeps the
// queues of the product line, resolves their ports to addresses and hands
// each to service discovery, which writes the device into the port map;
// then it records the queue names in its marker entry of the port map and
// removes the devices of queues that have gone since the last pass.
//
// Passes are serialised by a process-wide lock held for the whole pass.
// Within a pass the queues are resolved and discovered by a bounded number
// of worker threads, queues of one device by one worker in order. The
// pass's changes to the port map are written once, at its end.
#pragma once
#include <string>
#include <vector>

namespace prnfolder {

// Workers of one pass.
inline constexpr unsigned kPassWorkers = 8;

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
