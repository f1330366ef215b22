// The event subscriptions of one description: each subscription's watched
// values with their trigger and reset conditions, the payloads sent to the
// consumers named "progID:" + ProgID, renewal, cancellation and expiry.
//
// Subscription requests arrive on the component's thread while accessors
// deliver changes on their polling threads and the expiry timer runs on its
// own, so every operation of the store runs under its lock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "Durations.h"
#include "EventIndex.h"
#include "common/NonCopyable.h"
#include "common/TimerQueue.h"

namespace flowspec {

inline constexpr HRESULT kInvalidSubscription = static_cast<HRESULT>(0xC40D0002);
inline constexpr HRESULT kUnknownSubscription = static_cast<HRESULT>(0xC40D0006);

// What the store needs of its component while it notifies.
struct EventHost {
    // The raw value as the text of the definition's data type.
    std::function<std::u16string(std::u16string_view data, const std::u16string& accessor,
                                 const std::u16string& type)>
        convert;
    // The component's answer for an XDM path; empty when it has none.
    std::function<std::u16string(const std::u16string& path)> getData;
};

struct TimerBlock {
    uint32_t minJobPollingRate = 0;
    uint32_t minPollingRate = 0;
};

struct SubscribedEvent {
    std::u16string xpath;
    std::vector<std::u16string> resolvedXPaths;
    std::u16string trigger;
    std::u16string reset;
    bool unsubscribeOnNotification = false;
    std::u16string getData;
    uint32_t jobPollingRate = 0;
    uint32_t pollingRate = 0;
    std::u16string failure;
    bool armed = true;

    bool Parse(IXMLDOMNode* event, const EventIndex& index);
    bool ShouldNotify(const WFDescription::CPXMLDocument& eventDocument);
};

// The text of an XPath condition over the document's root is exactly "true".
// Evaluated as XPath alone with the given declarations (the document's own,
// "xmlns:p='uri' " each) as its prefixes: no stylesheet is made from it, so
// it reaches no file, network or extension function. Anything that fails,
// an unknown prefix among them, gives false.
bool EvaluateXPathCondition(std::u16string_view namespaceDeclarations, const WFDescription::CPXMLDocument& document,
                            std::u16string_view expression);

struct Subscription {
    Subscription();

    uint32_t sequence = 0;
    std::u16string subscriptionID;
    std::u16string sessionInfo;
    bool ignoreErrors = false;
    std::u16string notificationMethod;
    std::u16string notificationURI;
    LocalDateTime expiry;
    std::u16string clientCookie;
    std::u16string subscriptionEndMethod;
    std::u16string subscriptionEndURI;
    std::vector<SubscribedEvent> events;
    uint32_t failedEvents = 0;

    bool Parse(IXMLDOMNode* document, const EventIndex& index, const std::u16string& maximumDuration);
    bool IsAuthorized(const std::u16string& callerSessionInfo) const;
    void Renew(const std::u16string& maximum, const std::u16string& requested);
    bool IsExpired(const LocalDateTime& now) const { return now.status != LocalDateTime::Status::Null && expiry.Before(now); }
    SubscribedEvent* FindEvent(const std::u16string& xpath);
    void notifyEventPayload(size_t entry, const std::u16string& changedXPath, const std::u16string& value,
                            const EventHost& host);
    bool notifySubscriptionEndPayload() const;
};

std::u16string SubscriptionResultsXml(const Subscription& s);
std::u16string FailureReportXml(const Subscription& s);
void MinimumPollingRates(const Subscription& s, TimerBlock& timers);

class SubscriptionStore : qv::NonCopyable {
public:
    // checkEvery: how often the expiry timer looks for expired subscriptions.
    explicit SubscriptionStore(EventHost host, std::chrono::milliseconds checkEvery = std::chrono::milliseconds(250));
    ~SubscriptionStore();

    EventIndex& index() { return index_; }
    // Stores the subscription; the results, the failure report and the
    // lowered polling rates go to the out arguments.
    void Subscribe(const std::u16string& sessionInfo, std::u16string_view text, std::u16string& results,
                   std::u16string& report, TimerBlock& timers);
    void Resubscribe(const std::u16string& sessionInfo, const std::u16string& id, const std::u16string& duration);
    // True when the store is empty afterwards.
    bool Unsubscribe(const std::u16string& sessionInfo, const std::u16string& id);
    void RemoveExpired();
    void ProcessEvent(const std::u16string& name, std::u16string_view data);
    bool empty();

private:
    void CheckExpiry();
    void StartTimer();

    EventHost host_;
    EventIndex index_;
    std::map<std::u16string, Subscription> subscriptions_;
    // Recursive: a consumer called under the lock may call back into the store.
    std::recursive_mutex lock_;

    std::chrono::milliseconds checkEvery_;
    qv::TimerQueue::Id expiry_ = 0;  // under lock_; 0 until the first subscription
    qv::TimerQueue timer_;
};

}  // namespace flowspec
