#include "DataAdaptor.h"

#include "com/com.h"
#include "xml/msxml.h"

namespace qv::support::adaptor {

using namespace ::adaptor;

namespace {
HRESULT Text(IDevice* d, HRESULT (IDevice::*get)(BSTR*), std::u16string& out) {
    BSTR b = nullptr;
    const HRESULT hr = (d->*get)(&b);
    out = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return hr;
}
}  // namespace

HRESULT CreateView(ComPtr<IXMLDOMDocument2>& view, const char16_t* selectionNamespaces) {
    view.reset();
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, view.put_void());
    if (FAILED(hr))
        hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, view.put_void());
    if (FAILED(hr)) {
        view.reset();
        return hr;
    }
    view->put_async(VARIANT_FALSE);
    view->put_validateOnParse(VARIANT_FALSE);
    view->put_resolveExternals(VARIANT_FALSE);
    auto property = [&](const char16_t* name, const char16_t* value) {
        BSTR n = SysAllocString(name);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(value);
        const HRESULT r = view->setProperty(n, v);
        VariantClear(&v);
        SysFreeString(n);
        return r;
    };
    if (!selectionNamespaces || SUCCEEDED(property(u"SelectionNamespaces", selectionNamespaces)))
        property(u"SelectionLanguage", u"XPath");
    return S_OK;
}

HRESULT NoLocation(BSTR* pVal) { return pVal ? kNoLocation : E_POINTER; }
HRESULT NoLocation(BSTR newVal) {
    if (!newVal) return E_POINTER;
    return SysStringLen(newVal) ? kNoLocation : E_INVALIDARG;
}
HRESULT NoConversion(BSTR inputValue, BSTR* outputXPath) {
    if (!inputValue) return E_POINTER;
    if (!SysStringLen(inputValue)) return E_INVALIDARG;
    return outputXPath ? kNoConversion : E_POINTER;
}

HRESULT ReadDevice(IDevice* device, DeviceFields& f) {
    if (!device) return E_POINTER;
    HRESULT hr = Text(device, &IDevice::get_ID, f.id);
    if (SUCCEEDED(hr)) hr = Text(device, &IDevice::get_FriendlyName, f.friendlyName);
    if (SUCCEEDED(hr)) hr = Text(device, &IDevice::get_DeviceModel, f.model);
    if (SUCCEEDED(hr)) hr = device->get_IDType(&f.type);
    if (FAILED(hr)) return hr;
    if (f.id.empty() || f.friendlyName.empty() || f.model.empty() || f.type == UnKnown) return E_INVALIDARG;
    return S_OK;
}

HRESULT CheckArguments(BSTR xPath, BSTR type, void** out, IDevice* device, bool readsDevice, DeviceFields* fields) {
    if (!xPath) return E_POINTER;
    if (!SysStringLen(xPath)) return E_INVALIDARG;
    if (!type || !out) return E_POINTER;
    if (readsDevice) {
        DeviceFields local;
        const HRESULT hr = ReadDevice(device, fields ? *fields : local);
        if (FAILED(hr)) return hr;
    }
    *out = nullptr;
    return S_OK;
}

HRESULT TrySelect(IXMLDOMDocument2* view, BSTR xPath) {
    if (!view) return kNoView;
    ComPtr<IXMLDOMNodeList> list;
    if (FAILED(view->selectNodes(xPath, list.put())) || !list) return kBadXPath;
    return S_OK;
}

HRESULT Select(IXMLDOMDocument2* view, BSTR xPath, IXMLDOMNodeList** resultList) {
    if (!view) return kNoView;
    *resultList = nullptr;
    const HRESULT hr = view->selectNodes(xPath, resultList);
    if (!*resultList) return kBadXPath;  // what an expression the DOM refuses gives
    return FAILED(hr) ? hr : S_OK;
}

HRESULT WholeView(IXMLDOMDocument2* view, BSTR* xmlDoc) {
    if (!view) return kNoView;
    return view->get_xml(xmlDoc);
}

}  // namespace qv::support::adaptor
