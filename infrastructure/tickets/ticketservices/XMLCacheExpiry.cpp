// Entries leave the cache by expiring (the sweep when a process's last
// manager goes), by an explicit clear, or by a purge of the whole cache.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/XMLDomHelpers.h"
#include "TicketLog.h"
#include "XMLCacheMgr.h"
#include "XMLCacheState.h"
#include "fs/fs.h"

using tickets::N;
using namespace tickets::cache;
namespace dom = qv::dom;

namespace {
long AtoL(const std::u16string& s) { return s.empty() ? 0 : atol(qv::ToUtf8(s).c_str()); }

// The matches are copied into a vector that holds references, so callers can detach nodes while
// they walk the result.
std::vector<qv::ComPtr<IXMLDOMNode>> Snapshot(IXMLDOMNode* base, std::u16string_view xpath) {
    std::vector<qv::ComPtr<IXMLDOMNode>> nodes;
    qv::ComPtr<IXMLDOMNodeList> list = dom::SelectNodes(base, xpath);
    for (long i = 0, n = dom::Length(list.get()); i < n; ++i) nodes.push_back(dom::Item(list.get(), i));
    return nodes;
}
}  // namespace

// Decides on one entry and removes it when due. Returns 0 for an entry that stays, 1 for an
// expired one and -1 for one whose file is gone; a forced removal of an entry with expiration 0
// also returns 0. Without force and deleteFile it is a probe that leaves an expired entry in
// place, though a missing file still drops the entry.
int XMLCacheMgr::CheckExpiration(IXMLDOMNode* element, bool deleteFile, bool force) {
    long now = static_cast<long>(time(nullptr));
    qv::ComPtr<IXMLDOMNode> parent = dom::Parent(element);
    // A member already removed during the probing pass of CheckAllExpirations comes back here
    // without a parent.
    if (!parent) return 0;
    std::u16string id = dom::GetAttribute(element, u"id");
    // The index and the list of loaded documents know a member as "group:member".
    if (dom::NodeName(parent.get()) == u"XMLCacheGroup") id = dom::GetAttribute(parent.get(), u"id") + u":" + id;
    std::u16string file = dom::GetAttribute(element, u"file");
    int result = 0;
    bool expired = false;
    if (!FileExists(file)) {
        result = -1;
    } else {
        long expiration = AtoL(dom::GetAttribute(element, u"expiration"));
        if (expiration == 0) {
            // With expiration 0, or none, the sweep leaves the entry alone. A forced call drops
            // the reference but keeps the file, because expired stays false.
            if (!force) return 0;
        } else {
            std::u16string reference = dom::GetAttribute(element, u"accessed");
            if (reference.empty()) reference = dom::GetAttribute(element, u"created");
            if (!force) {
                if (reference.empty()) return 0;
                // Strictly greater: with a reference time of 1000 and an expiration of 60 the
                // entry stays at 1060 and goes at 1061.
                if (!(now - AtoL(reference) > expiration)) return 0;
            }
            result = 1;
            if (!force && !deleteFile) return 1;
            expired = true;
        }
    }
    qv::ComPtr<IXMLDataUnion> dropped;
    FindCacheListDoc(id, dropped, true);
    dom::RemoveChild(parent.get(), element);
    MetadataChanged();
    Store().index.erase(id);
    if (expired) {
        // Only the cache's own files are deleted; a reference elsewhere just goes.
        if (InsideCacheFolder(file)) std::remove(qv::fs::NativePath(file).c_str());
        QV_LOG(3, "XMLCacheMgr::CheckExpiration - removing reference: %s | deleting document: %s", N(id).c_str(), N(file).c_str());
    } else {
        QV_LOG(3, "XMLCacheMgr::CheckExpiration - removing cache document reference: %s", N(id).c_str());
    }
    return result;
}

void XMLCacheMgr::CheckAllExpirations() {
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    if (!s.meta) return;
    // Takes the entries directly below the root; group members lie one level deeper and are judged
    // with their group.
    for (auto& e : Snapshot(s.meta.get(), u"/*/*[@file]")) CheckExpiration(e.get(), true, false);
    qv::ComPtr<IXMLDOMElement> rootEl = dom::DocumentElement(s.meta.get());
    qv::ComPtr<IXMLDOMNode> root;
    if (rootEl) rootEl->QueryInterface(IID_IXMLDOMNode, root.put_void());
    for (auto& g : Snapshot(s.meta.get(), u"/*/XMLCacheGroup")) {
        if (dom::GetAttribute(g.get(), u"expiration") == u"0") {
            if (!dom::SelectSingle(g.get(), u".//XMLCacheDocument")) {
                dom::RemoveChild(root.get(), g.get());
                MetadataChanged();
            }
            continue;
        }
        std::vector<qv::ComPtr<IXMLDOMNode>> members = Snapshot(g.get(), u"./*[@file]");
        // Starts at 1 so that a group without members is removed.
        int last = 1;
        for (auto& m : members) {
            last = CheckExpiration(m.get(), false, false);
            if (last != 1) break;
        }
        // The probe stopped at a member still in time, so the group stays; a missing file (-1)
        // lets the group go.
        if (last == 0) continue;
        // A group goes as a whole.
        for (auto& m : members) CheckExpiration(m.get(), true, true);
        s.index.erase(dom::GetAttribute(g.get(), u"id"));
        dom::RemoveChild(root.get(), g.get());
        MetadataChanged();
    }
}

HRESULT XMLCacheMgr::ClearCachedDocument(std::u16string& id) {
    QV_LOG(5, "XMLCacheMgr::ClearCachedDocument Enter");
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    NormalizeId(id);
    qv::ComPtr<IXMLDOMNode> element;
    // The true keeps the lookup from adopting an orphan file just to clear it. An unknown id is
    // logged and still gives S_OK.
    if (!GetCachedDocElement(id, element, true)) {
        QV_LOG(2, "XMLCacheMgr::ClearCachedDocument - document not found: %s", N(id).c_str());
    } else if (dom::HasChildNodes(element.get())) {
        QV_LOG(3, "XMLCacheMgr::ClearCachedDocument - removing cache group: %s", N(id).c_str());
        std::vector<qv::ComPtr<IXMLDOMNode>> children = Snapshot(element.get(), u"./*[@id]");
        for (auto it = children.rbegin(); it != children.rend(); ++it) CheckExpiration(it->get(), true, true);
        // The group element carries no file attribute, so CheckExpiration takes its missing-file
        // path and removes it.
        CheckExpiration(element.get(), true, true);
    } else {
        QV_LOG(3, "XMLCacheMgr::ClearCachedDocument - removing cache document: %s", N(id).c_str());
        CheckExpiration(element.get(), true, true);
    }
    QV_LOG(5, "XMLCacheMgr::ClearCachedDocument Exit");
    return S_OK;
}

HRESULT XMLCacheMgr::PurgeCache() {
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    if (!s.meta) return S_OK;
    // Takes entries at both levels. The loop below then removes what is left, such as emptied
    // groups, while the root and its attributes stay.
    for (auto& e : Snapshot(s.meta.get(), u"//*[@file]")) CheckExpiration(e.get(), true, true);
    qv::ComPtr<IXMLDOMElement> rootEl = dom::DocumentElement(s.meta.get());
    if (rootEl) {
        while (qv::ComPtr<IXMLDOMNode> child = dom::FirstChild(rootEl.get())) dom::RemoveChild(rootEl.get(), child.get());
    }
    s.index.clear();
    SaveMetadata();
    return S_OK;
}
