#include "SourceBase.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "BsiEvents.h"
#include "Notification.h"
#include "PUService.h"
#include "SoftwareEvents.h"
#include "TimerManager.h"
#include "XdmEvents.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace events {

const char16_t* const kSourceOrder[4] = {u"TIM", u"SOF", u"XDM", u"BSI"};

SrcManagerBase* GetSourceManager(const std::u16string& type) {
    // The device and timer sources plug in here beside the software one.
    if (type == u"SOF") return &SoftwareEventManager::Instance();
    if (type == u"BSI") return &LowResourceSrcManager::Instance();
    if (type == u"TIM") return &TimerManager::Instance();
    if (type == u"XDM") return &FullResourceSrcManager::Instance();
    return nullptr;
}

HRESULT ServicePortId(IUnknown* service, std::u16string* portId) {
    qv::ComPtr<IPUService> s;
    qv::Bstr port;
    if (!service || FAILED(service->QueryInterface(IID_IPUService, s.put_void())) || FAILED(s->get_portID(port.put())) ||
        port.view().empty())
        return kNoPortId;
    *portId = port.str();
    QV_LOG(5, "Service object Attribute Port id is %S", portId->c_str());
    return S_OK;
}

bool CreateClientId(const std::u16string& shared, const std::u16string& client, std::u16string* subscriptionId) {
    if (shared.empty()) *subscriptionId = client;
    else if (!client.empty() && client != shared) *subscriptionId = shared + u"_" + client;
    else *subscriptionId = shared;
    return !subscriptionId->empty();
}

bool ExtractIds(const std::u16string& subscriptionId, std::u16string* shared, std::u16string* client) {
    std::u16string parts[2];
    int n = 0;
    size_t i = 0;
    while (n < 2 && i < subscriptionId.size()) {
        while (i < subscriptionId.size() && subscriptionId[i] == u'_') ++i;
        size_t end = subscriptionId.find(u'_', i);
        if (end == std::u16string::npos) end = subscriptionId.size();
        if (end > i) parts[n++] = subscriptionId.substr(i, end - i);
        i = end;
    }
    if (parts[0].empty()) return false;
    *shared = parts[0];
    *client = parts[1].empty() ? parts[0] : parts[1];
    return true;
}

bool ExtractValueFromXml(const std::u16string& text, const std::u16string& tag, std::u16string* value) {
    const std::u16string open = u"<" + tag + u">", close = u"</" + tag + u">";
    size_t a = text.find(open);
    if (a == std::u16string::npos) {
        QV_LOG(1, "Malformed callback. No %S found", tag.c_str());
        return false;
    }
    size_t b = text.find(close);
    if (b == std::u16string::npos) {
        QV_LOG(1, "Malformed callback. No ending %S found", tag.c_str());
        return false;
    }
    a += open.size();
    *value = b > a ? text.substr(a, b - a) : std::u16string();
    QV_LOG(5, "Value found %S", value->c_str());
    return true;
}

HRESULT HandleGenericCallback(const char16_t* rootTag, const std::u16string& text, std::u16string* delivery,
                              std::u16string* shared, const char16_t* cookieTag) {
    if (text.empty() || text.find(rootTag) == std::u16string::npos) return S_FALSE;
    std::u16string id, sharedPart, clientPart;
    if (!ExtractValueFromXml(text, u"SubscriptionID", &id) || !ExtractIds(id, &sharedPart, &clientPart)) return S_FALSE;
    *shared = sharedPart;
    delivery->clear();
    std::u16string cookie;
    if (cookieTag && ExtractValueFromXml(text, cookieTag, &cookie) && !cookie.empty())
        *delivery = std::u16string(u"<") + cookieTag + u">" + cookie + u"</" + cookieTag + u">";
    if (delivery->empty()) *delivery = text;
    return S_OK;
}

std::u16string NewGuidText() {
    GUID g;
    if (FAILED(CoCreateGuid(&g))) return {};
    OLECHAR buf[40];
    if (StringFromGUID2(g, buf, 40) != 39) return {};
    return qv::LowerAscii(std::u16string(buf + 1, 36));
}

bool ConsumersRegistered(const ClientSubscriptionInfo& client) {
    bool all = true;
    auto check = [&](const std::vector<NotifyEntry>& targets) {
        for (const NotifyEntry& e : targets)
            if (!e.client.empty() && RegisteredConsumer(e.client).empty()) {
                QV_LOG(1, "Notify Client %S is not a registered event consumer", e.client.c_str());
                all = false;
            }
    };
    check(client.notify);
    check(client.agingNotify);
    return all;
}

int DropUnregisteredClients(const std::u16string& sharedId) {
    EventPersistance store;
    std::list<std::u16string> clients;
    store.GetClientIds(sharedId, &clients);
    int left = 0;
    for (const std::u16string& client : clients) {
        ClientSubscriptionInfo info;
        store.GetClientSpecificSubscriptionInfo(sharedId, client, &info);
        if (ConsumersRegistered(info)) ++left;
        else store.Remove(sharedId, client);
    }
    if (left < static_cast<int>(clients.size())) ClientCache::Instance().Invalidate(sharedId);
    return left;
}

namespace {

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Whether text[from, to) is one or more whole attributes of a start tag
// (each blank-led name="value" or name='value').
bool WholeAttributes(const std::u16string& text, size_t from, size_t to) {
    size_t pos = from;
    bool any = false;
    while (pos < to) {
        const size_t lead = pos;
        while (pos < to && Blank(text[pos])) ++pos;
        if (pos == to) return any;  // blanks after the last one
        if (pos == lead) return false;
        const size_t name = pos;
        while (pos < to && !Blank(text[pos]) && text[pos] != u'=' && text[pos] != u'>' && text[pos] != u'/' &&
               text[pos] != u'<' && text[pos] != u'"' && text[pos] != u'\'')
            ++pos;
        if (pos == name) return false;
        while (pos < to && Blank(text[pos])) ++pos;
        if (pos >= to || text[pos] != u'=') return false;
        ++pos;
        while (pos < to && Blank(text[pos])) ++pos;
        if (pos >= to || (text[pos] != u'"' && text[pos] != u'\'')) return false;
        const char16_t quote = text[pos++];
        while (pos < to && text[pos] != quote && text[pos] != u'<') ++pos;
        if (pos >= to || text[pos] != quote) return false;
        ++pos;
        any = true;
    }
    return any;
}

}  // namespace

bool CutPayloadAttributes(std::u16string* text) {
    constexpr size_t kCut = 108;
    if (text->find(u"<PayloadData>") == std::u16string::npos) return false;
    const size_t tag = text->find(u"<Payload ");
    if (tag == std::u16string::npos) return false;
    const size_t from = tag + 8, to = from + kCut;  // from the blank after "<Payload"
    // A blind cut inside markup would leave a document that no longer parses.
    if (to >= text->size() || !WholeAttributes(*text, from, to) ||
        !(Blank((*text)[to]) || (*text)[to] == u'>' || (*text)[to] == u'/')) {
        QV_LOG(2, "MakeProperCallbackString:: the %d characters after <Payload are not whole attributes; the document is left whole",
               static_cast<int>(kCut));
        return false;
    }
    text->erase(from, kCut);
    return true;
}

namespace {

// Texts no document holds, set as the two values to find their places: each
// must stand once in the written text.
const std::u16string kId = u"qv5f0c9e1d-subscription-id", kCookie = u"qv5f0c9e1d-client-cookie";

// One element of a plain document, by its positions in the text.
struct PlainElement {
    size_t start = 0;       // its '<'
    size_t contentAt = 0;   // past its start tag
    size_t endAt = 0;       // its end tag's '<' (contentAt when it closes itself)
    bool selfClosing = false;
    bool hasChildren = false;
    size_t parent = SIZE_MAX;
    std::u16string_view name;
};

bool NameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool NameChar(char16_t c) { return NameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-'; }
bool PlainChar(char16_t c) { return c >= 0x20 && c <= 0x7E && c != u'<' && c != u'>' && c != u'&'; }

// The elements of a plain document in document order; false when it is not plain.
bool ScanPlain(std::u16string_view t, std::vector<PlainElement>* out) {
    out->clear();
    std::vector<size_t> open;
    size_t i = 0;
    bool rootDone = false;
    while (i < t.size()) {
        if (t[i] != u'<') {
            if (open.empty()) return false;  // text outside the root
            bool blank = true;
            for (; i < t.size() && t[i] != u'<'; ++i) {
                if (!PlainChar(t[i])) return false;
                if (t[i] != u' ') blank = false;
            }
            if (blank) return false;  // the tree may drop blank text
            continue;
        }
        const bool closing = i + 1 < t.size() && t[i + 1] == u'/';
        size_t n = i + (closing ? 2 : 1);
        if (n >= t.size() || !NameStart(t[n])) return false;
        const size_t nameAt = n;
        while (n < t.size() && NameChar(t[n])) ++n;
        const std::u16string_view name = t.substr(nameAt, n - nameAt);
        if (closing) {
            if (n >= t.size() || t[n] != u'>' || open.empty()) return false;
            PlainElement& e = (*out)[open.back()];
            if (e.name != name || e.contentAt == i) return false;  // "<a></a>": the tree writes "<a/>"
            e.endAt = i;
            open.pop_back();
            i = n + 1;
            if (open.empty()) rootDone = true;
            continue;
        }
        if (rootDone) return false;  // a second root
        PlainElement e;
        e.start = i;
        e.name = name;
        if (!open.empty()) {
            e.parent = open.back();
            (*out)[e.parent].hasChildren = true;
        }
        if (n + 1 < t.size() && t[n] == u'/' && t[n + 1] == u'>') {
            e.selfClosing = true;
            e.contentAt = e.endAt = n + 2;
            i = n + 2;
            out->push_back(e);
            if (open.empty()) rootDone = true;
            continue;
        }
        if (n >= t.size() || t[n] != u'>') return false;  // attributes, or not markup at all
        e.contentAt = n + 1;
        i = n + 1;
        open.push_back(out->size());
        out->push_back(e);
    }
    return rootDone && open.empty();
}

// The first element named name, or SIZE_MAX.
size_t FirstNamed(const std::vector<PlainElement>& all, std::u16string_view name) {
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].name == name) return i;
    return SIZE_MAX;
}

bool PlainText(const std::u16string& value) {
    for (char16_t c : value)
        if (!PlainChar(c)) return false;
    return true;
}

// What the tree writes around every document (a declaration, a line end),
// found once by writing the smallest one; false when it cannot be told.
bool TreeFrame(const std::u16string** before, const std::u16string** after) {
    static std::u16string head, tail;
    static const bool known = [] {
        try {
            auto doc = qv::dom::CreateDocument();
            if (!doc || !qv::dom::LoadXml(doc.get(), u"<a/>")) return false;
            const std::u16string written = qv::dom::Xml(doc.get());
            const size_t at = written.find(u"<a/>");
            if (at == std::u16string::npos || written.find(u"<a/>", at + 1) != std::u16string::npos) return false;
            head = written.substr(0, at);
            tail = written.substr(at + 4);
            return true;
        } catch (...) {
            return false;
        }
    }();
    *before = &head;
    *after = &tail;
    return known;
}

}  // namespace

bool PlainXml(const std::u16string& text) {
    std::vector<PlainElement> all;
    return ScanPlain(text, &all);
}

bool PlainAddEventName(std::u16string* text, const std::u16string& name) {
    std::vector<PlainElement> all;
    if (name.empty() || !PlainText(name) || !ScanPlain(*text, &all)) return false;
    const size_t props = FirstNamed(all, u"Properties");
    if (props == SIZE_MAX) return true;
    for (const PlainElement& e : all)
        if (e.parent == props && e.name == u"EventName") return true;
    const std::u16string element = u"<EventName>" + name + u"</EventName>";
    const PlainElement& p = all[props];
    if (p.selfClosing)
        text->replace(p.start, p.contentAt - p.start, u"<Properties>" + element + u"</Properties>");
    else
        text->insert(p.contentAt, element);
    return true;
}

ClientDocument::ClientDocument(const std::u16string& text) : ClientDocument(nullptr, text) {}

ClientDocument::ClientDocument(TreeOnly, const std::u16string& text) : text_(text) {
    try {
        auto doc = qv::dom::CreateDocument();
        if (doc && qv::dom::LoadXml(doc.get(), text_)) Prepare(std::move(doc));
    } catch (...) {
        doc_ = nullptr;
    }
}

ClientDocument::ClientDocument(qv::ComPtr<IXMLDOMDocument2> parsed, const std::u16string& text) : text_(text) {
    try {
        if (parsed && qv::dom::SelectSingle(parsed.get(), u"//PayloadData")) {
            std::u16string own = text_.empty() ? qv::dom::Xml(parsed.get()) : text_;
            if (CutPayloadAttributes(&own)) {
                parsed = nullptr;  // parsed again from the cut text
                text_ = std::move(own);
            }
        } else if (!parsed) {
            CutPayloadAttributes(&text_);
            if (PreparePlain()) return;
        }
        if (parsed) {
            // The slow way's text for clients it has no place for: the document as it was handed over.
            if (!Prepare(parsed) && text_.empty()) text_ = qv::dom::Xml(parsed.get());
            return;
        }
        auto doc = qv::dom::CreateDocument();
        if (!doc || !qv::dom::LoadXml(doc.get(), text_)) {
            QV_LOG(1, "MakeProperCallbackString:: Exception occurred");
            return;
        }
        Prepare(std::move(doc));
    } catch (...) {
        QV_LOG(1, "MakeProperCallbackString:: Exception occurred");
        doc_ = nullptr;
        try {
            if (parsed && text_.empty()) text_ = qv::dom::Xml(parsed.get());
        } catch (...) {
        }
    }
}

bool ClientDocument::Prepare(qv::ComPtr<IXMLDOMDocument2> doc) {
    auto id = qv::dom::SelectSingle(doc.get(), u"//SubscriptionID");
    if (!id) {
        QV_LOG(1, "Malformed callback. No SubscriptionID found");
        return false;
    }
    auto cookie = qv::dom::SelectSingle(doc.get(), u"//ClientCookie");
    if (!cookie) {
        auto parent = qv::dom::SelectSingle(doc.get(), u"//Properties");
        if (!parent) parent = qv::dom::SelectSingle(doc.get(), u"//EventPayload");
        if (!parent) {
            QV_LOG(1, "MakeProperCallbackString:: Exception occurred");
            return false;
        }
        auto e = qv::dom::CreateElement(doc.get(), u"ClientCookie");
        e.As(cookie);
        qv::dom::AppendChild(parent.get(), cookie.get());
    }
    doc_ = std::move(doc);
    id_ = std::move(id);
    cookie_ = std::move(cookie);
    split_ = Split();
    return true;
}

bool ClientDocument::PreparePlain() {
    const std::u16string *before = nullptr, *after = nullptr;
    std::vector<PlainElement> all;
    if (!TreeFrame(&before, &after) || !ScanPlain(text_, &all)) return false;
    const size_t id = FirstNamed(all, u"SubscriptionID");
    size_t cookie = FirstNamed(all, u"ClientCookie");
    if (id == SIZE_MAX || all[id].hasChildren || (cookie != SIZE_MAX && all[cookie].hasChildren)) return false;
    // Edits of the text, by position: each replaces [from, to) with what.
    struct Edit {
        size_t from, to;
        std::u16string what;
    };
    std::vector<Edit> edits;
    auto fill = [&](const PlainElement& e, const std::u16string& mark) {
        const std::u16string name(e.name);
        if (e.selfClosing) edits.push_back({e.start, e.endAt, u"<" + name + u">" + mark + u"</" + name + u">"});
        else edits.push_back({e.contentAt, e.endAt, mark});
    };
    fill(all[id], kId);
    if (cookie != SIZE_MAX) {
        fill(all[cookie], kCookie);
    } else {
        size_t parent = FirstNamed(all, u"Properties");
        if (parent == SIZE_MAX) parent = FirstNamed(all, u"EventPayload");
        if (parent == SIZE_MAX) return false;
        const PlainElement& p = all[parent];
        const std::u16string made = u"<ClientCookie>" + kCookie + u"</ClientCookie>";
        if (p.selfClosing) {
            const std::u16string name(p.name);
            edits.push_back({p.start, p.endAt, u"<" + name + u">" + made + u"</" + name + u">"});
        } else {
            edits.push_back({p.endAt, p.endAt, made});
        }
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
    std::u16string marked = *before;
    size_t at = 0;
    for (const Edit& e : edits) {
        if (e.from < at) return false;  // one place inside the other: the tree knows
        marked.append(text_, at, e.from - at);
        marked += e.what;
        at = e.to;
    }
    marked.append(text_, at, std::u16string::npos);
    marked += *after;
    if (!SplitText(marked)) return false;
    split_ = plain_ = true;
    return true;
}

namespace {

// What the tree's writer does to a text it is given back byte for byte:
// no NUL (it ends the written text) and no surrogate (it goes through UTF-8).
bool Joinable(const std::u16string& value) {
    for (char16_t c : value)
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    return true;
}

// An element's text as the tree's writer writes it.
void AppendText(std::u16string* out, const std::u16string& value) {
    for (char16_t c : value) {
        switch (c) {
        case u'&': out->append(u"&amp;"); break;
        case u'<': out->append(u"&lt;"); break;
        case u'>': out->append(u"&gt;"); break;
        case u'\r': out->append(u"&#13;"); break;
        default: out->push_back(c);
        }
    }
}

// piece without its first skip characters; its closing '>' made "/>" when the
// value after it is empty (an element without children).
void AppendPiece(std::u16string* out, const std::u16string& piece, size_t skip, bool selfClosing) {
    out->append(piece, skip, piece.size() - skip - (selfClosing ? 1 : 0));
    if (selfClosing) out->append(u"/>");
}

}  // namespace

bool ClientDocument::Split() {
    try {
        qv::dom::SetText(id_.get(), kId);
        qv::dom::SetText(cookie_.get(), kCookie);
        return SplitText(qv::dom::Xml(doc_.get()));
    } catch (...) {
        return false;
    }
}

bool ClientDocument::SplitText(const std::u16string& text) {
    try {
        constexpr size_t npos = std::u16string::npos;
        const size_t id = text.find(kId), cookie = text.find(kCookie);
        if (id == npos || cookie == npos || text.find(kId, id + 1) != npos || text.find(kCookie, cookie + 1) != npos)
            return false;  // one place inside the other, or a text that holds a mark
        idFirst_ = id < cookie;
        const size_t first = idFirst_ ? id : cookie, second = idFirst_ ? cookie : id;
        const size_t firstEnd = first + (idFirst_ ? kId : kCookie).size();
        const size_t secondEnd = second + (idFirst_ ? kCookie : kId).size();
        // Each value is its element's only child: "<name ...>" before it, "</name>" after it.
        auto endTag = [&](size_t at, size_t end) -> size_t {
            if (at == 0 || text[at - 1] != u'>' || text.compare(end, 2, u"</") != 0) return 0;
            const size_t gt = text.find(u'>', end);
            return gt == npos ? 0 : gt + 1 - end;
        };
        firstClose_ = endTag(first, firstEnd);
        secondClose_ = endTag(second, secondEnd);
        if (!firstClose_ || !secondClose_ || firstEnd + firstClose_ >= second) return false;
        head_ = text.substr(0, first);
        middle_ = text.substr(firstEnd, second - firstEnd);
        tail_ = text.substr(secondEnd);
        return true;
    } catch (...) {
        return false;
    }
}

bool ClientDocument::Join(const std::u16string& subscriptionId, const std::u16string& cookie, std::u16string* out) const {
    if (!split_ || !Joinable(subscriptionId) || !Joinable(cookie)) return false;
    const std::u16string& first = idFirst_ ? subscriptionId : cookie;
    const std::u16string& second = idFirst_ ? cookie : subscriptionId;
    std::u16string s;
    s.reserve(head_.size() + middle_.size() + tail_.size() + first.size() + second.size() + 16);
    AppendPiece(&s, head_, 0, first.empty());
    AppendText(&s, first);
    AppendPiece(&s, middle_, first.empty() ? firstClose_ : 0, second.empty());
    AppendText(&s, second);
    AppendPiece(&s, tail_, second.empty() ? secondClose_ : 0, false);
    *out = std::move(s);
    return true;
}

bool ClientDocument::ForClient(const std::u16string& subscriptionId, const std::u16string& cookie, std::u16string* out) const {
    if (plain_) {
        if (Join(subscriptionId, cookie, out)) return true;
        return ClientDocument(TreeOnly{}, text_).ForClient(subscriptionId, cookie, out);
    }
    if (doc_) {
        try {
            if (Join(subscriptionId, cookie, out)) return true;
            std::lock_guard<std::mutex> l(treeLock_);
            qv::dom::SetText(id_.get(), subscriptionId);
            qv::dom::SetText(cookie_.get(), cookie);
            *out = qv::dom::Xml(doc_.get());
            return true;
        } catch (...) {
            QV_LOG(1, "MakeProperCallbackString:: Exception occurred");
        }
    }
    *out = text_;
    return false;
}

bool SrcManagerBase::MakeProperCallbackString(std::u16string* text, const std::u16string& subscriptionId,
                                              const std::u16string& cookie) {
    return ClientDocument(*text).ForClient(subscriptionId, cookie, text);
}

HRESULT SrcManagerBase::UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) {
    try {
        QV_LOG(5, "In Parent's Unsubscribe going to extract Id of ");
        QV_LOG(5, "%S", subscriptionId.c_str());
        std::u16string shared, client;
        if (!ExtractIds(subscriptionId, &shared, &client)) {
            QV_LOG(5, "Invalid Subscription ID Passed");
            *error = u"Invalid SubscriptionID is passed";
            return kInvalidId;
        }
        EventPersistance store;
        std::list<std::u16string> ids;
        int count = store.GetClientIds(shared, &ids);
        bool known = false;
        for (const auto& id : ids) known = known || id == client;
        if (count > 0 && known) {
            if (count > 1) {
                QV_LOG(5, "Client count is more than 1,Remove external ID entry from Reg");
                store.Remove(shared, client, Type());
                return S_OK;
            }
            QV_LOG(5, "Allow Type specific Operation");
            return kLastClient;
        }
        if (count <= 0) {
            store.Remove(shared, {}, Type());
            *error = u"Invalid Subscription ID passed";
        } else {
            *error = u"Invalid SubscriptionID is passed";
        }
        return kInvalidId;
    } catch (...) {
        *error = u"-2147418113";
        return E_UNEXPECTED;
    }
}

HRESULT SrcManagerBase::GetEventCapabilities(IUnknown*, std::u16string*, std::u16string* error) {
    *error = u"GetEventCapabilities is not implemented";
    return E_NOTIMPL;
}

void SrcManagerBase::HandleOrphanCallbacks(const std::u16string&) { QV_LOG(1, "Orphan callback arrived. Ignoring"); }

NamedLock::NamedLock(const std::u16string& name) {
    if (name.empty()) return;
    HANDLE h = CreateMutexW(nullptr, FALSE, (u"EventMgr." + name).c_str());
    if (!h) {
        QV_LOG(5, "Mutex Neither already existing nor created successfully ");
        return;
    }
    QV_LOG(5, "Going to start Wait for Single Object on Mutex");
    DWORD w = WaitForSingleObject(h, INFINITE);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        CloseHandle(h);
        return;
    }
    QV_LOG(5, "After coming out of wait from Mutex");
    handle_ = h;
}

NamedLock::~NamedLock() {
    if (!handle_) return;
    ReleaseMutex(handle_);
    CloseHandle(handle_);
}

}  // namespace events
