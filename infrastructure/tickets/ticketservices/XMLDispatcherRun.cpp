// Running directive sequences: the directive loop, one directive's handler
// with its filters, and the dispatcher's own Import and Copy directives.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ScriptPaths.h"
#include "common/XMLDomHelpers.h"
#include "common/CPComPtr.h"
#include "TicketLog.h"
#include "XMLDispatcher.h"
#include "common/XmlText.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace d = qv::dom;

namespace {

// All bits set, so FAILED() holds for it, and as a signed value it is -1. Decimal therefore writes
// it as "-1", the same text ProcessXMLAux puts in the result attribute when a target cannot be
// loaded.
const HRESULT kFailed = static_cast<HRESULT>(0xFFFFFFFF);
// Stands in when no cacheexp is given. It does not cover unreadable values: cacheexp="abc" reads
// as 0 through ReadLong, not as this default.
const LONG kDefaultExpiration = 604800;
// Nested Import sequences deeper than this end the run instead of the stack.
const unsigned kMaxDepth = 32;

// Gives the signed form used for result attributes. Widening char by char is enough because
// std::to_string yields only ASCII digits and a minus sign.
std::u16string Decimal(long n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}
// Reports no error: strtol gives 0 for empty or non-numeric text and stops at the first character
// that does not fit, so "12x" is 12. A filter without a sequence attribute therefore sorts as 0.
long ReadLong(const std::u16string& text) { return std::strtol(tickets::N(text).c_str(), nullptr, 10); }

// Tells an attribute that is present but empty from one that is absent, which the text of the
// attribute alone cannot. The directive loop depends on this: cacheid="" asks for a generated id,
// no cacheid asks for no caching. A node that is not an element has no attributes and gives false.
bool HasAttribute(IXMLDOMNode* e, const char16_t* name) {
    qv::ComPtr<IXMLDOMElement> el;
    if (FAILED(e->QueryInterface(QV_IID_OF(IXMLDOMElement), el.put_void()))) return false;
    qv::ComPtr<IXMLDOMAttribute> a;
    qv::Bstr n(name);
    return SUCCEEDED(el->getAttributeNode(n.get(), a.put())) && a;
}

// A null ticket gives an empty string, so callers need not test for one first.
std::u16string TicketXml(IXMLDataUnion* t) {
    qv::Bstr b;
    if (t) t->get_xml(b.put());
    return b.str();
}
void SetTicketXml(IXMLDataUnion* t, std::u16string_view text) {
    qv::Bstr b(text);
    t->put_xml(b.get());
}
ULONG TicketType(IXMLDataUnion* t) {
    ULONG type = 0;
    t->get_type(&type);
    return type;
}

// Whether the class of progId is served by a module in the installation
// folder: data must not make the dispatcher load a module planted elsewhere.
bool ServedFromInstallFolder(const std::u16string& progId) {
    CLSID clsid;
    if (progId.empty() || FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) return false;
    // A GUID in braces takes 38 characters and the terminator one more, so 40 is enough.
    char16_t text[40];
    if (!StringFromGUID2(clsid, text, 40)) return false;
    std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    char16_t buf[1024] = {};
    // One character is held back from the size. The registry may return a string without its
    // terminator, and the zeroed last element then still ends it.
    DWORD type = 0, size = sizeof(buf) - sizeof(char16_t);
    LONG rc = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    RegCloseKey(k);
    // A value too long for the buffer comes back as an error code and is refused here, like a
    // missing or empty one.
    if (rc != ERROR_SUCCESS || buf[0] == 0) return false;
    namespace sfs = std::filesystem;
    std::error_code ec;
    sfs::path install = sfs::weakly_canonical(qv::fs::InstallFolder(), ec);
    if (ec) return false;
    // Links and ".." are resolved on both paths before they are compared. The comparison below is
    // purely textual, so an unresolved path could begin with the installation folder and still
    // lead out of it.
    sfs::path module = sfs::weakly_canonical(qv::fs::NativePath(std::u16string(buf)), ec);
    if (ec) return false;
    // With /opt/app as the installation, /opt/app/bin/h.so gives "bin/h.so" and passes, while
    // /opt/other/h.so gives "../other/h.so" and is refused. Paths with no common root give an
    // empty result, also refused.
    auto rel = module.lexically_relative(install);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

// Failure shows only as an empty pointer, for an empty ProgID as well as for a class that cannot
// be created, so callers test the pointer.
qv::ComPtr<IXMLDispatchHandler> CreateHandler(const std::u16string& progId) {
    qv::ComPtr<IXMLDispatchHandler> h;
    if (!progId.empty()) qv::CreateByProgId(progId.c_str(), h);
    return h;
}

// The node is held by a counted reference because ApplyFilters uses it after the registry lock is
// released. The number is read once, when the filter is collected, so sorting does not go back to
// the DOM.
struct Filter {
    qv::ComPtr<IXMLDOMNode> node;
    long sequence;
};
// The sort is stable: filters with equal numbers, including those that have none and count as 0,
// keep the order they have in the registry.
void SortBySequence(std::vector<Filter>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Filter& a, const Filter& b) { return a.sequence < b.sequence; });
}

// Looks at direct children only and keeps document order. The name is compared with the whole node
// name, so a prefixed element matches only if the prefix is part of the name asked for.
std::vector<qv::ComPtr<IXMLDOMNode>> Elements(IXMLDOMNode* node, std::u16string_view name) {
    std::vector<qv::ComPtr<IXMLDOMNode>> out;
    for (qv::ComPtr<IXMLDOMNode> c = d::FirstChild(node); c; c = d::NextSibling(c.get()))
        if (d::NodeType(c.get()) == NODE_ELEMENT && d::NodeName(c.get()) == name) out.push_back(c);
    return out;
}
// The wildcard works on the first argument only, the registry's side. An entry with id "*" fits
// each wanted id, but a wanted id of "*" fits only an entry that is "*" too.
bool IdMatches(const std::u16string& id, const std::u16string& want) { return id == u"*" || id == want; }

// Two interface pointers to one COM object may differ, but its IUnknown pointer is the same each
// time it is asked for, so identity is decided on that. A null node equals nothing, not even
// another null.
bool SameNode(IXMLDOMNode* a, IXMLDOMNode* b) {
    if (!a || !b) return false;
    qv::ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.put_void());
    b->QueryInterface(IID_IUnknown, ub.put_void());
    return ua.get() == ub.get();
}

}  // namespace

// Sets the flag for what comes later as well: NewTicket confines the tickets it creates, and
// ProcessXML those handed in by its caller. Only the cache is dealt with at once.
void XMLDispatcher::ConfineToProductFolders() {
    confined_ = true;
    if (cache_) tickets::ConfineToProductFolders(cache_.get());
}

// The ticket is confined before the caller gets it, and so before it can be given a file id to
// load.
HRESULT XMLDispatcher::NewTicket(qv::ComPtr<IXMLDataUnion>& ticket) {
    HRESULT hr = qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket);
    if (SUCCEEDED(hr) && confined_) tickets::ConfineToProductFolders(ticket.get());
    return hr;
}

// Callers in this file hold mutex_ while they fetch the root and walk its children. The result is
// null when the registry ticket yields no document or no document element, and lookups then find
// nothing.
qv::ComPtr<IXMLDOMNode> XMLDispatcher::RegistryRoot() {
    qv::ComPtr<IXMLDOMNode> root;
    qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(DispatcherRegistryTicket().get(), true);
    qv::ComPtr<IXMLDOMElement> el = doc ? d::DocumentElement(doc.get()) : nullptr;
    if (el) el.As(root);
    return root;
}

// One count per thread, because an Import calls ProcessXML again on the same thread. Runs going on
// at the same time in other threads do not use up each other's depth.
thread_local unsigned XMLDispatcher::depth_ = 0;

// Checks and prepares the tickets, then lets ProcessXMLAux do the run. The data ticket is changed
// in place and is the real output; result receives the text of the directive sequence and is empty
// whenever no sequence was run.
HRESULT XMLDispatcher::ProcessXML(IXMLDataUnion* directives, IXMLDataUnion* data, std::u16string_view params, ULONG options,
                                  std::u16string_view asyncId, std::u16string& result) {
    QV_LOG(5, "XMLDispatcher::ProcessXML() Entry Pointer Enter");
    HRESULT status = kFailed;
    result.clear();
    if (!data) {
        QV_LOG(2, "XMLDispatcher::ProcessXML() NO xml data!");
    } else {
        QV_LOG(3, "XMLDispatcher::ProcessXML() Processing xml data");
        // These tickets come from the caller and did not pass through NewTicket, so they are
        // confined here, before anything below makes them load content.
        if (confined_) {
            tickets::ConfineToProductFolders(data);
            if (directives) tickets::ConfineToProductFolders(directives);
        }
        ULONG type = TicketType(data);
        // A ticket that is neither text nor DOM is asked to become text. The type is read back
        // rather than assumed, because the change may not succeed; the next test then turns the
        // ticket away.
        if (type != XMLTYPE_STREAM && type != XMLTYPE_DOM) {
            data->put_type(XMLTYPE_STREAM);
            type = TicketType(data);
        }
        if (type != XMLTYPE_STREAM && type != XMLTYPE_DOM) {
            QV_LOG(1, "XMLDispatcher::ProcessXML() Unknown format type");
        } else if (!asyncId.empty()) {
            if (cache_) {
                QV_LOG(2, "XMLDispatcher::ProcessXML() Async Not Implemented");
                status = S_OK;
            } else {
                QV_LOG(1, "XMLDispatcher::ProcessXML() has no XMLCacheMgr");
            }
        } else if (depth_ >= kMaxDepth) {
            QV_LOG(1, "XMLDispatcher::ProcessXML() - error: sequences nested too deeply (an import cycle?)");
        } else {
            // ProcessXMLAux takes the sequence pointer by reference and may fill it with a new
            // ticket when the caller passed null. The local pointer receives that ticket and
            // releases it after the run.
            qv::ComPtr<IXMLDataUnion> holdDirectives(directives), holdData(data);
            // The outermost run enters with 0 and the deepest one allowed with 31, so a 33rd
            // nested call is refused. Both ways out must count down again: a level kept after an
            // exception would be lost to this thread for good.
            ++depth_;
            try {
                status = ProcessXMLAux(holdDirectives, data, params, options, result);
            } catch (...) {
                --depth_;
                throw;
            }
            --depth_;
        }
    }
    QV_LOG(5, "XMLDispatcher::ProcessXML() Entry Pointer Exit w/%08lx", static_cast<unsigned long>(static_cast<uint32_t>(status)));
    return status;
}

// Settles which sequence to use, then walks the root's element children in order. Each directive
// works on the same data ticket, so its input is what the one before it left. Bit 1 of options
// bars reading a cached run; the snapshot at the end is taken only while options is 0.
HRESULT XMLDispatcher::ProcessXMLAux(qv::ComPtr<IXMLDataUnion>& directives, IXMLDataUnion* data, std::u16string_view params,
                                     ULONG options, std::u16string& result) {
    QV_LOG(5, "XMLDispatcher::ProcessXMLAux() Enter");
    HRESULT status = kFailed;
    std::u16string groupId;
    {
        // Resolving may append the default handler's macros to the parameters. It gets a copy, so
        // the directives below still receive the caller's own string.
        std::u16string paramCopy(params);
        // True means that both tickets now hold a cached run and groupId has been cleared.
        // Directives that already carry a result are then skipped below unless they are marked
        // "always", and the empty groupId keeps CacheSnapshot from storing the run again.
        if (ResolveProcessingSequence(paramCopy, directives, data, groupId, (options & 1) == 0)) options = 0;
    }
    unsigned ran = 0;
    qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(directives.get());
    qv::ComPtr<IXMLDOMElement> rootEl = doc ? d::DocumentElement(doc.get()) : nullptr;
    qv::ComPtr<IXMLDOMNode> root;
    if (rootEl) rootEl.As(root);
    // A run needs a root element with at least one child. Without it the method leaves before
    // result is filled in.
    if (!doc || !d::HasChildNodes(doc.get()) || !root || !d::HasChildNodes(root.get())) {
        QV_LOG(2, "XMLDispatcher::ProcessXMLAux - warning: directive sequence is not valid.");
        QV_LOG(5, "XMLDispatcher::ProcessXMLAux() Exit");
        return kFailed;
    }
    status = S_OK;
    // The first element child of the root, as "/*/*" selects it.
    qv::ComPtr<IXMLDOMNode> current = d::FirstChild(root.get());
    while (current && d::NodeType(current.get()) != NODE_ELEMENT) current = d::NextSibling(current.get());
    std::u16string rootExp = d::GetAttribute(root.get(), u"cacheexp");
    LONG seqExpiration = rootExp.empty() ? kDefaultExpiration : static_cast<LONG>(ReadLong(rootExp));
    while (current) {
        bool qualified = true;
        std::u16string apply = d::GetAttribute(current.get(), u"apply");
        bool runs = false;
        qv::Bstr base;
        // The base name leaves out the prefix, so a Directive element counts whatever prefix the
        // sequence uses.
        current->get_baseName(base.put());
        // An existing result marks a directive as done, which is how a cached sequence resumes.
        // With result="0" on the first two of three directives, only the third runs. "always" is
        // tested earlier in the chain and so overrides an existing result.
        if (base.str() != u"Directive") runs = false;
        else if (apply == u"always") runs = true;
        else if (!d::GetAttribute(current.get(), u"result").empty()) runs = false;
        else runs = true;
        // Directives marked "always" are not put to the qualify test. One that fails it is not run
        // and is also taken out of the sequence at the end of this pass.
        if (runs && apply != u"always") runs = qualified = QualifyDirective(current.get(), data);
        if (runs) {
            // Work from the first "unique" directive on must not be replayed, so the snapshot is
            // taken before it runs and options is set to bar the one at the end. For A, B, C
            // (unique), D the cache holds the state after B; a repeated run takes that over and
            // runs C and D anew. If nothing has run yet, there is nothing to store.
            if (options == 0 && apply == u"unique") {
                options = 1;
                if (ran > 0) CacheSnapshot(groupId, directives.get(), data, seqExpiration);
            }
            std::u16string target = d::GetAttribute(current.get(), u"targetid");
            // A leading colon makes the id local to this group: with groupId "ab12", ":step1"
            // becomes "ab12:step1". CacheResult builds its ids the same way, so a directive can
            // pick up what an earlier one stored.
            if (!target.empty() && target[0] == u':') target = groupId + target;
            if (!target.empty()) {
                // Emptied first, so that the previous directive's output is not taken for the
                // target's content if the target is not found.
                SetTicketXml(data, u"");
                bool loaded = false;
                if (cache_) {
                    qv::Bstr id(target), text;
                    if (SUCCEEDED(cache_->GetCachedDocumentXML(id.get(), 0, text.put())) && !text.str().empty()) {
                        SetTicketXml(data, text.str());
                        loaded = true;
                    }
                }
                // Only an id with a path separator is tried as a file. Setting the type to stream
                // after the file id makes the ticket read it; the ticket's former file id is put
                // back afterwards, so the target's name does not stay with the data.
                if (!loaded && target.find_first_of(u"\\/") != std::u16string::npos) {
                    qv::Bstr old;
                    data->get_xmlfileid(old.put());
                    data->put_type(XMLTYPE_UNINITIALIZED);
                    qv::Bstr t(target);
                    data->put_xmlfileid(t.get());
                    data->put_type(XMLTYPE_STREAM);
                    data->put_xmlfileid(old.get());
                }
                ULONG type = TicketType(data);
                if (type == XMLTYPE_STREAM || type == XMLTYPE_DOM) {
                    QV_LOG(3, "XMLDispatcher::ProcessXMLAux - resetting xml data: %s", tickets::N(target).c_str());
                } else {
                    QV_LOG(1, "XMLDispatcher::ProcessXMLAux - error - unable to reset current xml data: %s", tickets::N(target).c_str());
                    d::SetAttribute(current.get(), u"result", u"-1");
                    status = kFailed;
                    break;
                }
            }
            ++ran;
            // The null entry tells ApplyDirective to find the handler through the directive's
            // handlerid. A failure ends the loop, so the directives after it keep no result of
            // their own.
            status = ApplyDirective(nullptr, current.get(), data, params);
            if (FAILED(status)) break;
            if (HasAttribute(current.get(), u"cacheid")) {
                LONG exp = HasAttribute(current.get(), u"cacheexp")
                               ? static_cast<LONG>(ReadLong(d::GetAttribute(current.get(), u"cacheexp")))
                               : kDefaultExpiration;
                std::u16string id = d::GetAttribute(current.get(), u"cacheid");
                // The empty id has to be noticed before the call, since CacheResult replaces it
                // with a generated one. Writing that back records where the data went:
                // LoadCachedSequence looks up the cacheid of each directive with a result before
                // it accepts a cached run.
                bool writeBack = id.empty();
                CacheResult(data, groupId, id, exp);
                if (writeBack) d::SetAttribute(current.get(), u"cacheid", id);
            }
        }
        // The next element is found before the current one may be detached, because a detached
        // node no longer has siblings to follow.
        qv::ComPtr<IXMLDOMNode> next = d::NextSibling(current.get());
        while (next && d::NodeType(next.get()) != NODE_ELEMENT) next = d::NextSibling(next.get());
        if (!qualified) d::Detach(current.get());
        current = next;
    }
    // Filled in after a failed directive too, so the caller can read from the result attributes
    // how far the run came. Only the snapshot below depends on success.
    result = TicketXml(directives.get());
    if (SUCCEEDED(status) && options == 0 && ran > 0) CacheSnapshot(groupId, directives.get(), data, seqExpiration);
    QV_LOG(5, "XMLDispatcher::ProcessXMLAux() Exit");
    return status;
}

// Builds the declaration list that the DOM's SelectionNamespaces property expects. Prefixes a and
// b with urn:x and urn:y give "xmlns:a='urn:x' xmlns:b='urn:y'". The path starts with "//", so
// declarations anywhere in the sequence's document count, not just those under this directive.
std::u16string XMLDispatcher::GetSelectionNamespaces(IXMLDOMNode* directive) {
    std::u16string out;
    qv::ComPtr<IXMLDOMNodeList> list = d::SelectNodes(directive, u"//dispatcher:Namespaces//dispatcher:Namespace");
    long n = list ? d::Length(list.get()) : 0;
    for (long i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> e = d::Item(list.get(), i);
        std::u16string prefix = d::GetAttribute(e.get(), u"prefix"), uri = d::GetAttribute(e.get(), u"uri");
        // A quote or blank would let a declaration add others of its own.
        if (prefix.find_first_of(u"' \t\r\n=") != std::u16string::npos || uri.find(u'\'') != std::u16string::npos) {
            QV_LOG(2, "XMLDispatcher::GetSelectionNamespaces - warning: namespace declaration skipped: %s", tickets::N(prefix).c_str());
            continue;
        }
        if (!out.empty()) out += u' ';
        out += u"xmlns:" + prefix + u"='" + uri + u"'";
    }
    return out;
}

// The qualify expression holds if it selects at least one node; a directive without one qualifies.
// A failed test is not free of side effects: it writes the result attribute, and the caller then
// removes the directive.
bool XMLDispatcher::QualifyDirective(IXMLDOMNode* directive, IXMLDataUnion* data) {
    std::u16string expr = d::GetAttribute(directive, u"qualify");
    if (expr.empty()) return true;
    std::u16string own = u"/" + d::Prefix(directive) + u":";
    try {
        qv::ComPtr<IXMLDOMNode> found;
        // Chooses the document to test. An expression that starts with "." or has a step with the
        // directive's own prefix, such as "/dispatcher:", is about the sequence and is evaluated
        // from the directive. Others are about the data.
        if (expr[0] == u'.' || expr.find(own) != std::u16string::npos) {
            found = d::SelectSingle(directive, expr);
        } else {
            qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(data);
            // Data that gives no DOM cannot be tested, and the directive runs.
            if (!doc) return true;
            // Prefixes in the expression are resolved through this property of the data's
            // document, so it has to be set before the selection.
            d::SetProperty(doc.get(), u"SelectionNamespaces", GetSelectionNamespaces(directive));
            found = d::SelectSingle(doc.get(), expr);
        }
        if (found) return true;
    } catch (const CPException&) {
    }
    // Reached when nothing was selected and also when a DOM helper threw a CPException, so an
    // expression that cannot be evaluated counts as not met.
    d::SetAttribute(directive, u"result", u"N/A");
    return false;
}

// Stores the pair of entries that ResolveProcessingSequence looks for under the same two suffixes.
// The return values are not needed: the reader requires both entries, so half a pair counts as no
// cached run. An empty groupId, as after a run served from the cache, stores nothing.
void XMLDispatcher::CacheSnapshot(const std::u16string& groupId, IXMLDataUnion* directives, IXMLDataUnion* data,
                                  LONG expiration) {
    QV_LOG(5, "XMLDispatcher::CacheResult() Enter");
    if (cache_ && directives && data && !groupId.empty()) {
        qv::Bstr sid(groupId + u":DirectiveSequence"), did(groupId + u":XMLData");
        cache_->CacheDocumentWithId(sid.get(), directives, static_cast<ULONG>(expiration), 0x10);
        cache_->CacheDocumentWithId(did.get(), data, static_cast<ULONG>(expiration), 0x10);
    }
    QV_LOG(5, "XMLDispatcher::CacheResult() Exit");
}

// cacheId goes in and out: if it is empty it receives a generated id. The group prefix is added
// only to the id used for storing, so with groupId "ab12" and ":out" the entry is "ab12:out" while
// the caller's cacheId stays ":out". Failures are logged and do not change the directive's status.
void XMLDispatcher::CacheResult(IXMLDataUnion* data, const std::u16string& groupId, std::u16string& cacheId, LONG expiration) {
    QV_LOG(5, "XMLDispatcher::CacheResult() Enter");
    if (cache_ && data) {
        if (cacheId.empty()) {
            qv::Bstr id;
            if (SUCCEEDED(cache_->GetUniqueCacheId(id.put()))) cacheId = id.str();
        }
        qv::Bstr full(!groupId.empty() && !cacheId.empty() && cacheId[0] == u':' ? groupId + cacheId : cacheId);
        if (SUCCEEDED(cache_->CacheDocumentWithId(full.get(), data, static_cast<ULONG>(expiration), 0))) {
            QV_LOG(3, "XMLDispatcher::CacheResult - cache data id: %s", tickets::N(cacheId).c_str());
        } else if (cacheId.find_first_of(u"\\/") != std::u16string::npos) {
            QV_LOG(2, "XMLDispatcher::CacheResult - CacheDocumentWithId() failed - attempting to write out file manually: %s",
                   tickets::N(cacheId).c_str());
            // An id with a path separator can also serve as a file name. The ticket is given that
            // name for the save only and then gets its former file id back.
            qv::Bstr old;
            data->get_xmlfileid(old.put());
            data->put_xmlfileid(full.get());
            data->put_type(XMLTYPE_SAVE);
            data->put_xmlfileid(old.get());
        } else {
            QV_LOG(1, "XMLDispatcher::CacheResult - CacheDocumentWithId() failed!!!");
        }
    }
    QV_LOG(5, "XMLDispatcher::CacheResult() Exit");
}

// Serves two callers. The directive loop passes no entry, and the handler is looked up by
// handlerid; ApplyFilters passes a filter's registry node, whose progid is used directly. Either
// way the directive's result attribute is written. Filters write it as well, but the directive's
// own call writes last, so its status is the one that remains.
HRESULT XMLDispatcher::ApplyDirective(IXMLDOMNode* entryIn, IXMLDOMNode* directive, IXMLDataUnion* data,
                                      std::u16string_view params) {
    QV_LOG(5, "XMLDispatcher::ApplyHandler() Enter");
    HRESULT status = kFailed;
    qv::ComPtr<IXMLDOMNode> entry(entryIn);
    std::u16string handlerId;
    qv::ComPtr<IXMLDispatchHandler> handler;
    try {
        if (!entry) {
            handlerId = d::GetAttribute(directive, u"handlerid");
            {
                // The lock covers only the lookup. The first entry with exactly this id is taken;
                // "*" has no special meaning here, unlike in ApplyFilters.
                CPMutexLock lock(mutex_);
                if (qv::ComPtr<IXMLDOMNode> root = RegistryRoot())
                    for (auto& h : Elements(root.get(), u"XMLDispatchHandler"))
                        if (d::GetAttribute(h.get(), u"id") == handlerId) {
                            entry = h;
                            break;
                        }
            }
            // The handler is created after the registry lock is released.
            if (entry) handler = CreateHandler(d::GetAttribute(entry.get(), u"progid"));
        } else {
            handler = CreateHandler(d::GetAttribute(entry.get(), u"progid"));
        }
        // Without a usable registry entry the handlerid itself may be a ProgID. It comes from the
        // sequence, hence the check of its module. For a filter handlerId is empty, and the check
        // then fails.
        if (!handler && ServedFromInstallFolder(handlerId)) handler = CreateHandler(handlerId);
        if (!handler) {
            // Import and Copy are carried out by this object itself, and only when no handler
            // object could be had. This is also the one branch that uses params; other handlers
            // are not given them.
            if (handlerId == VIPROGID_XMLDispatcher) {
                QV_LOG(3, "XMLDispatcher::ApplyHandler - invoking handler: %s", tickets::N(handlerId).c_str());
                status = ExecuteDispatcherDirective(directive, data, std::u16string(params));
            } else {
                QV_LOG(1, "XMLDispatcher::ApplyHandler - error: handler not registered or unable to get interface: %s",
                       tickets::N(handlerId).c_str());
            }
        } else {
            // Only a handler's own entry has filters around it. For a filter node this is false,
            // which keeps filters from being filtered in turn without end.
            bool handlerEntry = entry && d::NodeName(entry.get()) == u"XMLDispatchHandler";
            if (handlerEntry) ApplyFilters(entry.get(), directive, data, false);
            QV_LOG(3, "XMLDispatcher::ApplyHandler - invoking %s handler: %s", entryIn ? "filter" : "", tickets::N(handlerId).c_str());
            // Handlers take an IXMLData, so the data ticket is wrapped for the call. The wrapper
            // is given the ticket's own IUnknown, not a copy of its text.
            qv::ComPtr<IXMLData> wrapper;
            status = qv::CreateByProgId(VIPROGID_ASIXMLData, wrapper);
            if (FAILED(status)) {
                QV_LOG(1, "XMLDispatcher::ApplyHandler: Failed to create an IXMLData instance.");
            } else {
                qv::ComPtr<IUnknown> unk;
                status = data->QueryInterface(IID_IUnknown, unk.put_void());
                if (FAILED(status))
                    QV_LOG(1, "XMLDispatcher::ApplyHandler: Error querying for IUnknown interface from xmlData object");
                else
                    status = wrapper->SetXMLDataUnionObj(unk.get());
            }
            qv::Bstr asyncOut;
            if (SUCCEEDED(status)) {
                qv::Bstr hid(handlerId);
                status = handler->ProcessXML(hid.get(), directive, wrapper.get(), asyncOut.put());
                if (FAILED(status)) QV_LOG(1, "XMLDispatcher::ApplyHandler: Call to ProcessXML failed.");
            }
            if (FAILED(status)) {
                QV_LOG(1, "XMLDispatcher::ApplyHandler - error: handler failure result=0x%X | handler= %s | \n%s",
                       static_cast<unsigned>(status), tickets::N(handlerId).c_str(), tickets::N(d::Xml(directive)).c_str());
            } else {
                QV_LOG(3, "XMLDispatcher::ApplyHandler - handler result=0x%X", static_cast<unsigned>(status));
            }
            // A handler may return a cache id in place of changing the data. The entry is then
            // fetched and its text replaces the data; if the fetch fails, the directive fails.
            if (SUCCEEDED(status) && !asyncOut.str().empty() && cache_) {
                qv::ComPtr<IXMLDataUnion> cached;
                status = cache_->GetCachedDocument(asyncOut.get(), 0x0BB80007, cached.put());
                if (SUCCEEDED(status) && cached) {
                    data->put_type(XMLTYPE_UNINITIALIZED);
                    qv::Bstr text;
                    cached->get_xml(text.put());
                    if (text.get()) data->put_xml(text.get());
                }
            }
            // Comes after the cached output has been taken over, so result filters see the final
            // data. They are skipped when the handler failed.
            if (SUCCEEDED(status) && handlerEntry) ApplyFilters(entry.get(), directive, data, true);
        }
    } catch (...) {
        // Whatever is thrown becomes a failed status here, so the directive still gets its result
        // attribute and the loop in ProcessXMLAux ends in the ordinary way.
        QV_LOG(1, "XMLDispatcher::ApplyHandler - error: handler threw an exception!!!");
        status = kFailed;
    }
    // S_OK is written as "0" and E_INVALIDARG as "-2147024809". Any text here makes later passes
    // treat the directive as done.
    if (directive) d::SetAttribute(directive, u"result", Decimal(status));
    QV_LOG(5, "XMLDispatcher::ApplyHandler() Entry Point Exit");
    return status;
}

// Gathers the filters for one directive under the registry lock, then runs them in order. It is
// called twice for a directive: before the handler for data filters, and after its success for
// result filters.
void XMLDispatcher::ApplyFilters(IXMLDOMNode* entry, IXMLDOMNode* directive, IXMLDataUnion* data, bool result) {
    QV_LOG(5, "XMLDispatcher::ApplyFilters() Enter");
    std::vector<Filter> list;
    {
        // Released before any filter runs, so a slow filter does not block other threads that need
        // the registry.
        CPMutexLock lock(mutex_);
        try {
            qv::ComPtr<IXMLDOMNode> root = RegistryRoot();
            qv::ComPtr<IXMLDOMDocument> owner = d::OwnerDocument(directive);
            qv::ComPtr<IXMLDOMElement> seqRoot = owner ? d::DocumentElement(owner.get()) : nullptr;
            qv::ComPtr<IXMLDOMNode> seqNode;
            if (seqRoot) seqRoot.As(seqNode);
            std::u16string q = seqNode ? d::GetAttribute(seqNode.get(), u"id") : std::u16string();
            const char16_t* kind = result ? u"ResultFilter" : u"DataFilter";
            std::vector<std::u16string> ids;
            std::u16string entryId = d::GetAttribute(entry, u"id");
            if (root) {
                for (auto& h : Elements(root.get(), u"XMLDispatchHandler")) {
                    if (!IdMatches(d::GetAttribute(h.get(), u"id"), entryId)) continue;
                    for (auto& f : Elements(h.get(), kind)) {
                        auto limits = Elements(f.get(), u"DirectiveSequence");
                        // A filter with no DirectiveSequence children applies to every sequence.
                        // With such children it applies only if one of them names the id of the
                        // running sequence's root, or "*".
                        bool applies = limits.empty();
                        for (auto& l : limits) applies = applies || IdMatches(d::GetAttribute(l.get(), u"id"), q);
                        if (!applies) continue;
                        list.push_back({f, ReadLong(d::GetAttribute(f.get(), u"sequence"))});
                        // Remembered so that a filter listed for the whole sequence is left out
                        // below if one with the same id already runs for this handler.
                        ids.push_back(d::GetAttribute(f.get(), u"id"));
                    }
                }
                SortBySequence(list);
                bool first = SameNode(directive, d::SelectSingle(owner.get(), u"//dispatcher:Directive[1]").get());
                bool last = !first && SameNode(directive, d::SelectSingle(owner.get(), u"//dispatcher:Directive[last()]").get());
                if ((first && !result) || (last && result)) {
                    std::vector<Filter> seq;
                    for (auto& s : Elements(root.get(), u"XMLDirectiveSequence")) {
                        if (!IdMatches(d::GetAttribute(s.get(), u"id"), q)) continue;
                        for (auto& f : Elements(s.get(), kind))
                            if (std::find(ids.begin(), ids.end(), d::GetAttribute(f.get(), u"id")) == ids.end())
                                seq.push_back({f, ReadLong(d::GetAttribute(f.get(), u"sequence"))});
                    }
                    SortBySequence(seq);
                    // Filters of the sequence go on the outside and are not merged by number. With
                    // handler filters 1 and 2 and a sequence filter 5, data filters run as 5, 1, 2
                    // and result filters as 1, 2, 5.
                    if (result) list.insert(list.end(), seq.begin(), seq.end());
                    else list.insert(list.begin(), seq.begin(), seq.end());
                }
            }
        } catch (const CPException&) {
        }
    }
    // Passing the filter's node as entry makes ApplyDirective create the filter from its progid.
    // The status is not looked at, so one failing filter does not stop the others.
    for (auto& f : list) ApplyDirective(f.node.get(), directive, data, u"");
    QV_LOG(5, "XMLDispatcher::ApplyFilters() Exit");
}

// Takes params by value because Import edits them. Without a DirectiveData element there is
// nothing to do and that is a success; DirectiveData with neither Import nor Copy is an invalid
// argument. If both are present, Import is the one carried out.
HRESULT XMLDispatcher::ExecuteDispatcherDirective(IXMLDOMNode* directive, IXMLDataUnion* data, std::u16string params) {
    QV_LOG(5, "XMLDispatcher::ExecuteDispacherDirective() Enter");
    HRESULT status = S_OK;
    if (!d::SelectSingle(directive, u".//dispatcher:DirectiveData")) {
        QV_LOG(5, "XMLDispatcher::ExecuteDispacherDirective() Exit");
        return S_OK;
    }
    if (qv::ComPtr<IXMLDOMNode> imp = d::SelectSingle(directive, u".//dispatcher:Import")) {
        qv::ComPtr<IXMLDataUnion> seq;
        if (FAILED(NewTicket(seq))) return static_cast<HRESULT>(0xC4010402);
        std::u16string s = d::GetAttribute(imp.get(), u"directivesequence");
        if (!s.empty()) {
            // Text with "<" is not taken for a file id but put in front of the parameters. The new
            // ticket then has no id, and ResolveProcessingSequence has to find the sequence from
            // the data.
            if (s.find(u'<') != std::u16string::npos) {
                params = params.empty() ? s : s + u"," + params;
            } else {
                qv::Bstr id(s);
                seq->put_xmlfileid(id.get());
            }
        }
        // The order of these steps fixes the order of the parameters. With params "p", prefix "a",
        // postfix "z" and macrostring "m" the string grows to "a,p", then "a,p,z", then "m,a,p,z".
        if (HasAttribute(imp.get(), u"macrostring-prefix")) {
            std::u16string v = d::GetAttribute(imp.get(), u"macrostring-prefix");
            params = params.empty() ? v : v + u"," + params;
        }
        if (HasAttribute(imp.get(), u"macrostring-postfix")) {
            std::u16string v = d::GetAttribute(imp.get(), u"macrostring-postfix");
            params = params.empty() ? v : params + u"," + v;
        }
        if (HasAttribute(imp.get(), u"macrostring")) {
            std::u16string v = d::GetAttribute(imp.get(), u"macrostring");
            params = params.empty() ? v : v + u"," + params;
        }
        // Only the exact value "false" turns caching off for the nested run; 1 stops it from
        // reading a cached run and from storing one.
        ULONG options = d::GetAttribute(imp.get(), u"cache") == u"false" ? 1 : 0;
        QV_LOG(3, "XMLDispatcher::ExecuteDispacherDirective() - invoking ProcessXML() | sequence=%s | macrostring=%s",
               tickets::N(s).c_str(), tickets::N(params).c_str());
        std::u16string discarded;
        // The nested run works on the same data ticket, so its effect is already in place on
        // return and the text of its sequence can be dropped. Its status becomes that of the
        // Import directive.
        status = ProcessXML(seq.get(), data, params, options, u"", discarded);
    } else if (qv::ComPtr<IXMLDOMNode> copy = d::SelectSingle(directive, u".//dispatcher:Copy")) {
        qv::ComPtr<IXMLDataUnion> doc;
        if (FAILED(NewTicket(doc))) return static_cast<HRESULT>(0xC4010402);
        std::u16string c = d::GetAttribute(copy.get(), u"cacheid"), t = d::GetAttribute(copy.get(), u"targetid"),
                       e = d::GetAttribute(copy.get(), u"cacheexp");
        if (c.empty() || t.empty()) {
            status = E_INVALIDARG;
        } else {
            LONG exp = e.empty() ? kDefaultExpiration : static_cast<LONG>(ReadLong(e));
            // "." copies the running sequence itself, as its document stands now, with the results
            // written so far. Any other id is loaded into the new ticket by setting the type after
            // the id.
            if (c == u".") {
                SetTicketXml(doc.get(), d::Xml(d::OwnerDocument(directive).get()));
            } else {
                qv::Bstr id(c);
                doc->put_xmlfileid(id.get());
                doc->put_type(XMLTYPE_STREAM);
            }
            if (cache_) {
                qv::Bstr target(t);
                status = cache_->CacheDocumentWithId(target.get(), doc.get(), static_cast<ULONG>(exp), 0x20);
            }
        }
    } else {
        status = E_INVALIDARG;
    }
    QV_LOG(5, "XMLDispatcher::ExecuteDispacherDirective() Exit");
    return status;
}

// Runs a single handler outside any sequence by wrapping it in a one-directive document. context
// goes in as the content of DirectiveData and comes back as the whole document or, if the data
// names a sequence, as that sequence's text. ResolveProcessingSequence uses what comes back as its
// directives.
HRESULT XMLDispatcher::ApplyHandler(std::u16string_view handlerIdIn, IXMLDataUnion* data, std::u16string& context,
                                    std::u16string* resultOut) {
    QV_LOG(5, "XMLDispatcher::ApplyHandler() Entry Point Enter");
    HRESULT status = kFailed;
    std::u16string handlerId = handlerIdIn.empty() ? std::u16string(u"?") : std::u16string(handlerIdIn);
    qv::ComPtr<IXMLDataUnion> seq;
    if (data && SUCCEEDED(NewTicket(seq))) {
        ULONG type = TicketType(data);
        if (type != XMLTYPE_STREAM && type != XMLTYPE_DOM) {
            data->put_type(XMLTYPE_STREAM);
            type = TicketType(data);
        }
        std::u16string pi = u"DURIZIvediruviz";
        // Only the default handler "?" gives way to an instruction in the data's prolog. A handler
        // asked for by name is run even if the data names a sequence.
        if ((type == XMLTYPE_STREAM || type == XMLTYPE_DOM) && handlerId == u"?" && FindPrologProcessingInstruction(data, pi) &&
            pi.find(u"directivesequence=") != std::u16string::npos) {
            std::u16string value = SequenceFromInstruction(pi);
            QV_LOG(3, "XMLDispatcher::ApplyHandler - processing instruction directivesequence: %s", tickets::N(value).c_str());
            // A refused id leaves the status failed and context as it was.
            if (SequenceIdAllowed(value)) {
                qv::Bstr id(value);
                seq->put_xmlfileid(id.get());
                context = TicketXml(seq.get());
                status = S_OK;
            } else {
                QV_LOG(1, "XMLDispatcher::ApplyHandler - error: sequence outside the product folders refused: %s", tickets::N(value).c_str());
            }
        } else if (type == XMLTYPE_STREAM || type == XMLTYPE_DOM) {
            // The id is escaped: it must not add attributes to the directive.
            std::u16string text =
                u"<?xml version='1.0'?><dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
                u"<dispatcher:Directive handlerid='" + qv::EscapeXml(handlerId) + u"'><dispatcher:DirectiveData>" + context +
                u"</dispatcher:DirectiveData></dispatcher:Directive></dispatcher:DirectiveSequence>";
            // context is put in as markup, so it has to be well-formed element content. If the
            // text yields no document, the status stays failed and context is unchanged.
            SetTicketXml(seq.get(), text);
            seq->put_type(XMLTYPE_DOM);
            if (qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(seq.get())) {
                if (qv::ComPtr<IXMLDOMNode> directive = d::SelectSingle(doc.get(), u"//dispatcher:Directive")) {
                    status = ApplyDirective(nullptr, directive.get(), data, u"");
                    // Read after the call, so the text includes the result attribute and whatever
                    // the handler added to the directive.
                    context = d::Xml(doc.get());
                    // Left untouched when the handler wrote no DirectiveResult child, so the
                    // caller should pass in an empty string. ResolveProcessingSequence looks in it
                    // for a MacroString to add to its parameters.
                    if (resultOut)
                        if (qv::ComPtr<IXMLDOMNode> r = d::SelectSingle(directive.get(), u"dispatcher:DirectiveResult")) *resultOut = d::Xml(r.get());
                }
            }
        }
    }
    QV_LOG(5, "XMLDispatcher::ApplyHandler() Entry Point Exit");
    return status;
}
