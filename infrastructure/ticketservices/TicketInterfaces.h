// The automation interfaces and class ids of the XML ticket services
// (qvliTickets). Other modules include this header to use tickets, the
// accessor and the cache by ProgID.
#pragma once
#include "com/com.h"
#include "com/dispatch.h"

QV_DEFINE_GUID(LIBID_VanduTicketMgr, "{426E5BB0-6EB8-4260-8897-186F27CDA5F3}");
QV_DEFINE_GUID(APPID_VanduTicketMgr, "{8FE59AC7-A996-4476-93F7-8B4FC8F68541}");
QV_DEFINE_GUID(CLSID_XMLDataUnion, "{AFF2AEEE-9938-419B-81EF-3AABE7D8A1F6}");
QV_DEFINE_GUID(CLSID_XMLDispatcher, "{A4FCE4E0-2B39-4B1E-A278-A23369C0560E}");
QV_DEFINE_GUID(CLSID_XMLCacheMgr, "{A0A2196D-80C8-48EC-AA04-B8F13DBE5CBD}");
QV_DEFINE_GUID(CLSID_XMLSimpleAccessor, "{28FF2827-0307-4244-910F-7AE205411D4A}");
QV_DEFINE_GUID(IID_IXMLDispatcherId, "{258B03CF-AFD5-47B0-AAE0-3BA5E5E74645}");

// Ticket types (IXMLDataUnion::type); 4 is a save request, never stored.
enum : ULONG { XMLTYPE_UNINITIALIZED = 0, XMLTYPE_FILEID = 1, XMLTYPE_STREAM = 2, XMLTYPE_DOM = 3, XMLTYPE_SAVE = 4 };
// Ticket option bits (IXMLDataUnion::options).
enum : ULONG { XMLOPT_AUTOSAVE = 1, XMLOPT_READONLY = 2, XMLOPT_VALIDATE = 4, XMLOPT_NOCACHE = 8 };

// One XML document held as text, as a DOM or as a file id.
struct IXMLDataUnion : IDispatch {
    virtual HRESULT get_type(ULONG* type) = 0;
    virtual HRESULT put_type(ULONG type) = 0;
    virtual HRESULT get_options(ULONG* options) = 0;
    virtual HRESULT put_options(ULONG options) = 0;
    virtual HRESULT get_xml(BSTR* xml) = 0;
    virtual HRESULT put_xml(BSTR xml) = 0;
    virtual HRESULT get_xmldom(IUnknown** dom) = 0;
    virtual HRESULT put_xmldom(IUnknown* dom) = 0;
    virtual HRESULT get_xmlfileid(BSTR* fileId) = 0;
    virtual HRESULT put_xmlfileid(BSTR fileId) = 0;
    virtual HRESULT get_hash(BSTR* hash) = 0;
};
QV_DEFINE_IID(IXMLDataUnion, "14CDB546-6275-4864-9148-9E4FF28F56E0");
QV_DECLARE_DISPATCH(IXMLDataUnion);

// XPath reads and writes, XSL templates and namespaces on one ticket.
struct IXMLSimpleAccessor : IDispatch {
    virtual HRESULT get_delimiter(BSTR* delimiter) = 0;
    virtual HRESULT put_delimiter(BSTR delimiter) = 0;
    virtual HRESULT get_namespaces(BSTR* namespaces) = 0;
    virtual HRESULT put_namespaces(BSTR namespaces) = 0;
    virtual HRESULT put_xmlDataUnion(IXMLDataUnion* ticket) = 0;
    virtual HRESULT LoadXML(BSTR xmlSpec) = 0;
    virtual HRESULT SaveXML(BSTR xmlfile, BSTR encoding) = 0;
    virtual HRESULT XMLSetContext(BSTR xpathexp) = 0;
    virtual HRESULT XMLGet(BSTR xpathexp, ULONG options, BSTR* result) = 0;
    virtual HRESULT XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) = 0;
    virtual HRESULT XMLSet(BSTR xpathexp, BSTR data, ULONG options) = 0;
    virtual HRESULT XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) = 0;
};
QV_DEFINE_IID(IXMLSimpleAccessor, "1D7CACF2-6C56-41CB-8D5C-36646EA0BC24");
QV_DECLARE_DISPATCH(IXMLSimpleAccessor);

// The per-user disk cache of XML documents shared by all processes.
struct IXMLCacheMgr : IDispatch {
    virtual HRESULT get_active(VARIANT_BOOL* active) = 0;
    virtual HRESULT put_active(VARIANT_BOOL active) = 0;
    virtual HRESULT get_cacheSize(ULONG* size) = 0;
    virtual HRESULT put_cacheSize(ULONG size) = 0;
    virtual HRESULT CacheDocument(IXMLDataUnion* xmlData, ULONG expiration, ULONG options) = 0;
    virtual HRESULT CacheDocumentWithId(BSTR documentid, IXMLDataUnion* xmlData, ULONG expiration, ULONG options) = 0;
    virtual HRESULT CacheDocumentXMLWithId(BSTR documentid, BSTR xmlData, ULONG expiration, ULONG options) = 0;
    virtual HRESULT GetCachedDocument(BSTR documentid, ULONG options, IXMLDataUnion** xmlData) = 0;
    virtual HRESULT GetCachedDocumentXML(BSTR documentid, ULONG options, BSTR* xmlData) = 0;
    virtual HRESULT ClearCachedDocument(BSTR documentid) = 0;
    virtual HRESULT GetCachedDocumentInfo(BSTR documentid, BSTR* xmlData) = 0;
    virtual HRESULT SetCachedDocumentInfo(BSTR documentid, ULONG expiration) = 0;
    virtual HRESULT get_cachedDocumentList(BSTR* xmlStream) = 0;
    virtual HRESULT SetNotification(BSTR documentid, ULONG notifyType, BSTR callbackProgId, BSTR contextData) = 0;
    virtual HRESULT GetUniqueCacheId(BSTR* id) = 0;
    virtual HRESULT PurgeCache() = 0;
};
QV_DEFINE_IID(IXMLCacheMgr, "CEE62659-2405-46A0-AC50-2D1C4AE407B1");
QV_DECLARE_DISPATCH(IXMLCacheMgr);

// Declared for callers of the type library; nothing implements it.
struct IXMLCacheMgrNotify : IUnknown {
    virtual HRESULT Notify(BSTR documentid, ULONG notifyType, BSTR contextData) = 0;
};
QV_DEFINE_IID(IXMLCacheMgrNotify, "D8EB3AF7-3734-42FE-8D0C-0936541B9B48");

// Cache option bits of IXMLCacheMgr.
enum : ULONG {
    XMLCACHE_OBJECT = 0x1,     // keep / hand out the very ticket object
    XMLCACHE_TAKE = 0x4,       // take the document out of the cache
    XMLCACHE_REFERENCE = 0x8,  // the file exists already and is not written
    XMLCACHE_KEEP = 0x10,      // keep an existing non-zero expiration
    XMLCACHE_WITHID = 0x20,
    XMLCACHE_FIXED = 0x40,     // fixed lifetime: stamp "created"
};

// Runs directive sequences over documents through registered handlers.
struct IXMLDispatcher : IDispatch {
    virtual HRESULT RegisterHandler(BSTR handlerId, BSTR handlerProgId, LONG options) = 0;
    virtual HRESULT UnregisterHandler(BSTR handlerId) = 0;
    virtual HRESULT get_handlerList(BSTR* xmlStream) = 0;
    virtual HRESULT GetHandlerInfo(BSTR handlerId, BSTR* xmlStream) = 0;
    virtual HRESULT ApplyHandler(BSTR handlerId, IXMLDataUnion* xmlData, BSTR xmlContextData, BSTR* xmlResult) = 0;
    virtual HRESULT ProcessXML(IXMLDataUnion* xmlDirectives, IXMLDataUnion* xmlData, BSTR params, ULONG options, BSTR asyncId,
                               BSTR* xmlResult) = 0;
};
QV_DEFINE_IID(IXMLDispatcher, "258B03CF-AFD5-47B0-AAE0-3BA5E5E74645");
QV_DECLARE_DISPATCH(IXMLDispatcher);

// The data wrapper a handler receives ("RADIZ.ASIXMLData", in qvliZivXml):
// the properties of the ticket it holds, and the ticket itself.
QV_DEFINE_GUID(CLSID_ASIXMLData, "{F759108C-91FC-48E1-870F-580C1850963D}");
struct IXMLData : IDispatch {
    virtual HRESULT get_type(ULONG* type) = 0;
    virtual HRESULT put_type(ULONG type) = 0;
    virtual HRESULT get_options(ULONG* options) = 0;
    virtual HRESULT put_options(ULONG options) = 0;
    virtual HRESULT get_xml(BSTR* xml) = 0;
    virtual HRESULT put_xml(BSTR xml) = 0;
    virtual HRESULT get_xmldom(IUnknown** dom) = 0;
    virtual HRESULT put_xmldom(IUnknown* dom) = 0;
    virtual HRESULT get_xmlfileid(BSTR* fileId) = 0;
    virtual HRESULT put_xmlfileid(BSTR fileId) = 0;
    virtual HRESULT get_hash(BSTR* hash) = 0;
    virtual HRESULT GetXMLDataUnionObj(IUnknown** ppXMLDataUnion) = 0;
    virtual HRESULT SetXMLDataUnionObj(IUnknown* pXMLDataUnion) = 0;
};
QV_DEFINE_IID(IXMLData, "2B1548A1-B565-4F06-AD45-30659C812EA0");
QV_DECLARE_DISPATCH(IXMLData);

// What a dispatch handler implements: one directive over the data. asyncId
// comes back empty or as the id of a cached document that replaces the data.
struct IXMLDispatchHandler : IUnknown {
    virtual HRESULT ProcessXML(BSTR handlerid, IUnknown* currentDirectiveXMLElement, IXMLData* xmlData, BSTR* asyncId) = 0;
};
QV_DEFINE_IID(IXMLDispatchHandler, "CAB277D9-9A51-41E4-9103-1D14B693EFB3");
