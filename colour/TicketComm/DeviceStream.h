// The colour-workflow engine's byte streams to the printer: each port a
// stream of the data-stream facade ("RADIZ.ASIDATASTREAM", free-threaded, so
// the engine's threads call it directly) at the device's stream address
// followed by "~" and the port.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "PrinterStream.h"
#include "ZivStream.h"
#include "base/strconv.h"
#include "com/owners.h"

namespace ticketcomm {

class DeviceStream final : public qvcf::PrinterStreamProvider {
public:
    // base: the device's stream address ("TCP~192.0.2.7").
    explicit DeviceStream(std::u16string base) : base_(std::move(base)) {}
    // Null when the facade cannot be made or the stream does not open.
    std::unique_ptr<qvcf::PrinterStream> Open(unsigned short port, int timeout) override;
    // Streams of this device not yet closed, whichever thread holds them.
    long open() const { return open_->load(); }

    static std::u16string StreamUrl(const std::u16string& base, unsigned short port) {
        return base + u"~" + std::u16string(qv::ToUtf16(std::to_string(port)));
    }

private:
    std::u16string base_;
    std::shared_ptr<std::atomic<long>> open_ = std::make_shared<std::atomic<long>>(0);
};

}  // namespace ticketcomm
