/*
 * Turns COM property calls into calls on impl_, the plain ticket object that holds the state.
 * Incoming BSTRs are passed on as views that borrow the caller's memory, and outgoing text is
 * copied into new BSTRs that the caller must free. Bodies run through Guarded come back as an
 * HRESULT even when the work below throws, since an exception must not cross a COM boundary.
 */
#include "CXMLDataUnion.h"

using tickets::Guarded;
using tickets::ReturnText;
using tickets::View;

// A getter and its setter share one dispatch id, and the call flags tell them apart. Id 0 is the
// default member in Automation, here type. The hash has a getter only, so scripts cannot assign
// it.
QV_DISPATCH_TABLE(IXMLDataUnion, nullptr,
    QV_DISP_GET(u"type", 0, get_type),
    QV_DISP_PUT(u"type", 0, put_type),
    QV_DISP_GET(u"options", 1, get_options),
    QV_DISP_PUT(u"options", 1, put_options),
    QV_DISP_GET(u"xml", 2, get_xml),
    QV_DISP_PUT(u"xml", 2, put_xml),
    QV_DISP_GET(u"xmldom", 3, get_xmldom),
    QV_DISP_PUT(u"xmldom", 3, put_xmldom),
    QV_DISP_GET(u"xmlfileid", 4, get_xmlfileid),
    QV_DISP_PUT(u"xmlfileid", 4, put_xmlfileid),
    QV_DISP_GET(u"hash", 5, get_hash));

HRESULT CXMLDataUnion::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return Guarded([&] { return CreateInstance(outer, riid, ppv); });
}

HRESULT CXMLDataUnion::get_type(ULONG* type) {
    if (!type) return E_POINTER;
    *type = impl_.type();
    return S_OK;
}
HRESULT CXMLDataUnion::put_type(ULONG type) {
    return Guarded([&] { return impl_.SetType(type); });
}
HRESULT CXMLDataUnion::get_options(ULONG* options) {
    if (!options) return E_POINTER;
    *options = impl_.options();
    return S_OK;
}
HRESULT CXMLDataUnion::put_options(ULONG options) {
    impl_.SetOptions(options);
    return S_OK;
}
HRESULT CXMLDataUnion::get_xml(BSTR* xml) {
    return Guarded([&] { return ReturnText(impl_.Xml(), xml); });
}
HRESULT CXMLDataUnion::put_xml(BSTR xml) {
    return Guarded([&] { return impl_.SetXML(View(xml)); });
}
HRESULT CXMLDataUnion::get_xmldom(IUnknown** dom) {
    if (!dom) return E_POINTER;
    *dom = nullptr;
    return Guarded([&] {
        qv::ComPtr<IXMLDOMDocument2> d = impl_.Dom();
        if (!d) return E_FAIL;
        // QueryInterface adds the reference that the caller receives; d drops its own when the
        // body ends.
        return d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(dom));
    });
}
HRESULT CXMLDataUnion::put_xmldom(IUnknown* dom) {
    return Guarded([&] {
        impl_.SetDom(dom);
        return S_OK;
    });
}
HRESULT CXMLDataUnion::get_xmlfileid(BSTR* fileId) {
    return ReturnText(impl_.FileId(), fileId);
}
HRESULT CXMLDataUnion::put_xmlfileid(BSTR fileId) {
    return Guarded([&] { return impl_.SetFileId(View(fileId)); });
}
HRESULT CXMLDataUnion::get_hash(BSTR* hash) {
    return Guarded([&] { return ReturnText(impl_.Hash(), hash); });
}
