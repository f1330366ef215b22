// The record of one client's printer ("BSI") subscription: read from its
// SubscriptionInfo document, written as the two documents a printer is
// sent, reduced to the key on which clients share one device subscription,
// and persisted.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "SubscriptionBase.h"

namespace events {

using FilterList = std::vector<std::pair<std::u16string, std::u16string>>;

class BSISubscription final : public SubscriptionBase {
public:
    BSISubscription();
    BSISubscription(const std::u16string& document, const std::u16string& portId);

    // The SubscriptionInfo and FilterProperties documents a printer is sent.
    HRESULT ToXML(std::u16string* subscriptionInfo, std::u16string* filterProperties) const;
    // port "||" event "||" then name "||" value "||" per filter, the filters
    // sorted by name (descending, stable); "|" and "%" inside a part are
    // escaped so the key splits back into the parts it was made of.
    std::u16string GetConcatenatedString();
    bool Serialize() override;
    bool Initialize(const std::u16string& shared, const std::u16string& client) override;

    void SetPortId(const std::u16string& p) { portId_ = p; }
    void SetEventName(const std::u16string& e) { eventName_ = e; }
    void SetFilterList(const FilterList& f) { filters_ = f; }
    const std::u16string& PortId() const { return portId_; }
    const std::u16string& EventName() const { return eventName_; }
    const std::u16string& ReliabilityOption() const { return reliability_; }
    const FilterList& Filters() const { return filters_; }

private:
    std::u16string eventName_, reliability_, portId_;
    FilterList filters_;
};

// The parts of a subscription key; false when it is not one.
bool GetEventInfo(const std::u16string& key, std::u16string* eventName, std::u16string* portId, FilterList* filters);

}  // namespace events
