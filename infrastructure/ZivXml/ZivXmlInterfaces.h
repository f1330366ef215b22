// The XML facades of the service-facade layer (qvliZivXml): script-facing
// twins of the ticket services, with IXMLData where those take a ticket.
#pragma once
#include "TicketInterfaces.h"
#include "com/com.h"
#include "com/dispatch.h"

QV_DEFINE_GUID(LIBID_ASIXMLServices, "{44EC52CF-EF64-4E75-9A51-78E0AECD92D2}");
QV_DEFINE_GUID(APPID_ASIXMLServices, "{111F4414-B3A5-45BB-9B0E-DF6463199840}");
QV_DEFINE_GUID(CLSID_ASIXMLAccess, "{83148762-41A8-4DCE-9313-A02503684146}");
QV_DEFINE_GUID(CLSID_ASIXMLDispatch, "{E3B0A66E-FF40-4AEE-976A-6622A341C7DB}");
QV_DEFINE_GUID(CLSID_ASIXMLCacheManager, "{F7223DB8-26E3-4052-A7DF-10572D3CB858}");

struct IXMLAccess : IDispatch {
    virtual HRESULT get_delimiter(BSTR* delimiter) = 0;
    virtual HRESULT put_delimiter(BSTR delimiter) = 0;
    virtual HRESULT get_namespaces(BSTR* namespaces) = 0;
    virtual HRESULT put_namespaces(BSTR namespaces) = 0;
    virtual HRESULT put_xmlData(IXMLData* xmlData) = 0;
    virtual HRESULT LoadXML(BSTR xmlSpec) = 0;
    virtual HRESULT SaveXML(BSTR xmlfile, BSTR encoding) = 0;
    virtual HRESULT XMLSetContext(BSTR xpathexp) = 0;
    virtual HRESULT XMLGet(BSTR xpathexp, ULONG options, BSTR* result) = 0;
    virtual HRESULT XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) = 0;
    virtual HRESULT XMLSet(BSTR xpathexp, BSTR data, ULONG options) = 0;
    virtual HRESULT XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) = 0;
};
QV_DEFINE_IID(IXMLAccess, "7148A3C1-9068-43D2-982B-A65128C0B64A");
QV_DECLARE_DISPATCH(IXMLAccess);

struct IXMLDispatch : IDispatch {
    virtual HRESULT RegisterHandler(BSTR handlerid, BSTR handlerProgId, LONG options) = 0;
    virtual HRESULT UnregisterHandler(BSTR handlerid) = 0;
    virtual HRESULT get_handlerList(BSTR* xmlStream) = 0;
    virtual HRESULT GetHandlerInfo(BSTR handlerid, BSTR* xmlStream) = 0;
    virtual HRESULT ApplyHandler(BSTR handlerid, IXMLData* xmlData, BSTR xmlContextData, BSTR* xmlResult) = 0;
    virtual HRESULT ProcessXML(IXMLData* xmlDirectives, IXMLData* xmlData, BSTR params, ULONG options, BSTR asyncId,
                               BSTR* xmlResult) = 0;
};
QV_DEFINE_IID(IXMLDispatch, "64BCC64A-1B15-4B60-AAB7-5E27FC86A617");
QV_DECLARE_DISPATCH(IXMLDispatch);

struct IXMLCacheManager : IDispatch {
    virtual HRESULT get_active(VARIANT_BOOL* active) = 0;
    virtual HRESULT put_active(VARIANT_BOOL active) = 0;
    virtual HRESULT get_cacheSize(ULONG* size) = 0;
    virtual HRESULT put_cacheSize(ULONG size) = 0;
    virtual HRESULT CacheDocument(IXMLData* xmlData, ULONG expiration, ULONG options) = 0;
    virtual HRESULT CacheDocumentWithId(BSTR documentId, IXMLData* xmlData, ULONG expiration, ULONG options) = 0;
    virtual HRESULT CacheDocumentXMLWithId(BSTR documentId, BSTR xmlData, ULONG expiration, ULONG options) = 0;
    virtual HRESULT GetCachedDocument(BSTR documentId, ULONG options, IXMLData** xmlData) = 0;
    virtual HRESULT GetCachedDocumentXML(BSTR documentId, ULONG options, BSTR* xmlData) = 0;
    virtual HRESULT ClearCachedDocument(BSTR documentId) = 0;
    virtual HRESULT GetCachedDocumentInfo(BSTR documentId, BSTR* xmlData) = 0;
    virtual HRESULT SetCachedDocumentInfo(BSTR documentId, ULONG expiration) = 0;
    virtual HRESULT get_cachedDocumentList(BSTR* xmlStream) = 0;
    virtual HRESULT SetNotification(BSTR documentId, ULONG notifyType, BSTR callbackProgId, BSTR contextData) = 0;
    virtual HRESULT GetUniqueCacheId(BSTR* id) = 0;
    virtual HRESULT PurgeCache() = 0;
};
QV_DEFINE_IID(IXMLCacheManager, "B609FC4E-7421-4C80-A15A-4399E2F4D106");
QV_DECLARE_DISPATCH(IXMLCacheManager);
