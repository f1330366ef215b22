#include "TimerSubscription.h"

#include <cstdlib>
#include "SoftwareEvents.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace events {
namespace {

std::u16string TextAt(IXMLDOMNode* base, const char16_t* xpath) {
    auto n = qv::dom::SelectSingle(base, xpath);
    return n ? qv::dom::Text(n.get()) : std::u16string();
}

// The first text among several matches, in document order.
bool DurationAt(IXMLDOMNode* doc, const char16_t* xpath, Duration* out, bool* bad) {
    std::u16string text = TextAt(doc, xpath);
    *bad = false;
    if (text.empty()) return false;
    if (text[0] != u'P') {
        *out = Duration{};
        return true;
    }
    if (!IsFullDuration(text) || !ParseDuration(text, out)) *bad = true;
    return !*bad;
}

bool Fill(IXMLDOMNode* doc, IXMLDOMNode* notify, bool withRetry, NotifyEntry* e, HRESULT timeoutCode, HRESULT* error,
          std::u16string* text, const char16_t* timeoutText) {
    e->client = TextAt(notify, u"Client");
    e->callbackType = CallbackTypeFromText(qv::dom::GetAttribute(notify, u"type"));
    e->cookie = TextAt(notify, u"Parameter");
    bool bad = false;
    DurationAt(doc, u"//Notify/NotifyTimeout", &e->timeout, &bad);
    if (bad) {
        *error = timeoutCode;
        *text = timeoutText;
        return false;
    }
    if (withRetry && qv::dom::SelectSingle(doc, u"//Notify/Retry")) {
        DurationAt(doc, u"//Notify/Retry/RetryFrequency", &e->retry.frequency, &bad);
        if (bad) {
            *error = kBadRetry;
            *text = u"Failed to get valid RetryFrequency";
            return false;
        }
        std::u16string attempts = TextAt(doc, u"//Notify/Retry/RetryAttempts");
        e->retry.attempts = static_cast<int32_t>(std::strtol(qv::ToUtf8(attempts).c_str(), nullptr, 10));
    }
    return true;
}

}  // namespace

bool IsFullDuration(const std::u16string& text) {
    // P nY nM nD T nH nM nS, each part present once and in order.
    static const char16_t kOrder[] = u"YMDTHMS";
    if (text.size() < 2 || text[0] != u'P') return false;
    size_t pos = 1;
    for (int i = 0; kOrder[i]; ++i) {
        if (kOrder[i] == u'T') {
            if (pos >= text.size() || text[pos] != u'T') return false;
            ++pos;
            continue;
        }
        size_t digits = pos;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') ++pos;
        if (pos == digits || pos >= text.size() || text[pos] != kOrder[i]) return false;
        ++pos;
    }
    return pos == text.size();
}

ScheduleInfoHelper::ScheduleInfoHelper(const std::u16string& document) {
    try {
        Read(document);
    } catch (...) {
        error_ = kUnknownFailure;
        errorText_ = u"Failed";
    }
}

void ScheduleInfoHelper::Read(const std::u16string& document) {
    auto fail = [this](HRESULT code, const char16_t* text) {
        error_ = code;
        errorText_ = text;
        QV_LOG(1, "%S", text);
    };
    {
        auto doc = qv::dom::CreateDocument();
        if (!doc) return fail(kNoAccessor, u"Create Instance of XMLSIMPLEACCESSOR failed");
        if (!qv::dom::LoadXml(doc.get(), document)) return fail(kNotWellFormed, u"Input XML not properly formatted");

        // Schedule.
        std::u16string text = TextAt(doc.get(), u"//ScheduleInfo/Schedule/Frequency");
        if (!text.empty() && (!ParseDuration(text, &frequency) || !frequency.IsSet()))
            return fail(kBadFrequency, u"Failed to get valid Frequency");
        text = TextAt(doc.get(), u"//ScheduleInfo/Schedule/StartDateTime");
        if (text.empty()) text = FormatDateTime(GetLocalSystemTime());
        if (!ParseDateTime(text, &start)) return fail(kNoStartDateTime, u"Failed to get StartDateTime");

        // Aging.
        text = TextAt(doc.get(), u"//ScheduleInfo/Aging/EndDateTime");
        if (!text.empty() && (!ParseDateTime(text, &agingEnd) || SecondsBetween(agingEnd, start) < 0)) {
            agingEnd = LocalTime{};
            return fail(kBadAgingEnd, u"Failed to get Aging EndDateTime");
        }
        auto aging = qv::dom::SelectNodes(doc.get(), u"//ScheduleInfo/Aging/Notify");
        for (long i = 0, n = aging ? qv::dom::Length(aging.get()) : 0; i < n; ++i) {
            auto node = qv::dom::Item(aging.get(), i);
            if (TextAt(node.get(), u"Client").empty()) continue;  // an aging target without client is skipped
            NotifyEntry e;
            if (!Fill(doc.get(), node.get(), false, &e, kBadAgingTimeout, &error_, &errorText_,
                      u"Failed to get Aging Notify Timeout"))
                return;
            if (RegisteredConsumer(e.client).empty())
                return fail(E_INVALIDARG, u"Notify Client is not a registered event consumer");
            agingNotify.push_back(e);
        }

        // NotificationInfo.
        auto info = qv::dom::SelectSingle(doc.get(), u"//ScheduleInfo/NotificationInfo");
        auto notifies = qv::dom::SelectNodes(doc.get(), u"//ScheduleInfo/NotificationInfo/Notify");
        long count = notifies ? qv::dom::Length(notifies.get()) : 0;
        if (!info || count == 0) return fail(kNoNotifyList, u"Failed to get Notification Notify List");
        if (auto m = qv::dom::SelectSingle(doc.get(), u"//ScheduleInfo/NotificationInfo/@Mode"))
            mode = IsParallelMode(qv::dom::Text(m.get()));
        for (long i = 0; i < count; ++i) {
            auto node = qv::dom::Item(notifies.get(), i);
            if (qv::dom::GetAttribute(node.get(), u"type").empty())
                return fail(kNoNotifyType, u"Failed to get Notification Notify Type");
            if (TextAt(node.get(), u"Client").empty())
                return fail(kNoTimerClient, u"Failed to get Notification Notify Client");
            NotifyEntry e;
            if (!Fill(doc.get(), node.get(), true, &e, kBadNotifyTimeout, &error_, &errorText_,
                      u"Failed to get Notification Notify Timeout"))
                return;
            // Consumers are made by ProgID in the host: only registered ones.
            if (RegisteredConsumer(e.client).empty())
                return fail(E_INVALIDARG, u"Notify Client is not a registered event consumer");
            notify.push_back(e);
        }
        error_ = S_OK;
        errorText_.clear();
    }
}

TimerSubscription::TimerSubscription(const std::u16string& document) {
    ScheduleInfoHelper info(document);
    if (info.ErrorCode() != S_OK) {
        Fail(info.ErrorCode(), info.ErrorText().c_str());
        return;
    }
    base_.eventType = u"TIM";
    client_.start = info.start;
    client_.agingEnd = info.agingEnd;
    client_.agingNotify = info.agingNotify;
    client_.mode = info.mode;
    client_.notify = info.notify;
    if (info.frequency.IsSet()) client_.values[u"FS"] = FormatDuration(info.frequency);
}

bool TimerSubscription::Serialize() {
    try {
        std::u16string id = NewGuidText();
        if (id.empty()) return false;
        SetIdentifiers(id, {}, {});
        EventPersistance store;
        bool ok = store.AddSubscription(id, id, &base_, &client_);
        return LoggedResult("TimerSubscription::Serialize", ok);
    } catch (...) {
        return false;
    }
}

bool TimerSubscription::Initialize(const std::u16string& subscriptionId, const std::u16string&) {
    EventPersistance store;
    SetIdentifiers(subscriptionId, {}, {});
    store.GetBaseSubscriptionInfo(subscriptionId, &base_);
    if (!store.GetClientSpecificSubscriptionInfo(subscriptionId, subscriptionId, &client_)) {
        QV_LOG(5, "InValid client ID is passed");
        return false;
    }
    return true;
}

}  // namespace events
