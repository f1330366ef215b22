// EventPersistance: every subscription of the event manager under HKCU
// "Software\Corvanne\Tessaly\Events" (subscription key = shared ID, client
// key = client ID, notify keys NS1, NS2...). No state of its own: each call
// opens and closes its keys; callers serialise one subscription on the
// named locks.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>
#include "EventTime.h"

namespace events {

struct RetryInfo {
    Duration frequency;
    int32_t attempts = 0;
};

enum CallbackType : int32_t { kCallbackCom = 0, kCallbackDll = 1, kCallbackExe = 2 };

struct NotifyEntry {
    Duration timeout;
    RetryInfo retry;
    int32_t callbackType = kCallbackCom;
    std::u16string client;  // the consumer address, "progID:" and a ProgID
    std::u16string cookie;
};

struct BaseSubscriptionInfo {
    std::u16string eventType;
    std::u16string lastNotification;
    std::u16string internalId;  // the device subscription ID, "ISID"
    std::map<std::u16string, std::u16string> values;
    bool persisted = false;
};

struct ClientSubscriptionInfo {
    LocalTime start = GetLocalSystemTime();
    int32_t mode = 0;  // 1 PARALLEL, 0 SEQUENTIAL
    std::vector<NotifyEntry> notify;
    LocalTime agingEnd;
    std::vector<NotifyEntry> agingNotify;  // only the first is stored
    std::map<std::u16string, std::u16string> values;
};

// Whether text may name a subscription or client key: not empty, at most
// 255 characters, no "\".
bool IsValidKeyName(const std::u16string& text);

class EventPersistance {
public:
    EventPersistance();

    // Stores a client of a subscription. False for an empty or invalid ID,
    // when the keys cannot be made, or when the subscription key belongs to
    // another event type (it is then left as it was).
    bool AddSubscription(const std::u16string& sharedId, const std::u16string& clientId, const BaseSubscriptionInfo* base,
                         const ClientSubscriptionInfo* client);
    bool GetBaseSubscriptionInfo(const std::u16string& sharedId, BaseSubscriptionInfo* base);
    // True when notification targets (or the aging target's client and cookie) were found.
    bool GetClientSpecificSubscriptionInfo(const std::u16string& sharedId, const std::u16string& clientId,
                                           ClientSubscriptionInfo* client);
    std::u16string GetBaseValue(const std::u16string& sharedId, const std::u16string& name);
    std::u16string GetClientValue(const std::u16string& sharedId, const std::u16string& clientId, const std::u16string& name);
    // An empty value deletes the value and answers false.
    bool SetBaseValue(const std::u16string& sharedId, const std::u16string& name, const std::u16string& value);
    bool SetClientValue(const std::u16string& sharedId, const std::u16string& clientId, const std::u16string& name,
                        const std::u16string& value);
    bool SetInternalSubscriptionID(const std::u16string& sharedId, const std::u16string& internalId);
    bool RemoveBaseValue(const std::u16string& sharedId, const std::u16string& clientId, const std::u16string& name);
    // Removes a client key (the client keys left), or with an empty client
    // the whole subscription (0); -1 on failure or when eventType is given
    // and the subscription is of another type.
    int Remove(const std::u16string& sharedId, const std::u16string& clientId, const std::u16string& eventType = {});
    int GetClientCount(const std::u16string& sharedId);
    // Appends the client key names; their number, -1 on failure.
    int GetClientIds(const std::u16string& sharedId, std::list<std::u16string>* ids);
    bool GetEventTypeMap(std::map<std::u16string, std::list<std::u16string>>* map);
};

// The stored texts of the callback types and notification modes.
int32_t CallbackTypeFromText(const std::u16string& text);
std::u16string CallbackTypeToText(int32_t type);  // empty for an unknown type
int32_t IsParallelMode(const std::u16string& text);
std::u16string ModeToText(int32_t mode);

extern const char16_t kEventsKey[];  // "Software\Corvanne\Tessaly\Events"

}  // namespace events
