// "RADIZ.ASIXMLDispatch": the XML dispatcher for scripts.
#pragma once
#include "FacadeSupport.h"

class CXMLDispatch final : public qv::ComObject<CXMLDispatch, qv::DispatchImpl<CXMLDispatch, IXMLDispatch>> {
public:
    CXMLDispatch();

    QV_FORWARD_IXMLDispatch_GUARDED(inner_, zivxml::kDispatchErrors)

private:
    ~CXMLDispatch() override = default;
    // The original's component name, misspelt, is kept: log settings name it.
    qv::ObjectLog log_{"RADIZ.ASIXMLDisptach"};
    qv::ComPtr<IXMLDispatcher> inner_;
};
