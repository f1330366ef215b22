#include "CXMLDataUnion.h"

#include "TicketErrors.h"
#include "common/ComText.h"

using qv::ReturnText;
using qv::View;
using tickets::kDataUnionErrors;

// Runs a method body under the object's lock, inside the module's error boundary.
template <class F> HRESULT CXMLDataUnion::Locked(F&& body) {
    return qv::Guard(kDataUnionErrors, [&] {
        std::lock_guard g(lock_);
        return body();
    });
}

HRESULT CXMLDataUnion::get_type(ULONG* type) {
    if (!type) return E_POINTER;
    std::lock_guard g(lock_);
    *type = impl_.type();
    return S_OK;
}
HRESULT CXMLDataUnion::put_type(ULONG type) {
    return Locked([&] { return impl_.SetType(type); });
}
HRESULT CXMLDataUnion::get_options(ULONG* options) {
    if (!options) return E_POINTER;
    std::lock_guard g(lock_);
    *options = impl_.options();
    return S_OK;
}
HRESULT CXMLDataUnion::put_options(ULONG options) {
    std::lock_guard g(lock_);
    impl_.SetOptions(options);
    return S_OK;
}
HRESULT CXMLDataUnion::get_xml(BSTR* xml) {
    return Locked([&] { return ReturnText(impl_.Xml(), xml); });
}
HRESULT CXMLDataUnion::put_xml(BSTR xml) {
    return Locked([&] { return impl_.SetXML(View(xml)); });
}
HRESULT CXMLDataUnion::get_xmldom(IUnknown** dom) {
    if (!dom) return E_POINTER;
    *dom = nullptr;
    return Locked([&] {
        qv::ComPtr<IXMLDOMDocument2> d = impl_.Dom();
        if (!d) return E_FAIL;
        return d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(dom));
    });
}
HRESULT CXMLDataUnion::put_xmldom(IUnknown* dom) {
    return Locked([&] {
        impl_.SetDom(dom);
        return S_OK;
    });
}
HRESULT CXMLDataUnion::get_xmlfileid(BSTR* fileId) {
    return Locked([&] { return ReturnText(impl_.FileId(), fileId); });
}
HRESULT CXMLDataUnion::put_xmlfileid(BSTR fileId) {
    return Locked([&] { return impl_.SetFileId(View(fileId)); });
}
HRESULT CXMLDataUnion::get_hash(BSTR* hash) {
    return Locked([&] { return ReturnText(impl_.Hash(), hash); });
}
HRESULT CXMLDataUnion::ConfineToProductFolders() {
    std::lock_guard g(lock_);
    impl_.ConfineToProductFolders();
    return S_OK;
}
