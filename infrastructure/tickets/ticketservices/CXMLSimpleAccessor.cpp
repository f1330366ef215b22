#include "CXMLSimpleAccessor.h"

#include "TicketErrors.h"
#include "TicketLog.h"
#include "common/ComText.h"

using qv::ReturnText;
using qv::View;
using tickets::kAccessorErrors;

namespace {
// An out string is handed out only for S_OK and S_FALSE, and null when empty.
HRESULT HandOut(HRESULT hr, const std::u16string& text, BSTR* out) {
    if (FAILED(hr)) return hr;
    if (text.empty()) return hr;
    HRESULT copy = ReturnText(text, out);
    return FAILED(copy) ? copy : hr;
}
}  // namespace

// Runs a method body under the object's lock, inside the module's error boundary.
template <class F> HRESULT CXMLSimpleAccessor::Locked(F&& body) {
    return qv::Guard(kAccessorErrors, [&] {
        std::lock_guard g(lock_);
        return body();
    });
}

HRESULT CXMLSimpleAccessor::get_delimiter(BSTR* delimiter) {
    return Locked([&] { return ReturnText(impl_.delimiter(), delimiter); });
}
HRESULT CXMLSimpleAccessor::put_delimiter(BSTR delimiter) {
    return Locked([&] { return impl_.SetDelimiter(View(delimiter)); });
}
HRESULT CXMLSimpleAccessor::get_namespaces(BSTR* namespaces) {
    return Locked([&] { return ReturnText(impl_.Namespaces(), namespaces); });
}
HRESULT CXMLSimpleAccessor::put_namespaces(BSTR namespaces) {
    return Locked([&] { return impl_.SetNamespaces(View(namespaces)); });
}
HRESULT CXMLSimpleAccessor::put_xmlDataUnion(IXMLDataUnion* ticket) {
    return Locked([&] { return impl_.SetxmlDataUnion(ticket); });
}
HRESULT CXMLSimpleAccessor::LoadXML(BSTR xmlSpec) {
    return Locked([&] { return impl_.LoadXML(View(xmlSpec)); });
}
HRESULT CXMLSimpleAccessor::SaveXML(BSTR xmlfile, BSTR) {
    return Locked([&] { return impl_.SaveXML(View(xmlfile)); });
}
HRESULT CXMLSimpleAccessor::XMLSetContext(BSTR xpathexp) {
    return Locked([&] { return impl_.XMLSetContext(View(xpathexp)); });
}
HRESULT CXMLSimpleAccessor::XMLGet(BSTR xpathexp, ULONG options, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    QV_LOG(7, "XMLSimpleAccessorW::XmlGet enter");
    return Locked([&] {
        std::u16string text;
        HRESULT hr = impl_.XMLGet(View(xpathexp), options, text);
        return HandOut(hr, text, result);
    });
}
HRESULT CXMLSimpleAccessor::XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    QV_LOG(7, "XMLSimpleAccessorW::XmlGetEx enter");
    HRESULT hr = Locked([&] {
        std::u16string text;
        HRESULT r = impl_.XMLGetEx(View(xsltemplate), View(templateArgs), View(xpathexp), text);
        return HandOut(r, text, result);
    });
    QV_LOG(7, "XMLSimpleAccessorW::XmlGetEx exit");
    return hr;
}
HRESULT CXMLSimpleAccessor::XMLSet(BSTR xpathexp, BSTR data, ULONG options) {
    return Locked([&] { return impl_.XMLSet(View(xpathexp), View(data), options); });
}
HRESULT CXMLSimpleAccessor::XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) {
    return Locked([&] { return impl_.XMLSetEx(View(xsltemplate), View(templateArgs), View(xpathexp), options); });
}
HRESULT CXMLSimpleAccessor::SelectNode(BSTR xpathexp, IUnknown** node) {
    if (!node) return E_POINTER;
    *node = nullptr;
    return Locked([&] {
        qv::ComPtr<IXMLDOMNode> found;
        HRESULT hr = impl_.SelectNode(View(xpathexp), found);
        if (hr == S_OK) *node = found.detach();
        return hr;
    });
}
HRESULT CXMLSimpleAccessor::ConfineToProductFolders() {
    return Locked([&] {
        impl_.ConfineToProductFolders();
        return S_OK;
    });
}
