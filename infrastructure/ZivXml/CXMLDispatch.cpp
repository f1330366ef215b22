#include "CXMLDispatch.h"

#include "FacadeCreate.h"

QV_DISPATCH_TABLE(IXMLDispatch, nullptr,
    QV_DISP_METHOD(u"RegisterHandler", 1, RegisterHandler, {u"handlerid", u"handlerProgId", u"options"}),
    QV_DISP_METHOD(u"UnregisterHandler", 2, UnregisterHandler, {u"handlerid"}),
    QV_DISP_GET(u"handlerList", 3, get_handlerList),
    QV_DISP_METHOD(u"GetHandlerInfo", 4, GetHandlerInfo, {u"handlerid", u"xmlStream"}),
    QV_DISP_METHOD(u"ApplyHandler", 5, ApplyHandler, {u"handlerid", u"xmlData", u"xmlContextData", u"xmlResult"}),
    QV_DISP_METHOD(u"ProcessXML", 6, ProcessXML, {u"xmlDirectives", u"xmlData", u"params", u"options", u"asyncId", u"xmlResult"}));

HRESULT CXMLDispatch::Create(IUnknown* outer, REFIID riid, void** ppv) { return zivxml::CreateFacade<CXMLDispatch>(outer, riid, ppv); }

HRESULT CXMLDispatch::Init() {
    // The original's component name, misspelt, is kept: log settings name it.
    log_.emplace("RADIZ.ASIXMLDisptach");
    HRESULT hr = tickets::CreateByProgId(u"RADIZ.XMLDispatcher", inner_);
    if (FAILED(hr)) TLOG(1, "Constructor: Error - unable to create private XMLDispatcher instance.");
    else tickets::ConfineToProductFolders(inner_.get());
    return hr;
}

HRESULT CXMLDispatch::RegisterHandler(BSTR handlerid, BSTR handlerProgId, LONG options) {
    return inner_->RegisterHandler(handlerid, handlerProgId, options);
}
HRESULT CXMLDispatch::UnregisterHandler(BSTR handlerid) { return inner_->UnregisterHandler(handlerid); }
HRESULT CXMLDispatch::get_handlerList(BSTR* xmlStream) { return inner_->get_handlerList(xmlStream); }
HRESULT CXMLDispatch::GetHandlerInfo(BSTR handlerid, BSTR* xmlStream) { return inner_->GetHandlerInfo(handlerid, xmlStream); }

HRESULT CXMLDispatch::ApplyHandler(BSTR handlerid, IXMLData* xmlData, BSTR xmlContextData, BSTR* xmlResult) {
    static const zivxml::TicketMessages kMsgs{"ApplyHandler: Error - unable to get internal IUnknown object.",
                                              "ApplyHandler: Error - unable to query for internal IXMLDataUnion object.",
                                              "ApplyHandler: Error - call to internal ApplyHandler returned a failure.", 1};
    qv::ComPtr<IXMLDataUnion> ticket;
    HRESULT hr = zivxml::TicketOf(xmlData, kMsgs, ticket);
    if (FAILED(hr)) return hr;
    hr = inner_->ApplyHandler(handlerid, ticket.get(), xmlContextData, xmlResult);
    if (FAILED(hr)) TLOG(1, "%s", kMsgs.callFailed);
    return hr;
}

HRESULT CXMLDispatch::ProcessXML(IXMLData* xmlDirectives, IXMLData* xmlData, BSTR params, ULONG options, BSTR asyncId,
                                 BSTR* xmlResult) {
    static const zivxml::TicketMessages kDirectives{
        "ProcessXML: Error - Unable to retreive internal IUnknown object for xmlDirectives parameter.",
        "ProcessXML: Error - Unable to retreive query XMLDataUnion object for xmlDirectives parameter.", nullptr, 1};
    static const zivxml::TicketMessages kData{
        "ProcessXML: Error - Unable to retreive internal IUnknown object for xmlData parameter.",
        "ProcessXML: Error - Unable to query internal XMLDataUnion object for xmlData parameter.", nullptr, 1};
    qv::ComPtr<IXMLDataUnion> directives, data;
    HRESULT hr = zivxml::TicketOf(xmlDirectives, kDirectives, directives);
    if (FAILED(hr)) return hr;
    hr = zivxml::TicketOf(xmlData, kData, data);
    if (FAILED(hr)) return hr;
    hr = inner_->ProcessXML(directives.get(), data.get(), params, options, asyncId, xmlResult);
    if (FAILED(hr)) TLOG(1, "ProcessXML: Error - call to internal ProcessXML() returned a failure.");
    return hr;
}
