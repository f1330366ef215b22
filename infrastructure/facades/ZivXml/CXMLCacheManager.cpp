#include "CXMLCacheManager.h"

using zivxml::kCacheErrors;

CXMLCacheManager::CXMLCacheManager() {
    zivxml::CreateService(VIPROGID_XMLCacheMgr, inner_, "Constructor: Error - unable to create internal IXMLCacheMgr instance.");
}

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
        HRESULT hr = qv::CreateByProgId(VIPROGID_ASIXMLData, facade);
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
