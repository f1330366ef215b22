// COM class of the accessor ("RADIZ.XMLSimpleAccessor"): forwards every
// member to the plain XMLSimpleAccessor.
#pragma once
#include "TicketDispatch.h"
#include "TicketInterfaces.h"
#include "XMLSimpleAccessor.h"
#include "ScriptPaths.h"

// The wrapper keeps no settings itself; they belong to impl_, so two COM accessors do not share
// them through this class. The macro routes script calls to the same overrides that vtable callers
// use. Out strings are BSTRs owned by the caller after return. ConfineToProductFolders forwards to
// impl_ and reports success, and can be reached only through IScriptConfined, not through the
// accessor's dispatch table.
class CXMLSimpleAccessor final : public qv::ComObject<CXMLSimpleAccessor, IXMLSimpleAccessor, IScriptConfined> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    TICKETS_IDISPATCH(IXMLSimpleAccessor)
    HRESULT ConfineToProductFolders() override { impl_.ConfineToProductFolders(); return S_OK; }
    HRESULT get_delimiter(BSTR* delimiter) override;
    HRESULT put_delimiter(BSTR delimiter) override;
    HRESULT get_namespaces(BSTR* namespaces) override;
    HRESULT put_namespaces(BSTR namespaces) override;
    HRESULT put_xmlDataUnion(IXMLDataUnion* ticket) override;
    HRESULT LoadXML(BSTR xmlSpec) override;
    HRESULT SaveXML(BSTR xmlfile, BSTR encoding) override;
    HRESULT XMLSetContext(BSTR xpathexp) override;
    HRESULT XMLGet(BSTR xpathexp, ULONG options, BSTR* result) override;
    HRESULT XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) override;
    HRESULT XMLSet(BSTR xpathexp, BSTR data, ULONG options) override;
    HRESULT XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) override;

private:
    XMLSimpleAccessor impl_;
};
