// "RADIZ.ASIXMLAccess": the XPath accessor for scripts.
#pragma once
#include "FacadeSupport.h"

class CXMLAccess final : public qv::ComObject<CXMLAccess, qv::DispatchImpl<CXMLAccess, IXMLAccess>> {
public:
    CXMLAccess();

    QV_FORWARD_IXMLAccess_GUARDED(inner_, zivxml::kAccessErrors)

private:
    ~CXMLAccess() override = default;
    qv::ObjectLog log_{"RADIZ.ASIXMLAccess"};
    qv::ComPtr<IXMLSimpleAccessor> inner_;
};
