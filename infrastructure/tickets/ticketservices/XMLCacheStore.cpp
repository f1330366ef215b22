// The cache store: process-wide state, start-up and shut-down, lookups,
// the active cache of loaded tickets, caching and loading documents.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "ScriptPaths.h"
#include "common/XMLDomHelpers.h"
#include "common/CPComPtr.h"
#include "TicketLog.h"
#include "XMLCacheIds.h"
#include "XMLCacheMgr.h"
#include "XMLCacheState.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"

using tickets::N;
namespace dom = qv::dom;

namespace tickets::cache {

State& Store() {
    // Allocated once and not deleted, so no static destructor releases the COM pointers at process
    // exit.
    static State* state = new State;
    return *state;
}

void StatFile(const std::u16string& path, int64_t& mtime, int64_t& size) {
    struct stat st;
    if (!path.empty() && stat(qv::fs::NativePath(path).c_str(), &st) == 0) {
        // Seconds and nanoseconds are joined into one count, so two writes within the same second
        // can still be told apart: 2 s and 5 ns give 2000000005.
        mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        size = st.st_size;
    } else {
        mtime = 0;
        size = 0;
    }
}

bool FileExists(const std::u16string& path) { return StampFile(path, nullptr); }

// On failure the stamp is left untouched. LoadCachedDocument relies on this: a stamp whose path is
// still empty tells it that the file was not looked at.
bool StampFile(const std::u16string& path, FileStamp* stamp) {
    struct stat st;
    if (path.empty() || stat(qv::fs::NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (stamp) {
        stamp->path = path;
        stamp->mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        stamp->size = st.st_size;
    }
    return true;
}

bool InsideCacheFolder(const std::u16string& path) {
    // realpath resolves links and ".." in both paths and returns null for a path that does not
    // exist, which counts as outside. The buffers it allocates are released with free below; free
    // accepts null.
    char* folder = realpath(qv::fs::NativePath(Store().folder + u"cache").c_str(), nullptr);
    char* file = realpath(qv::fs::NativePath(path).c_str(), nullptr);
    bool inside = false;
    if (folder && file) {
        std::string f(folder), p(file);
        // The separator test keeps "/u/cache2/x" from matching the folder "/u/cache", and the
        // length test excludes the folder itself.
        inside = p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
    }
    free(folder);
    free(file);
    return inside;
}

void MetadataChanged() { Store().changed = true; }

std::u16string NowText() { return qv::ToUtf16(std::to_string(static_cast<int>(time(nullptr)))); }

namespace {
void IndexAdd(const std::u16string& id, IXMLDOMNode* node) {
    auto& index = Store().index;
    // The first of two elements with the same id wins, as it would in a scan from the top of the
    // document.
    if (index.find(id) == index.end()) index.emplace(id, node);
}
bool IsElementNamed(IXMLDOMNode* node, std::u16string_view name) {
    return dom::NodeType(node) == NODE_ELEMENT && dom::NodeName(node) == name;
}
}  // namespace

// Walks the two levels of the metadata: documents and groups below the root, then the members of
// each group. A group "news" with a member "list.xml" gives the keys "news" and "news:list.xml".
// Elements of other names below the root are skipped.
void RebuildIndex() {
    auto& s = Store();
    s.index.clear();
    if (!s.meta) return;
    qv::ComPtr<IXMLDOMElement> root = dom::DocumentElement(s.meta.get());
    if (!root) return;
    for (qv::ComPtr<IXMLDOMNode> n = dom::FirstChild(root.get()); n; n = dom::NextSibling(n.get())) {
        if (dom::NodeType(n.get()) != NODE_ELEMENT) continue;
        bool group = IsElementNamed(n.get(), u"XMLCacheGroup");
        if (!group && !IsElementNamed(n.get(), u"XMLCacheDocument")) continue;
        std::u16string id = dom::GetAttribute(n.get(), u"id");
        IndexAdd(id, n.get());
        if (!group) continue;
        for (qv::ComPtr<IXMLDOMNode> m = dom::FirstChild(n.get()); m; m = dom::NextSibling(m.get()))
            if (dom::NodeType(m.get()) == NODE_ELEMENT) IndexAdd(id + u":" + dom::GetAttribute(m.get(), u"id"), m.get());
    }
}

// The index may still hold a node that was detached elsewhere, because its reference keeps the
// node alive. The walk upwards therefore has to reach the root element and its document before the
// node is returned; a stale key is erased on the way out.
qv::ComPtr<IXMLDOMNode> Indexed(const std::u16string& id) {
    auto& s = Store();
    auto it = s.index.find(id);
    if (it == s.index.end()) return nullptr;
    qv::ComPtr<IXMLDOMNode> node = it->second;
    // Still attached below the root (directly, or as a member of a group)?
    bool attached = false;
    qv::ComPtr<IXMLDOMNode> parent = dom::Parent(node.get());
    // A member is one level deeper, so the walk first steps from its group to the root.
    if (parent && dom::NodeName(parent.get()) == u"XMLCacheGroup") parent = dom::Parent(parent.get());
    if (parent && dom::NodeName(parent.get()) == u"XMLDocumentCache") {
        qv::ComPtr<IXMLDOMNode> doc = dom::Parent(parent.get());
        attached = doc && dom::NodeType(doc.get()) == NODE_DOCUMENT;
    }
    if (!attached) {
        s.index.erase(it);
        return nullptr;
    }
    return node;
}

}  // namespace tickets::cache

using namespace tickets::cache;

// Starts the store for the first object of the process: the change watch, the working folder, then
// the metadata and its index. If no DOM document can be created, meta stays null, and the other
// operations check for that before they use it.
void XMLCacheMgr::Initialize() {
    QV_LOG(5, "XMLCacheMgr::Initialize() Enter");
    StartMetadataChangeWatch();
    auto& s = Store();
    {
        // Taken afresh at every start of the store: the same folder for the
        // life of a user session, but a test's fresh root moves it.
        std::u16string folder = GetAppDataProductFolder().str();
        size_t cut = folder.find_last_of(u"\\/");
        // Keeps the text up to and including the last separator, so "/u/p/data" gives "/u/p/", and
        // "/u/p/" stays whole. Code that appends "cache/" or a file name relies on the final
        // separator.
        folder = cut == std::u16string::npos ? folder + u"\\" : folder.substr(0, cut + 1);
        for (char16_t& c : folder)
            if (c == u'\\') c = u'/';
        s.folder = folder;
        QV_LOG(3, "XMLCacheMgr::Initialize - working directory: %s", N(s.folder).c_str());
    }
    s.meta = dom::CreateDocument();
    s.index.clear();
    s.changed = false;
    if (!s.meta) {
        QV_LOG(1, "XMLCacheMgr::Initialize - Unable to create XMLDom!!!");
        return;
    }
    // Loading must be finished when the load call returns, because the root is read right after
    // it.
    s.meta->put_async(VARIANT_FALSE);
    QV_LOG(4, "XMLCacheMgr::Initialize - created XMLDom");
    s.cacheSize = 16;
    s.metaPath = s.folder + u"XMLCacheMgrData.xml";
    // A metadata file that exists but does not load is handled like a missing one: the branch
    // below writes an empty cache in its place.
    if (FileExists(s.metaPath) && dom::LoadFile(s.meta.get(), qv::ToUtf16(qv::fs::NativePath(s.metaPath)))) {
        QV_LOG(4, "XMLCacheMgr::Initialize - XMLDom loading datafile");
        qv::ComPtr<IXMLDOMElement> root = dom::DocumentElement(s.meta.get());
        std::u16string size = root ? dom::GetAttribute(root.get(), u"cachesize") : std::u16string();
        long n = size.empty() ? 0 : atol(qv::ToUtf8(size).c_str());
        // Missing, unreadable, negative or small values all end at 16, the floor SetCacheSize uses
        // too.
        s.cacheSize = n > 16 ? static_cast<ULONG>(n) : 16;
    } else {
        QV_LOG(4, "XMLCacheMgr::Initialize - XMLDom creating datafile");
        dom::LoadXml(s.meta.get(), u"<?xml version='1.0'?><XMLDocumentCache cachesize='16'/>");
        SaveMetadata();
    }
    // Needed after both branches, since the index was cleared above and lookups go through it
    // rather than through the document.
    RebuildIndex();
    QV_LOG(5, "XMLCacheMgr::Initialize() Exit");
}

// Closes the store for the last object. Loaded documents are released first, then the sweep runs
// while the metadata is still there, and what it changed is saved. The watch stops last because
// saving publishes a change through it. Errors are swallowed so that the release steps below still
// run.
void XMLCacheMgr::Uninitialize() {
    QV_LOG(5, "XMLCacheMgr::Uninitialize() Enter");
    auto& s = Store();
    s.active.clear();
    try {
        CheckAllExpirations();
        if (s.meta && s.changed) SaveMetadata();
    } catch (...) {
    }
    s.meta.reset();
    s.index.clear();
    StopMetadataChangeWatch();
    QV_LOG(5, "XMLCacheMgr::Uninitialize() Exit");
}

void XMLCacheMgr::SaveMetadata() {
    auto& s = Store();
    if (!s.meta) return;
    // The flag is cleared and the change published after the file is in place. If Check throws,
    // changed stays set and a later save tries again.
    qv::Check(dom::SaveAtomic(s.meta.get(), s.metaPath));
    s.changed = false;
    PublishMetadataChange();
}

// Finds the entry for an id and confirms that its file still exists. A group is accepted as it
// stands, a document whose file is gone is removed, and for an unknown id an orphan file in the
// cache folder may be adopted unless noReadoption is set. Returns true exactly when element is
// set.
bool XMLCacheMgr::GetCachedDocElement(const std::u16string& id, qv::ComPtr<IXMLDOMNode>& element, bool noReadoption,
                                      FileStamp* stamp) {
    QV_LOG(5, "XMLCacheMgr::GetCachedDocElement Enter");
    auto& s = Store();
    element.reset();
    bool found = false;
    if (s.meta) {
        qv::ComPtr<IXMLDOMNode> node = Indexed(id);
        if (node && dom::NodeName(node.get()) == u"XMLCacheGroup") {
            element = node;
            found = true;
        } else if (node) {
            std::u16string file = dom::GetAttribute(node.get(), u"file");
            if (!StampFile(file, stamp)) {
                qv::ComPtr<IXMLDataUnion> dropped;
                // take removes the loaded copy from the active list; the reference in dropped
                // releases it at the end of this block.
                FindCacheListDoc(id, dropped, true);
                dom::Detach(node.get());
                MetadataChanged();
                s.index.erase(id);
                QV_LOG(1, "XMLCacheMgr::LoadCachedDocument - invalid cache file: %s!!!", N(file).c_str());
            } else {
                element = node;
                found = true;
            }
        } else if (!noReadoption && id.find_first_of(u"\\/") == std::u16string::npos) {
            size_t colon = id.find(u':');
            // The same split as in MemberColon: "news:a" is a member, while a colon at index 0 or
            // 1 rules the id out.
            if (colon == std::u16string::npos || colon >= 2) {
                // An orphan file under the name the file rule gives this id comes back.
                std::u16string copy = id, file;
                qv::ComPtr<IXMLDOMNode> fresh;
                // The trial entry made below marks the metadata as changed. The old value is kept
                // so that a failed lookup does not cause a save.
                const bool changedBefore = s.changed;
                const std::u16string group = colon == std::u16string::npos ? std::u16string() : id.substr(0, colon);
                // Records whether the group was there before, because the trial entry may create
                // it and then has to take it away again.
                const bool hadGroup = group.empty() || Indexed(group);
                // Building a trial entry is how the file name is found. Options are 0 because
                // XMLCACHE_KEEP would give a random name that matches no existing file.
                CreateXMLDocumentEntry(copy, file, 0, nullptr, fresh);
                if (fresh && FileExists(file)) {
                    dom::SetAttribute(fresh.get(), u"file", file);
                    // An adopted file has no known age, so it is entered with expiration 0 and the
                    // sweep leaves it alone.
                    dom::SetAttribute(fresh.get(), u"expiration", u"0");
                    MetadataChanged();
                    element = fresh;
                    found = true;
                } else if (fresh) {
                    // A lookup that found nothing leaves the metadata as it was.
                    qv::ComPtr<IXMLDOMNode> parent = dom::Parent(fresh.get());
                    // The parent is read before this step, since a detached node no longer leads
                    // to its group.
                    dom::Detach(fresh.get());
                    s.index.erase(id);
                    if (!hadGroup && parent && dom::NodeName(parent.get()) == u"XMLCacheGroup") {
                        dom::Detach(parent.get());
                        s.index.erase(group);
                    }
                    s.changed = changedBefore;
                }
            }
        }
    }
    QV_LOG(5, "XMLCacheMgr::GetCachedDocElement Exit");
    return found;
}

// Adds an entry element and works out its file path. On return id is cut to the group name for a
// member, and file holds the path. The element gets no "file" attribute here; callers set it once
// they know the file is usable. When element comes back null, nothing was added.
void XMLCacheMgr::CreateXMLDocumentEntry(std::u16string& id, std::u16string& file, ULONG options, IXMLDataUnion*,
                                         qv::ComPtr<IXMLDOMNode>& element) {
    QV_LOG(5, "XMLCacheMgr::CreateXMLDocumentEntry Enter");
    auto& s = Store();
    element.reset();
    if (!s.meta) return;
    // id is cut to the group name below, while the index needs the full "group:member" key.
    const std::u16string fullId = id;
    // A path keeps its colons: only a member id has a group.
    const bool hadColon = id.find(u':') != std::u16string::npos && !tickets::NamesFile(id);
    qv::ComPtr<IXMLDOMNode> node;
    try {
        qv::ComPtr<IXMLDOMElement> e = dom::CreateElement(s.meta.get(), u"XMLCacheDocument");
        if (e) e->QueryInterface(IID_IXMLDOMNode, node.put_void());
    } catch (const CPException&) {
    }
    if (!node) {
        QV_LOG(1, "XMLCacheMgr::CreateXMLDocumentEntry - failed to create XML element!!!");
        return;
    }
    qv::ComPtr<IXMLDOMElement> rootEl = dom::DocumentElement(s.meta.get());
    qv::ComPtr<IXMLDOMNode> root;
    if (rootEl) rootEl->QueryInterface(IID_IXMLDOMNode, root.put_void());
    if (!root) return;
    size_t colon = tickets::MemberColon(id);
    if (colon != std::u16string::npos) {
        // The member name has to be copied out before the id is cut: "news:list.xml" gives file
        // "list.xml" and id "news".
        file = id.substr(colon + 1);
        id.resize(colon);
        QV_LOG(4, "XMLCacheMgr::CreateXMLDocumentEntry - creating cache element:%s", N(file).c_str());
        dom::SetAttribute(node.get(), u"id", file);
        qv::ComPtr<IXMLDOMNode> group;
        // This call comes back into the function that may have called us. The depth is bounded,
        // because the group name passed on holds no member part to split again.
        if (GetCachedDocElement(id, group, false)) {
            dom::AppendChild(group.get(), node.get());
        } else {
            QV_LOG(4, "XMLCacheMgr::CreateXMLDocumentEntry - creating cache group:%s", N(id).c_str());
            qv::ComPtr<IXMLDOMElement> g;
            try {
                g = dom::CreateElement(s.meta.get(), u"XMLCacheGroup");
            } catch (const CPException&) {
            }
            if (!g) {
                QV_LOG(1, "XMLCacheMgr::CreateXMLDocumentEntry - failed to create XML group element!!!");
            } else {
                g->QueryInterface(IID_IXMLDOMNode, group.put_void());
                dom::SetAttribute(group.get(), u"id", id);
                dom::AppendChild(group.get(), node.get());
                dom::AppendChild(root.get(), group.get());
                s.index[id] = group;
            }
        }
    } else {
        file = id;
        dom::SetAttribute(node.get(), u"id", id);
        dom::AppendChild(root.get(), node.get());
        QV_LOG(4, "XMLCacheMgr::CreateXMLDocumentEntry - creating cache element:%s", N(id).c_str());
    }
    // Plain assignment replaces an older node under the same key, unlike IndexAdd, which keeps the
    // first.
    s.index[fullId] = node;
    MetadataChanged();
    // file goes in as the bare name and comes back as a path. For "news:list.xml" the key is
    // "news" and the name "list.xml", giving "cache/<20 digits>-list.xml" below the working
    // folder.
    GenFileId(hadColon, id, file, (options & XMLCACHE_KEEP) != 0);
    element = node;
    QV_LOG(5, "XMLCacheMgr::CreateXMLDocumentEntry Exit");
}

// Looks for a loaded document in the active list and hands it out if its file has not changed
// since it was stamped. With take the list gives it up; otherwise the entry moves to the back as
// the most recently used. An outdated entry is dropped, and ticket is then left as it was.
bool XMLCacheMgr::FindCacheListDoc(const std::u16string& id, qv::ComPtr<IXMLDataUnion>& ticket, bool take,
                                   const FileStamp* known) {
    QV_LOG(5, "XMLCacheMgr::FindCacheListDoc Enter");
    // Callers such as LoadCachedDocument already hold this lock, so the mutex has to allow the
    // same thread to enter again.
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    bool found = false;
    for (auto it = s.active.begin(); it != s.active.end(); ++it) {
        if (it->id != id) continue;
        int64_t mtime, size;
        // The caller's stamp counts just for the same path; otherwise the file is looked at here.
        if (known && known->path == it->file) {
            mtime = known->mtime;
            size = known->size;
        } else {
            StatFile(it->file, mtime, size);
        }
        if (mtime == it->mtime && size == it->size) {
            found = true;
            ticket = it->ticket;
            // The copy is appended before the old entry is erased. Adding to a std::list leaves
            // the iterator valid, and the loop ends right after the erase.
            if (!take) s.active.push_back(*it);
        } else {
            QV_LOG(4, "XMLCacheMgr::FindCacheListDoc - outdated cached doc: %s", N(it->id).c_str());
        }
        s.active.erase(it);
        break;
    }
    QV_LOG(5, "XMLCacheMgr::FindCacheListDoc Exit");
    return found;
}

// Gets the ticket for an id from the active list or builds one for the entry's file. The result
// tells whether there is a ticket, not whether there is an entry: if the object cannot be created,
// it returns false with element still set, and CacheDocumentAux tells the two cases apart by that.
bool XMLCacheMgr::LoadCachedDocument(const std::u16string& id, qv::ComPtr<IXMLDataUnion>& ticket, qv::ComPtr<IXMLDOMNode>& element,
                                     bool take) {
    QV_LOG(5, "XMLCacheMgr::LoadCachedDocument Enter");
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    ticket.reset();
    FileStamp stamp;
    if (!GetCachedDocElement(id, element, false, &stamp)) {
        QV_LOG(5, "XMLCacheMgr::LoadCachedDocument Exit");
        return false;
    }
    std::u16string file = dom::GetAttribute(element.get(), u"file");
    bool fromActive = FindCacheListDoc(id, ticket, take, &stamp);
    if (fromActive) {
        QV_LOG(4, "XMLCacheMgr::LoadCachedDocument | loading document from active cache: %s", N(id).c_str());
    } else if (FAILED(qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket))) {
        QV_LOG(1, "XMLCacheMgr::LoadCachedDocument - create XMLDataUnion COM Object failed!!!");
    } else {
        qv::Bstr f(file);
        ticket->put_xmlfileid(f.get());
        ticket->put_options(XMLOPT_NOCACHE);
    }
    if (take) {
        // Taking a document ends its entry in the metadata; the file itself is not deleted here.
        dom::Detach(element.get());
        MetadataChanged();
        s.index.erase(id);
        element.reset();
    } else if (ticket) {
        std::u16string accessed = dom::GetAttribute(element.get(), u"accessed"), now = NowText();
        // Entries with a fixed life have "created" instead of "accessed" and are not prolonged by
        // reading. Comparing with the current second avoids marking the metadata as changed for
        // repeated reads within it.
        if (!accessed.empty() && accessed != now) {
            dom::SetAttribute(element.get(), u"accessed", now);
            MetadataChanged();
        }
        if (!fromActive) {
            QV_LOG(4, "XMLCacheMgr::LoadCachedDocument | loading document into active cache: %s", N(id).c_str());
            ActiveEntry e{id, file, ticket, 0, 0};
            if (stamp.path == file) {
                e.mtime = stamp.mtime;
                e.size = stamp.size;
            } else {
                // An entry just adopted from an orphan file comes back without a stamp, so its
                // file is looked at now.
                StatFile(file, e.mtime, e.size);
            }
            s.active.push_back(std::move(e));
            // The new document went to the back, so the one leaving at the front is the least
            // recently used.
            if (s.active.size() > s.cacheSize) s.active.pop_front();
        }
    }
    QV_LOG(5, "XMLCacheMgr::LoadCachedDocument Exit");
    return ticket != nullptr;
}

// Stores a ticket under an id in one of three ways: as a reference to an existing file, as the
// caller's own object, or as a copy of its text. The steps are: find or create the entry, check
// access for a confined object, hand over the content, stamp the loaded document, and set the
// expiration data last.
HRESULT XMLCacheMgr::CacheDocumentAux(IXMLDataUnion* ticket, const std::u16string& id, ULONG expiration, ULONG options) {
    QV_LOG(5, "XMLCacheMgr::CacheDocumentAux Enter");
    if (!active_) return E_FAIL;
    HRESULT hr = E_FAIL;
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    qv::ComPtr<IXMLDataUnion> cached;
    qv::ComPtr<IXMLDOMNode> element;
    std::u16string file;
    if (LoadCachedDocument(id, cached, element, false)) {
        // An existing document keeps its file; a new path is worked out just for a new entry.
        qv::Bstr f;
        cached->get_xmlfileid(f.put());
        file = f.str();
    } else if (!element) {
        // A copy, because CreateXMLDocumentEntry cuts a member id down to its group and the full
        // id is needed below.
        std::u16string key = id;
        CreateXMLDocumentEntry(key, file, options, ticket, element);
    }
    if (element && !file.empty() && confined_) {
        ULONG type = 0;
        ticket->get_type(&type);
        // A ticket that is neither a stream nor a DOM refers to a file, which needs read access;
        // the other kinds are written and need write access. The same type rule is applied to
        // options below.
        const bool reference = (options & XMLCACHE_REFERENCE) || (type != XMLTYPE_STREAM && type != XMLTYPE_DOM);
        if (!(reference ? tickets::ScriptMayRead(file) : tickets::ScriptMayWrite(file))) {
            // Just an entry made by this call is undone; one that was already there stays.
            if (!cached) {
                dom::Detach(element.get());
                s.index.erase(id);
            }
            QV_LOG(5, "XMLCacheMgr::CacheDocumentAux Exit");
            return E_ACCESSDENIED;
        }
    }
    if (element && !file.empty()) {
        ULONG type = 0;
        ticket->get_type(&type);
        if (type != XMLTYPE_STREAM && type != XMLTYPE_DOM) options |= XMLCACHE_REFERENCE;
        const bool reference = (options & XMLCACHE_REFERENCE) != 0;
        qv::Bstr f(file);
        // A reference writes nothing, so the file has to exist already.
        if (reference && !FileExists(file)) {
            hr = E_FAIL;
        } else if (options & XMLCACHE_OBJECT) {
            QV_LOG(4, "XMLCacheMgr::CacheDocumentAux - caching document: %s.", N(file).c_str());
            // In an HRESULT the top bit marks failure, so joining the results with "|" fails if
            // one of the calls failed. The joined value is fit for SUCCEEDED and FAILED, not for
            // reading a particular code.
            hr = ticket->put_options(XMLOPT_NOCACHE) | ticket->put_xmlfileid(f.get()) | (reference ? S_OK : ticket->put_type(XMLTYPE_SAVE));
            if (SUCCEEDED(hr)) {
                auto it = s.active.end();
                for (auto e = s.active.begin(); e != s.active.end(); ++e)
                    if (e->id == id) it = e;
                if (cached && it != s.active.end()) {
                    // The list holds the caller's own object, so later changes to that object are
                    // seen by those who get it from the cache.
                    it->ticket = ticket;
                    // The stamp is taken after the ticket calls. An earlier one would not match a
                    // file they wrote, and FindCacheListDoc would drop the document as outdated.
                    StatFile(file, it->mtime, it->size);
                } else {
                    ActiveEntry e{id, file, ticket, 0, 0};
                    StatFile(file, e.mtime, e.size);
                    s.active.push_back(std::move(e));
                }
            }
        } else {
            // A document already loaded is refilled rather than replaced, so holders of that
            // object see the new text.
            qv::ComPtr<IXMLDataUnion> copy = cached;
            if (!copy) {
                if (FAILED(qv::CreateByProgId(VIPROGID_XMLDataUnion, copy))) {
                    QV_LOG(1, "XMLCacheMgr::CacheDocumentAux - failed to create XMLDataUnion COM object!!!");
                } else {
                    copy->put_options(XMLOPT_NOCACHE);
                }
            }
            if (copy) {
                QV_LOG(4, "XMLCacheMgr::CacheDocumentAux - caching document copy: %s.", N(file).c_str());
                qv::Bstr text;
                // The content passes as text, which leaves the cached document independent of the
                // caller's ticket.
                hr = ticket->get_xml(text.put());
                hr |= copy->put_xml(text.get());
                hr |= copy->put_xmlfileid(f.get());
                if (!reference) hr |= copy->put_type(XMLTYPE_SAVE);
                auto it = s.active.end();
                for (auto e = s.active.begin(); e != s.active.end(); ++e)
                    if (e->id == id) it = e;
                // LoadCachedDocument has already listed a document it found, so that one just gets
                // a new stamp; a new copy is appended.
                if (it != s.active.end() && it->ticket == copy) {
                    StatFile(file, it->mtime, it->size);
                } else {
                    ActiveEntry e{id, file, copy, 0, 0};
                    StatFile(file, e.mtime, e.size);
                    s.active.push_back(std::move(e));
                }
            }
        }
        MetadataChanged();
        if (SUCCEEDED(hr)) {
            // Set after success, so the sweep, which selects entries by this attribute, does not
            // see an entry that is half made.
            dom::SetAttribute(element.get(), u"file", file);
            std::u16string exp = dom::GetAttribute(element.get(), u"expiration");
            // Two cases keep what is there: an entry marked 0, and an entry with some expiration
            // when XMLCACHE_KEEP is given.
            if (exp == u"0" || (!exp.empty() && (options & XMLCACHE_KEEP))) {
            } else if (file == id) {
                // The id is the file's own full path, so the document is entered without an
                // expiry.
                dom::SetAttribute(element.get(), u"expiration", u"0");
            } else {
                // One of the two times is set and the other removed, because CheckExpiration
                // prefers "accessed". With expiration 300, an entry created at 1000 lasts until
                // 1300; one accessed at 1000 and read again at 1200 lasts until 1500.
                if (options & XMLCACHE_FIXED) {
                    dom::SetAttribute(element.get(), u"created", NowText());
                    dom::RemoveAttribute(element.get(), u"accessed");
                } else {
                    dom::SetAttribute(element.get(), u"accessed", NowText());
                    dom::RemoveAttribute(element.get(), u"created");
                }
                dom::SetAttribute(element.get(), u"expiration", qv::ToUtf16(std::to_string(static_cast<int>(expiration))));
            }
        } else {
            // A failure takes the entry out of the metadata, even one that existed before this
            // call.
            dom::Detach(element.get());
            s.index.erase(id);
        }
    }
    QV_LOG(5, "XMLCacheMgr::CacheDocumentAux Exit");
    return hr;
}

// Hands out a cached document in one of three ways: XMLCACHE_TAKE gives it up to the caller and
// ends its entry, XMLCACHE_OBJECT shares the cached object, and otherwise the caller gets a
// separate copy. out is null on each failure.
HRESULT XMLCacheMgr::GetCachedDocument(std::u16string& id, ULONG options, qv::ComPtr<IXMLDataUnion>& out) {
    out.reset();
    if (!active_) return E_FAIL;
    QV_LOG(5, "XMLCacheMgr::GetCachedDocument Enter");
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    NormalizeId(id);
    // Checked before loading, so a confined object gets no ticket for a file it may not read.
    // Groups have no file and pass this test.
    if (confined_) {
        qv::ComPtr<IXMLDOMNode> entry;
        if (GetCachedDocElement(id, entry, false) && dom::NodeName(entry.get()) == u"XMLCacheDocument" &&
            !tickets::ScriptMayRead(dom::GetAttribute(entry.get(), u"file"))) {
            QV_LOG(5, "XMLCacheMgr::GetCachedDocument Exit");
            return E_ACCESSDENIED;
        }
    }
    HRESULT hr = S_OK;
    qv::ComPtr<IXMLDataUnion> cached;
    qv::ComPtr<IXMLDOMNode> element;
    const bool take = (options & XMLCACHE_TAKE) != 0;
    if (!LoadCachedDocument(id, cached, element, take) || !cached) {
        hr = E_FAIL;
        QV_LOG(4, "XMLCacheMgr::GetCachedDocument - document not found: %s", N(id).c_str());
    } else if (take) {
        out = cached;
        qv::ComPtr<IXMLDataUnion> dropped;
        FindCacheListDoc(id, dropped, true);
    } else if (options & XMLCACHE_OBJECT) {
        out = cached;
        cached->put_options(XMLOPT_NOCACHE);
    } else {
        qv::ComPtr<IXMLDataUnion> fresh;
        if (FAILED(qv::CreateByProgId(VIPROGID_XMLDataUnion, fresh))) {
            hr = E_FAIL;
        } else {
            qv::Bstr text, fileId(id);
            cached->get_xml(text.put());
            fresh->put_xml(text.get());
            // The copy is given the normalised id as its file id, not the path of the cache file.
            fresh->put_xmlfileid(fileId.get());
            out = fresh;
        }
    }
    QV_LOG(5, "XMLCacheMgr::GetCachedDocument Exit");
    return hr;
}

HRESULT XMLCacheMgr::ReadTicketXml(IXMLDataUnion* ticket, BSTR* text) {
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    return ticket->get_xml(text);
}

// An empty id asks for the whole metadata document. For other ids the text is the entry's element
// with its attributes, not the content of the cached document.
HRESULT XMLCacheMgr::GetCachedDocumentInfo(std::u16string& id, std::u16string& text) {
    if (!active_) return E_FAIL;
    text.clear();
    HRESULT hr = E_FAIL;
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    auto& s = Store();
    if (s.meta) {
        if (id.empty()) {
            text = dom::Xml(s.meta.get());
            hr = S_OK;
        } else {
            NormalizeId(id);
            qv::ComPtr<IXMLDOMNode> element;
            if (GetCachedDocElement(id, element, false)) {
                text = dom::Xml(element.get());
                hr = S_OK;
            }
        }
    }
    return hr;
}

// Changes the expiration and leaves the stored times alone, so the new span counts from the
// existing "accessed" or "created". The id may also name a group; CheckAllExpirations then treats
// "0" on it as a group to keep while it has documents.
HRESULT XMLCacheMgr::SetCachedDocumentInfo(std::u16string& id, ULONG expiration) {
    HRESULT hr = E_FAIL;
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    if (Store().meta) {
        NormalizeId(id);
        qv::ComPtr<IXMLDOMNode> element;
        if (GetCachedDocElement(id, element, false)) {
            dom::SetAttribute(element.get(), u"expiration", qv::ToUtf16(std::to_string(static_cast<int>(expiration))));
            MetadataChanged();
            hr = S_OK;
        }
    }
    return hr;
}
