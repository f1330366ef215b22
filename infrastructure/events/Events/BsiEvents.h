// The printer event source ("BSI"): clients that ask for the same event of
// the same port with the same filters share one subscription at the
// printer, made through the port's ticket agent with the event listener's
// port published for the job-control client; the printer's events come
// back through the listener and reach every client.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include "BsiSubscription.h"
#include "SourceBase.h"

namespace events {

extern const char16_t kBsiCapabilities[];

class LowResourceSrcManager final : public SrcManagerBase {
public:
    static LowResourceSrcManager& Instance();
    const char16_t* Type() const override { return u"BSI"; }
    // Subscribes again at the printers for every persisted subscription
    // that has clients; removes those without.
    HRESULT Initialize(const std::list<std::u16string>& sharedIds) override;
    HRESULT Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error, LocalTime* agingEnd) override;
    HRESULT ReSubscribe(const std::u16string&, const LocalTime&, std::u16string*) override { return E_NOTIMPL; }
    HRESULT HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) override;
    // Ends the device subscriptions (the subscriptions stay persisted) and the listener.
    HRESULT ShutDown() override;
    HRESULT UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) override;
    HRESULT GetEventCapabilities(IUnknown* service, std::u16string* capabilities, std::u16string* error) override;
    // An event for a device subscription nobody here holds: ended at the
    // printer when this process made it, through the port it was made at.
    void HandleOrphanCallbacks(const std::u16string& text) override;

    HRESULT SubscribeToDevice(BSISubscription& record, std::u16string* deviceId, std::u16string* error);
    static HRESULT UnSubscribeWithDevice(const std::u16string& portId, const std::u16string& deviceId, std::u16string* error);
    static HRESULT GetBSISubscriptionFromSharedID(const std::u16string& sharedId, BSISubscription* record);

private:
    HRESULT EnsureListener(std::u16string* error);
    void Forget(const std::u16string& key, const std::u16string& deviceId);

    std::mutex lock_;  // the maps, the listener port and the subscribes under way
    std::u16string listenerPort_;
    // A printer may send its first event before the subscribe that made it
    // is recorded here: an event for an unknown ID waits for the subscribes
    // under way, at most kSettle, before it counts as an orphan.
    static constexpr std::chrono::seconds kSettle{10};
    int subscribing_ = 0;
    std::condition_variable settled_;
    std::map<std::u16string, std::u16string> sharedByKey_, sharedByDevice_;
    std::map<std::u16string, std::u16string> issuedAt_;  // device subscription ID -> port, until ended at the printer
};

}  // namespace events
