// The COM class "RADIZ.ZIVWebClient" over WebClient: IWebClient (also its
// IDispatch) and IWebClientEx. Apartment-threaded: one caller at a time.
#pragma once
#include "WebClient.h"
#include "WebData.h"
#include "common/Logging.h"

namespace webdata {

class CWebClientZIV final
    : public qv::ComObject<CWebClientZIV, qv::DispatchImpl<CWebClientZIV, IWebClient>,
                           qv::DispatchImpl<CWebClientZIV, IWebClientEx>, ISupportErrorInfo> {
public:
    CWebClientZIV();
    QV_DECL_IWebClient
    QV_DECL_IWebClientEx
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IWebClient || riid == IID_IWebClientEx ? S_OK : S_FALSE;
    }

private:
    ~CWebClientZIV() override;
    WebClient client_;
    qv::ObjectLog log_{"ZIV::"};
};

}  // namespace webdata
