#include "XdmSubscription.h"

#include "SoftwareEvents.h"
#include "TimerSubscription.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace events {
namespace {

std::u16string TextAt(IXMLDOMNode* base, const char16_t* xpath) {
    auto n = qv::dom::SelectSingle(base, xpath);
    return n ? qv::dom::Text(n.get()) : std::u16string();
}

// The event details markers are "||", "##", "$$" and "&&": their characters
// (and the escape itself) are written as %XX inside values, so every value
// reads back as it was; texts stored without escapes read as before.
const std::pair<char16_t, const char16_t*> kEscapes[] = {
    {u'%', u"%25"}, {u'|', u"%7C"}, {u'#', u"%23"}, {u'$', u"%24"}, {u'&', u"%26"}};

std::u16string Escape(const std::u16string& v) {
    std::u16string out;
    for (char16_t c : v) {
        const char16_t* e = nullptr;
        for (const auto& [ch, text] : kEscapes)
            if (c == ch) e = text;
        if (e) out += e;
        else out += c;
    }
    return out;
}

std::u16string Unescape(const std::u16string& v) {
    std::u16string out;
    for (size_t i = 0; i < v.size(); ++i) {
        bool done = false;
        if (v[i] == u'%' && i + 2 < v.size()) {
            for (const auto& [ch, text] : kEscapes)
                if (v.compare(i, 3, text) == 0) {
                    out += ch;
                    i += 2;
                    done = true;
                    break;
                }
        }
        if (!done) out += v[i];
    }
    return out;
}

std::vector<std::u16string> SplitAt(const std::u16string& text, const std::u16string& sep) {
    std::vector<std::u16string> parts;
    size_t a = 0;
    for (;;) {
        size_t b = text.find(sep, a);
        parts.push_back(text.substr(a, b == std::u16string::npos ? std::u16string::npos : b - a));
        if (b == std::u16string::npos) break;
        a = b + sep.size();
    }
    return parts;
}

}  // namespace

XDMSubscription::XDMSubscription(const std::u16string& document, const std::u16string& portId) : portId_(portId) {
    base_.eventType = u"XDM";
    errorText_ = u"Success";
    try {
        Read(document);
    } catch (...) {
        QV_LOG(1, "Unknown exception occured on a call to create XDMSubscription");
        Fail(kUnknownFailure, u"Unknown Exception Occured");
    }
    if (error_ != S_OK) QV_LOG(1, "%S", errorText_.c_str());
}

void XDMSubscription::Read(const std::u16string& document) {
    auto doc = qv::dom::CreateDocument();
    if (!doc) return Fail(kNoAccessor, u"Create Instance of XMLSIMPLEACCESSOR failed");
    if (!qv::dom::LoadXml(doc.get(), document)) return Fail(kNotWellFormed, u"Input XML not properly formatted");
    auto root = qv::dom::DocumentElement(doc.get());
    qv::ComPtr<IXMLDOMNode> rootNode;
    if (!root || FAILED(root.As(rootNode))) return Fail(kNoRoot, u"Failed to get XDM Notification information");
    if (qv::dom::NodeName(rootNode.get()) != u"EventSubscription")
        return Fail(kWrongRoot, u"Failed to get XDM Notification information");

    // Notification: the consumer and its cookie.
    client_.mode = 1;
    NotifyEntry target;
    target.client = TextAt(doc.get(), u"/EventSubscription//Notification/Input/URI");
    if (target.client.empty()) return Fail(kNoXdmConsumer, u"Failed to get XDM Notification information");
    // Consumers are made by ProgID in the host: only registered ones.
    if (RegisteredConsumer(target.client).empty()) return Fail(E_INVALIDARG, u"Notify Client is not a registered event consumer");
    target.cookie = TextAt(doc.get(), u"/EventSubscription//ClientCookie");
    client_.notify.push_back(target);

    // Aging.
    const std::u16string duration = TextAt(doc.get(), u"/EventSubscription//Duration");
    if (!duration.empty()) {
        Duration d;
        if (!IsFullDuration(duration) || !ParseDuration(duration, &d))
            return Fail(kBadXdmDuration, u"Failed to get XDM Aging information");
        client_.agingEnd = AddDurationToTime(GetLocalSystemTime(), d);
    }
    NotifyEntry end;
    end.client = TextAt(doc.get(), u"/EventSubscription//SubscriptionEnd/Input/URI");
    if (!end.client.empty() && RegisteredConsumer(end.client).empty())
        return Fail(E_INVALIDARG, u"Notify Client is not a registered event consumer");
    client_.agingNotify.push_back(end);

    // The watched XPaths, one Event element at a time.
    auto events = qv::dom::SelectNodes(doc.get(), u"/EventSubscription/Event");
    const long count = events ? qv::dom::Length(events.get()) : 0;
    if (count == 0) return Fail(kNoXdmEvent, u"Failed to get XDM Event List information");
    for (long i = 0; i < count; ++i) {
        auto e = qv::dom::Item(events.get(), i);
        XDMEventDetail d;
        d.xpath = TextAt(e.get(), u"XPath");
        if (d.xpath.empty()) return Fail(kNoXdmXPath, u"Failed to get XDM Event List information");
        d.jobPollingRate = TextAt(e.get(), u"XPath/@jobPollingRate");
        d.pollingRate = TextAt(e.get(), u"XPath/@pollingRate");
        d.trigger = TextAt(e.get(), u"trigger");
        d.reset = TextAt(e.get(), u"reset");
        d.getData = TextAt(e.get(), u"GetData");
        events_.push_back(d);
    }

    const std::u16string persisted = TextAt(doc.get(), u"/EventSubscription/Persisted");
    base_.persisted = persisted == u"true" || persisted == u"TRUE" || persisted == u"True";
}

HRESULT XDMSubscription::ToXML(std::u16string* out) const {
    out->clear();
    if (events_.empty()) return E_FAIL;
    auto doc = qv::dom::CreateDocument();
    if (!doc) return E_FAIL;
    auto add = [&](IXMLDOMNode* parent, const char16_t* name, const std::u16string* text = nullptr) {
        auto e = qv::dom::CreateElement(doc.get(), name);
        qv::ComPtr<IXMLDOMNode> node;
        e.As(node);
        if (text) qv::dom::SetText(node.get(), *text);
        qv::dom::AppendChild(parent, node.get());
        return node;
    };
    qv::ComPtr<IXMLDOMNode> docNode;
    doc.As(docNode);
    auto root = add(docNode.get(), u"EventSubscription");
    auto notification = add(root.get(), u"Notification");
    qv::dom::SetAttribute(notification.get(), u"method", u"bsi:IBaseClient");
    const std::u16string self = u"progID:RADIZ.EventManagerEx";
    add(add(notification.get(), u"Input").get(), u"URI", &self);
    if (!portId_.empty()) add(root.get(), u"ClientCookie", &portId_);
    for (const XDMEventDetail& d : events_) {
        if (d.xpath.empty()) continue;
        auto event = add(root.get(), u"Event");
        auto xpath = add(event.get(), u"XPath", &d.xpath);
        if (!d.jobPollingRate.empty()) qv::dom::SetAttribute(xpath.get(), u"jobPollingRate", d.jobPollingRate);
        if (!d.pollingRate.empty()) qv::dom::SetAttribute(xpath.get(), u"pollingRate", d.pollingRate);
        if (!d.trigger.empty()) add(event.get(), u"trigger", &d.trigger);
        if (!d.reset.empty()) add(event.get(), u"reset", &d.reset);
        if (!d.getData.empty()) add(event.get(), u"GetData", &d.getData);
    }
    *out = qv::dom::Xml(root.get());
    return S_OK;
}

std::u16string XDMSubscription::GetEventDetails() const {
    std::u16string text = Escape(portId_);
    for (const XDMEventDetail& d : events_) {
        text += u"||" + Escape(d.xpath);
        if (!d.trigger.empty()) text += u"##" + Escape(d.trigger);
        if (!d.reset.empty()) text += u"$$" + Escape(d.reset);
        if (!d.getData.empty()) text += u"&&" + Escape(d.getData);
    }
    return text;
}

void ParseEventDetails(const std::u16string& text, std::u16string* portId, std::vector<XDMEventDetail>* events) {
    events->clear();
    std::vector<std::u16string> pieces = SplitAt(text, u"||");
    *portId = Unescape(pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::u16string& p = pieces[i];
        XDMEventDetail d;
        // Each marker opens its field, up to the next marker.
        const std::pair<const char16_t*, std::u16string*> fields[] = {{u"##", &d.trigger}, {u"$$", &d.reset}, {u"&&", &d.getData}};
        size_t first = p.size();
        for (const auto& [marker, field] : fields) first = std::min(first, p.find(marker));
        d.xpath = Unescape(p.substr(0, first));
        for (const auto& [marker, field] : fields) {
            size_t a = p.find(marker);
            if (a == std::u16string::npos) continue;
            a += 2;
            size_t b = p.size();
            for (const auto& [other, unused] : fields) {
                size_t c = p.find(other, a);
                if (c != std::u16string::npos) b = std::min(b, c);
            }
            *field = Unescape(p.substr(a, b - a));
        }
        events->push_back(d);
    }
}

void XDMSubscription::SetTypeSpecificMap() { base_.values[u"EventDetails"] = GetEventDetails(); }

bool XDMSubscription::Serialize() {
    try {
        const bool joining = !sharedId_.empty();
        std::u16string shared = joining ? sharedId_ : NewGuidText();
        std::u16string client = joining ? NewGuidText() : shared;
        if (shared.empty() || client.empty()) return false;
        if (base_.internalId.empty()) base_.internalId = NewGuidText();
        sharedId_ = shared;
        clientId_ = client;
        SetTypeSpecificMap();
        EventPersistance store;
        bool ok = store.AddSubscription(shared, client, &base_, &client_);
        return LoggedResult("XDMSubscription::Serialize", ok);
    } catch (...) {
        return false;
    }
}

bool XDMSubscription::Initialize(const std::u16string& shared, const std::u16string& client) {
    EventPersistance store;
    SetIdentifiers(shared, client, {});
    store.GetBaseSubscriptionInfo(shared, &base_);
    bool ok = store.GetClientSpecificSubscriptionInfo(shared, client, &client_);
    return LoggedResult("XDMSubscription::Initialize", ok);
}

}  // namespace events
