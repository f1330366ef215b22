// The timer's persisted values on a fresh registry per test.
#include <string>
#include "EventPersistence.h"
#include "TimerPersistence.h"
#include "qvtest.h"

namespace {

using events::ClientSubscriptionInfo;
using events::EventPersistance;
using events::LocalTime;
using events::PersistanceUtilityForTimer;
using TimerStoreTest = qv::test::RootTest;

// Sets whole seconds only and leaves milliseconds at the default, so that a value read back can be
// compared with == below.
LocalTime At(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    LocalTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    return t;
}

// Uses one id for both the subscription and its client, which is why the aging end is later read
// with the same id twice. A failed ASSERT_TRUE leaves only this helper, not the test that called
// it.
void AddTimer(const std::u16string& id, const ClientSubscriptionInfo& client) {
    EventPersistance store;
    events::BaseSubscriptionInfo base;
    base.eventType = u"TIM";
    ASSERT_TRUE(store.AddSubscription(id, id, &base, &client));
}

TEST_F(TimerStoreTest, ReadsAndWritesTheTimerValues) {
    ClientSubscriptionInfo c;
    c.start = At(2026, 12, 31, 23, 59, 58);
    c.agingEnd = At(2027, 1, 1, 0, 0, 5);
    c.notify.resize(1);
    c.notify[0].client = u"progID:A";
    c.notify[0].cookie = u"cookie-1";
    // GetFrequency reads this entry; the two seconds come back below.
    c.values[u"FS"] = u"P0Y0M0DT0H0M2S";
    AddTimer(u"t1", c);

    LocalTime t;
    ASSERT_TRUE(PersistanceUtilityForTimer::GetStartDateTime(u"t1", &t));
    EXPECT_EQ(t, c.start);
    events::Duration f;
    ASSERT_TRUE(PersistanceUtilityForTimer::GetFrequency(u"t1", &f));
    EXPECT_EQ(f.seconds, 2);
    ASSERT_TRUE(PersistanceUtilityForTimer::GetAgingEndDateTime(u"t1", u"t1", &t));
    EXPECT_EQ(t, c.agingEnd);
    // The cookie comes from the first notify entry.
    EXPECT_EQ(PersistanceUtilityForTimer::GetClientCookie(u"t1"), u"cookie-1");

    // Having a start does not count as having fired: the last notification time is absent until it
    // is set.
    EXPECT_FALSE(PersistanceUtilityForTimer::GetLastNotificationTime(u"t1", &t));
    LocalTime lnt = At(2027, 1, 1, 0, 0, 0);
    ASSERT_TRUE(PersistanceUtilityForTimer::SetLastNotificationTime(u"t1", lnt));
    ASSERT_TRUE(PersistanceUtilityForTimer::GetLastNotificationTime(u"t1", &t));
    EXPECT_EQ(t, lnt);

    // Storing an unset time is the way to take an aging end away. The write succeeds and the next
    // read reports the value as absent.
    ASSERT_TRUE(PersistanceUtilityForTimer::SetAgingEndDateTime(u"t1", LocalTime{}));
    EXPECT_FALSE(PersistanceUtilityForTimer::GetAgingEndDateTime(u"t1", u"t1", &t));
}

TEST_F(TimerStoreTest, MissingValuesAndSubscriptionsReadAsAbsent) {
    ClientSubscriptionInfo c;  // a one-shot timer without aging
    c.notify.resize(1);
    c.notify[0].client = u"progID:A";
    AddTimer(u"t2", c);
    LocalTime t;
    events::Duration f;
    EXPECT_FALSE(PersistanceUtilityForTimer::GetFrequency(u"t2", &f));
    EXPECT_FALSE(PersistanceUtilityForTimer::GetAgingEndDateTime(u"t2", {}, &t));
    // The cookie is returned as text, so absence shows as an empty string here and not as a false
    // result.
    EXPECT_EQ(PersistanceUtilityForTimer::GetClientCookie(u"t2"), u"");
    EXPECT_FALSE(PersistanceUtilityForTimer::GetStartDateTime(u"none", &t));
    // Writing needs an existing subscription: the setter reports failure for an id that was never
    // added.
    EXPECT_FALSE(PersistanceUtilityForTimer::SetLastNotificationTime(u"none", At(2027, 1, 1, 0, 0, 0)));
}

}  // namespace
