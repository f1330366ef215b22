// COM class of the document cache ("RADIZ.XMLCacheMgr"): forwards every
// member to one store operation of the plain XMLCacheMgr.
#pragma once
#include "TicketDispatch.h"
#include "TicketInterfaces.h"
#include "XMLCacheMgr.h"
#include "ScriptPaths.h"

// Script callers arrive through the IDispatch members that the macro adds, vtable callers
// directly, and both end in the same overrides, so a change to one override reaches both. The
// object's own state is impl_, set up in the constructor. ConfineToProductFolders passes the
// restriction on to impl_ and reports S_OK, so it affects this one instance.
class CXMLCacheMgr final : public qv::ComObject<CXMLCacheMgr, IXMLCacheMgr, IScriptConfined> {
public:
    // Runs before an interface pointer to the object can exist, so no member can be called on a
    // store that has not been through FinalConstruct.
    CXMLCacheMgr() { impl_.FinalConstruct(); }
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    TICKETS_IDISPATCH(IXMLCacheMgr)
    HRESULT ConfineToProductFolders() override { impl_.ConfineToProductFolders(); return S_OK; }
    HRESULT get_active(VARIANT_BOOL* active) override;
    HRESULT put_active(VARIANT_BOOL active) override;
    HRESULT get_cacheSize(ULONG* size) override;
    HRESULT put_cacheSize(ULONG size) override;
    HRESULT CacheDocument(IXMLDataUnion* xmlData, ULONG expiration, ULONG options) override;
    HRESULT CacheDocumentWithId(BSTR documentid, IXMLDataUnion* xmlData, ULONG expiration, ULONG options) override;
    HRESULT CacheDocumentXMLWithId(BSTR documentid, BSTR xmlData, ULONG expiration, ULONG options) override;
    HRESULT GetCachedDocument(BSTR documentid, ULONG options, IXMLDataUnion** xmlData) override;
    HRESULT GetCachedDocumentXML(BSTR documentid, ULONG options, BSTR* xmlData) override;
    HRESULT ClearCachedDocument(BSTR documentid) override;
    HRESULT GetCachedDocumentInfo(BSTR documentid, BSTR* xmlData) override;
    HRESULT SetCachedDocumentInfo(BSTR documentid, ULONG expiration) override;
    HRESULT get_cachedDocumentList(BSTR* xmlStream) override;
    HRESULT SetNotification(BSTR documentid, ULONG notifyType, BSTR callbackProgId, BSTR contextData) override;
    HRESULT GetUniqueCacheId(BSTR* id) override;
    HRESULT PurgeCache() override;

private:
    // Held by value, so it is created and destroyed together with the COM object.
    XMLCacheMgr impl_;
};
