// "RADIZ.ASIXMLAccess": the XPath accessor for scripts.
#pragma once
#include "FacadeSupport.h"

class CXMLAccess final : public qv::ComObject<CXMLAccess, qv::DispatchImpl<CXMLAccess, IXMLAccess>> {
public:
    CXMLAccess();
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    QV_FORWARD_IXMLAccess_GUARDED(inner_, zivxml::kAccessErrors)

private:
    ~CXMLAccess() override = default;
    zivxml::FacadeLog log_{"RADIZ.ASIXMLAccess"};
    qv::ComPtr<IXMLSimpleAccessor> inner_;
};
