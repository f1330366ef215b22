// The trigger registry of the data accessor base: object ids with their
// clients counted by COM identity and trigger name, refusals, the record id
// counter, and clients released outside the registry's lock.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "DataAccessor.h"
#include "common/ComText.h"

namespace {

qv::Bstr B(std::u16string_view s) { return qv::MakeBstr(s); }

class CConsumer final : public qv::ComObject<CConsumer, IPUComBaseClient> {
public:
    explicit CConsumer(std::function<void()> onGone = {}) : onGone_(std::move(onGone)) {}
    HRESULT Deliver(BSTR, BSTR* exc) override {
        if (exc) *exc = nullptr;
        return S_OK;
    }

private:
    ~CConsumer() override {
        if (onGone_) onGone_();
    }
    std::function<void()> onGone_;
};

// An accessor that keeps the base's triggers and lets the test look in.
class CTriggerAccessor final : public qv::DataAccessorObject<CTriggerAccessor> {
public:
    qv::TriggerRegistry& Registry() { return Triggers(); }

private:
    ~CTriggerAccessor() override = default;
};

struct Fixture {
    qv::ComPtr<IDataAccess> access = CTriggerAccessor::Make<IDataAccess>();
    qv::TriggerRegistry& reg = static_cast<CTriggerAccessor*>(access.get())->Registry();
    qv::ComPtr<IPUComBaseClient> a = CConsumer::Make<IPUComBaseClient>();
    qv::ComPtr<IPUComBaseClient> b = CConsumer::Make<IPUComBaseClient>();

    HRESULT Enable(const char16_t* oid, const char16_t* name, IUnknown* c) {
        return access->EnableTrigger(B(oid).get(), name ? B(name).get() : nullptr, c);
    }
    HRESULT Disable(const char16_t* oid, const char16_t* name, IUnknown* c) {
        return access->DisableTrigger(B(oid).get(), name ? B(name).get() : nullptr, c);
    }
    std::vector<uint32_t> Uses(const char16_t* oid) {
        std::vector<uint32_t> uses;
        if (auto r = reg.Find(oid)) for (const auto& c : r->clients) uses.push_back(c.uses);
        return uses;
    }
};

TEST(TriggerRegistry, CountsClientsByIdentityAndName) {
    Fixture f;
    IUnknown* a = f.a.get();
    IUnknown* b = f.b.get();
    // The same object asked through another of its interfaces is the same client.
    qv::ComPtr<IUnknown> aIdentity;
    ASSERT_EQ(S_OK, f.a->QueryInterface(IID_IUnknown, aIdentity.put_void()));

    struct Step {
        const char* what;
        bool enable;
        const char16_t* name;
        IUnknown* client;
        HRESULT result;
        std::vector<uint32_t> uses;  // of object id "oid" afterwards
    };
    const std::vector<Step> steps = {
        {"first client makes the record", true, u"t", a, S_OK, {1}},
        {"same client and name counts up", true, u"t", aIdentity.get(), S_FALSE, {2}},
        {"same client, other name", true, u"T", a, S_FALSE, {2, 1}},
        {"same client, null name", true, nullptr, a, S_FALSE, {2, 1, 1}},
        {"null name again is the same entry", true, nullptr, a, S_FALSE, {2, 1, 2}},
        {"empty name is not the null name", true, u"", a, S_FALSE, {2, 1, 2, 1}},
        {"other client, same name", true, u"t", b, S_FALSE, {2, 1, 2, 1, 1}},
        {"disable counts down", false, u"t", a, S_FALSE, {1, 1, 2, 1, 1}},
        {"disable of an unknown client changes nothing", false, u"x", b, S_FALSE, {1, 1, 2, 1, 1}},
        {"disable at one removes the entry", false, u"t", a, S_FALSE, {1, 2, 1, 1}},
        {"", false, u"T", a, S_FALSE, {2, 1, 1}},
        {"", false, nullptr, a, S_FALSE, {1, 1, 1}},
        {"", false, nullptr, a, S_FALSE, {1, 1}},
        {"", false, u"", a, S_FALSE, {1}},
        {"the last client removes the record", false, u"t", b, S_OK, {}},
        {"disable of an unknown object id", false, u"t", b, S_OK, {}},
        {"a new record after removal", true, u"t", b, S_OK, {1}},
    };
    for (const Step& s : steps) {
        const HRESULT hr = s.enable ? f.Enable(u"oid", s.name, s.client) : f.Disable(u"oid", s.name, s.client);
        EXPECT_EQ(s.result, hr) << s.what;
        EXPECT_EQ(s.uses, f.Uses(u"oid")) << s.what;
    }
    EXPECT_EQ(S_OK, f.Disable(u"oid", u"t", b));
    EXPECT_FALSE(f.reg.Find(u"oid"));
}

TEST(TriggerRegistry, RefusedClientsAreNotStored) {
    Fixture f;
    // The accessor itself is no IPUComBaseClient.
    IUnknown* refused = f.access.get();
    EXPECT_EQ(E_NOINTERFACE, f.Enable(u"oid", u"t", refused));
    EXPECT_FALSE(f.reg.Find(u"oid")) << "no record for a refused client";
    EXPECT_EQ(E_POINTER, f.Enable(u"oid", u"t", nullptr));
    EXPECT_FALSE(f.reg.Find(u"oid"));

    ASSERT_EQ(S_OK, f.Enable(u"oid", u"t", f.a.get()));
    EXPECT_EQ(E_NOINTERFACE, f.Enable(u"oid", u"t", refused)) << "a refusal is not reported as success";
    EXPECT_EQ(E_POINTER, f.Enable(u"oid", u"t", nullptr));
    EXPECT_EQ(std::vector<uint32_t>{1}, f.Uses(u"oid"));
    EXPECT_EQ(S_FALSE, f.Disable(u"oid", u"t", nullptr)) << "a null client matches no entry";
    EXPECT_EQ(S_OK, f.Disable(u"oid", u"t", f.a.get()));
}

TEST(TriggerRegistry, RecordsKeepTheirIdsValuesAndOrder) {
    Fixture f;
    ASSERT_EQ(S_OK, f.Enable(u"b", u"t", f.a.get()));
    ASSERT_EQ(S_OK, f.Enable(u"a", u"t", f.a.get()));
    ASSERT_EQ(S_OK, f.Enable(u"\u00e9", u"t", f.a.get()));
    ASSERT_EQ(S_OK, f.Enable(u"B", u"t", f.a.get()));
    ASSERT_EQ(S_OK, f.Enable(u"", u"t", f.a.get())) << "an empty object id is an id too";
    EXPECT_EQ((std::vector<std::u16string>{u"", u"B", u"a", u"b", u"\u00e9"}), f.reg.ObjectIds());
    EXPECT_EQ(0, f.reg.Find(u"b")->id);
    EXPECT_EQ(1, f.reg.Find(u"a")->id);
    EXPECT_EQ(u"b", f.reg.Find(u"b")->objectId);

    EXPECT_EQ(u"", f.reg.Find(u"a")->value) << "empty at creation";
    EXPECT_TRUE(f.reg.SetValue(u"a", u"42"));
    EXPECT_EQ(u"42", f.reg.Find(u"a")->value);
    EXPECT_FALSE(f.reg.SetValue(u"none", u"1"));
    EXPECT_FALSE(f.reg.Find(u"none"));

    // The counter wraps at 65536.
    for (int i = 0; i < 65536 - 5; ++i) {
        ASSERT_EQ(S_OK, f.Enable(u"w", u"t", f.b.get()));
        ASSERT_EQ(S_OK, f.Disable(u"w", u"t", f.b.get()));
    }
    ASSERT_EQ(S_OK, f.Enable(u"w", u"t", f.b.get()));
    EXPECT_EQ(0, f.reg.Find(u"w")->id);
}

TEST(TriggerRegistry, ClientsAreReleasedOutsideTheLock) {
    // A client whose last release calls back into the accessor: under the
    // registry's lock this would deadlock.
    qv::ComPtr<IDataAccess> access = CTriggerAccessor::Make<IDataAccess>();
    IDataAccess* raw = access.get();
    std::atomic<HRESULT> reentered{E_FAIL};
    IUnknown* held = nullptr;
    {
        qv::ComPtr<IPUComBaseClient> c = CConsumer::Make<IPUComBaseClient>(
            [&] { reentered = raw->DisableTrigger(B(u"other").get(), B(u"t").get(), nullptr); });
        held = c.get();
        ASSERT_EQ(S_OK, access->EnableTrigger(B(u"oid").get(), B(u"t").get(), held));
        ASSERT_EQ(S_FALSE, access->EnableTrigger(B(u"oid").get(), B(u"u").get(), held));
        ASSERT_EQ(S_FALSE, access->DisableTrigger(B(u"oid").get(), B(u"u").get(), held));
    }
    EXPECT_EQ(E_FAIL, reentered.load()) << "still held by the registry";
    EXPECT_EQ(S_OK, access->DisableTrigger(B(u"oid").get(), B(u"t").get(), held));
    EXPECT_EQ(S_OK, reentered.load()) << "the release ran and could call the accessor";
}

TEST(TriggerRegistry, ConcurrentClientsKeepTheCountsRight) {
    Fixture f;
    constexpr int kThreads = 4, kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            IUnknown* c = (t % 2 ? f.a : f.b).get();
            for (int i = 0; i < kRounds; ++i) {
                const HRESULT hr = f.Enable(u"oid", u"t", c);
                EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ((std::vector<uint32_t>{kThreads / 2 * kRounds, kThreads / 2 * kRounds}), f.Uses(u"oid"));
}

TEST(TriggerRegistry, TheAccessorReleasesItsClientsWhenItGoes) {
    std::atomic<int> gone{0};
    {
        qv::ComPtr<IDataAccess> access = CTriggerAccessor::Make<IDataAccess>();
        qv::ComPtr<IPUComBaseClient> c = CConsumer::Make<IPUComBaseClient>([&] { ++gone; });
        ASSERT_EQ(S_OK, access->EnableTrigger(B(u"oid").get(), B(u"t").get(), c.get()));
        ASSERT_EQ(S_FALSE, access->EnableTrigger(B(u"oid").get(), B(u"t").get(), c.get()));
        c.reset();
        EXPECT_EQ(0, gone.load());
    }
    EXPECT_EQ(1, gone.load());
}

}  // namespace
