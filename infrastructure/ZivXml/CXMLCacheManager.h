// "RADIZ.ASIXMLCacheManager": the XML document cache for scripts.
#pragma once
#include <optional>
#include "FacadeSupport.h"

class CXMLCacheManager final : public qv::ComObject<CXMLCacheManager, qv::DispatchImpl<CXMLCacheManager, IXMLCacheManager>> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    HRESULT Init();

    HRESULT get_active(VARIANT_BOOL* active) override;
    HRESULT put_active(VARIANT_BOOL active) override;
    HRESULT get_cacheSize(ULONG* size) override;
    HRESULT put_cacheSize(ULONG size) override;
    HRESULT CacheDocument(IXMLData* xmlData, ULONG expiration, ULONG options) override;
    HRESULT CacheDocumentWithId(BSTR documentId, IXMLData* xmlData, ULONG expiration, ULONG options) override;
    HRESULT CacheDocumentXMLWithId(BSTR documentId, BSTR xmlData, ULONG expiration, ULONG options) override;
    HRESULT GetCachedDocument(BSTR documentId, ULONG options, IXMLData** xmlData) override;
    HRESULT GetCachedDocumentXML(BSTR documentId, ULONG options, BSTR* xmlData) override;
    HRESULT ClearCachedDocument(BSTR documentId) override;
    HRESULT GetCachedDocumentInfo(BSTR documentId, BSTR* xmlData) override;
    HRESULT SetCachedDocumentInfo(BSTR documentId, ULONG expiration) override;
    HRESULT get_cachedDocumentList(BSTR* xmlStream) override;
    HRESULT SetNotification(BSTR documentId, ULONG notifyType, BSTR callbackProgId, BSTR contextData) override;
    HRESULT GetUniqueCacheId(BSTR* id) override;
    HRESULT PurgeCache() override;

private:
    std::optional<zivxml::FacadeLog> log_;
    qv::ComPtr<IXMLCacheMgr> inner_;
};
