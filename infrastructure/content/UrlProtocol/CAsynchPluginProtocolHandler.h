// The protocol handler of "qvpudcs:" URLs (qvpudcs://TCP~10.0.0.9~80/index.htm):
// Start runs one HTTP request over the named device stream on a worker
// thread, which reports progress, the MIME type, the cache file and the data
// to the sink; Read hands out the page. The worker holds a reference to the
// handler until it has released the sink, so the handler outlives it; the
// page is handed over under a lock. Each device's pages get an origin of
// their own (qvpudcs://<stream>/).
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include "UrlProtocol.h"
#include "common/Logging.h"

namespace HTTP {
class GetRequest;
}

namespace urlproto {

class CAsynchPluginProtocolHandler final
    : public qv::ComObject<CAsynchPluginProtocolHandler, IInternetProtocol, IInternetProtocolInfo> {
public:
    CAsynchPluginProtocolHandler();
    QV_DECL_IInternetProtocol
    QV_DECL_IInternetProtocolInfo

private:
    ~CAsynchPluginProtocolHandler() override;
    void Work(unsigned generation, std::string url, qv::ComPtr<IInternetProtocolSink> sink,
              std::shared_ptr<HTTP::GetRequest> request, bool needFile);

    std::mutex lock_;
    unsigned generation_ = 0;  // the Start whose worker may hand over its page
    std::string page_;
    bool pageReady_ = false;
    bool finished_ = true;
    size_t handedOut_ = 0;
    qv::ObjectLog log_{"RADIZ.CAsynchPluginProtocol"};
};

}  // namespace urlproto
