#include "CXMLDispatcher.h"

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
// Running handlers and sequences is not available in this build.
HRESULT CXMLDispatcher::ApplyHandler(BSTR, IXMLDataUnion*, BSTR, BSTR* xmlResult) {
    if (xmlResult) *xmlResult = nullptr;
    return E_NOTIMPL;
}
HRESULT CXMLDispatcher::ProcessXML(IXMLDataUnion*, IXMLDataUnion*, BSTR, ULONG, BSTR, BSTR* xmlResult) {
    if (xmlResult) *xmlResult = nullptr;
    return E_NOTIMPL;
}
