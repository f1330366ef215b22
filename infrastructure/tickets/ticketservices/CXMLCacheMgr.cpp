#include "CXMLCacheMgr.h"

#include "TicketErrors.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "common/CPComPtr.h"

using qv::ReturnText;
using qv::View;
using tickets::kCacheErrors;

HRESULT CXMLCacheMgr::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return qv::Guard(kCacheErrors, [&] {
        try {
            return CreateInstance(outer, riid, ppv);
        } catch (const std::exception& e) {
            // The store could not be started (shared region or metadata).
            if (ppv) *ppv = nullptr;
            throw CPException(e.what(), E_OUTOFMEMORY);
        } catch (...) {
            if (ppv) *ppv = nullptr;
            qv::Fail(E_OUTOFMEMORY, "the document cache could not be started");
        }
    });
}

HRESULT CXMLCacheMgr::get_active(VARIANT_BOOL* active) {
    if (!active) return E_POINTER;
    return qv::Guard(kCacheErrors, [&] {
        *active = impl_.active() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::put_active(VARIANT_BOOL active) {
    return qv::Guard(kCacheErrors, [&] {
        impl_.SetActive(active == VARIANT_TRUE);
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::get_cacheSize(ULONG* size) {
    if (!size) return E_POINTER;
    return qv::Guard(kCacheErrors, [&] {
        *size = impl_.cacheSize();
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::put_cacheSize(ULONG size) {
    return qv::Guard(kCacheErrors, [&] {
        impl_.SetCacheSize(size);
        return S_OK;
    });
}
HRESULT CXMLCacheMgr::CacheDocument(IXMLDataUnion* xmlData, ULONG expiration, ULONG options) {
    if (!xmlData) return E_INVALIDARG;
    return qv::Guard(kCacheErrors, [&] {
        qv::Bstr fileId;
        xmlData->get_xmlfileid(fileId.put());
        std::u16string id = fileId.str();
        if (id.empty()) impl_.GenUniqueId(id, true);
        impl_.NormalizeId(id);
        qv::Bstr newId(id);
        xmlData->put_xmlfileid(newId.get());
        return impl_.CacheDocumentAux(xmlData, id, expiration, options);
    });
}
HRESULT CXMLCacheMgr::CacheDocumentWithId(BSTR documentid, IXMLDataUnion* xmlData, ULONG expiration, ULONG options) {
    if (!xmlData) return E_INVALIDARG;
    return qv::Guard(kCacheErrors, [&] {
        std::u16string id(View(documentid));
        impl_.NormalizeId(id);
        return impl_.CacheDocumentAux(xmlData, id, expiration, options | XMLCACHE_WITHID);
    });
}
HRESULT CXMLCacheMgr::CacheDocumentXMLWithId(BSTR documentid, BSTR xmlData, ULONG expiration, ULONG options) {
    return qv::Guard(kCacheErrors, [&] {
        qv::ComPtr<IXMLDataUnion> ticket;
        HRESULT hr = qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket);
        if (FAILED(hr)) return hr;
        std::u16string id(View(documentid));
        impl_.NormalizeId(id);
        qv::Bstr fileId(id);
        ticket->put_xml(xmlData);
        ticket->put_xmlfileid(fileId.get());
        return impl_.CacheDocumentAux(ticket.get(), id, expiration, options | XMLCACHE_WITHID | XMLCACHE_OBJECT);
    });
}
HRESULT CXMLCacheMgr::GetCachedDocument(BSTR documentid, ULONG options, IXMLDataUnion** xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    return qv::Guard(kCacheErrors, [&] {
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
    return qv::Guard(kCacheErrors, [&] {
        std::u16string id(View(documentid));
        impl_.NormalizeId(id);
        qv::ComPtr<IXMLDataUnion> doc;
        HRESULT hr = impl_.GetCachedDocument(id, options | XMLCACHE_OBJECT, doc);
        if (FAILED(hr) || !doc) return FAILED(hr) ? hr : E_FAIL;
        return impl_.ReadTicketXml(doc.get(), xmlData);
    });
}
HRESULT CXMLCacheMgr::ClearCachedDocument(BSTR documentid) {
    return qv::Guard(kCacheErrors, [&] {
        std::u16string id(View(documentid));
        return impl_.ClearCachedDocument(id);
    });
}
HRESULT CXMLCacheMgr::GetCachedDocumentInfo(BSTR documentid, BSTR* xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    return qv::Guard(kCacheErrors, [&] {
        std::u16string id(View(documentid)), text;
        HRESULT hr = impl_.GetCachedDocumentInfo(id, text);
        if (FAILED(hr) || text.empty()) return hr;
        HRESULT copy = ReturnText(text, xmlData);
        return FAILED(copy) ? copy : hr;
    });
}
HRESULT CXMLCacheMgr::SetCachedDocumentInfo(BSTR documentid, ULONG expiration) {
    return qv::Guard(kCacheErrors, [&] {
        std::u16string id(View(documentid));
        return impl_.SetCachedDocumentInfo(id, expiration);
    });
}
HRESULT CXMLCacheMgr::get_cachedDocumentList(BSTR* xmlStream) {
    return qv::Guard(kCacheErrors, [&] { return ReturnText(impl_.CachedDocumentList(), xmlStream); });
}
HRESULT CXMLCacheMgr::SetNotification(BSTR, ULONG, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CXMLCacheMgr::GetUniqueCacheId(BSTR* id) {
    if (!id) return E_POINTER;
    *id = nullptr;
    return qv::Guard(kCacheErrors, [&] {
        std::u16string fresh;
        HRESULT hr = impl_.GenUniqueId(fresh, true);
        if (FAILED(hr)) return hr;
        return ReturnText(fresh, id);
    });
}
HRESULT CXMLCacheMgr::PurgeCache() {
    return qv::Guard(kCacheErrors, [&] { return impl_.PurgeCache(); });
}
HRESULT CXMLCacheMgr::ConfineToProductFolders() {
    return qv::Guard(kCacheErrors, [&] {
        impl_.ConfineToProductFolders();
        return S_OK;
    });
}
