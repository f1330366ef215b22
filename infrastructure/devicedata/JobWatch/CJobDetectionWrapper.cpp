// The COM boundary of job detection: each method logs its entry and exit and
// runs inside the module's guard.
#include "CJobDetectionWrapper.h"

namespace jobwatch {

namespace {

const qv::ErrorSource kErrors{u"RADIZ.JobDetection", &IID_IJobLoadable, 1, {}};
const qv::TraceTable kTrace{3, "%s::%s - Entering", nullptr};

template <class F> HRESULT Run(const char* method, F&& body) {
    HRESULT hr = qv::Guard(kErrors, qv::Trace(kTrace, "CJobDetectionWrapper", method), [&] {
        body();
        return S_OK;
    });
    QV_LOG(3, "CJobDetectionWrapper::%s - Exiting (res: %#x)", method, static_cast<unsigned>(hr));
    return hr;
}

}  // namespace

HRESULT CJobDetectionWrapper::Init(BSTR serviceAddress, IUnknown* pIXAServer) {
    return Run("Init", [&] { detector_.Init(qv::View(serviceAddress), pIXAServer); });
}

HRESULT CJobDetectionWrapper::Start() {
    return Run("Start", [&] { detector_.Start(); });
}

HRESULT CJobDetectionWrapper::Stop() {
    return Run("Stop", [&] { detector_.Stop(); });
}

HRESULT CJobDetectionWrapper::Subscribe(BSTR clientName, IUnknown* pClient) {
    return Run("Subscribe", [&] { detector_.Subscribe(qv::View(clientName), pClient); });
}

HRESULT CJobDetectionWrapper::Unsubscribe(BSTR clientName) {
    return Run("Unsubscribe", [&] { detector_.Unsubscribe(qv::View(clientName)); });
}

}  // namespace jobwatch
