// PersistanceUtilityForTimer: the single persisted values the timer reads
// and writes while it runs. A timer subscription keeps them under its client
// key, which has the name of its subscription key. No state: each call
// opens the store for its one read or write.
#pragma once
#include <string>
#include "EventTime.h"

namespace events {

class PersistanceUtilityForTimer {
public:
    // "SDT" of the subscription.
    static bool GetStartDateTime(const std::u16string& subscriptionId, LocalTime* out);
    // "FS"; false when absent, empty or not a duration.
    static bool GetFrequency(const std::u16string& subscriptionId, Duration* out);
    // "AD" under the client key (the subscription's own key when empty);
    // false when absent, empty or not a date-time.
    static bool GetAgingEndDateTime(const std::u16string& subscriptionId, const std::u16string& clientId, LocalTime* out);
    // The cookie sent back with each timer event; empty when none is stored.
    static std::u16string GetClientCookie(const std::u16string& subscriptionId);
    static bool GetLastNotificationTime(const std::u16string& subscriptionId, LocalTime* out);
    static bool SetLastNotificationTime(const std::u16string& subscriptionId, const LocalTime& time);
    // Writes "AD"; a zero time removes it.
    static bool SetAgingEndDateTime(const std::u16string& subscriptionId, const LocalTime& time);
};

}  // namespace events
