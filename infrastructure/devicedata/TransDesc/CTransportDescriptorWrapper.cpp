#include "CTransportDescriptorWrapper.h"
#include <atomic>

namespace transdesc {

namespace {
const qv::ErrorSource kErrors{u"RADIZ.TransportDescriptorServer", &IID_ITransportDescriptorWrapper, 2, {}};
// A setter's refused value comes back as its own code, logged with the
// setter's line; anything else reaches the error object.
const qv::Boundary kSetter{
    .to = qv::FailureTo::ErrorObject,
    .errors = &kErrors,
    .thrown = {.from = qv::CodeFrom::Thrown, .level = 2, .line = "%s got exception: %s", .args = qv::LineArgs::NameWhatCode,
               .report = false},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY},
};
std::atomic<int> gBuildCount{0};
std::atomic<int> gDestroyCount{0};

template <class E> HRESULT ReturnEnum(E value, E* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}
}  // namespace

CTransportDescriptorWrapper::CTransportDescriptorWrapper() {
    QV_LOG(4, "TDW::FinalConstruct, just started logging");
    QV_LOG(4, "TDW::FinalConstruct, just incremented buildCount: %d", ++gBuildCount);
}

CTransportDescriptorWrapper::~CTransportDescriptorWrapper() {
    QV_LOG(4, "TDW::FinalRelease, just incremented destroyCount: %d", ++gDestroyCount);
    QV_LOG(4, "TDW::FinalRelease, about to end logging");
}

HRESULT CTransportDescriptorWrapper::set(BSTR bstrAddress, BSTR bstrProtocol, SERVTYPE servType, DATAMETHOD dataMethod) {
    QV_LOG(1, "CTDW::set() address passed is: %S", std::u16string(qv::View(bstrAddress)).c_str());
    return qv::Guard(kSetter, "CTDW::set()",
                     [&] { td_.Set(qv::View(bstrAddress), qv::View(bstrProtocol), servType, dataMethod); });
}

HRESULT CTransportDescriptorWrapper::display(BSTR bstrMessage) {
    return qv::Guard(kErrors, [&] {
        td_.Display(qv::View(bstrMessage));
        return S_OK;
    });
}

HRESULT CTransportDescriptorWrapper::getAddress(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(td_.Address(), out); });
}
HRESULT CTransportDescriptorWrapper::getProtocol(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(td_.Protocol(), out); });
}
HRESULT CTransportDescriptorWrapper::getServ(SERVTYPE* out) { return ReturnEnum(td_.Serv(), out); }
HRESULT CTransportDescriptorWrapper::getMeth(DATAMETHOD* out) { return ReturnEnum(td_.Meth(), out); }

HRESULT CTransportDescriptorWrapper::setSession(BSTR bstrSession) {
    return qv::Guard(kSetter, "CTDW::setSession()", [&] { td_.SetSession(qv::View(bstrSession)); });
}
HRESULT CTransportDescriptorWrapper::getSession(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(td_.Session(), out); });
}
HRESULT CTransportDescriptorWrapper::setSessionID(BSTR bstrSessionID) {
    return qv::Guard(kSetter, "CTDW::setSessionID()", [&] { td_.SetSessionID(qv::View(bstrSessionID)); });
}
HRESULT CTransportDescriptorWrapper::getSessionID(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(td_.SessionID(), out); });
}
HRESULT CTransportDescriptorWrapper::setJobURI(BSTR jobURI) {
    return qv::Guard(kSetter, "CTDW::setJobURI()", [&] { td_.SetJobURI(qv::View(jobURI)); });
}
HRESULT CTransportDescriptorWrapper::getJobURI(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(td_.JobURI(), out); });
}

}  // namespace transdesc
