#include "CXMLDispatcher.h"

#include "TicketErrors.h"
#include "common/ComText.h"

using qv::View;
using tickets::kDispatcherErrors;

namespace {
// A new copy of the text, or null for an empty one.
HRESULT OutText(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (text.empty()) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT CXMLDispatcher::RegisterHandler(BSTR handlerId, BSTR handlerProgId, LONG options) {
    return qv::Guard(kDispatcherErrors, [&] { return impl_.RegisterHandler(View(handlerId), View(handlerProgId), options); });
}
HRESULT CXMLDispatcher::UnregisterHandler(BSTR handlerId) {
    return qv::Guard(kDispatcherErrors, [&] { return impl_.UnregisterHandler(View(handlerId)); });
}
HRESULT CXMLDispatcher::get_handlerList(BSTR* xmlStream) {
    return qv::Guard(kDispatcherErrors, [&] {
        std::u16string list;
        impl_.HandlerList(list);
        return OutText(list, xmlStream);
    });
}
HRESULT CXMLDispatcher::GetHandlerInfo(BSTR handlerId, BSTR* xmlStream) {
    return qv::Guard(kDispatcherErrors, [&] { return OutText(impl_.GetHandlerInfo(View(handlerId)), xmlStream); });
}
HRESULT CXMLDispatcher::ApplyHandler(BSTR handlerId, IXMLDataUnion* xmlData, BSTR xmlContextData, BSTR* xmlResult) {
    QV_LOG(5, "CXMLDispatcherWrapper::ApplyHandler() Enter");
    if (xmlResult) *xmlResult = nullptr;
    HRESULT hr = qv::Guard(kDispatcherErrors, [&] {
        std::u16string context(View(xmlContextData));
        HRESULT status = impl_.ApplyHandler(View(handlerId), xmlData, context);
        if (FAILED(status)) return status;
        HRESULT out = OutText(context, xmlResult);
        return FAILED(out) ? out : status;
    });
    CoFreeUnusedLibraries();
    return hr;
}
HRESULT CXMLDispatcher::ProcessXML(IXMLDataUnion* xmlDirectives, IXMLDataUnion* xmlData, BSTR params, ULONG options, BSTR asyncId,
                                   BSTR* xmlResult) {
    if (xmlResult) *xmlResult = nullptr;
    return qv::Guard(kDispatcherErrors, [&] {
        std::u16string result;
        HRESULT status = impl_.ProcessXML(xmlDirectives, xmlData, View(params), options, View(asyncId), result);
        HRESULT out = OutText(result, xmlResult);
        return FAILED(out) ? out : status;
    });
}
HRESULT CXMLDispatcher::ConfineToProductFolders() {
    return qv::Guard(kDispatcherErrors, [&] {
        impl_.ConfineToProductFolders();
        return S_OK;
    });
}
