/*
 * Adapts the dispatcher's COM methods to impl_, which works on string views and std::u16string.
 * Each call runs inside Guarded, so exceptions become HRESULTs, and result text leaves through
 * OutText. The two methods that run work on a ticket differ on failure: ApplyHandler drops the
 * text, while ProcessXML still returns it.
 */
#include "CXMLDispatcher.h"

#include "TicketLog.h"

using tickets::Guarded;
using tickets::View;

QV_DISPATCH_TABLE(IXMLDispatcher, nullptr,
    QV_DISP_METHOD(u"RegisterHandler", 1, RegisterHandler, {u"handlerId", u"handlerProgId", u"options"}),
    QV_DISP_METHOD(u"UnregisterHandler", 2, UnregisterHandler, {u"handlerId"}),
    QV_DISP_GET(u"handlerList", 3, get_handlerList),
    QV_DISP_METHOD(u"GetHandlerInfo", 4, GetHandlerInfo, {u"handlerId", u"xmlStream"}),
    QV_DISP_METHOD(u"ApplyHandler", 5, ApplyHandler, {u"handlerId", u"xmlData", u"xmlContextData", u"xmlResult"}),
    QV_DISP_METHOD(u"ProcessXML", 6, ProcessXML, {u"xmlDirectives", u"xmlData", u"params", u"options", u"asyncId", u"xmlResult"}));

namespace {
// A new copy of the text, or null for an empty one.
HRESULT OutText(const std::u16string& text, BSTR* out) {
    // Unlike ReturnText, this yields a null BSTR with S_OK for empty text. Null is a valid empty
    // string in COM, so callers must not take it for an error.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (text.empty()) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT CXMLDispatcher::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return Guarded([&] { return CreateInstance(outer, riid, ppv); });
}

HRESULT CXMLDispatcher::RegisterHandler(BSTR handlerId, BSTR handlerProgId, LONG options) {
    return Guarded([&] { return impl_.RegisterHandler(View(handlerId), View(handlerProgId), options); });
}
HRESULT CXMLDispatcher::UnregisterHandler(BSTR handlerId) {
    return Guarded([&] { return impl_.UnregisterHandler(View(handlerId)); });
}
HRESULT CXMLDispatcher::get_handlerList(BSTR* xmlStream) {
    return Guarded([&] {
        std::u16string list;
        impl_.HandlerList(list);
        return OutText(list, xmlStream);
    });
}
HRESULT CXMLDispatcher::GetHandlerInfo(BSTR handlerId, BSTR* xmlStream) {
    return Guarded([&] { return OutText(impl_.GetHandlerInfo(View(handlerId)), xmlStream); });
}
HRESULT CXMLDispatcher::ApplyHandler(BSTR handlerId, IXMLDataUnion* xmlData, BSTR xmlContextData, BSTR* xmlResult) {
    LogMessage(5, "CXMLDispatcherWrapper::ApplyHandler() Enter");
    // Cleared before the work starts, because a failed handler returns without reaching OutText.
    if (xmlResult) *xmlResult = nullptr;
    HRESULT hr = Guarded([&] {
        // The context goes in and the result comes out through this one string, so it has to be a
        // copy of the caller's BSTR, not a view.
        std::u16string context(View(xmlContextData));
        HRESULT status = impl_.ApplyHandler(View(handlerId), xmlData, context);
        if (FAILED(status)) return status;
        HRESULT out = OutText(context, xmlResult);
        // Passes on status and not plain S_OK, so another success code such as S_FALSE survives
        // the copy.
        return FAILED(out) ? out : status;
    });
    // Reached on success and failure alike, since Guarded does not let exceptions through. It lets
    // COM unload in-process servers that report they are no longer in use.
    CoFreeUnusedLibraries();
    return hr;
}
HRESULT CXMLDispatcher::ProcessXML(IXMLDataUnion* xmlDirectives, IXMLDataUnion* xmlData, BSTR params, ULONG options, BSTR asyncId,
                                   BSTR* xmlResult) {
    if (xmlResult) *xmlResult = nullptr;
    return Guarded([&] {
        std::u16string result;
        HRESULT status = impl_.ProcessXML(xmlDirectives, xmlData, View(params), options, View(asyncId), result);
        // Copied before status is looked at, so a failing run can hand back both its error code
        // and the text it produced.
        HRESULT out = OutText(result, xmlResult);
        return FAILED(out) ? out : status;
    });
}
