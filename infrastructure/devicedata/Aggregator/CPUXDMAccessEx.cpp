#include "CPUXDMAccessEx.h"

namespace aggregator {

namespace {
const qv::ErrorSource kErrors{u"RADIZ.Aggregator", &IID_IPUXDMAccessEx2, 1, {}};

void Assert(bool ok, const char* what) {
    if (!ok) QV_LOG(1, "Assertion failed: %s, file %s, line %d", what, __FILE__, __LINE__);
}

void Out(const Text& text, BSTR* out) { *out = text ? qv::MakeBstr(*text).detach() : nullptr; }
}  // namespace

CPUXDMAccessEx::CPUXDMAccessEx() : aggregator_(ConfigFileOfRegisteredModule()) {}

HRESULT CPUXDMAccessEx::GetData(IUnknown* pService, BSTR xdmPath, BSTR xdmPrefixes, BSTR* ExceptionInfo, BSTR* xdmDocument) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!ExceptionInfo || !xdmDocument) return E_POINTER;
        *ExceptionInfo = *xdmDocument = nullptr;
        Assert(pService, "pService");
        Assert(xdmPath, "xdmPath");
        Assert(xdmPrefixes, "xdmPrefixes");
        std::lock_guard<std::mutex> hold(lock_);
        Text errors, document;
        HRESULT hr;
        try {
            hr = aggregator_.GetData(pService, qv::View(xdmPath), xdmPrefixes, errors, document);
        } catch (...) {
            QV_LOG(4, "CPUXDMAccessEx::GetData ~~ Exception while executing GetData Request");
            return E_FAIL;
        }
        Out(errors, ExceptionInfo);
        Out(document, xdmDocument);
        return hr;
    });
}

HRESULT CPUXDMAccessEx::SetData(IUnknown* pService, BSTR xdmSetDocument, LONG reportFailure, BSTR* ExceptionInfo) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!ExceptionInfo) return E_POINTER;
        *ExceptionInfo = nullptr;
        Assert(pService, "pService");
        Assert(xdmSetDocument, "xdmSetDocument");
        std::lock_guard<std::mutex> hold(lock_);
        Text errors;
        HRESULT hr;
        try {
            hr = aggregator_.SetData(pService, xdmSetDocument, reportFailure != 0, errors);
        } catch (...) {
            QV_LOG(4, "CPUXDMAccessEx::SetData ~~ Exception while executing SetData Request");
            return E_FAIL;
        }
        Out(errors, ExceptionInfo);
        return hr;
    });
}

HRESULT CPUXDMAccessEx::GetSettable(IUnknown* pService, BSTR* pSetCapabilitiesTicket) {
    QV_LOG(4, "Going to Create Instance of IXAX2 ");
    try {
        if (!pService) {
            QV_LOG(4, "Error::Invalid Service object is passed");
            return AGGREGATOR_E_INVALIDSERVICE;
        }
        qv::ComPtr<IPUXDMAccessEx2> facade;
        if (FAILED(qv::CreateByProgId(u"RADIZ.ASIPUXDMAccessEx.1", facade))) {
            QV_LOG(4, "Unable to Createinstance of IXAX2 interface.");
            return AGGREGATOR_E_NOFACADE;
        }
        QV_LOG(4, "Instance successfully created. going to forward call to ZIV.");
        return facade->GetSettable(pService, pSetCapabilitiesTicket);
    } catch (...) {
        QV_LOG(4, "Unknown Error occured");
        return AGGREGATOR_E_INVALIDSERVICE;
    }
}

}  // namespace aggregator
