// The subscription store on a fresh registry per test.
#include <string>
#include "EventPersistence.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

using events::BaseSubscriptionInfo;
using events::ClientSubscriptionInfo;
using events::EventPersistance;
using events::NotifyEntry;
using StoreTest = qv::test::RootTest;

NotifyEntry Entry(const char16_t* client, const char16_t* cookie = u"") {
    NotifyEntry e;
    e.client = client;
    e.cookie = cookie;
    return e;
}
BaseSubscriptionInfo Base(const char16_t* type) {
    BaseSubscriptionInfo b;
    b.eventType = type;
    return b;
}
bool KeyExists(const std::u16string& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}
const std::u16string kEvents = u"Software\\Corvanne\\Tessaly\\Events\\";

TEST_F(StoreTest, AClientReadsBackAsItWasStored) {
    EventPersistance store;
    ClientSubscriptionInfo in;
    in.mode = 1;
    in.notify = {Entry(u"progID:A", u"one"), Entry(u""), Entry(u"progID:B", u"two")};
    in.notify[0].timeout = {0, 0, 0, 0, 0, 30};
    in.notify[0].retry = {{0, 0, 0, 0, 0, 10}, 3};
    in.notify[2].timeout = {0, 0, 0, 0, 0, 30};  // a timeout without retries is not stored
    in.notify[2].callbackType = events::kCallbackDll;
    in.agingNotify = {Entry(u"progID:C", u"aged")};
    in.values[u"FS"] = u"P0Y0M0DT1H0M0S";
    BaseSubscriptionInfo base = Base(u"SOF");
    base.persisted = true;
    ASSERT_TRUE(store.AddSubscription(u"Ev", u"c1", &base, &in));

    EXPECT_TRUE(KeyExists(kEvents + u"Ev\\c1\\NS1"));
    EXPECT_TRUE(KeyExists(kEvents + u"Ev\\c1\\NS2"));
    EXPECT_FALSE(KeyExists(kEvents + u"Ev\\c1\\NS3"));
    EXPECT_EQ(u"PARALLEL", store.GetClientValue(u"Ev", u"c1", u"NM"));
    EXPECT_EQ(u"1", store.GetClientValue(u"Ev", u"c1", u"PER"));
    EXPECT_EQ(u"P0Y0M0DT1H0M0S", store.GetClientValue(u"Ev", u"c1", u"FS"));
    EXPECT_EQ(u"SOF", store.GetBaseValue(u"Ev", u"EventType"));

    ClientSubscriptionInfo out;
    ASSERT_TRUE(store.GetClientSpecificSubscriptionInfo(u"Ev", u"c1", &out));
    EXPECT_EQ(1, out.mode);
    ASSERT_EQ(2u, out.notify.size());
    EXPECT_EQ(u"progID:A", out.notify[0].client);
    EXPECT_EQ(u"one", out.notify[0].cookie);
    EXPECT_EQ(3, out.notify[0].retry.attempts);
    EXPECT_TRUE((out.notify[0].retry.frequency == events::Duration{0, 0, 0, 0, 0, 10}));
    EXPECT_EQ(events::kCallbackDll, out.notify[1].callbackType);
    EXPECT_FALSE(out.notify[1].timeout.IsSet());
    EXPECT_EQ(0, out.notify[1].retry.attempts);
    ASSERT_EQ(1u, out.agingNotify.size());
    EXPECT_EQ(u"aged", out.agingNotify[0].cookie);

    BaseSubscriptionInfo read;
    ASSERT_TRUE(store.GetBaseSubscriptionInfo(u"Ev", &read));
    EXPECT_EQ(u"SOF", read.eventType);
    EXPECT_FALSE(read.persisted);  // kept per client for software events
}

TEST_F(StoreTest, LongValuesAreKeptWhole) {
    EventPersistance store;
    ClientSubscriptionInfo in;
    std::u16string cookie(5000, u'x');
    cookie += u"end";
    in.notify = {Entry(u"progID:A", cookie.c_str())};
    ASSERT_TRUE(store.AddSubscription(u"Ev", u"c1", nullptr, &in));
    ClientSubscriptionInfo out;
    ASSERT_TRUE(store.GetClientSpecificSubscriptionInfo(u"Ev", u"c1", &out));
    ASSERT_EQ(1u, out.notify.size());
    EXPECT_EQ(cookie, out.notify[0].cookie);
}

TEST_F(StoreTest, RefusesNamesItCannotHoldAndKeysOfAnotherType) {
    EventPersistance store;
    ClientSubscriptionInfo in;
    in.notify = {Entry(u"progID:A")};
    BaseSubscriptionInfo sof = Base(u"SOF"), xdm = Base(u"XDM");
    for (const char16_t* bad : {u"", u"a\\b", u"..\\Other"}) {
        EXPECT_FALSE(store.AddSubscription(bad, u"c", &sof, &in));
        EXPECT_FALSE(store.AddSubscription(u"ok", bad[0] ? bad : u"a\\b", &sof, &in));
    }
    EXPECT_FALSE(store.AddSubscription(std::u16string(300, u'n'), u"c", &sof, &in));
    EXPECT_FALSE(KeyExists(kEvents + u"ok"));

    ASSERT_TRUE(store.AddSubscription(u"guid-1", u"guid-1", &xdm, &in));
    ASSERT_TRUE(store.SetBaseValue(u"guid-1", u"ISID", u"device-7"));
    EXPECT_FALSE(store.AddSubscription(u"guid-1", u"c2", &sof, &in));  // a software event named like it
    EXPECT_EQ(u"XDM", store.GetBaseValue(u"guid-1", u"EventType"));
    EXPECT_EQ(u"device-7", store.GetBaseValue(u"guid-1", u"ISID"));
    EXPECT_FALSE(KeyExists(kEvents + u"guid-1\\c2"));
    EXPECT_EQ(-1, store.Remove(u"guid-1", {}, u"SOF"));
    EXPECT_EQ(-1, store.Remove(u"guid-1", u"guid-1", u"SOF"));
    EXPECT_TRUE(KeyExists(kEvents + u"guid-1\\guid-1"));
    EXPECT_EQ(0, store.Remove(u"guid-1", {}, u"XDM"));
    EXPECT_FALSE(KeyExists(kEvents + u"guid-1"));
}

TEST_F(StoreTest, RemovesClientsAndSubscriptionsAndListsThemByType) {
    EventPersistance store;
    ClientSubscriptionInfo in;
    in.notify = {Entry(u"progID:A")};
    BaseSubscriptionInfo sof = Base(u"SOF"), xdm = Base(u"XDM");
    for (const char16_t* c : {u"c1", u"c2", u"c3"}) ASSERT_TRUE(store.AddSubscription(u"Ev", c, &sof, &in));
    ASSERT_TRUE(store.AddSubscription(u"Other", u"c1", &sof, &in));
    ASSERT_TRUE(store.AddSubscription(u"x-1", u"x-1", &xdm, &in));
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (kEvents + u"untyped").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    RegCloseKey(k);

    std::map<std::u16string, std::list<std::u16string>> types;
    ASSERT_TRUE(store.GetEventTypeMap(&types));
    EXPECT_EQ(2u, types.size());
    EXPECT_EQ(2u, types[u"SOF"].size());
    EXPECT_EQ(1u, types[u"XDM"].size());

    EXPECT_EQ(3, store.GetClientCount(u"Ev"));
    EXPECT_EQ(2, store.Remove(u"Ev", u"c2"));
    std::list<std::u16string> ids;
    EXPECT_EQ(2, store.GetClientIds(u"Ev", &ids));
    EXPECT_EQ(0, store.Remove(u"Ev", {}));
    EXPECT_EQ(-1, store.Remove(u"Ev", {}));
    EXPECT_EQ(-1, store.GetClientCount(u"Ev"));
    EXPECT_EQ(0, store.Remove({}, {}));
    EXPECT_TRUE(KeyExists(kEvents + u"untyped"));
}

TEST_F(StoreTest, ValuesAreSetReadAndDeleted) {
    EventPersistance store;
    ClientSubscriptionInfo in;
    in.notify = {Entry(u"progID:A")};
    in.agingEnd.year = 2030;
    in.agingEnd.month = 1;
    in.agingEnd.day = 2;
    ASSERT_TRUE(store.AddSubscription(u"T", u"c", nullptr, &in));
    EXPECT_EQ(u"2030-1-2T0:0:0", store.GetClientValue(u"T", u"c", u"AD"));
    EXPECT_TRUE(store.RemoveBaseValue(u"T", u"c", u"AD"));
    EXPECT_EQ(u"", store.GetClientValue(u"T", u"c", u"AD"));
    EXPECT_TRUE(store.SetClientValue(u"T", u"c", u"LNT", u"2030-1-3T0:0:0"));
    EXPECT_FALSE(store.SetClientValue(u"T", u"c", u"LNT", u""));
    EXPECT_EQ(u"", store.GetClientValue(u"T", u"c", u"LNT"));
    EXPECT_FALSE(store.SetInternalSubscriptionID(u"T", u""));
    EXPECT_TRUE(store.SetInternalSubscriptionID(u"T", u"dev"));
    EXPECT_EQ(u"dev", store.GetBaseValue(u"T", u"ISID"));
    EXPECT_EQ(events::kCallbackDll, events::CallbackTypeFromText(u"dll"));
    EXPECT_EQ(events::kCallbackCom, events::CallbackTypeFromText(u"pipe"));
    EXPECT_EQ(u"SEQUENTIAL", events::ModeToText(2));
    EXPECT_EQ(1, events::IsParallelMode(u"Parallel"));
}

}  // namespace
