#include "CXMLCacheManager.h"

using zivxml::kCacheErrors;

CXMLCacheManager::CXMLCacheManager() {
    zivxml::CreateService(u"RADIZ.XMLCacheMgr", inner_, "Constructor: Error - unable to create internal IXMLCacheMgr instance.");
}

HRESULT CXMLCacheManager::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return qv::Guard(kCacheErrors, [&] { return CreateInstance(outer, riid, ppv); });
}

#define CACHE_FORWARD(call) return qv::Guard(kCacheErrors, [&] { return inner_->call; })

HRESULT CXMLCacheManager::get_active(VARIANT_BOOL* active) { CACHE_FORWARD(get_active(active)); }
HRESULT CXMLCacheManager::put_active(VARIANT_BOOL active) { CACHE_FORWARD(put_active(active)); }
HRESULT CXMLCacheManager::get_cacheSize(ULONG* size) { CACHE_FORWARD(get_cacheSize(size)); }
HRESULT CXMLCacheManager::put_cacheSize(ULONG size) { CACHE_FORWARD(put_cacheSize(size)); }
HRESULT CXMLCacheManager::CacheDocumentXMLWithId(BSTR documentId, BSTR xmlData, ULONG expiration, ULONG options) {
    CACHE_FORWARD(CacheDocumentXMLWithId(documentId, xmlData, expiration, options));
}
HRESULT CXMLCacheManager::GetCachedDocumentXML(BSTR documentId, ULONG options, BSTR* xmlData) {
    CACHE_FORWARD(GetCachedDocumentXML(documentId, options, xmlData));
}
HRESULT CXMLCacheManager::ClearCachedDocument(BSTR documentId) { CACHE_FORWARD(ClearCachedDocument(documentId)); }
HRESULT CXMLCacheManager::GetCachedDocumentInfo(BSTR documentId, BSTR* xmlData) {
    CACHE_FORWARD(GetCachedDocumentInfo(documentId, xmlData));
}
HRESULT CXMLCacheManager::SetCachedDocumentInfo(BSTR documentId, ULONG expiration) {
    CACHE_FORWARD(SetCachedDocumentInfo(documentId, expiration));
}
HRESULT CXMLCacheManager::get_cachedDocumentList(BSTR* xmlStream) { CACHE_FORWARD(get_cachedDocumentList(xmlStream)); }
HRESULT CXMLCacheManager::SetNotification(BSTR documentId, ULONG notifyType, BSTR callbackProgId, BSTR contextData) {
    CACHE_FORWARD(SetNotification(documentId, notifyType, callbackProgId, contextData));
}
HRESULT CXMLCacheManager::GetUniqueCacheId(BSTR* id) { CACHE_FORWARD(GetUniqueCacheId(id)); }
HRESULT CXMLCacheManager::PurgeCache() { CACHE_FORWARD(PurgeCache()); }

// A failure of the service keeps the service's own error object; the facade only logs it.
HRESULT CXMLCacheManager::CacheDocument(IXMLData* xmlData, ULONG expiration, ULONG options) {
    return qv::Guard(kCacheErrors, [&] {
        qv::ComPtr<IXMLDataUnion> ticket = zivxml::TicketOf(xmlData, "CacheDocument: Error - unable to get internal IUnknown object.",
                                                            "CacheDocument: Error - unable to query internal XMLDataUnion object.");
        HRESULT hr = inner_->CacheDocument(ticket.get(), expiration, options);
        if (FAILED(hr)) QV_LOG(1, "CacheDocument: Error - internal call to CacheDocument() returned failure.");
        return hr;
    });
}

HRESULT CXMLCacheManager::CacheDocumentWithId(BSTR documentId, IXMLData* xmlData, ULONG expiration, ULONG options) {
    return qv::Guard(kCacheErrors, [&] {
        qv::ComPtr<IXMLDataUnion> ticket =
            zivxml::TicketOf(xmlData, "CacheDocumentWithId: Error - unable to get internal IUnknown object.",
                             "CacheDocumentWithId: Error - unable to query internal IXMLDataUnion object.");
        HRESULT hr = inner_->CacheDocumentWithId(documentId, ticket.get(), expiration, options);
        if (FAILED(hr)) QV_LOG(1, "CacheDocumentWithId: Error - call to internal CacheDocumentWithId() returned failure.");
        return hr;
    });
}

HRESULT CXMLCacheManager::GetCachedDocument(BSTR documentId, ULONG options, IXMLData** xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    return qv::Guard(kCacheErrors, [&] {
        qv::ComPtr<IXMLData> facade;
        HRESULT hr = qv::CreateByProgId(u"RADIZ.ASIXMLData", facade);
        if (FAILED(hr)) qv::Fail(hr, "GetCachedDocument: Error - unable to instantiate an IXMLData object.");
        qv::ComPtr<IXMLDataUnion> ticket;
        hr = inner_->GetCachedDocument(documentId, options, ticket.put());
        if (FAILED(hr) || !ticket) {
            QV_LOG(1, "GetCachedDocument: Error - call to internal GetCachedDocument() returned failure.");
            return FAILED(hr) ? hr : E_FAIL;
        }
        zivxml::ConfineToProductFolders(ticket.get());
        qv::ComPtr<IUnknown> unk;
        hr = ticket->QueryInterface(IID_IUnknown, unk.put_void());
        if (FAILED(hr)) qv::Fail(hr, "GetCachedDocument: Error - Unable to query for IUnknown from xmldataunion object.");
        hr = facade->SetXMLDataUnionObj(unk.get());
        if (FAILED(hr)) qv::Fail(hr, "GetCachedDocument: Error - SetXMLDataUnionObj() returned failure.");
        *xmlData = facade.detach();
        return S_OK;
    });
}
