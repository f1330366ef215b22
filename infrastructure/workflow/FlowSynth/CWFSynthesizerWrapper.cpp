#include "CWFSynthesizerWrapper.h"

#include "common/Component.h"

namespace flowsynth {
namespace {
const qv::TraceTable kTrace{5, "%s::%s - Entering", "%s::%s - Exiting"};
constexpr char kClass[] = "CWFSynthesizerWrapper";
}  // namespace

HRESULT CWFSynthesizerWrapper::InitializeGS(BSTR, ULONG processID) {
    qv::Trace trace(kTrace, kClass, "InitializeGS");
    QV_LOG(3, "%s - processID passed is %lu", "CWFSynthesizerWrapper::InitializeGS", static_cast<unsigned long>(processID));
    return hub_.Start();
}

HRESULT CWFSynthesizerWrapper::Stop(BSTR) {
    qv::Trace trace(kTrace, kClass, "Stop");
    return hub_.Stop();
}

HRESULT CWFSynthesizerWrapper::GetService(BSTR serviceID, BSTR serviceAddress, IUnknown** pService) {
    qv::Trace trace(kTrace, kClass, "GetService");
    return hub_.GetService(qv::View(serviceID), qv::View(serviceAddress), pService);
}

HRESULT CWFSynthesizerWrapper::GetComponent(BSTR componentName, IUnknown** pComponent) {
    qv::Trace trace(kTrace, kClass, "GetComponent");
    return hub_.GetComponent(qv::View(componentName), pComponent);
}

}  // namespace flowsynth
