/*
 * Turns a client's SubscriptionInfo XML into a subscription record, and turns that record into
 * printer XML, a sharing key and registry entries. The parsing constructor fills the event name,
 * port and filters, and records a failure instead of returning one. GetConcatenatedString folds
 * those parts into the key that Serialize stores with a new shared subscription. Initialize later
 * goes the other way: it reads the key back and GetEventInfo splits it into the same parts, so the
 * escaping and splitting here must stay exact inverses.
 */
#include "BsiSubscription.h"

#include "SoftwareEvents.h"

#include <algorithm>
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace events {
namespace {

// Gives an empty string both for a missing node and for an empty one, so the callers' empty()
// checks cover both cases.
std::u16string TextAt(IXMLDOMNode* base, const char16_t* xpath) {
    auto n = qv::dom::SelectSingle(base, xpath);
    return n ? qv::dom::Text(n.get()) : std::u16string();
}

// The search resumes after the inserted text, so a replacement is never scanned again. The text to
// replace must not be empty, as an empty match would be found for ever.
void ReplaceAll(std::u16string* s, std::u16string_view from, std::u16string_view to) {
    for (size_t at = s->find(from); at != std::u16string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

// Escaping "%" as well as "|" keeps the step reversible: a part holding the literal text "%7C"
// becomes "%257C" and comes back unchanged. With no bare "|" left in a part, "||" can only be a
// separator.
std::u16string EscapeKeyPart(const std::u16string& part) {
    std::u16string out;
    for (char16_t c : part) {
        if (c == u'%') out += u"%25";
        else if (c == u'|') out += u"%7C";
        else out += c;
    }
    return out;
}

// Accepts just the two sequences EscapeKeyPart writes; another "%" means the text was not made by
// it. On false, out holds a partial result.
bool UnescapeKeyPart(std::u16string_view part, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] != u'%') {
            *out += part[i];
        } else if (part.substr(i, 3) == u"%25") {
            *out += u'%', i += 2;
        } else if (part.substr(i, 3) == u"%7C") {
            *out += u'|', i += 2;
        } else {
            return false;
        }
    }
    return true;
}

constexpr char16_t kXmlDecl[] = u"<?xml version='1.0' encoding='UTF-8'?>";

}  // namespace

BSISubscription::BSISubscription() { base_.eventType = u"BSI"; }

// Parsing stops at the first problem, and the order of the checks decides which code is reported:
// a document without an event name gives kNoBsiEventName even if its root is wrong too. Fields
// read before the failure keep their values.
BSISubscription::BSISubscription(const std::u16string& document, const std::u16string& portId) : BSISubscription() {
    portId_ = portId;
    errorText_ = u"Success";
    try {
        std::u16string rootName;
        auto doc = LoadDocument(document, "Input XML not properly formatted", &rootName);
        if (!doc) return;
        eventName_ = TextAt(doc.get(), u"//EventName");
        if (eventName_.empty()) {
            QV_LOG(1, "Failed to get BSI Event Name");
            { Fail(kNoBsiEventName, u"Failed to get BSI Event Name"); return; }
        }
        reliability_ = TextAt(doc.get(), u"//ReliabilityOption");
        if (reliability_.empty()) {
            QV_LOG(1, "Invalid value for Reliability Option passed");
            { Fail(kBadReliability, u"Invalid value for Reliability Option passed"); return; }
        }
        // A missing option was refused above. A present one counts as on only when it is exactly
        // "ON"; "on" or "1" becomes "OFF".
        if (reliability_ != u"ON") reliability_ = u"OFF";
        // The client's cookie and consumer.
        if (rootName != u"SubscriptionInfo") {
            QV_LOG(1, "The root node specified is invalid");
            { Fail(kWrongRoot, u"Failed to get BSI Notification information"); return; }
        }
        NotifyEntry notify;
        notify.cookie = TextAt(doc.get(), u"//ClientCookie");
        notify.client = TextAt(doc.get(), u"//ConsumerInterface");
        if (notify.client.empty()) {
            QV_LOG(1, "Failed to get BSI Consumer Interface Option");
            { Fail(kNoBsiConsumer, u"Failed to get BSI Notification information"); return; }
        }
        if (RegisteredConsumer(notify.client).empty()) {
            QV_LOG(1, "Notify Client %S is not a registered event consumer", notify.client.c_str());
            { Fail(E_INVALIDARG, u"Notify Client is not a registered event consumer"); return; }
        }
        client_.notify.push_back(notify);
        // The filters; FilterProperties itself is required, even empty.
        if (!qv::dom::SelectSingle(doc.get(), u"//FilterProperties")) {
            QV_LOG(1, "Failed to get BSI Filter property");
            { Fail(kNoBsiFilters, u"Failed to get BSI Filter property"); return; }
        }
        // Unlike the "//" lookups above, this path is absolute, so only FilterOn elements directly
        // under the root's FilterProperties are taken. None at all is valid and leaves the filter
        // list empty.
        auto list = qv::dom::SelectNodes(doc.get(), u"/SubscriptionInfo/FilterProperties/FilterOn");
        long count = list ? qv::dom::Length(list.get()) : 0;
        for (long i = 0; i < count; ++i) {
            auto f = qv::dom::Item(list.get(), i);
            std::u16string name = TextAt(f.get(), u"Name"), value = TextAt(f.get(), u"Value");
            if (name.empty()) {
                QV_LOG(1, "Failed to get Filter property name");
                { Fail(kNoFilterName, u"Failed to get BSI Filter property"); return; }
            }
            if (value.empty()) {
                QV_LOG(1, "Failed to get Filter property value");
                { Fail(kNoFilterValue, u"Failed to get BSI Filter property"); return; }
            }
            // Clients write "$comma" for a comma in a name or value. It is undone before the
            // filter is stored, so "A4$commaA3" enters both the key and the printer's document as
            // "A4,A3".
            ReplaceAll(&name, u"$comma", u",");
            ReplaceAll(&value, u"$comma", u",");
            filters_.emplace_back(std::move(name), std::move(value));
        }
    } catch (...) {
        QV_LOG(1, "Unknown exception occured on a call to create BSISubscription");
        Fail(kUnknownFailure, u"Unknown Exception Occured");
    }
}

HRESULT BSISubscription::ToXML(std::u16string* subscriptionInfo, std::u16string* filterProperties) const {
    // The printer is asked for no retries and echoes the port as its cookie.
    *subscriptionInfo = std::u16string(kXmlDecl) + u"\t\t\t<SubscriptionInfo>\t\t\t<EventName>" + qv::EscapeXml(eventName_) +
                        u"</EventName>\t\t\t<ReliabilityOption>NoRetry</ReliabilityOption>\t\t\t<ClientCookie>" +
                        qv::EscapeXml(portId_) + u"</ClientCookie>\t\t\t</SubscriptionInfo>";
    std::u16string f = std::u16string(kXmlDecl) + u"<FilterProperties>";
    for (const auto& [name, value] : filters_)
        if (!name.empty())
            f += u"<FilterOn><Name>" + qv::EscapeXml(name) + u"</Name><Value>" + qv::EscapeXml(value) + u"</Value></FilterOn>";
    *filterProperties = f + u"</FilterProperties>";
    // Both texts are parsed again as a last check that they are well-formed. If no document object
    // can be created the check is skipped and the result is S_OK.
    auto check = qv::dom::CreateDocument();
    if (check && (!qv::dom::LoadXml(check.get(), *filterProperties) || !qv::dom::LoadXml(check.get(), *subscriptionInfo))) {
        *filterProperties = u"0";
        return E_FAIL;
    }
    return S_OK;
}

// Sorts filters_ in place, so the order of Filters() changes too. Sorting lets two clients that
// list the same differently named filters in another order reach the same key. Filters sharing a
// name keep their given order, which therefore still matters.
std::u16string BSISubscription::GetConcatenatedString() {
    std::stable_sort(filters_.begin(), filters_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::u16string key = EscapeKeyPart(portId_) + u"||" + EscapeKeyPart(eventName_) + u"||";
    for (const auto& [name, value] : filters_) key += EscapeKeyPart(name) + u"||" + EscapeKeyPart(value) + u"||";
    QV_LOG(5, "in GetConcatenatedString out string is %S", key.c_str());
    return key;
}

bool GetEventInfo(const std::u16string& key, std::u16string* eventName, std::u16string* portId, FilterList* filters) {
    std::vector<std::u16string> parts;
    size_t at = 0;
    for (size_t end; (end = key.find(u"||", at)) != std::u16string::npos; at = end + 2) {
        std::u16string part;
        if (!UnescapeKeyPart(std::u16string_view(key).substr(at, end - at), &part)) return false;
        parts.push_back(std::move(part));
    }
    // Every part ends in "||", so a whole key leaves at exactly at its end, and the parts are
    // port, event and then pairs. "P1||E||A||1||" is 13 characters long, ends with at = 13 and
    // gives four parts: port P1, event E, filter A = 1. The outputs are written only after this
    // check.
    if (at != key.size() || parts.size() < 2 || parts.size() % 2 != 0 || parts[0].empty() || parts[1].empty()) return false;
    *portId = parts[0];
    *eventName = parts[1];
    filters->clear();
    for (size_t i = 2; i < parts.size(); i += 2) filters->emplace_back(parts[i], parts[i + 1]);
    return true;
}

bool BSISubscription::Serialize() {
    bool ok = false;
    try {
        // A bit is set for each identifier still empty. A set shared ID means the client joins an
        // existing subscription.
        unsigned missing = (sharedId_.empty() ? kShared : 0u) | (clientId_.empty() ? kClient : 0u);
        EventPersistance store;
        // A client joining a shared subscription keeps its device subscription ID.
        if (!(missing & kShared) && base_.internalId.empty()) base_.internalId = store.GetBaseValue(sharedId_, u"ISID");
        if (CompleteIdentifiers(missing)) {
            // AddSubscription writes base values only when it creates the shared key, so a joining
            // client does not replace the stored key text.
            base_.values[u"ConcenatedString"] = GetConcatenatedString();
            ok = store.AddSubscription(sharedId_, clientId_, &base_, &client_);
        }
    } catch (...) {
        ok = false;
    }
    return LoggedResult("BSISubscription::Serialize", ok);
}

bool BSISubscription::Initialize(const std::u16string& shared, const std::u16string& client) {
    try {
        SetIdentifiers(shared, client, {});
        EventPersistance store;
        store.GetBaseSubscriptionInfo(shared, &base_);
        std::u16string event, port;
        FilterList filters;
        // If the stored text is missing or is no valid key, the event, port and filters stay as
        // they were. The return value reports only whether the client's part could be read.
        if (GetEventInfo(store.GetBaseValue(shared, u"ConcenatedString"), &event, &port, &filters)) {
            eventName_ = event;
            portId_ = port;
            filters_ = filters;
        }
        return store.GetClientSpecificSubscriptionInfo(shared, client, &client_);
    } catch (...) {
        return false;
    }
}

}  // namespace events
