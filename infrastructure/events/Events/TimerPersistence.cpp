#include "TimerPersistence.h"

#include "EventPersistence.h"
#include "common/Logging.h"

namespace events {

namespace {

std::u16string ClientValue(const std::u16string& id, const std::u16string& client, const char16_t* name) {
    EventPersistance store;
    return store.GetClientValue(id, client.empty() ? id : client, name);
}

bool ReadDateTime(const std::u16string& id, const std::u16string& client, const char16_t* name, LocalTime* out) {
    std::u16string text = ClientValue(id, client, name);
    if (text.empty()) return false;
    LocalTime t;
    if (!ParseDateTime(text, &t)) return false;
    *out = t;
    return true;
}

}  // namespace

bool PersistanceUtilityForTimer::GetStartDateTime(const std::u16string& subscriptionId, LocalTime* out) {
    bool ok = ReadDateTime(subscriptionId, {}, u"SDT", out);
    QV_LOG(5, ok ? "successfully recieved  Start Date Time from Registry" : "Failed tp recieve   Start Date Time from Registry");
    return ok;
}

bool PersistanceUtilityForTimer::GetFrequency(const std::u16string& subscriptionId, Duration* out) {
    QV_LOG(5, "Going to Get Reg value from Reg");
    std::u16string text = ClientValue(subscriptionId, {}, u"FS");
    if (text.empty()) {
        QV_LOG(5, "Unable to Get Frequency from Reg");
        return false;
    }
    return ParseDuration(text, out);
}

bool PersistanceUtilityForTimer::GetAgingEndDateTime(const std::u16string& subscriptionId, const std::u16string& clientId,
                                                     LocalTime* out) {
    if (ClientValue(subscriptionId, clientId, u"AD").empty()) {
        QV_LOG(5, "Aging Date Time is removed");
        return false;
    }
    return ReadDateTime(subscriptionId, clientId, u"AD", out);
}

std::u16string PersistanceUtilityForTimer::GetClientCookie(const std::u16string& subscriptionId) {
    // The Parameter of the notification entry; the aging target's cookie
    // stands in when the entry has none.
    EventPersistance store;
    ClientSubscriptionInfo info;
    if (store.GetClientSpecificSubscriptionInfo(subscriptionId, subscriptionId, &info) && !info.notify.empty() &&
        !info.notify.front().cookie.empty())
        return info.notify.front().cookie;
    return ClientValue(subscriptionId, {}, u"CS");
}

bool PersistanceUtilityForTimer::GetLastNotificationTime(const std::u16string& subscriptionId, LocalTime* out) {
    return ReadDateTime(subscriptionId, {}, u"LNT", out);
}

bool PersistanceUtilityForTimer::SetLastNotificationTime(const std::u16string& subscriptionId, const LocalTime& time) {
    EventPersistance store;
    return store.SetClientValue(subscriptionId, subscriptionId, u"LNT", FormatDateTime(time));
}

bool PersistanceUtilityForTimer::SetAgingEndDateTime(const std::u16string& subscriptionId, const LocalTime& time) {
    EventPersistance store;
    if (!time.IsSet()) {
        store.RemoveBaseValue(subscriptionId, subscriptionId, u"AD");
        return true;
    }
    return store.SetClientValue(subscriptionId, subscriptionId, u"AD", FormatDateTime(time));
}

}  // namespace events
