// The XML document cache: one on-disk store per user ("XMLCacheMgrData.xml"
// and the "cache/" folder in the per-user product folder) shared by every
// process through one named mutex and a change counter in shared memory.
// The store state is process-wide; each object has its own active flag.
#pragma once
#include <string>
#include "com/object.h"
#include "common/cpMutex.h"
#include "xml/msxml.h"
#include "TicketInterfaces.h"
#include "common/Logging.h"

namespace tickets::cache {
struct FileStamp;
}

class XMLCacheMgr {
public:
    XMLCacheMgr();
    ~XMLCacheMgr();
    XMLCacheMgr(const XMLCacheMgr&) = delete;
    XMLCacheMgr& operator=(const XMLCacheMgr&) = delete;
    // Creates the cache folder (after construction; always succeeds).
    void FinalConstruct();

    // Properties.
    bool active();
    void SetActive(bool active);
    ULONG cacheSize();
    void SetCacheSize(ULONG size);
    std::u16string CachedDocumentList();

    // Store operations (each takes the lock and reloads changed metadata).
    HRESULT GenUniqueId(std::u16string& id, bool shortForm);
    HRESULT CacheDocumentAux(IXMLDataUnion* ticket, const std::u16string& id, ULONG expiration, ULONG options);
    HRESULT GetCachedDocument(std::u16string& id, ULONG options, qv::ComPtr<IXMLDataUnion>& out);
    HRESULT ClearCachedDocument(std::u16string& id);
    HRESULT GetCachedDocumentInfo(std::u16string& id, std::u16string& text);
    HRESULT SetCachedDocumentInfo(std::u16string& id, ULONG expiration);
    HRESULT PurgeCache();
    void CheckAllExpirations();
    bool LoadCachedDocument(const std::u16string& id, qv::ComPtr<IXMLDataUnion>& ticket, qv::ComPtr<IXMLDOMNode>& element, bool take);
    // known: the file's stamp just taken by the caller, so it is not taken again.
    bool FindCacheListDoc(const std::u16string& id, qv::ComPtr<IXMLDataUnion>& ticket, bool take,
                          const tickets::cache::FileStamp* known = nullptr);
    // Reads a cached document's text under the lock (a new string for the caller).
    HRESULT ReadTicketXml(IXMLDataUnion* ticket, BSTR* text);

    // Id rules.
    void NormalizeId(std::u16string& id);

    // Called with the lock held.
    // stamp: receives the entry's file and its stamp when the file was looked at.
    bool GetCachedDocElement(const std::u16string& id, qv::ComPtr<IXMLDOMNode>& element, bool noReadoption,
                             tickets::cache::FileStamp* stamp = nullptr);
    void CreateXMLDocumentEntry(std::u16string& id, std::u16string& file, ULONG options, IXMLDataUnion* ticket,
                                qv::ComPtr<IXMLDOMNode>& element);
    void GenFileId(bool memberId, std::u16string& key, std::u16string& name, bool random);
    int CheckExpiration(IXMLDOMNode* element, bool deleteFile, bool force);

    void Initialize();
    void Uninitialize();
    static void StartMetadataChangeWatch();
    static void StopMetadataChangeWatch();
    static void ReloadMetadataIfChanged();
    static void PublishMetadataChange();
    // Saves the metadata document (temporary file renamed into place) and publishes.
    static void SaveMetadata();

    CPMutex& lock() { return lock_; }
    // From now on serves a page script: documents are read and written only
    // inside the product folders.
    void ConfineToProductFolders() {
        CPMutexLock guard(lock_);
        confined_ = true;
    }

private:
    bool active_ = false;
    bool confined_ = false;
    CPMutex lock_;
    qv::ObjectLog log_{"RADIZ.XMLCacheManager"};
};
