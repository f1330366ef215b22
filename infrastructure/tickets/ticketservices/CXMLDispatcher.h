// COM class of the dispatcher ("RADIZ.XMLDispatcher"): forwards the six
// methods of IXMLDispatcher to the plain XMLDispatcher.
#pragma once
#include "TicketInterfaces.h"
#include "XMLDispatcher.h"

class CXMLDispatcher final
    : public qv::ComObject<CXMLDispatcher, qv::DispatchImpl<CXMLDispatcher, IXMLDispatcher>, IScriptConfined> {
public:
    QV_DECL_IXMLDispatcher
    QV_DECL_IScriptConfined

private:
    ~CXMLDispatcher() override = default;
    XMLDispatcher impl_;
};
