// The process's notification queue: producers queue a block and return;
// four notifier threads find the source and subscription of each block and
// deliver it to every client's consumer, created by ProgID in this process.
// The clients of a subscription are read once and kept until it changes,
// with the consumers made for them. A notifier starts every delivery of its
// event to a consumer that hands it to another process without waiting for
// the answers (events in their queued order, the answers gathered by the
// object runtime as they come), and calls the other clients at once on
// helpers, taking its next block when those have answered.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "EventPersistence.h"
#include "base/hresult.h"

namespace events {

struct NotifyInfoBlock {
    std::u16string text;  // kind 0 the event document; kind 1 the aged client's subscription ID
    uint32_t kind = 0;    // 0 event, 1 aging
};

// Queues a block; creates and starts the process's manager on first use.
// False when it cannot be started.
bool SendNotification(NotifyInfoBlock block);
// The same, with why a block was not queued: E_OUTOFMEMORY when an event
// document would take the queue past its bound (kQueueBytesSetting), E_FAIL
// when the manager cannot be started.
HRESULT QueueNotification(NotifyInfoBlock block);

// HKLM value (REG_DWORD, bytes) bounding the event documents queued and not
// yet taken by a notifier; read when the notifiers start.
extern const char16_t kEventManagerSettingsKey[];
extern const char16_t kQueueBytesSetting[];
constexpr uint32_t kDefaultQueueBytes = 64u << 20;
// HKLM value (REG_DWORD, ms) beside it: a consumer that leaves a delivery
// it was handed unanswered this long is stalled, and what waits for it fails.
extern const char16_t kDeliveryTimeoutSetting[];
constexpr uint32_t kDefaultDeliveryTimeoutMs = 30000;
// Stops the process's manager: queued blocks are dropped, the notifiers end
// (a consumer still busy after 2 s is left to finish on its own).
void StopNotifications();
// The number of notifier threads running now.
int RunningNotifiers();

// The consumers made for one client, kept for reuse while its subscription lasts.
struct ConsumerShelf;
struct CachedClient {
    std::u16string clientId;
    ClientSubscriptionInfo info;
    std::shared_ptr<ConsumerShelf> consumers;
};
using ClientList = std::vector<CachedClient>;

class ClientCache {
public:
    static ClientCache& Instance();
    // The clients of a subscription, read from the store when not known.
    std::shared_ptr<const ClientList> Get(const std::u16string& sharedId);
    // Forgets one subscription (its clients changed), or all.
    void Invalidate(const std::u16string& sharedId);
    void Clear();
    // How many times clients were read from the store.
    uint64_t Loads() const { return loads_.load(); }

private:
    std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<const ClientList>> map_;
    uint64_t generation_ = 0;
    std::atomic<uint64_t> loads_{0};
};

}  // namespace events
