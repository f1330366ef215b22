// COM class of the ticket ("RADIZ.XMLDataUnion"): forwards every property
// to the plain XMLDataUnion. Registered "Free": one lock per object is held
// for the whole of every call, so threads sharing a ticket take turns. The
// lock is recursive, since a call may come back to the same ticket (the
// cache reads a ticket it holds while that ticket loads through the cache).
#pragma once
#include <mutex>
#include "TicketInterfaces.h"
#include "XMLDataUnion.h"

class CXMLDataUnion final
    : public qv::ComObject<CXMLDataUnion, qv::DispatchImpl<CXMLDataUnion, IXMLDataUnion>, IScriptConfined> {
public:
    QV_DECL_IXMLDataUnion
    QV_DECL_IScriptConfined

private:
    ~CXMLDataUnion() override = default;
    template <class F> HRESULT Locked(F&& body);
    std::recursive_mutex lock_;
    XMLDataUnion impl_;
};
