// COM class of the dispatcher ("RADIZ.XMLDispatcher"): forwards the six
// methods of IXMLDispatcher to the plain XMLDispatcher.
#pragma once
#include "TicketDispatch.h"
#include "TicketInterfaces.h"
#include "XMLDispatcher.h"
#include "ScriptPaths.h"

// Holds one plain dispatcher by value and exposes it twice: through the vtable and, by way of the
// macro, through IDispatch. Both routes meet in the overrides declared here, so signatures must
// stay in step with the dispatch table. Confinement is set per object through IScriptConfined and
// kept by impl_.
class CXMLDispatcher final : public qv::ComObject<CXMLDispatcher, IXMLDispatcher, IScriptConfined> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    TICKETS_IDISPATCH(IXMLDispatcher)
    HRESULT ConfineToProductFolders() override { impl_.ConfineToProductFolders(); return S_OK; }
    HRESULT RegisterHandler(BSTR handlerId, BSTR handlerProgId, LONG options) override;
    HRESULT UnregisterHandler(BSTR handlerId) override;
    HRESULT get_handlerList(BSTR* xmlStream) override;
    HRESULT GetHandlerInfo(BSTR handlerId, BSTR* xmlStream) override;
    HRESULT ApplyHandler(BSTR handlerId, IXMLDataUnion* xmlData, BSTR xmlContextData, BSTR* xmlResult) override;
    HRESULT ProcessXML(IXMLDataUnion* xmlDirectives, IXMLDataUnion* xmlData, BSTR params, ULONG options, BSTR asyncId,
                       BSTR* xmlResult) override;

private:
    XMLDispatcher impl_;
};
