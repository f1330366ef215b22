// The cache manager object: process-wide store lifetime (first object
// starts it, last one ends it), the active switch, cache size and list.
#include "XMLCacheMgr.h"

#include <cstdlib>

#include "common/XMLDomHelpers.h"
#include "TicketLog.h"
#include "XMLCacheState.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"

using namespace tickets::cache;
namespace dom = qv::dom;

namespace {
// Each process must use this exact name, or it would lock apart from the others.
const char kMutexName[] = "RADIZ.XMLCacheManager9EB28106-CDB1-4B6E-A304-310E711D3248mSync";

qv::ComPtr<IXMLDOMNode> MetaRoot() {
    qv::ComPtr<IXMLDOMNode> root;
    if (!Store().meta) return root;
    qv::ComPtr<IXMLDOMElement> e = dom::DocumentElement(Store().meta.get());
    if (e) e->QueryInterface(IID_IXMLDOMNode, root.put_void());
    return root;
}
}  // namespace

XMLCacheMgr::XMLCacheMgr() : lock_(kMutexName) {
    CPMutexLock guard(lock_);
    auto& s = Store();
    // The first object loads the store; later ones just pick up changes. A constructor that throws
    // gets no destructor call, so a failed start has to take back its count here.
    if (s.outstanding++ == 0) {
        try {
            Initialize();
        } catch (...) {
            // A later object must be able to start the store again.
            --s.outstanding;
            throw;
        }
    } else {
        ReloadMetadataIfChanged();
    }
    qv::ComPtr<IXMLDOMNode> root = MetaRoot();
    // A missing mode attribute counts as on; without a metadata root the object starts inactive.
    active_ = root && dom::GetAttribute(root.get(), u"mode") != u"off";
    QV_LOG(5, "XMLCacheMgr Constructor - Outstanding Objects: %d", s.outstanding);
}

// Exceptions stop here because one leaving a destructor would end the process. The last object
// sweeps and closes the store; earlier ones just save pending changes.
XMLCacheMgr::~XMLCacheMgr() {
    try {
        CPMutexLock guard(lock_);
        auto& s = Store();
        if (--s.outstanding == 0) {
            Uninitialize();
        } else if (s.meta && s.changed) {
            try {
                SaveMetadata();
            } catch (...) {
            }
        }
        QV_LOG(5, "XMLCacheMgr Destructor - Outstanding Objects: %d", s.outstanding);
    } catch (...) {
    }
}

void XMLCacheMgr::FinalConstruct() {
    std::u16string folder = GetAppDataProductFolder().str();
    size_t cut = folder.find_last_of(u"\\/");
    // The same cut as in Initialize, so both mean one cache folder. The result of the create call
    // is ignored, as the folder may already exist.
    if (cut != std::u16string::npos) folder.resize(cut + 1);
    folder += u"cache";
    CreateDirectoryW(qv::ToUtf16(qv::fs::NativePath(folder)).c_str(), nullptr);
}

bool XMLCacheMgr::active() {
    CPMutexLock guard(lock_);
    return active_;
}

void XMLCacheMgr::SetActive(bool active) {
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    qv::ComPtr<IXMLDOMNode> root = MetaRoot();
    if (!root) {
        active_ = false;
        return;
    }
    // The switch is stored in the metadata for objects made later; existing ones keep their own
    // flag.
    active_ = active;
    dom::SetAttribute(root.get(), u"mode", active ? u"on" : u"off");
    SaveMetadata();
}

ULONG XMLCacheMgr::cacheSize() {
    CPMutexLock guard(lock_);
    return Store().cacheSize;
}

void XMLCacheMgr::SetCacheSize(ULONG size) {
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    // Sizes below 16 become 16; then the least recently used documents leave from the front until
    // the list fits.
    s.cacheSize = size > 16 ? size : 16;
    while (s.active.size() > s.cacheSize) s.active.pop_front();
}

std::u16string XMLCacheMgr::CachedDocumentList() {
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    return Store().meta ? dom::Xml(Store().meta.get()) : std::u16string();
}
