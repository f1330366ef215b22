// The record of one XDM subscription: the device-data XPaths a client
// watches on the device of a port, its consumer and cookie, its aging, and
// the device document that asks the port's ticket agent to watch them for
// the event manager.
#pragma once
#include <string>
#include <vector>
#include "SubscriptionBase.h"

namespace events {

struct XDMEventDetail {
    std::u16string xpath, trigger, reset, getData, pollingRate, jobPollingRate;
    bool operator==(const XDMEventDetail&) const = default;
};

class XDMSubscription final : public SubscriptionBase {
public:
    XDMSubscription() = default;
    XDMSubscription(const std::u16string& document, const std::u16string& portId);

    // The device document: the event manager as consumer, the port as cookie,
    // then every event. E_FAIL without events.
    HRESULT ToXML(std::u16string* out) const;
    // The port and the events as one persisted text ("EventDetails").
    std::u16string GetEventDetails() const;
    void SetTypeSpecificMap();
    // Stores the record: a new subscription named by a new GUID text whose
    // client key has its name, or, when the record was given the shared ID
    // of a live subscription, one more client of it under a new GUID text.
    bool Serialize() override;
    bool Initialize(const std::u16string& shared, const std::u16string& client) override;

    void AssignEventList(std::vector<XDMEventDetail> events) { events_ = std::move(events); }
    const std::vector<XDMEventDetail>& Events() const { return events_; }
    const std::u16string& PortId() const { return portId_; }
    void SetPortId(const std::u16string& port) { portId_ = port; }

private:
    void Read(const std::u16string& document);
    std::vector<XDMEventDetail> events_;
    std::u16string portId_;
};

// Reads an event details text back; a text without "||" is all port ID.
void ParseEventDetails(const std::u16string& text, std::u16string* portId, std::vector<XDMEventDetail>* events);

}  // namespace events
