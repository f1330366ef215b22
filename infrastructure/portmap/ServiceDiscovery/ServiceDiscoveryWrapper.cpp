#include "ServiceDiscoveryWrapper.h"

#include "common/ComGuard.h"

namespace svcfinder {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ServiceDiscovery.1", nullptr, 1, {}};

OptText Copy(BSTR b) { return b ? OptText(std::u16string(b, SysStringLen(b))) : std::nullopt; }

HRESULT Out(const OptText& text, BSTR* out) {
    if (!out) return S_OK;
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT ServiceDiscoveryWrapper::Create(IUnknown* outer, REFIID riid, void** ppv) {
    try {
        return CreateInstance(outer, riid, ppv);
    } catch (const std::exception& e) {
        QV_LOG(1, "ServiceDiscoveryWrapper: %s", e.what());
        if (ppv) *ppv = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT ServiceDiscoveryWrapper::FindServiceDescriptionWithAddlInfo(BSTR addr, BSTR addressType, BSTR portNum,
                                                                    BSTR XMLSnippet, BSTR* serviceID, BSTR* serviceAddr) {
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        OptText id, address;
        HRESULT r = discovery_.FindServiceDescriptionWithAddlInfo(Copy(addr), Copy(addressType), Copy(portNum),
                                                                  Copy(XMLSnippet), id, address);
        if (r == S_FALSE) {
            // The service address is left as the caller had it.
            if (serviceID) *serviceID = nullptr;
            qv::ReportFailure(kErrors, S_FALSE, discovery_.notDiscoverableText().c_str());
            return S_FALSE;
        }
        qv::Check(Out(id, serviceID));
        qv::Check(Out(address, serviceAddr));
        return r;
    });
    QV_LOG(3, "Exiting %s", "ServiceDiscoveryWrapper::FindServiceDescriptionWithAddlInfo");
    return FAILED(hr) ? E_FAIL : hr;
}

HRESULT ServiceDiscoveryWrapper::FindServiceDescriptionEx(tagSDDEVINFO devInfo, BSTR* serviceID) {
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        OptText id;
        HRESULT r = discovery_.FindServiceDescriptionEx(devInfo, id);
        qv::Check(Out(id, serviceID));
        return r;
    });
    QV_LOG(3, "Exiting %s", "ServiceDiscoveryWrapper::FindServiceDescriptionEx");
    return FAILED(hr) ? E_FAIL : hr;
}

HRESULT ServiceDiscoveryWrapper::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IServiceDiscovery ? S_OK : S_FALSE;
}

}  // namespace svcfinder
