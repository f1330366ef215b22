// The XDM source through the event manager made in process, with the real
// port map, client API, ticket-agent factory and parent; the agent of every
// port is the test's device, which counts its calls.
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include "ClientApi.h"
#include "PUService.h"
#include "comtest.h"
#include "event_fixture.h"
#include "events_test.h"
#include "portmap_fixture.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "renewer.h"
#include "xdm_service.h"

namespace {

using namespace events_test;

// Drives one event manager object from three sides: as clients that subscribe, as the device that
// posts payloads, and as the owner that stops and starts it. Clients a and b are attached to the
// same sink, so a delivered document is told apart by its cookie and subscription ID. Stop
// followed by Start makes a restart within one process, where the registry supplies the persisted
// subscriptions and the process still knows the device IDs it made earlier. Tests follow the
// scripted device's numbering, dev_1, dev_2 and so on, and compare its call count with its count
// of open subscriptions.
class XdmSource : public portmaptest::PortMapTest {
protected:
    // The manager is created last, when the device, the port, the attached clients and the
    // renewer's class are all in place for it to use.
    void SetUp() override {
        PortMapTest::SetUp();
        // The test's device stands in for the ticket agent made for every port.
        ASSERT_NO_FATAL_FAILURE(OpenDevice(u"P1"));
        service_ = new Service(u"P1");
        unknownPort_ = new Service(u"P9");
        ASSERT_EQ(S_OK, relay_.Open());
        sink_ = NewSink();
        for (const char16_t* c : {u"a", u"b"}) ASSERT_EQ(S_OK, relay_.Attach(c, sink_.get()));
        ASSERT_TRUE(RegisterRenewer(&renewer_));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_EventMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IEventManagerEx, em_.put_void()));
    }
    // The manager is stopped and released first, while the relay, the sink and the renewer's class
    // are still there for it to call. GoogleTest runs this after a failed SetUp too, so the
    // members may still be empty.
    void TearDown() override {
        Stop();
        em_ = nullptr;
        relay_.Close();
        CoRevokeClassObject(renewer_);
        sink_ = nullptr;
        service_ = nullptr;
        unknownPort_ = nullptr;
        PortMapTest::TearDown();
    }
    // The client's SubscriptionID, out of the SubscriptionResults document.
    HRESULT Subscribe(const std::u16string& doc, std::u16string* id, IUnknown* service = nullptr, std::u16string* error = nullptr) {
        qv::Bstr info(doc.c_str()), type(u"XDM");
        BSTR exc = nullptr, results = nullptr;
        // Without a service argument the request goes to port P1. id and error may be null, and
        // both texts are copied before the strings are freed.
        HRESULT hr = em_->Subscribe(service ? service : service_.get(), info.get(), type.get(), &exc, &results);
        const std::u16string text = Str(results);
        if (id) *id = Between(text, u"SubscriptionID");
        if (error) *error = Str(exc);
        SysFreeString(exc);
        SysFreeString(results);
        return hr;
    }
    HRESULT Unsubscribe(const std::u16string& id, std::u16string* error = nullptr) {
        qv::Bstr type(u"XDM"), sid(id.c_str());
        BSTR exc = nullptr;
        HRESULT hr = em_->Unsubscribe(type.get(), sid.get(), &exc);
        if (error) *error = Str(exc);
        SysFreeString(exc);
        return hr;
    }
    void Post(const std::u16string& doc) { DeliverTo(em_.get(), doc); }
    void Stop() {
        qv::Bstr stop(u"Stop");
        // em_ is null when SetUp failed before creating the manager, and a test may have stopped
        // it already before TearDown stops it again.
        if (em_) em_->Stop(stop.get());
    }
    HRESULT Start() {
        qv::Bstr init(u"");
        // Works on the same object that Stop was called on; no new manager is created.
        return em_->InitializeGS(init.get(), 0);
    }
    LONG Calls(const char16_t* method) { return DeviceCalls(method); }
    LONG Live() { return DeviceLive(); }
    std::vector<std::u16string> DocsWith(const std::u16string& value) {
        std::vector<std::u16string> out;
        for (const auto& d : sink_->Docs())
            if (Between(d, u"Value") == value) out.push_back(d);
        return out;
    }
    std::u16string Stored(const std::u16string& shared, const char16_t* name) { return StoredValue(shared, name); }
    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IUnknown> service_, unknownPort_;
    Relay relay_;
    qv::ComPtr<Sink> sink_;
    // The registration cookie that CoRevokeClassObject needs to take the renewer's class back.
    DWORD renewer_ = 0;
};

TEST_F(XdmSource, IdenticalRequestsShareOneDeviceSubscriptionUntilTheLastLeaves) {
    std::u16string one, two, other;
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a"), &one));
    ASSERT_EQ(S_OK, Subscribe(Watch(u"b"), &two));
    EXPECT_EQ(36u, one.size());
    // The second client's ID is the first one's, an underscore and 36 characters of its own: 36 +
    // 1 + 36 = 73.
    EXPECT_EQ(one.size() + 37, two.size());
    EXPECT_EQ(0u, two.find(one + u"_"));
    EXPECT_EQ(1, Calls(u"SubscribeForEvents"));
    // The document sent to the device names the manager as consumer and the port as cookie. The
    // client's own cookie stays out of it, as the subscription is shared.
    const std::u16string doc = W(qv::test::AgentScript::Last("SubscribeForEvents"));
    EXPECT_NE(std::u16string::npos, doc.find(u"<URI>progID:RADIZ.EventManagerEx</URI>"));
    EXPECT_NE(std::u16string::npos, doc.find(u"<ClientCookie>P1</ClientCookie>"));
    EXPECT_EQ(std::u16string::npos, doc.find(u"<ClientCookie>a</ClientCookie>"));
    // Other XPaths are another device subscription.
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"", u"/Device/Ink"), &other));
    EXPECT_EQ(2, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(2, Live());

    // The printer's own ID is matched whole: "dev_1", not its part before "_".
    Post(Payload(u"dev", 1));
    Post(Payload(u"dev_1_a", 2));
    Post(Payload(u"dev_1", 3));
    // One payload gives two documents, one for each client. The pause after it leaves time for the
    // two payloads with inexact IDs to show up wrongly.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(u"3").size() == 2; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(DocsWith(u"1").empty());
    EXPECT_TRUE(DocsWith(u"2").empty());
    for (const auto& d : DocsWith(u"3")) {
        const std::u16string cookie = Between(d, u"ClientCookie");
        EXPECT_EQ(cookie == u"a" ? one : two, Between(d, u"SubscriptionID")) << qv::ToUtf8(d);
    }

    // The first to leave leaves the device subscription to the other.
    ASSERT_EQ(S_OK, Unsubscribe(one));
    // The device is not called while the second client remains, although the shared ID is the one
    // that the first client was given.
    EXPECT_EQ(0, Calls(u"UnsubscribeForEvents"));
    Post(Payload(u"dev_1", 4));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(u"4").size() == 1; }, 3000));
    EXPECT_EQ(two, Between(DocsWith(u"4")[0], u"SubscriptionID"));
    std::u16string error;
    // An ID that has been given up is refused, even though it is still the first part of the other
    // client's ID.
    EXPECT_EQ(static_cast<HRESULT>(0x800002C0), Unsubscribe(one, &error));
    EXPECT_EQ(u"Invalid Subscription ID passed", error);
    ASSERT_EQ(S_OK, Unsubscribe(two));
    EXPECT_EQ(1, Calls(u"UnsubscribeForEvents"));
    // The open one left is dev_2, for /Device/Ink.
    EXPECT_EQ(1, Live());
    Post(Payload(u"dev_1", 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(DocsWith(u"5").empty());
    ASSERT_EQ(S_OK, Unsubscribe(other));
    EXPECT_EQ(0, Live());
}

TEST_F(XdmSource, RefusalsOfTheServiceTheDocumentAndTheDevice) {
    // The first three cases fail before the device is asked: at the service object, at the agent
    // for P9, and at the document. sink_ serves as an object that is no device service. Each
    // refusal must also leave the ID empty and nothing open at the device.
    struct Case {
        const char* what;
        std::u16string doc;
        IUnknown* service;
        const char16_t* refuse;  // the device method that fails, if any
        HRESULT hr;
        const char16_t* error;
    } cases[] = {
        {"a service without port", Watch(u"a"), sink_.get(), nullptr, static_cast<HRESULT>(0x800000D6), u"Invalid Service Object"},
        {"a port without agent", Watch(u"a"), unknownPort_.get(), nullptr, static_cast<HRESULT>(0x8000013B),
         u"Failed to get TicketAgent object"},
        {"a document the record refuses", u"<SubscriptionInfo/>", service_.get(), nullptr, static_cast<HRESULT>(0x800000E5),
         u"Failed to get XDM Notification information"},
        {"the device refuses", Watch(u"a"), service_.get(), u"SubscribeForEvents", E_FAIL, u"device refused"},
    };
    for (const Case& c : cases) {
        // The refusal is not taken back inside the loop, so a case added after it that should
        // succeed at the device would be refused as well.
        if (c.refuse) DeviceAnswers(c.refuse, E_FAIL);
        std::u16string id, error;
        EXPECT_EQ(c.hr, Subscribe(c.doc, &id, c.service, &error)) << c.what;
        EXPECT_EQ(c.error, error) << c.what;
        EXPECT_EQ(u"", id) << c.what;
        EXPECT_EQ(0, Live()) << c.what;
    }
    EXPECT_EQ(1, Calls(u"SubscribeForEvents"));  // only the device's own refusal reached it

    // Capabilities come from the device as they are.
    qv::Bstr type(u"XDM");
    BSTR exc = nullptr, caps = nullptr;
    EXPECT_EQ(S_OK, em_->GetEventCapabilities(service_.get(), type.get(), &exc, &caps));
    EXPECT_EQ(u"<EventCapabilities><XPath>/Device/Status</XPath></EventCapabilities>", Str(caps));
    SysFreeString(caps);
    SysFreeString(exc);
    // The freed strings must not be passed on as old pointers, so both are set to null before the
    // next call.
    exc = caps = nullptr;
    // The text is the one Subscribe gives for a port without agent, but the code differs: E_FAIL
    // here, 0x8000013B there.
    EXPECT_EQ(E_FAIL, em_->GetEventCapabilities(unknownPort_.get(), type.get(), &exc, &caps));
    EXPECT_EQ(u"Failed to get TicketAgent object", Str(exc));
    SysFreeString(exc);
}

TEST_F(XdmSource, PersistentSubscriptionsAreSubscribedAgainAtStartWithTheirClients) {
    std::u16string kept, keptToo, dropped;
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"<Persisted>true</Persisted>"), &kept));
    // This is the same request as the one before, so it joins dev_1; the /Device/Ink request below
    // becomes dev_2. Three clients thus make two open subscriptions.
    ASSERT_EQ(S_OK, Subscribe(Watch(u"b", u"<Persisted>true</Persisted>"), &keptToo));
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"", u"/Device/Ink"), &dropped));
    EXPECT_EQ(2, Live());
    Stop();
    EXPECT_EQ(0, Live());
    // One call for each device subscription, not for each client.
    EXPECT_EQ(2, Calls(u"UnsubscribeForEvents"));
    EXPECT_EQ(u"", Stored(kept, u"ISID"));
    ASSERT_EQ(S_OK, Start());
    // Two earlier calls and one for both persisted clients together, which is why the new device
    // ID is dev_3.
    EXPECT_EQ(3, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(1, Live());
    // Stored takes the ID of the first client, since that is the name of the subscription's key;
    // the longer ID in keptToo names no such key.
    EXPECT_EQ(u"dev_3", Stored(kept, u"ISID"));
    EXPECT_EQ(u"", Stored(dropped, u"EventType"));
    Post(Payload(u"dev_3", 6));
    // Two documents show that both clients came back, not just the first.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(u"6").size() == 2; }, 3000));
    // The old device ID no longer names it.
    Post(Payload(u"dev_1", 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(DocsWith(u"7").empty());
    ASSERT_EQ(S_OK, Unsubscribe(keptToo));
    ASSERT_EQ(S_OK, Unsubscribe(kept));
    EXPECT_EQ(0, Live());
}

TEST_F(XdmSource, OrphanPayloadsEndOnlyDeviceSubscriptionsThisProcessMadeAtTheirPort) {
    std::u16string gone, other, kept;
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a"), &gone));                                               // dev_1
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"", u"/Device/Ink"), &other));                          // dev_2
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"<Persisted>true</Persisted>", u"/Device/Tray"), &kept));  // dev_3
    // The device cannot end them at the stop: they stay open there, held by nobody.
    DeviceAnswers(u"UnsubscribeForEvents", E_FAIL);
    Stop();
    DeviceAnswers(u"UnsubscribeForEvents", S_OK);
    // All three attempts were refused, so dev_1 to dev_3 stay open. The start then adds dev_4 for
    // the persisted one, which makes four.
    EXPECT_EQ(3, Calls(u"UnsubscribeForEvents"));
    ASSERT_EQ(S_OK, Start());
    EXPECT_EQ(u"dev_4", Stored(kept, u"ISID"));
    EXPECT_EQ(4, Live());

    struct Case {
        const char* what;
        const char16_t* deviceId;
        const char16_t* cookie;
    } untouched[] = {
        {"a cookie naming another port", u"dev_1", u"P9"},
        {"no cookie", u"dev_1", u""},
        {"an ID this process never made", u"dev_77", u"P1"},
        {"the part before the _ of an ID this process made", u"dev", u"P1"},
    };
    int value = 100;
    // The payloads carry the values 100 to 103, one each, so that the loop below can name the one
    // that was wrongly delivered.
    for (const Case& c : untouched) Post(Payload(c.deviceId, value++, c.cookie));
    Post(Payload(u"dev_4", 9, u"P1"));  // live: delivered, not ended
    ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(u"9").size() == 1; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Still the three calls of the stop: neither the start nor the five payloads made the manager
    // end anything, not even dev_3, which dev_4 replaced.
    EXPECT_EQ(3, Calls(u"UnsubscribeForEvents"));
    EXPECT_EQ(4, Live());
    for (int v = 100; v < value; ++v) EXPECT_TRUE(DocsWith(W(std::to_string(v))).empty()) << v;

    // One the device cannot end yet is tried again at its next payload.
    DeviceAnswers(u"UnsubscribeForEvents", E_FAIL);
    Post(Payload(u"dev_1", 14, u"P1"));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Calls(u"UnsubscribeForEvents") == 4; }, 3000));
    // Keeps the switch back to S_OK clear of the call just counted, which must still be refused,
    // and leaves time for a repeated attempt without a payload to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DeviceAnswers(u"UnsubscribeForEvents", S_OK);
    EXPECT_EQ(4, Live());

    // Each orphan ends at a payload naming its port; later ones find nothing to end.
    Post(Payload(u"dev_1", 10, u"P1"));
    Post(Payload(u"dev_2", 11, u"P1"));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Live() == 2; }, 3000));
    // Call 4 was the refused one; 5 ends dev_1 at this second try and 6 ends dev_2. The open count
    // falls from 4 to 2.
    EXPECT_EQ(6, Calls(u"UnsubscribeForEvents"));
    Post(Payload(u"dev_1", 12, u"P1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Once ended, dev_1 is forgotten, so a further payload makes no seventh call.
    EXPECT_EQ(6, Calls(u"UnsubscribeForEvents"));
    EXPECT_TRUE(DocsWith(u"10").empty());
    EXPECT_TRUE(DocsWith(u"12").empty());
    EXPECT_EQ(2, Live());  // dev_3 (not posted yet) and dev_4

    // The device ID a restart replaced is an orphan too.
    ASSERT_EQ(S_OK, Unsubscribe(kept));
    // Call 7 ends dev_4, the live one. dev_3 is left until its own payload brings call 8.
    EXPECT_EQ(1, Live());
    Post(Payload(u"dev_3", 13, u"P1"));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Live() == 0; }, 3000));
    EXPECT_EQ(8, Calls(u"UnsubscribeForEvents"));
    EXPECT_TRUE(DocsWith(u"13").empty());
    EXPECT_TRUE(DocsWith(u"14").empty());
}

TEST_F(XdmSource, AgesAtItsEndOrIsRenewedWhenTheConsumerAsks) {
    const std::u16string soon = u"<Duration>P0Y0M0DT0H0M1S</Duration>";
    std::u16string ends, renewed;
    // The XPaths differ so that the two do not share one device subscription, and each ages by
    // itself after one second.
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", soon, u"/Device/A"), &ends));
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", soon + u"<SubscriptionEnd><Input><URI>" + kRenewer + u"</URI></Input></SubscriptionEnd>",
                                    u"/Device/B"),
                              &renewed));
    EXPECT_EQ(2, Live());
    // Without an aging consumer nobody can renew this one, so its record goes at the first end.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Stored(ends, u"EventType").empty(); }, 3000));
    // The wait needs to see exactly 1, so it has to catch the time between the first and the
    // second notice.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return AgedCount() == 1; }, 3000));
    EXPECT_EQ(u"XDM", Stored(renewed, u"EventType"));  // still there after the first notice
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Stored(renewed, u"EventType").empty(); }, 3000));
    // The first notice led to a renewal and the second did not: the record stayed after one and
    // was gone after two.
    EXPECT_EQ(2u, AgedCount());
    // The stored record can vanish before the device has been told, so the device's count gets a
    // wait of its own.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Live() == 0; }, 2000));
}

// An aging consumer is one the event manager creates too: only listed ones,
// when subscribing and when a stored subscription is restored.
TEST_F(XdmSource, AgingConsumersMustBeListedAtSubscribeAndAtRestore) {
    const std::u16string relay = u"progID:RADIZ.TestEventRelay";  // a class, but not a listed consumer
    // Adds persistence along with the aging consumer, because the second half of the test needs
    // the records to outlast a stop.
    auto End = [](const std::u16string& uri) {
        return u"<SubscriptionEnd><Input><URI>" + uri + u"</URI></Input></SubscriptionEnd><Persisted>true</Persisted>";
    };
    std::u16string error;
    EXPECT_EQ(E_INVALIDARG, Subscribe(Watch(u"a", End(relay)), nullptr, nullptr, &error));
    // The consumer is checked before the device is asked, so a refused request leaves nothing to
    // undo there.
    EXPECT_EQ(0, Calls(u"SubscribeForEvents"));
    std::u16string first, second, alone;
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", End(kConsumer)), &first));
    ASSERT_EQ(S_OK, Subscribe(Watch(u"b", End(kConsumer)), &second));
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", End(kConsumer), u"/Device/Ink"), &alone));
    // first and second share dev_1, and alone has dev_2.
    ASSERT_EQ(2, Live());
    Stop();
    // The consumer's listing went for the first client of the shared
    // subscription and for the only client of the other.
    const size_t cut = second.find(u'_');
    ASSERT_NE(std::u16string::npos, cut);
    ASSERT_EQ(first, second.substr(0, cut));
    // Each client has a subkey under the subscription's key, and the first client's subkey has the
    // same name as its parent. The values are changed while the manager is stopped, because Start
    // is what reads them.
    ASSERT_TRUE(SetUserText(SubscriptionKey(first) + u"\\" + first, u"CC", relay));
    ASSERT_TRUE(SetUserText(SubscriptionKey(alone) + u"\\" + alone, u"CC", relay));
    const LONG before = Calls(u"SubscribeForEvents");
    ASSERT_EQ(S_OK, Start());
    // Only the shared subscription is made again, for its second client. The other lost its only
    // client, so the device is not asked and its record is removed.
    EXPECT_EQ(before + 1, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(1, Live());
    EXPECT_EQ(u"", Stored(alone, u"EventType"));
    HKEY k = nullptr;
    // The unlisted client's subkey is gone, while the one of the client beside it stays. k is
    // still null after the failed open, so there is nothing to close.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (SubscriptionKey(first) + u"\\" + first).c_str(), 0, KEY_READ, &k));
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, (SubscriptionKey(first) + u"\\" + second.substr(cut + 1)).c_str(), 0, KEY_READ, &k));
    RegCloseKey(k);
    // The ID still begins with the removed client's, yet it stays valid. Ending the device
    // subscription here shows that the removed client no longer holds it.
    ASSERT_EQ(S_OK, Unsubscribe(second));
    EXPECT_EQ(0, Live());
}

}  // namespace
