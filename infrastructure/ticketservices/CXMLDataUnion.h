// COM class of the ticket ("RADIZ.XMLDataUnion"): forwards every property
// to the plain XMLDataUnion.
#pragma once
#include "TicketDispatch.h"
#include "TicketInterfaces.h"
#include "XMLDataUnion.h"
#include "ScriptPaths.h"

// The class adds no data to the plain ticket: property values live in impl_, one per COM object.
// The macro supplies IDispatch on top of the same overrides that vtable callers use.
// ConfineToProductFolders is reached through a separate interface, IScriptConfined, and is handed
// straight to impl_.
class CXMLDataUnion final : public qv::ComObject<CXMLDataUnion, IXMLDataUnion, IScriptConfined> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    TICKETS_IDISPATCH(IXMLDataUnion)
    HRESULT ConfineToProductFolders() override { impl_.ConfineToProductFolders(); return S_OK; }
    HRESULT get_type(ULONG* type) override;
    HRESULT put_type(ULONG type) override;
    HRESULT get_options(ULONG* options) override;
    HRESULT put_options(ULONG options) override;
    HRESULT get_xml(BSTR* xml) override;
    HRESULT put_xml(BSTR xml) override;
    HRESULT get_xmldom(IUnknown** dom) override;
    HRESULT put_xmldom(IUnknown* dom) override;
    HRESULT get_xmlfileid(BSTR* fileId) override;
    HRESULT put_xmlfileid(BSTR fileId) override;
    HRESULT get_hash(BSTR* hash) override;

private:
    XMLDataUnion impl_;
};
