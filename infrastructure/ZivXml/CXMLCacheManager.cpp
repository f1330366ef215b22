#include "CXMLCacheManager.h"

#include "FacadeCreate.h"

QV_DISPATCH_TABLE(IXMLCacheManager, nullptr,
    QV_DISP_GET(u"active", 1, get_active),
    QV_DISP_PUT(u"active", 1, put_active),
    QV_DISP_GET(u"cacheSize", 2, get_cacheSize),
    QV_DISP_PUT(u"cacheSize", 2, put_cacheSize),
    QV_DISP_METHOD(u"CacheDocument", 3, CacheDocument, {u"xmlData", u"expiration", u"options"}),
    QV_DISP_METHOD(u"CacheDocumentWithId", 4, CacheDocumentWithId, {u"documentId", u"xmlData", u"expiration", u"options"}),
    QV_DISP_METHOD(u"CacheDocumentXMLWithId", 5, CacheDocumentXMLWithId, {u"documentId", u"xmlData", u"expiration", u"options"}),
    QV_DISP_METHOD(u"GetCachedDocument", 6, GetCachedDocument, {u"documentId", u"options", u"xmlData"}),
    QV_DISP_METHOD(u"GetCachedDocumentXML", 7, GetCachedDocumentXML, {u"documentId", u"options", u"xmlData"}),
    QV_DISP_METHOD(u"ClearCachedDocument", 8, ClearCachedDocument, {u"documentId"}),
    QV_DISP_METHOD(u"GetCachedDocumentInfo", 9, GetCachedDocumentInfo, {u"documentId", u"xmlData"}),
    QV_DISP_METHOD(u"SetCachedDocumentInfo", 10, SetCachedDocumentInfo, {u"documentId", u"expiration"}),
    QV_DISP_GET(u"cachedDocumentList", 11, get_cachedDocumentList),
    QV_DISP_METHOD(u"SetNotification", 12, SetNotification, {u"documentId", u"notifyType", u"callbackProgId", u"contextData"}),
    QV_DISP_METHOD(u"GetUniqueCacheId", 13, GetUniqueCacheId, {u"id"}),
    QV_DISP_METHOD(u"PurgeCache", 14, PurgeCache));

HRESULT CXMLCacheManager::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return zivxml::CreateFacade<CXMLCacheManager>(outer, riid, ppv);
}

HRESULT CXMLCacheManager::Init() {
    log_.emplace("RADIZ.ASIXMLCacheManager");
    HRESULT hr = tickets::CreateByProgId(u"RADIZ.XMLCacheMgr", inner_);
    if (FAILED(hr)) TLOG(1, "Constructor: Error - unable to create internal IXMLCacheMgr instance.");
    else tickets::ConfineToProductFolders(inner_.get());
    return hr;
}

HRESULT CXMLCacheManager::get_active(VARIANT_BOOL* active) { return inner_->get_active(active); }
HRESULT CXMLCacheManager::put_active(VARIANT_BOOL active) { return inner_->put_active(active); }
HRESULT CXMLCacheManager::get_cacheSize(ULONG* size) { return inner_->get_cacheSize(size); }
HRESULT CXMLCacheManager::put_cacheSize(ULONG size) { return inner_->put_cacheSize(size); }
HRESULT CXMLCacheManager::CacheDocumentXMLWithId(BSTR documentId, BSTR xmlData, ULONG expiration, ULONG options) {
    return inner_->CacheDocumentXMLWithId(documentId, xmlData, expiration, options);
}
HRESULT CXMLCacheManager::GetCachedDocumentXML(BSTR documentId, ULONG options, BSTR* xmlData) {
    return inner_->GetCachedDocumentXML(documentId, options, xmlData);
}
HRESULT CXMLCacheManager::ClearCachedDocument(BSTR documentId) { return inner_->ClearCachedDocument(documentId); }
HRESULT CXMLCacheManager::GetCachedDocumentInfo(BSTR documentId, BSTR* xmlData) {
    return inner_->GetCachedDocumentInfo(documentId, xmlData);
}
HRESULT CXMLCacheManager::SetCachedDocumentInfo(BSTR documentId, ULONG expiration) {
    return inner_->SetCachedDocumentInfo(documentId, expiration);
}
HRESULT CXMLCacheManager::get_cachedDocumentList(BSTR* xmlStream) { return inner_->get_cachedDocumentList(xmlStream); }
HRESULT CXMLCacheManager::SetNotification(BSTR documentId, ULONG notifyType, BSTR callbackProgId, BSTR contextData) {
    return inner_->SetNotification(documentId, notifyType, callbackProgId, contextData);
}
HRESULT CXMLCacheManager::GetUniqueCacheId(BSTR* id) { return inner_->GetUniqueCacheId(id); }
HRESULT CXMLCacheManager::PurgeCache() { return inner_->PurgeCache(); }

HRESULT CXMLCacheManager::CacheDocument(IXMLData* xmlData, ULONG expiration, ULONG options) {
    static const zivxml::TicketMessages kMsgs{"CacheDocument: Error - unable to get internal IUnknown object.",
                                              "CacheDocument: Error - unable to query internal XMLDataUnion object.",
                                              "CacheDocument: Error - internal call to CacheDocument() returned failure.", 1};
    qv::ComPtr<IXMLDataUnion> ticket;
    HRESULT hr = zivxml::TicketOf(xmlData, kMsgs, ticket);
    if (FAILED(hr)) return hr;
    hr = inner_->CacheDocument(ticket.get(), expiration, options);
    if (FAILED(hr)) TLOG(1, "%s", kMsgs.callFailed);
    return hr;
}

HRESULT CXMLCacheManager::CacheDocumentWithId(BSTR documentId, IXMLData* xmlData, ULONG expiration, ULONG options) {
    static const zivxml::TicketMessages kMsgs{
        "CacheDocumentWithId: Error - unable to get internal IUnknown object.",
        "CacheDocumentWithId: Error - unable to query internal IXMLDataUnion object.",
        "CacheDocumentWithId: Error - call to internal CacheDocumentWithId() returned failure.", 1};
    qv::ComPtr<IXMLDataUnion> ticket;
    HRESULT hr = zivxml::TicketOf(xmlData, kMsgs, ticket);
    if (FAILED(hr)) return hr;
    hr = inner_->CacheDocumentWithId(documentId, ticket.get(), expiration, options);
    if (FAILED(hr)) TLOG(1, "%s", kMsgs.callFailed);
    return hr;
}

HRESULT CXMLCacheManager::GetCachedDocument(BSTR documentId, ULONG options, IXMLData** xmlData) {
    if (!xmlData) return E_POINTER;
    *xmlData = nullptr;
    qv::ComPtr<IXMLData> facade;
    HRESULT hr = tickets::CreateByProgId(u"RADIZ.ASIXMLData", facade);
    if (FAILED(hr)) {
        TLOG(1, "GetCachedDocument: Error - unable to instantiate an IXMLData object.");
        return hr;
    }
    qv::ComPtr<IXMLDataUnion> ticket;
    hr = inner_->GetCachedDocument(documentId, options, ticket.put());
    if (FAILED(hr) || !ticket) {
        TLOG(1, "GetCachedDocument: Error - call to internal GetCachedDocument() returned failure.");
        return FAILED(hr) ? hr : E_FAIL;
    }
    tickets::ConfineToProductFolders(ticket.get());
    qv::ComPtr<IUnknown> unk;
    hr = ticket->QueryInterface(IID_IUnknown, unk.put_void());
    if (FAILED(hr)) {
        TLOG(1, "GetCachedDocument: Error - Unable to query for IUnknown from xmldataunion object.");
        return hr;
    }
    hr = facade->SetXMLDataUnionObj(unk.get());
    if (FAILED(hr)) {
        TLOG(1, "GetCachedDocument: Error - SetXMLDataUnionObj() returned failure.");
        return hr;
    }
    *xmlData = facade.detach();
    return S_OK;
}
