// The XDM event source ("XDM"): changes of device-data values, watched by
// the ticket agent of the device's port, which calls the event manager back
// with EventPayload documents. Identical requests on a port share one device
// subscription; each client keeps its own SubscriptionID and cookie.
#pragma once
#include <map>
#include <mutex>
#include "SourceBase.h"
#include "XdmSubscription.h"

namespace events {

class FullResourceSrcManager final : public SrcManagerBase {
public:
    static FullResourceSrcManager& Instance();
    const char16_t* Type() const override { return u"XDM"; }
    HRESULT Initialize(const std::list<std::u16string>& sharedIds) override;
    // *id is a SubscriptionResults document holding the client's SubscriptionID.
    HRESULT Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error, LocalTime* agingEnd) override;
    HRESULT ReSubscribe(const std::u16string& subscriptionId, const LocalTime& endTime, std::u16string* error) override;
    HRESULT HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) override;
    HRESULT ShutDown() override;
    HRESULT UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) override;
    HRESULT GetEventCapabilities(IUnknown* service, std::u16string* capabilities, std::u16string* error) override;
    // A payload for a device subscription this process made and no longer
    // holds: ended at the device, through the port it was made at.
    void HandleOrphanCallbacks(const std::u16string& text) override;

private:
    FullResourceSrcManager() = default;
    HRESULT SubscribeToDevice(const std::u16string& portId, const XDMSubscription& record, std::u16string* results,
                              std::u16string* error);
    HRESULT UnSubscribeFromDevice(const std::u16string& portId, const std::u16string& deviceId, std::u16string* error);
    // UnSubscribeFromDevice, forgetting the ID once the device has ended it.
    HRESULT EndAtDevice(const std::u16string& portId, const std::u16string& deviceId, std::u16string* error);
    // Ends the device subscription a stop could not end, before a start
    // replaces or drops it; a refusal is logged and leaves it to its payloads.
    void EndEarlier(const std::u16string& sharedId, const std::u16string& portId);
    HRESULT GetXDMSubscription(const std::u16string& sharedId, const std::u16string& clientId, XDMSubscription* record);
    // The live subscription whose device document a new record would repeat.
    bool FindShared(const XDMSubscription& record, std::u16string* shared, std::u16string* deviceId);

    std::mutex mapLock_;  // held only for one operation on the map
    std::map<std::u16string, std::u16string> byDevice_;  // device subscription ID -> shared ID
    // Device subscription ID -> port, from the moment it is held until the
    // device has ended it; entered together with byDevice_, so a payload
    // that overtakes Subscribe is never taken for an orphan.
    std::map<std::u16string, std::u16string> issuedAt_;
    std::mutex changeLock_;  // one subscribe, unsubscribe, start or stop at a time
};

// The SubscriptionID of a SubscriptionResults document; S_OK with a non-empty ID.
HRESULT ExtractInternalID(const std::u16string& results, std::u16string* id);

}  // namespace events
