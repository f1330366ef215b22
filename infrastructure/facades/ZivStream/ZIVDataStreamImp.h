// The COM class "RADIZ.ASIDATASTREAM": holds one data stream
// ("RADIZ.DataStream", made in this process or, firewall-safe, in the
// component host) and passes calls through with its time-out convention.
// Free-threaded: the stream pointer and the byte count are kept under a
// lock; a call on the stream runs outside it, on a reference of its own.
#pragma once
#include <atomic>
#include <mutex>
#include "DataStream.h"
#include "ZivStream.h"

namespace zivstream {

// The milliseconds a retry time-out argument stands for: seconds in its
// high 16 bits, the streams' default (StreamDefaultTimeoutMs) for 0 there.
long TimeoutFromRetry(LONG retryTimeOut);

class CASIDataStreamImp final
    : public qv::ComObject<CASIDataStreamImp, qv::DispatchImpl<CASIDataStreamImp, IASIDataStream>, ISupportErrorInfo> {
public:
    QV_DECL_IASIDataStream
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IASIDataStream ? S_OK : S_FALSE; }

private:
    ~CASIDataStreamImp() override;
    qv::ComPtr<IDataStream> Stream();
    std::mutex lock_;
    qv::ComPtr<IDataStream> stream_;
    std::atomic<LONG> count_{0};
};

}  // namespace zivstream
