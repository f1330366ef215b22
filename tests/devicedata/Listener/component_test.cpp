// "RADIZ.Listener" by ProgID: one object per process, its port from the
// registry, and each body handed to the "RADIZ.EventManagerEx" that the
// test serves itself.
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <thread>
#include "EventListener.h"
#include "Listener.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "comtest.h"
#include "common/CPComPtr.h"
#include "listener_test.h"
#include "registration.h"

namespace {

using namespace listenertest;

// {6A0C7C52-3B1E-4B55-9E0B-6E2F4B1C9D01}
constexpr GUID kManagerClsid = {0x6a0c7c52, 0x3b1e, 0x4b55, {0x9e, 0x0b, 0x6e, 0x2f, 0x4b, 0x1c, 0x9d, 0x01}};

std::mutex gLock;
std::vector<std::u16string> gDelivered;
std::atomic<int> gMade{0}, gLive{0};
std::atomic<bool> gGoneNext{false};  // the next Deliver answers as if its process had gone

class Manager final : public qv::ComObject<Manager, IPUComBaseClient> {
public:
    Manager() { ++gLive; }
    HRESULT Deliver(BSTR info, BSTR* exc) override {
        if (exc) *exc = nullptr;
        if (gGoneNext.exchange(false)) return RPC_E_DISCONNECTED;
        std::lock_guard<std::mutex> l(gLock);
        gDelivered.emplace_back(info, SysStringLen(info));
        return S_OK;
    }

private:
    ~Manager() override { --gLive; }
};

class Factory final : public qv::ComObject<Factory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        ++gMade;
        return Manager::CreateInstance(nullptr, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~Factory() override = default;
};

void SetText(HKEY root, const char16_t* key, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * 2)));
    RegCloseKey(k);
}

class ListenerComponent : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        OLECHAR text[40] = {};
        ASSERT_LT(0, StringFromGUID2(kManagerClsid, text, 40));
        SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\RADIZ.EventManagerEx\\CLSID", nullptr, text);
        qv::ComPtr<IClassFactory> f(new Factory);
        ASSERT_EQ(S_OK, CoRegisterClassObject(kManagerClsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_));
        SetAddress(u"127.0.0.1");
        gMade = 0;
        gGoneNext = false;
        std::lock_guard<std::mutex> l(gLock);
        gDelivered.clear();
    }
    void TearDown() override {
        qv::ComPtr<IEventListener> l;
        if (SUCCEEDED(qv::CreateByProgId(VIPROGID_Listener, l))) l->Stop();
        CoRevokeClassObject(cookie_);
        ComTest::TearDown();
    }
    static void SetAddress(const std::u16string& a) { SetText(HKEY_LOCAL_MACHINE, listener::kSettingsKey, u"address", a); }
    static std::string Start(IEventListener* l, HRESULT expect = S_OK) {
        qv::Bstr port;
        EXPECT_EQ(expect, l->Start(port.put()));
        return port.utf8();
    }
    DWORD cookie_ = 0;
};

TEST_F(ListenerComponent, IsRegisteredAsOneFreeObjectPerProcess) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_Listener, .description = u"Listener Class",
                                     .progId = u"RADIZ.Listener.1", .versionIndependent = u"RADIZ.Listener",
                                     .threading = u"Free", .typeLib = &LIBID_ListenerLib, .module = "qvliListener"});
    qv::ComPtr<IEventListener> a, b;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, a));
    ASSERT_EQ(S_OK, qv::CreateByProgId(PROGID_Listener, b));
    EXPECT_EQ(a.get(), b.get());
    qv::ComPtr<IUnknown> inner;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_Listener, a.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()));
}

TEST_F(ListenerComponent, ALaterCreationStopsTheRunningListener) {
    std::string port;
    {
        qv::ComPtr<IEventListener> first;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, first));
        EXPECT_EQ(S_OK, first->Stop());  // never started: nothing to do
        port = Start(first.get());
        EXPECT_NE("", port);
        EXPECT_NE("0", port);  // the port bound, not the one asked for
        EXPECT_EQ(port, Start(first.get()));
    }
    EXPECT_EQ(200, CurlPost(port, "<Event/>").status);
    qv::ComPtr<IEventListener> later;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, later));
    EXPECT_EQ(S_OK, later->Stop());
    EXPECT_EQ(0, CurlPost(port, "<Event/>").status);
}

TEST_F(ListenerComponent, AFailedStartDoesNotSpoilTheNextOne) {
    qv::ComPtr<IEventListener> l;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, l));
    SetAddress(u"not an address");
    Start(l.get(), E_FAIL);
    SetAddress(u"127.0.0.1");
    std::string port = Start(l.get());
    EXPECT_EQ(200, CurlPost(port, "<Event/>").status);
}

TEST_F(ListenerComponent, TheBodyReachesTheEventManagerAsUtf8WithItsNuls) {
    qv::ComPtr<IEventListener> l;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, l));
    std::string port = Start(l.get());
    const std::string body("<Event>caf\xc3\xa9 \xe2\x82\xac\0tail</Event>", 29);
    Reply r = CurlPost(port, body);
    EXPECT_EQ(200, r.status);
    std::lock_guard<std::mutex> g(gLock);
    ASSERT_EQ(1u, gDelivered.size());
    EXPECT_EQ(std::u16string(u"<Event>caf\u00e9 \u20ac\0tail</Event>", 26), gDelivered[0]);
}

// In the component host every creation pauses (a second by default): the
// listener makes its event manager once and keeps it while it runs.
TEST_F(ListenerComponent, OneEventManagerTakesEveryEventUntilTheListenerStops) {
    qv::ComPtr<IEventListener> l;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, l));
    std::string port = Start(l.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(200, CurlPost(port, "<Event/>").status);
    std::vector<std::thread> posts;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        posts.emplace_back([&] { answered += CurlPost(port, "<Event/>").status == 200 ? 1 : 0; });
    for (auto& t : posts) t.join();
    EXPECT_EQ(8, answered.load());
    EXPECT_EQ(1, gMade.load());
    EXPECT_EQ(1, gLive.load());
    {
        std::lock_guard<std::mutex> g(gLock);
        EXPECT_EQ(11u, gDelivered.size());
    }
    EXPECT_EQ(S_OK, l->Stop());
    EXPECT_EQ(0, gLive.load());  // a stopped listener holds no manager

    port = Start(l.get());
    EXPECT_EQ(200, CurlPost(port, "<Event/>").status);
    EXPECT_EQ(2, gMade.load());
}

TEST_F(ListenerComponent, AManagerWhoseProcessWentIsReplacedAndTheEventKept) {
    qv::ComPtr<IEventListener> l;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Listener, l));
    std::string port = Start(l.get());
    EXPECT_EQ(200, CurlPost(port, "<Event>1</Event>").status);
    gGoneNext = true;
    EXPECT_EQ(200, CurlPost(port, "<Event>2</Event>").status);
    EXPECT_EQ(2, gMade.load());
    EXPECT_EQ(1, gLive.load());
    std::lock_guard<std::mutex> g(gLock);
    EXPECT_EQ((std::vector<std::u16string>{u"<Event>1</Event>", u"<Event>2</Event>"}), gDelivered);
}

}  // namespace
