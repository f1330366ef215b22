#include "Subscriptions.h"

#include <cstdio>
#include <ctime>
#include "FlowSpecErrors.h"
#include "WorkflowContracts.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace flowspec {
namespace {

using qv::dom::SelectSingle;
using WFDescription::CPXMLDocument;

constexpr char16_t kMethod[] = u"bsi:IBaseClient";
constexpr char16_t kProgIdPrefix[] = u"progID:";

bool StartsWith(std::u16string_view text, std::u16string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text of the first node selected; CPException when there is none.
std::u16string Required(IXMLDOMNode* base, std::u16string_view xpath) {
    auto node = SelectSingle(base, xpath);
    if (!node) throw CPException("missing", E_FAIL);
    return qv::dom::Text(node.get());
}

std::u16string Optional(IXMLDOMNode* base, std::u16string_view xpath) {
    auto node = SelectSingle(base, xpath);
    return node ? qv::dom::Text(node.get()) : std::u16string();
}

// The leading decimal integer (sign and white space allowed), as 32 bits; 0 without one.
uint32_t LeadingInteger(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    uint32_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) v = v * 10 + static_cast<uint32_t>(text[i] - u'0');
    return negative ? 0u - v : v;
}

std::u16string Decimal(uint64_t v) { return qv::ToUtf16(std::to_string(v)); }

std::u16string NewSubscriptionID() {
    GUID g{};
    CoCreateGuid(&g);
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return qv::ToUtf16(text);
}

std::u16string TimeStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    char text[257] = {};
    if (!localtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm))
        QV_LOG(1, "%s - could not generate time information for notification", "Subscription::notifyEventPayload");
    const int offsetHours = static_cast<int>(tm.tm_gmtoff / 3600);
    char zone[16];
    if (offsetHours > 0) std::snprintf(zone, sizeof zone, "+%02d:00", offsetHours);
    else if (offsetHours < 0) std::snprintf(zone, sizeof zone, "-%02d:00", -offsetHours);
    else std::snprintf(zone, sizeof zone, "00:00");
    return qv::ToUtf16(std::string(text) + zone);
}

qv::ComPtr<IPUComBaseClient> Consumer(const std::u16string& uri) {
    qv::ComPtr<IPUComBaseClient> consumer;
    if (uri.size() <= 7) return consumer;
    const std::u16string progId = uri.substr(7);
    if (FAILED(qv::CreateByProgId(progId.c_str(), consumer))) consumer = nullptr;
    return consumer;
}

HRESULT Deliver(IPUComBaseClient* consumer, const std::u16string& payload) {
    qv::Bstr exception;
    return consumer->Deliver(qv::MakeBstr(payload), exception.put());
}

CPXMLDocument LoadSession(const std::u16string& text) { return CPXMLDocument::LoadXML(text); }

// The end of the shorter duration from now. One that ends beyond the
// calendar would leave a subscription that never expires: it is refused.
LocalDateTime Expiry(const LocalDateTime& now, const Duration& maximum, const Duration& asked) {
    const LocalDateTime end = AddDuration(now, ShorterDuration(maximum, asked));
    if (end.status != LocalDateTime::Status::Valid) throw CPException("Error processing duration time", kCannotServe);
    return end;
}

}  // namespace

bool EvaluateXPathCondition(std::u16string_view namespaceDeclarations, const CPXMLDocument& document,
                            std::u16string_view expression) {
    try {
        if (!document.Document()) return false;
        document.Document().setProperty(u"SelectionNamespaces", std::u16string(namespaceDeclarations));
        qv::ComPtr<IXPathText> evaluator;
        if (!document.Root() || FAILED(document.Root()->QueryInterface(IID_IXPathText, evaluator.put_void())))
            return false;
        qv::Bstr value;
        if (FAILED(evaluator->evaluateText(qv::MakeBstr(expression), value.put()))) return false;
        return value.view() == u"true";
    } catch (const CPException&) {
        return false;
    }
}

bool SubscribedEvent::Parse(IXMLDOMNode* event, const EventIndex& index) {
    try {
        auto paths = qv::dom::SelectNodes(event, u"./XPath");
        for (long i = 0, n = qv::dom::Length(paths.get()); i < n; ++i) {
            if (i) xpath += u"|";
            xpath += qv::dom::Text(qv::dom::Item(paths.get(), i).get());
        }
        if (!xpath.empty()) {
            resolvedXPaths = index.ResolveXPath(xpath);
            if (resolvedXPaths.empty()) {
                failure = u"The XPath selected no events.";
                return false;
            }
        }
    } catch (const CPException&) {
    }
    try {
        jobPollingRate = LeadingInteger(Required(event, u"./XPath/@jobPollingRate"));
    } catch (const CPException&) {
        jobPollingRate = index.jobPollingRate();
        pollingRate = index.pollingRate();
    }
    try {
        pollingRate = LeadingInteger(Required(event, u"./XPath/@pollingRate"));
    } catch (const CPException&) {
        pollingRate = 600;
    }
    try {
        trigger = Required(event, u"./trigger");
    } catch (const CPException&) {
        trigger = u"true()";
    }
    try {
        const bool hasReset = SelectSingle(event, u"./reset") != nullptr;
        const bool once = SelectSingle(event, u"./unsubscribeOnNotification") != nullptr;
        if (hasReset && once) {
            failure = u"Malformed event: both reset and unsubscribeOnNotification exists.";
            return false;
        }
        reset = hasReset ? Required(event, u"./reset") : u"true()";
        unsubscribeOnNotification = once;
    } catch (const CPException&) {
        reset = u"true()";
        unsubscribeOnNotification = false;
    }
    try {
        getData = Optional(event, u"./GetData");
    } catch (const CPException&) {
        getData.clear();
    }
    return true;
}

bool SubscribedEvent::ShouldNotify(const CPXMLDocument& eventDocument) {
    const std::u16string declarations = eventDocument.GetNamespaceDeclarations();
    auto holds = [&](const std::u16string& condition) {
        return EvaluateXPathCondition(declarations, eventDocument, condition);
    };
    if (!armed) {
        if (!holds(reset)) return false;
        armed = true;
        if (!holds(trigger)) return false;
        armed = false;
        return true;
    }
    if (!holds(trigger)) return false;
    armed = false;
    if (holds(reset)) armed = true;
    return true;
}

Subscription::Subscription() : subscriptionID(NewSubscriptionID()) {}

bool Subscription::Parse(IXMLDOMNode* doc, const EventIndex& index, const std::u16string& maximumDuration) {
    ignoreErrors = Optional(doc, u"/EventSubscription/@ignoreErrors") == u"true";
    bool methodChecked = false;
    try {
        notificationMethod = Required(doc, u"/EventSubscription/Notification/@method");
        if (notificationMethod != kMethod) {
            methodChecked = true;
            throw CPException("Unsupported Notification method", kInvalidSubscription);
        }
        notificationURI = Required(doc, u"/EventSubscription/Notification//Input/URI");
        if (!StartsWith(notificationURI, kProgIdPrefix)) {
            methodChecked = true;
            throw CPException("Invalid Notification URI", kInvalidSubscription);
        }
    } catch (const CPException&) {
        if (methodChecked) throw;
        throw CPException("Invalid NotificationType", kInvalidSubscription);
    }

    const LocalDateTime now = LocalDateTime::Now();
    if (auto requested = SelectSingle(doc, u"/EventSubscription/Duration")) {
        // The client's duration holds, within the description's maximum.
        Duration asked;
        try {
            asked = ParseDuration(qv::dom::Text(requested.get()));
        } catch (const CPException& e) {
            throw CPException(e.what(), kInvalidSubscription);
        }
        expiry = Expiry(now, ParseDuration(maximumDuration), asked);
    } else {
        expiry = LocalDateTime::Make(now.year + 1, now.month, now.day, 0, 0, 0);
        // A 29 February has no match a year later: the last day of that February.
        if (expiry.status != LocalDateTime::Status::Valid)
            expiry = LocalDateTime::Make(now.year + 1, now.month, DaysInMonth(now.year + 1, now.month), 0, 0, 0);
    }
    clientCookie = Optional(doc, u"/EventSubscription/ClientCookie");

    if (auto endMethod = SelectSingle(doc, u"/EventSubscription/SubscriptionEnd/@method")) {
        try {
            subscriptionEndMethod = qv::dom::Text(endMethod.get());
            if (subscriptionEndMethod != kMethod)
                throw CPException("Unsupported SubscriptionEnd method", kInvalidSubscription);
            auto uri = SelectSingle(doc, u"/EventSubscription/SubscriptionEnd//Input/URI");
            if (!uri) throw CPException("Invalid SubscriptionEnd", kInvalidSubscription);
            subscriptionEndURI = qv::dom::Text(uri.get());
            if (!StartsWith(subscriptionEndURI, kProgIdPrefix))
                throw CPException("Invalid SubscriptionEnd", kInvalidSubscription);
        } catch (const CPComError&) {
            subscriptionEndMethod.clear();
            subscriptionEndURI.clear();
        }
    }

    failedEvents = 0;
    auto list = qv::dom::SelectNodes(doc, u"/EventSubscription/Event");
    const long n = qv::dom::Length(list.get());
    for (long i = 0; i < n; ++i) {
        SubscribedEvent event;
        if (!event.Parse(qv::dom::Item(list.get(), i).get(), index)) ++failedEvents;
        events.push_back(std::move(event));
    }
    if (n == 0) throw CPException("The event subscription selected no events", kInvalidSubscription);
    return events.size() != failedEvents;
}

bool Subscription::IsAuthorized(const std::u16string& callerSessionInfo) const {
    CPXMLDocument caller = LoadSession(callerSessionInfo);
    if (!SelectSingle(caller.Root().Get(), u"//SessionInfo[GrantedRole='ServiceAdmin']//*")) return false;
    CPXMLDocument owner = LoadSession(sessionInfo);
    return Optional(caller.Root().Get(), u"//SessionInfo/Name") == Optional(owner.Root().Get(), u"//SessionInfo/Name");
}

void Subscription::Renew(const std::u16string& maximum, const std::u16string& requested) {
    const LocalDateTime now = LocalDateTime::Now();
    const Duration max = ParseDuration(maximum);
    const Duration asked = ParseDuration(requested);
    expiry = Expiry(now, max, asked);
}

SubscribedEvent* Subscription::FindEvent(const std::u16string& xpath) {
    for (auto& e : events)
        for (const auto& r : e.resolvedXPaths)
            if (r == xpath) return &e;
    return nullptr;
}

void Subscription::notifyEventPayload(size_t entry, const std::u16string& changedXPath, const std::u16string& value,
                                      const EventHost& host) {
    constexpr char kName[] = "Subscription::notifyEventPayload";
    QV_LOG(3, "%s - Delivering event %S to client %S", kName, changedXPath.c_str(), notificationURI.c_str());
    auto consumer = Consumer(notificationURI);
    if (!consumer) {
        QV_LOG(1, "%s - could not instantiate %S, skipping", kName, notificationURI.c_str());
        return;
    }
    const std::u16string stamp = TimeStamp();
    ++sequence;
    const SubscribedEvent& e = events[entry];
    std::u16string extra;
    if (!e.getData.empty() && host.getData) {
        try {
            extra = host.getData(e.getData);
        } catch (...) {
            extra.clear();
        }
    }
    std::u16string payload = u"<?xml version='1.0' encoding='UTF-8'?>\n";
    payload += e.unsubscribeOnNotification ? u"<EventPayload Unsubscribe=\"true\">\n" : u"<EventPayload>\n";
    payload += u"\t<SubscriptionID>" + EscapeText(subscriptionID) + u"</SubscriptionID>\n";
    payload += u"\t<ClientCookie>" + EscapeText(clientCookie) + u"</ClientCookie>\n";
    payload += u"\t<Sequence>" + Decimal(sequence) + u"</Sequence>\n";
    payload += u"\t<timeStamp>" + stamp + u"</timeStamp>\n";
    payload += u"<Event>\n\t<ChangedValue>\n";
    payload += u"\t\t<XPath>" + EscapeText(changedXPath) + u"</XPath>\n";
    payload += u"\t\t<Value>" + EscapeText(value) + u"</Value>\n";
    payload += u"\t</ChangedValue>";
    if (!e.getData.empty()) payload += extra + u"\n";
    payload += u"</Event>\n\n</EventPayload>";
    if (e.unsubscribeOnNotification) events.erase(events.begin() + static_cast<long>(entry));
    // Last: the consumer may call back and remove this subscription.
    Deliver(consumer.get(), payload);
}

bool Subscription::notifySubscriptionEndPayload() const {
    auto consumer = Consumer(subscriptionEndURI);
    if (!consumer) {
        QV_LOG(1, "%s - could not instantiate %S: aborting SubscriptionEnd payload",
               "Subscription::notifySubscriptionEndPayoad", subscriptionEndURI.c_str());
        return false;
    }
    const std::u16string payload = u"<?xml version='1.0' encoding='UTF-8'?>\n<SubscriptionEndPayload>\n"
                                   u"\t<SubscriptionID>" +
                                   EscapeText(subscriptionID) + u"</SubscriptionID>\n\t<ClientCookie>" +
                                   EscapeText(clientCookie) + u"</ClientCookie>\n</SubscriptionEndPayload>\n";
    return SUCCEEDED(Deliver(consumer.get(), payload));
}

std::u16string SubscriptionResultsXml(const Subscription& s) {
    return u"<?xml version='1.0' encoding='UTF-8'?>\n<SubscriptionResults>\n\t<SubscriptionID>" +
           EscapeText(s.subscriptionID) + u"</SubscriptionID>\n</SubscriptionResults>";
}

std::u16string FailureReportXml(const Subscription& s) {
    std::u16string out = u"<EventSubscription>\n";
    for (const auto& e : s.events) {
        if (e.failure.empty()) continue;
        out += u"<Event>\n\t<XPath>" + EscapeText(e.xpath) + u"</XPath>\n\t<Failure>" + EscapeText(e.failure) +
               u"</Failure>\n</Event>\n";
    }
    return out + u"</EventSubscription>\n";
}

void MinimumPollingRates(const Subscription& s, TimerBlock& timers) {
    auto lower = [](uint32_t rate, uint32_t& timer) {
        if ((rate != 0 && rate < timer) || timer == 0) timer = rate;
    };
    for (const auto& e : s.events) {
        if (!e.failure.empty()) continue;
        lower(e.jobPollingRate, timers.minJobPollingRate);
        lower(e.pollingRate, timers.minPollingRate);
    }
}

SubscriptionStore::SubscriptionStore(EventHost host, std::chrono::milliseconds checkEvery)
    : host_(std::move(host)), checkEvery_(checkEvery) {}

SubscriptionStore::~SubscriptionStore() { timer_.Stop(); }

void SubscriptionStore::StartTimer() {
    if (!expiry_) expiry_ = timer_.Schedule(checkEvery_, [this] { CheckExpiry(); }, checkEvery_);
}

void SubscriptionStore::CheckExpiry() {
    // Consumers of the end payload are created in this apartment.
    HRESULT co = CoInitialize(nullptr);
    try {
        RemoveExpired();
    } catch (...) {
        QV_LOG(1, "%s - Unexpected Exception", "SubscriptionStore::RemoveExpired");
    }
    if (SUCCEEDED(co)) CoUninitialize();
}

void SubscriptionStore::Subscribe(const std::u16string& sessionInfo, std::u16string_view text, std::u16string& results,
                                  std::u16string& report, TimerBlock& timers) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Subscription s;
    s.sessionInfo = sessionInfo;
    CPXMLDocument doc;
    try {
        doc = CPXMLDocument::LoadXML(text, true);
    } catch (const CPException&) {
        throw CPException("InvalidEventSubscription", kInvalidSubscription);
    }
    const bool some = s.Parse(doc.Root().Get(), index_, index_.maximumDuration());
    if (!some || (s.failedEvents != 0 && !s.ignoreErrors))
        throw CPException(qv::ToUtf8(FailureReportXml(s)).c_str(), kCannotServe);
    if (!subscriptions_.emplace(s.subscriptionID, s).second) throw CPException("Subscription failed!", kCannotServe);
    results = SubscriptionResultsXml(s);
    report = FailureReportXml(s);
    MinimumPollingRates(s, timers);
    StartTimer();
}

void SubscriptionStore::Resubscribe(const std::u16string& sessionInfo, const std::u16string& id,
                                    const std::u16string& duration) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) throw CPException("InvalidSubscriptionID", kUnknownSubscription);
    if (!it->second.IsAuthorized(sessionInfo)) throw CPException("AuthorizationFailed", kAuthorizationFailed);
    it->second.Renew(index_.maximumDuration(), duration);
}

bool SubscriptionStore::Unsubscribe(const std::u16string& sessionInfo, const std::u16string& id) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) throw CPException("InvalidSubscriptionID", kUnknownSubscription);
    if (!it->second.IsAuthorized(sessionInfo)) throw CPException("AuthorizationFailed", kAuthorizationFailed);
    subscriptions_.erase(it);
    return subscriptions_.empty();
}

bool SubscriptionStore::empty() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return subscriptions_.empty();
}

void SubscriptionStore::RemoveExpired() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const LocalDateTime now = LocalDateTime::Now();
    std::vector<std::u16string> expired;
    for (const auto& [id, s] : subscriptions_)
        if (s.IsExpired(now)) expired.push_back(id);
    for (const auto& id : expired) {
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) continue;
        // Taken out first: the consumer may call back into the store.
        Subscription gone = std::move(it->second);
        subscriptions_.erase(it);
        gone.notifySubscriptionEndPayload();
    }
}

void SubscriptionStore::ProcessEvent(const std::u16string& name, std::u16string_view data) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    CPXMLNodePtr definition = index_.FindTrigger(name);
    if (!definition) throw CPException("The event is not supported", E_FAIL);
    const std::u16string type = Optional(definition.Get(), u".//@typename");
    const std::u16string accessor = Optional(definition.Get(), u".//@accessor");
    const std::u16string value = host_.convert ? host_.convert(data, accessor, type) : std::u16string(data);

    CPXMLNodePtr clone = WFDescription::MergeByNodeID(index_.triggerDocument(), std::vector<CPXMLNodePtr>{definition},
                                                      u"#document");
    if (!clone) throw CPException("The event clone could not be created", E_FAIL);
    HRESULT why = S_OK;
    qv::ComPtr<IXMLDOMDocument2> dom = qv::dom::CreateDocument(&why);
    if (!dom) throw CPException("Failed to create document", why);
    qv::dom::AppendChild(dom.get(), clone.Get());
    CPXMLDocument eventDocument{CPXMLDocumentPtr(dom.get())};
    WFDescription::CollectNamespaces(eventDocument, u"//*");
    // Prefixes declared above the device branch still name its elements.
    for (const auto& [prefix, uri] : index_.triggerDocument().Namespaces()) eventDocument.Namespaces().emplace(prefix, uri);
    eventDocument.SetSelectionNamespaces();

    const std::u16string changedXPath = EventIndex::GetXPathAttribute(definition);
    if (auto changed = SelectSingle(dom.get(), changedXPath)) qv::dom::SetText(changed.get(), value);

    std::vector<std::u16string> ids;
    for (const auto& [id, s] : subscriptions_) ids.push_back(id);
    for (const auto& id : ids) {
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) continue;
        SubscribedEvent* entry = it->second.FindEvent(changedXPath);
        if (!entry || !entry->ShouldNotify(eventDocument)) continue;
        it->second.notifyEventPayload(static_cast<size_t>(entry - it->second.events.data()), changedXPath, value, host_);
    }
}

}  // namespace flowspec
