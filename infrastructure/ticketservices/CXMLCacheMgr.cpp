// The runtime's thunk for an [out] interface pointer (GetCachedDocument)
// reads the VARIANT's pointer slot through a cast that g++ flags.
#pragma GCC diagnostic ignored "-Wstrict-aliasing"
#include "CXMLCacheMgr.h"

#include "TicketCreate.h"

using tickets::Guarded;
using tickets::ReturnText;
using tickets::View;

QV_DISPATCH_TABLE(IXMLCacheMgr, nullptr,
    QV_DISP_GET(u"active", 0, get_active),
    QV_DISP_PUT(u"active", 0, put_active),
    QV_DISP_GET(u"cacheSize", 1, get_cacheSize),
    QV_DISP_PUT(u"cacheSize", 1, put_cacheSize),
    QV_DISP_METHOD(u"CacheDocument", 2, CacheDocument, {u"xmlData", u"expiration", u"options"}),
    QV_DISP_METHOD(u"CacheDocumentWithId", 3, CacheDocumentWithId, {u"documentid", u"xmlData", u"expiration", u"options"}),
    QV_DISP_METHOD(u"CacheDocumentXMLWithId", 4, CacheDocumentXMLWithId, {u"documentid", u"xmlData", u"expiration", u"options"}),
    QV_DISP_METHOD(u"GetCachedDocument", 5, GetCachedDocument, {u"documentid", u"options", u"xmlData"}),
    QV_DISP_METHOD(u"GetCachedDocumentXML", 6, GetCachedDocumentXML, {u"documentid", u"options", u"xmlData"}),
    QV_DISP_METHOD(u"ClearCachedDocument", 7, ClearCachedDocument, {u"documentid"}),
    QV_DISP_METHOD(u"GetCachedDocumentInfo", 8, GetCachedDocumentInfo, {u"documentid", u"xmlData"}),
    QV_DISP_METHOD(u"SetCachedDocumentInfo", 9, SetCachedDocumentInfo, {u"documentid", u"expiration"}),
    QV_DISP_GET(u"cachedDocumentList", 10, get_cachedDocumentList),
    QV_DISP_METHOD(u"SetNotification", 11, SetNotification, {u"documentid", u"notifyType", u"callbackProgId", u"contextData"}),
    QV_DISP_METHOD(u"GetUniqueCacheId", 12, GetUniqueCacheId, {u"id"}),
    QV_DISP_METHOD(u"PurgeCache", 13, PurgeCache));

HRESULT CXMLCacheMgr::Create(IUnknown* outer, REFIID riid, void** ppv) {
    try {
        return CreateInstance(outer, riid, ppv);
    } catch (...) {
        // The store could not be started (shared region or metadata).
        if (ppv) *ppv = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CXMLCacheMgr::get_active(VARIANT_BOOL* active) {
    if (!active) return E_POINTER;
    return Guarded([&] {
        *active = impl_.active() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::put_active(VARIANT_BOOL active) {
    return Guarded([&] {
        impl_.SetActive(active == VARIANT_TRUE);
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::get_cacheSize(ULONG* size) {
    if (!size) return E_POINTER;
    return Guarded([&] {
        *size = impl_.cacheSize();
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::put_cacheSize(ULONG size) {
    return Guarded([&] {
        impl_.SetCacheSize(size);
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::CacheDocument(IXMLDataUnion* xmlData, ULONG expiration, ULONG options) {
    if (!xmlData) return E_INVALIDARG;
    return Guarded([&] {
        tickets::dom::Bstr fileId;
        xmlData->get_xmlfileid(fileId.put());
        std::u16string id = fileId.str();
        if (id.empty()) impl_.GenUniqueId(id, true);
        impl_.NormalizeId(id);
        tickets::dom::Bstr newId(id);
        xmlData->put_xmlfileid(newId.get());
        return impl_.CacheDocumentAux(xmlData, id, expiration, options);
    });
}
HRESULT CXMLCacheMgr::CacheDocumentWithId(BSTR documentid, IXMLDataUnion* xmlData, ULONG expiration, ULONG options) {
    if (!xmlData) return E_INVALIDARG;
    return Guarded([&] {
        std::u16string id(View(documentid));
        impl_.NormalizeId(id);
        return impl_.CacheDocumentAux(xmlData, id, expiration, options | XMLCACHE_WITHID);
    });
}
HRESULT CXMLCacheMgr::CacheDocumentXMLWithId(BSTR documentid, BSTR xmlData, ULONG expiration, ULONG options) {
    return Guarded([&] {
        qv::ComPtr<IXMLDataUnion> ticket;
        HRESULT hr = tickets::CreateByProgId(u"RADIZ.XMLDataUnion", ticket);
        if (FAILED(hr)) return hr;
        std::u16string id(View(documentid));
        impl_.NormalizeId(id);
        tickets::dom::Bstr fileId(id);
        ticket->put_xml(xmlData);
        ticket->put_xmlfileid(fileId.get());
        return impl_.CacheDocumentAux(ticket.get(), id, expiration, options | XMLCACHE_WITHID | XMLCACHE_OBJECT);
    });
}
HRESULT CXMLCacheMgr::GetCachedDocument(BSTR documentid, ULONG options, IXMLDataUnion** xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    return Guarded([&] {
        std::u16string id(View(documentid));
        qv::ComPtr<IXMLDataUnion> doc;
        HRESULT hr = impl_.GetCachedDocument(id, options, doc);
        *xmlData = doc.detach();
        return hr;
    });
}
HRESULT CXMLCacheMgr::GetCachedDocumentXML(BSTR documentid, ULONG options, BSTR* xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    return Guarded([&] {
        std::u16string id(View(documentid));
        impl_.NormalizeId(id);
        qv::ComPtr<IXMLDataUnion> doc;
        HRESULT hr = impl_.GetCachedDocument(id, options | XMLCACHE_OBJECT, doc);
        if (FAILED(hr) || !doc) return FAILED(hr) ? hr : E_FAIL;
        return impl_.ReadTicketXml(doc.get(), xmlData);
    });
}
HRESULT CXMLCacheMgr::ClearCachedDocument(BSTR documentid) {
    return Guarded([&] {
        std::u16string id(View(documentid));
        return impl_.ClearCachedDocument(id);
    });
}
HRESULT CXMLCacheMgr::GetCachedDocumentInfo(BSTR documentid, BSTR* xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    return Guarded([&] {
        std::u16string id(View(documentid)), text;
        HRESULT hr = impl_.GetCachedDocumentInfo(id, text);
        if (FAILED(hr) || text.empty()) return hr;
        HRESULT copy = ReturnText(text, xmlData);
        return FAILED(copy) ? copy : hr;
    });
}
HRESULT CXMLCacheMgr::SetCachedDocumentInfo(BSTR documentid, ULONG expiration) {
    return Guarded([&] {
        std::u16string id(View(documentid));
        return impl_.SetCachedDocumentInfo(id, expiration);
    });
}
HRESULT CXMLCacheMgr::get_cachedDocumentList(BSTR* xmlStream) {
    return Guarded([&] { return ReturnText(impl_.CachedDocumentList(), xmlStream); });
}
HRESULT CXMLCacheMgr::SetNotification(BSTR, ULONG, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CXMLCacheMgr::GetUniqueCacheId(BSTR* id) {
    if (!id) return E_POINTER;
    *id = nullptr;
    return Guarded([&] {
        std::u16string fresh;
        HRESULT hr = impl_.GenUniqueId(fresh, true);
        if (FAILED(hr)) return hr;
        return ReturnText(fresh, id);
    });
}
HRESULT CXMLCacheMgr::PurgeCache() {
    return Guarded([&] { return impl_.PurgeCache(); });
}
