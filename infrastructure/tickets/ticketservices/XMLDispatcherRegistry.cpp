// The handler registry: one registry document per process, shared by all
// dispatcher objects and changed only under the named mutex.
#include <cstdlib>
#include <vector>

#include "common/XMLDomHelpers.h"
#include "common/CPComPtr.h"
#include "TicketLog.h"
#include "XMLDispatcher.h"
#include "common/XmlText.h"
#include "common/PlatformServices.h"

namespace d = qv::dom;

namespace {

const char16_t kEmptyRegistry[] = u"<?xml version='1.0'?><XMLDispatchHandlers/>";

struct SharedState {
    long objects = 0;
    std::u16string workDir;
    qv::ComPtr<IXMLDataUnion> registry;
    std::u16string handlerList;
};
SharedState& Shared() {
    static SharedState s;
    return s;
}

void Init() {
    QV_LOG(5, "XMLDispatcher::Init() Enter");
    SharedState& s = Shared();
    if (s.workDir.empty()) {
        s.workDir = GetAppDataProductFolder().str();
        QV_LOG(3, "XMLDispatcher::Init() - working directory: %s", tickets::N(s.workDir).c_str());
    }
    if (!s.workDir.empty() && !s.registry) {
        qv::ComPtr<IXMLDataUnion> t;
        if (FAILED(qv::CreateByProgId(VIPROGID_XMLDataUnion, t))) {
            QV_LOG(1, "XMLDispatcher::Init() - Unable to create XMLDataUnion!!!");
        } else {
            qv::Bstr file(s.workDir + u"XMLDispatchData.xml");
            t->put_xmlfileid(file.get());
            qv::Bstr text;
            t->get_xml(text.put());
            if (text.str().empty()) {
                QV_LOG(2, "XMLDispatcher::Init() - warning: xmldispatcher data file not found - creating.");
                qv::Bstr empty(kEmptyRegistry);
                t->put_xml(empty.get());
                t->put_type(XMLTYPE_SAVE);
            }
            s.registry = t;
        }
    }
    QV_LOG(5, "XMLDispatcher::Init() Exit");
}

// H, F and S of a handler id "H:F:S".
struct IdParts {
    std::u16string h, f, s;
};
IdParts Split(std::u16string_view id) {
    IdParts p;
    size_t c1 = id.find(u':');
    if (c1 == std::u16string_view::npos) {
        p.h = id;
        return p;
    }
    p.h = id.substr(0, c1);
    size_t c2 = id.find(u':', c1 + 1);
    if (c2 == std::u16string_view::npos) {
        p.f = id.substr(c1 + 1);
        return p;
    }
    p.f = id.substr(c1 + 1, c2 - c1 - 1);
    p.s = id.substr(c2 + 1);
    return p;
}

// Element children of node named name, in document order. Ids are compared
// on the attribute values, never put into XPath text.
std::vector<qv::ComPtr<IXMLDOMNode>> Children(IXMLDOMNode* node, std::u16string_view name) {
    std::vector<qv::ComPtr<IXMLDOMNode>> out;
    for (qv::ComPtr<IXMLDOMNode> c = d::FirstChild(node); c; c = d::NextSibling(c.get()))
        if (d::NodeType(c.get()) == NODE_ELEMENT && (name.empty() || d::NodeName(c.get()) == name)) out.push_back(c);
    return out;
}
std::vector<qv::ComPtr<IXMLDOMNode>> ChildrenWithId(IXMLDOMNode* node, std::u16string_view name, std::u16string_view id) {
    std::vector<qv::ComPtr<IXMLDOMNode>> out;
    for (auto& c : Children(node, name))
        if (d::GetAttribute(c.get(), u"id") == id) out.push_back(c);
    return out;
}
qv::ComPtr<IXMLDOMNode> FirstWithId(IXMLDOMNode* node, std::u16string_view name, std::u16string_view id) {
    auto all = ChildrenWithId(node, name, id);
    return all.empty() ? nullptr : all.front();
}
bool HasFilters(IXMLDOMNode* node) {
    return !Children(node, u"DataFilter").empty() || !Children(node, u"ResultFilter").empty();
}

// A decimal read the C library's way: white space, a sign, digits; else 0.
long ReadDecimal(const std::u16string& text) { return std::strtol(tickets::N(text).c_str(), nullptr, 10); }

std::u16string Decimal(long n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

qv::ComPtr<IXMLDOMNode> NewElement(IXMLDOMNode* root, std::u16string_view name) {
    qv::ComPtr<IXMLDOMDocument> doc = d::OwnerDocument(root);
    qv::ComPtr<IXMLDOMElement> e = d::CreateElement(doc.get(), name);
    qv::ComPtr<IXMLDOMNode> n;
    e.As(n);
    return n;
}

}  // namespace

qv::ComPtr<IXMLDataUnion> DispatcherRegistryTicket() { return Shared().registry; }

XMLDispatcher::XMLDispatcher() {
    {
        CPMutexLock lock(mutex_);
        SharedState& s = Shared();
        if (s.objects++ == 0) Init();
        QV_LOG(5, "XMLDispatcher Constructor - Outstanding Objects: %d", static_cast<int>(s.objects));
    }
    QV_LOG(5, "XMLDispatcher Constructor - Creating XMLCacheMgr");
    if (SUCCEEDED(qv::CreateByProgId(VIPROGID_XMLCacheMgr, cache_))) {
        VARIANT_BOOL active = VARIANT_FALSE;
        if (FAILED(cache_->get_active(&active)) || active != VARIANT_TRUE) {
            cache_.reset();
            QV_LOG(5, "XMLDispatcher Constructor - Releasing unneeded XMLCacheMgr");
        }
    }
    ProcessRegistrationFiles();
    QV_LOG(5, "XMLDispatcher Constructor - Finished");
}

XMLDispatcher::~XMLDispatcher() {
    try {
        CPMutexLock lock(mutex_);
        SharedState& s = Shared();
        if (--s.objects == 0) {
            s.registry.reset();
            s.workDir.clear();
            s.handlerList.clear();
        }
        QV_LOG(5, "XMLDispatcher Destructor - Outstanding Objects: %d", static_cast<int>(s.objects));
    } catch (...) {
    }
}

std::u16string XMLDispatcher::WorkingDirectory() {
    SharedState& s = Shared();
    return s.workDir.empty() ? GetAppDataProductFolder().str() : s.workDir;
}

qv::ComPtr<IXMLDOMDocument2> XMLDispatcher::GetXMLDataUnionDom(IXMLDataUnion* ticket, bool quiet) {
    qv::ComPtr<IXMLDOMDocument2> doc;
    qv::ComPtr<IUnknown> unk;
    if (ticket && SUCCEEDED(ticket->get_xmldom(unk.put())) && unk) unk.As(doc);
    if (!doc && !quiet) QV_LOG(2, "XMLDispatcher::GetXMLDataUnionDom() - warning: unable to retrieve XMLParser object!!!");
    return doc;
}

void XMLDispatcher::SaveRegistry() {
    // A failed save is not reported: the in-memory registry keeps the change.
    if (Shared().registry) Shared().registry->put_type(XMLTYPE_SAVE);
}

HRESULT XMLDispatcher::RegisterHandler(std::u16string_view handlerId, std::u16string_view progId, LONG options) {
    QV_LOG(5, "XMLDispatcher::RegisterHandler() Enter");
    HRESULT result = static_cast<HRESULT>(0xFFFFFFFF);
    {
        CPMutexLock lock(mutex_);
        qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(Shared().registry.get());
        qv::ComPtr<IXMLDOMElement> rootEl = doc ? d::DocumentElement(doc.get()) : nullptr;
        qv::ComPtr<IXMLDOMNode> root;
        if (rootEl) rootEl.As(root);
        IdParts p = Split(handlerId.empty() ? std::u16string_view(u"?") : handlerId);
        if (root && !(p.h.empty() && (p.f.empty() || p.s.empty()))) {
            qv::ComPtr<IXMLDOMNode> e = p.h.empty() ? FirstWithId(root.get(), u"XMLDirectiveSequence", p.s)
                                                    : FirstWithId(root.get(), u"XMLDispatchHandler", p.h);
            if (e) {
                QV_LOG(2, "XMLDispatcher::RegisterHandler - handler already registered - %s", tickets::N(p.h).c_str());
            } else {
                e = NewElement(root.get(), p.h.empty() ? u"XMLDirectiveSequence" : u"XMLDispatchHandler");
                d::SetAttribute(e.get(), u"id", p.h.empty() ? p.s : p.h);
                d::AppendChild(root.get(), e.get());
                SetHandlerList(p.h, false);
            }
            if (p.f.empty()) {
                d::SetAttribute(e.get(), u"progid", progId);
                d::SetAttribute(e.get(), u"xmlformat", options < 0 ? u"dom" : u"stream");
                QV_LOG(3, "XMLDispatcher::RegisterHandler - registering handler=%s, progid=%s", tickets::N(p.h).c_str(),
                       tickets::N(progId).c_str());
            } else {
                const char16_t* kind = options < 0 ? u"DataFilter" : u"ResultFilter";
                long n = options < 0 ? -static_cast<long>(options) : static_cast<long>(options);
                qv::ComPtr<IXMLDOMNode> filter = FirstWithId(e.get(), kind, p.f);
                if (filter) {
                    d::SetAttribute(filter.get(), u"progid", progId);
                    QV_LOG(3, "XMLDispatcher::RegisterHandler - registering filter=%s, progid=%s", tickets::N(p.f).c_str(),
                           tickets::N(progId).c_str());
                    d::SetAttribute(filter.get(), u"sequence", Decimal(n));
                } else {
                    QV_LOG(3, "XMLDispatcher::RegisterHandler() - registering datafilter=%s, progid=%s", tickets::N(p.f).c_str(),
                           tickets::N(progId).c_str());
                    filter = NewElement(root.get(), kind);
                    d::SetAttribute(filter.get(), u"id", p.f);
                    d::SetAttribute(filter.get(), u"progid", progId);
                    d::SetAttribute(filter.get(), u"sequence", Decimal(n));
                    auto all = Children(e.get(), u"");
                    auto same = Children(e.get(), kind);
                    if (all.empty()) {
                        d::AppendChild(e.get(), filter.get());
                    } else if (same.empty()) {
                        d::InsertBefore(e.get(), filter.get(), options < 0 ? d::FirstChild(e.get()).get() : nullptr);
                    } else {
                        qv::ComPtr<IXMLDOMNode> before;
                        for (auto& c : same)
                            if (ReadDecimal(d::GetAttribute(c.get(), u"sequence")) > n) {
                                before = c;
                                break;
                            }
                        if (!before) before = d::NextSibling(same.back().get());
                        d::InsertBefore(e.get(), filter.get(), before.get());
                    }
                }
                if (!p.h.empty() && !p.s.empty() && !FirstWithId(filter.get(), u"DirectiveSequence", p.s)) {
                    qv::ComPtr<IXMLDOMNode> limit = NewElement(root.get(), u"DirectiveSequence");
                    d::SetAttribute(limit.get(), u"id", p.s);
                    d::AppendChild(filter.get(), limit.get());
                }
            }
            result = S_OK;
            SaveRegistry();
        }
    }
    QV_LOG(5, "XMLDispatcher::RegisterHandler() Exit");
    return result;
}

HRESULT XMLDispatcher::UnregisterHandler(std::u16string_view handlerId) {
    QV_LOG(5, "XMLDispatcher::UnregisterHandler() Enter");
    {
        CPMutexLock lock(mutex_);
        qv::ComPtr<IXMLDOMDocument2> doc = handlerId.empty() ? nullptr : GetXMLDataUnionDom(Shared().registry.get());
        qv::ComPtr<IXMLDOMElement> rootEl = doc ? d::DocumentElement(doc.get()) : nullptr;
        qv::ComPtr<IXMLDOMNode> root;
        if (rootEl) rootEl.As(root);
        if (root) {
            IdParts p = Split(handlerId);
            std::vector<qv::ComPtr<IXMLDOMNode>> sel;
            auto filtersOf = [&](IXMLDOMNode* owner, std::u16string_view f) {
                for (auto& c : Children(owner, u""))
                    if ((d::NodeName(c.get()) == u"DataFilter" || d::NodeName(c.get()) == u"ResultFilter") &&
                        d::GetAttribute(c.get(), u"id") == f)
                        sel.push_back(c);
            };
            if (!p.h.empty() && p.f.empty()) {
                for (auto& h : ChildrenWithId(root.get(), u"XMLDispatchHandler", p.h))
                    if (!HasFilters(h.get())) sel.push_back(h);
            } else if (p.h.empty() && !p.f.empty() && p.s.empty()) {
                for (auto& owner : Children(root.get(), u"")) filtersOf(owner.get(), p.f);
            } else if (p.h.empty() && p.f.empty() && !p.s.empty()) {
                sel = ChildrenWithId(root.get(), u"XMLDirectiveSequence", p.s);
            } else if (!p.h.empty() && !p.f.empty()) {
                for (auto& h : ChildrenWithId(root.get(), u"XMLDispatchHandler", p.h)) {
                    if (p.s.empty()) {
                        filtersOf(h.get(), p.f);
                    } else {
                        std::vector<qv::ComPtr<IXMLDOMNode>> filters;
                        std::swap(filters, sel);
                        filtersOf(h.get(), p.f);
                        std::swap(filters, sel);
                        for (auto& f : filters)
                            for (auto& limit : ChildrenWithId(f.get(), u"DirectiveSequence", p.s)) sel.push_back(limit);
                    }
                }
            } else if (p.h.empty() && !p.f.empty() && !p.s.empty()) {
                for (auto& seq : ChildrenWithId(root.get(), u"XMLDirectiveSequence", p.s)) filtersOf(seq.get(), p.f);
            }
            if (!sel.empty()) {
                QV_LOG(3, "XMLDispatcher::UnregisterHandler - unregistering handler=%s", tickets::N(handlerId).c_str());
                for (auto it = sel.rbegin(); it != sel.rend(); ++it) d::Detach(it->get());
                for (auto& seq : Children(root.get(), u"XMLDirectiveSequence"))
                    if (!HasFilters(seq.get())) d::Detach(seq.get());
                SaveRegistry();
                if (p.f.empty()) SetHandlerList(p.h, true);
            }
        }
    }
    QV_LOG(5, "XMLDispatcher::UnregisterHandler() Exit");
    return S_OK;
}

void XMLDispatcher::SetHandlerList(std::u16string_view id, bool remove) {
    QV_LOG(5, "XMLDispatcher::SetHandlerList() Enter");
    CPMutexLock lock(mutex_);
    SharedState& s = Shared();
    if (s.handlerList.empty()) {
        qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(s.registry.get(), true);
        qv::ComPtr<IXMLDOMElement> rootEl = doc ? d::DocumentElement(doc.get()) : nullptr;
        if (rootEl) {
            qv::ComPtr<IXMLDOMNode> root;
            rootEl.As(root);
            std::u16string text = u"<?xml version='1.0'?><XMLDispatchHandlers>";
            auto handlers = Children(root.get(), u"XMLDispatchHandler");
            for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
                text += u"<XMLDispatchHandler id='" + qv::EscapeXml(d::GetAttribute(it->get(), u"id")) + u"'/>";
            s.handlerList = text + u"</XMLDispatchHandlers>";
        }
    }
    if (!id.empty() && !s.handlerList.empty()) {
        std::u16string entry = u"<XMLDispatchHandler id='" + qv::EscapeXml(id) + u"'/>";
        size_t at = s.handlerList.find(entry);
        if (remove) {
            if (at != std::u16string::npos) s.handlerList.erase(at, entry.size());
        } else if (at == std::u16string::npos) {
            size_t end = s.handlerList.find(u"</XMLDispatchHandlers>");
            if (end != std::u16string::npos) s.handlerList.insert(end, entry);
        }
    }
    QV_LOG(5, "XMLDispatcher::SetHandlerList() Exit");
}

bool XMLDispatcher::HandlerList(std::u16string& out) {
    CPMutexLock lock(mutex_);
    if (Shared().handlerList.empty()) SetHandlerList(u"", false);
    out = Shared().handlerList;
    return !out.empty();
}

std::u16string XMLDispatcher::GetHandlerInfo(std::u16string_view handlerId) {
    QV_LOG(5, "XMLDispatcher::GetHandlerInfo() Enter");
    std::u16string result;
    {
        CPMutexLock lock(mutex_);
        qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(Shared().registry.get());
        qv::ComPtr<IXMLDOMElement> rootEl = doc ? d::DocumentElement(doc.get()) : nullptr;
        if (rootEl) {
            qv::ComPtr<IXMLDOMNode> root;
            rootEl.As(root);
            if (qv::ComPtr<IXMLDOMNode> h = FirstWithId(root.get(), u"XMLDispatchHandler", handlerId))
                result = u"<?xml version='1.0'?>" + d::Xml(h.get());
        }
    }
    QV_LOG(5, "XMLDispatcher::GetHandlerInfo() Exit");
    return result;
}
