// COM class of the accessor ("RADIZ.XMLSimpleAccessor"): forwards every
// member to the plain XMLSimpleAccessor. Registered "Free": one lock per
// object is held for the whole of every call, so threads sharing an
// accessor take turns (the ticket it works on has a lock of its own).
#pragma once
#include <mutex>
#include "TicketInterfaces.h"
#include "XMLSimpleAccessor.h"

class CXMLSimpleAccessor final
    : public qv::ComObject<CXMLSimpleAccessor, qv::DispatchImpl<CXMLSimpleAccessor, IXMLSimpleAccessor>, IScriptConfined,
                         IXMLNodeSelect> {
public:
    QV_DECL_IXMLSimpleAccessor
    QV_DECL_IScriptConfined
    HRESULT SelectNode(BSTR xpathexp, IUnknown** node) override;

private:
    ~CXMLSimpleAccessor() override = default;
    template <class F> HRESULT Locked(F&& body);
    std::mutex lock_;
    XMLSimpleAccessor impl_;
};
