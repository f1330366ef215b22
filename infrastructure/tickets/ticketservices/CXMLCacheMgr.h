// COM class of the document cache ("RADIZ.XMLCacheMgr"): forwards every
// member to one store operation of the plain XMLCacheMgr.
#pragma once
#include "TicketInterfaces.h"
#include "XMLCacheMgr.h"

class CXMLCacheMgr final
    : public qv::ComObject<CXMLCacheMgr, qv::DispatchImpl<CXMLCacheMgr, IXMLCacheMgr>, IScriptConfined> {
public:
    CXMLCacheMgr() { impl_.FinalConstruct(); }
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    QV_DECL_IXMLCacheMgr
    QV_DECL_IScriptConfined

private:
    ~CXMLCacheMgr() override = default;
    XMLCacheMgr impl_;
};
