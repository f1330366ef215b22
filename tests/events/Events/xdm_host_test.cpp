// The XDM source in the component host: the subscriber, the device's payloads
// and the consumer's sink live in the test process, the event manager and the
// ports' ticket agents in the host; the device's counts lie in the root's
// registry, where both processes see them.
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include "comtest.h"
#include "component_host.h"
#include "event_fixture.h"
#include "events_test.h"
#include "host_session.h"
#include "qvtest.h"
#include "xdm_service.h"

namespace {

using namespace events_test;

// Builds the whole round trip of one printer port, then lets each test subscribe through the
// inherited em_, post payloads as the device would and read what the sink collected. Deliveries
// arrive on their own time, so an expected one is polled for, while an unwanted one is given a
// fixed pause to show up before its absence is checked. Stopping the host and calling Connect
// again makes a restart, and Connect is also the step at which stored subscriptions come back. The
// device's call and subscription counts run on across such a restart, so expected numbers add up
// over a whole test.
class XdmInHost : public portmaptest::PortMapTest, protected HostSession {
protected:
    // The scripted device and its port must exist before Connect, because connecting may already
    // make the manager subscribe at the device. The ASSERT_NO_FATAL_FAILURE wrappers are needed
    // since a failed ASSERT leaves only the helper it stands in.
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        ASSERT_NO_FATAL_FAILURE(OpenDevice(u"P1"));
        service_ = new Service(u"P1");
        sink_ = NewSink();
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    // The host ends first, while the sink and service it may still call are alive, and before the
    // base fixture takes its own setup down.
    void TearDown() override {
        EndHost();
        sink_ = nullptr;
        service_ = nullptr;
        PortMapTest::TearDown();
    }
    void Connect() { HostSession::Connect(u"a", sink_.get()); }
    HRESULT Subscribe(const std::u16string& doc, std::u16string* id) {
        qv::Bstr info(doc.c_str()), type(u"XDM");
        BSTR exc = nullptr, results = nullptr;
        // Both strings are the caller's to free; they start as null because SysFreeString accepts
        // null when the call sets neither. The ID is copied out before results is freed, and id
        // must not be null here.
        HRESULT hr = em_->Subscribe(service_.get(), info.get(), type.get(), &exc, &results);
        *id = Between(Str(results), u"SubscriptionID");
        SysFreeString(exc);
        SysFreeString(results);
        return hr;
    }
    HRESULT Unsubscribe(const std::u16string& id) {
        qv::Bstr type(u"XDM"), sid(id.c_str());
        BSTR exc = nullptr;
        HRESULT hr = em_->Unsubscribe(type.get(), sid.get(), &exc);
        SysFreeString(exc);
        return hr;
    }
    void Answer(const char16_t* method, HRESULT hr) { DeviceAnswers(method, hr); }
    // The one delivery of a value reached the client with its own ID and cookie.
    void ExpectDelivered(int value, const std::u16string& id) {
        const std::u16string v = W(std::to_string(value));
        // A failed wait returns from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The count must be seen at exactly 1: a value delivered twice
        // does not pass as delivered.
        ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(v) == 1; }, 5000)) << value;
        for (const auto& d : sink_->Docs()) {
            // The sink keeps documents of earlier posts as well, and those are skipped.
            if (Between(d, u"Value") != v) continue;
            EXPECT_EQ(id, Between(d, u"SubscriptionID")) << qv::ToUtf8(d);
            EXPECT_EQ(u"a", Between(d, u"ClientCookie")) << qv::ToUtf8(d);
        }
    }
    LONG Calls(const char16_t* method) { return DeviceCalls(method); }
    LONG Live() { return DeviceLive(); }
    void Post(const std::u16string& doc) { DeliverTo(em_.get(), doc); }
    size_t DocsWith(const std::u16string& value) {
        size_t n = 0;
        // The whole text of Value is compared, so looking for "1" does not count a document with
        // "10".
        for (const auto& d : sink_->Docs()) n += Between(d, u"Value") == value;
        return n;
    }
    qv::ComPtr<IUnknown> service_;
    qv::ComPtr<Sink> sink_;
};

TEST_F(XdmInHost, APayloadReachesTheSubscriberUntilItUnsubscribes) {
    qv::Bstr info(Watch(u"a").c_str()), type(u"XDM");
    BSTR exc = nullptr, results = nullptr;
    // The call is written out instead of using Subscribe, which frees the error text without
    // showing it; here a refusal prints it.
    ASSERT_EQ(S_OK, em_->Subscribe(service_.get(), info.get(), type.get(), &exc, &results)) << qv::ToUtf8(Str(exc));
    const std::u16string id = Between(Str(results), u"SubscriptionID");
    SysFreeString(exc);
    SysFreeString(results);
    EXPECT_EQ(36u, id.size());
    EXPECT_EQ(1, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(1, Live());

    Post(Payload(u"dev_1", 1, u"P1"));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(u"1") == 1; }, 5000));
    const std::u16string doc = sink_->Docs()[0];
    EXPECT_EQ(id, Between(doc, u"SubscriptionID")) << qv::ToUtf8(doc);
    EXPECT_EQ(u"a", Between(doc, u"ClientCookie")) << qv::ToUtf8(doc);

    qv::Bstr sid(id.c_str());
    exc = nullptr;
    ASSERT_EQ(S_OK, em_->Unsubscribe(type.get(), sid.get(), &exc));
    SysFreeString(exc);
    EXPECT_EQ(1, Calls(u"UnsubscribeForEvents"));
    EXPECT_EQ(0, Live());
    Post(Payload(u"dev_1", 2, u"P1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Checking the value alone would miss a stray document with some other content, so the total
    // is checked too: still the one delivery from before.
    EXPECT_EQ(0u, DocsWith(u"2"));
    EXPECT_EQ(1u, sink_->Count());
}

TEST_F(XdmInHost, APersistentSubscriptionIsMadeAgainAtTheDeviceAfterAHostRestart) {
    std::u16string kept, dropped;
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"<Persisted>true</Persisted>"), &kept));  // dev_1
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"", u"/Device/Ink"), &dropped));          // dev_2
    EXPECT_EQ(2, Live());
    ASSERT_NO_FATAL_FAILURE(StopHost());
    EXPECT_EQ(0, Live());
    EXPECT_EQ(2, Calls(u"UnsubscribeForEvents"));
    // StoredValue gives empty text for a missing key as well as for a missing value. EventType
    // still being there proves that the record survived and only its device ID was cleared.
    EXPECT_EQ(u"", StoredValue(kept, u"ISID"));
    EXPECT_EQ(u"XDM", StoredValue(kept, u"EventType"));

    ASSERT_NO_FATAL_FAILURE(Connect());
    // Two calls came from the first run and one from the restart: only the persisted subscription
    // is made again, as dev_3, and the other record is gone.
    EXPECT_EQ(3, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(1, Live());
    EXPECT_EQ(u"dev_3", StoredValue(kept, u"ISID"));
    EXPECT_EQ(u"", StoredValue(dropped, u"EventType"));
    Post(Payload(u"dev_3", 1, u"P1"));
    ASSERT_NO_FATAL_FAILURE(ExpectDelivered(1, kept));
    // The device IDs of the first run name nothing now.
    Post(Payload(u"dev_1", 2, u"P1"));
    Post(Payload(u"dev_2", 3, u"P1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, DocsWith(u"2") + DocsWith(u"3"));

    ASSERT_EQ(S_OK, Unsubscribe(kept));
    EXPECT_EQ(3, Calls(u"UnsubscribeForEvents"));
    EXPECT_EQ(0, Live());
    EXPECT_EQ(u"", StoredValue(kept, u"EventType"));
    Post(Payload(u"dev_3", 4, u"P1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, DocsWith(u"4"));
}

struct LeftCase {
    const char* what;
    HRESULT answerAtStart;     // the device's answer to unsubscribing at the next start
    const char16_t* issuedBy;  // written over the stored machine, when set
    LONG endedAtStart;         // unsubscribe calls the start made
    LONG leftAtDevice;         // open at the device after the client has gone
};
// After the failed stop dev_1 is still open and the restart adds dev_2. Ended: one call, leaving 2
// - 1 = 1 open. Refused: one call, but both stay open. Other machine: no call, both stay open, and
// dev_1 outlives the client.
const LeftCase kLeft[] = {
    {"the device ends it", S_OK, nullptr, 1, 0},
    // Remembered: its next payload ends it.
    {"the device refuses", E_FAIL, nullptr, 1, 0},
    {"it was made on another machine", S_OK, u"elsewhere", 0, 1},
};

// A case each, so that shards run them side by side.
class XdmLeftByAFailedStop : public XdmInHost, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(XdmLeftByAFailedStop, ADeviceSubscriptionAFailedStopLeftIsEndedWhenTheNextHostRestoresIt) {
    int value = 0;
    const LeftCase& c = GetParam();
    SCOPED_TRACE(c.what);
    if (!em_) {
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    ResetDevice();
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(Watch(u"a", u"<Persisted>true</Persisted>"), &id));  // dev_1
    Answer(u"UnsubscribeForEvents", E_FAIL);
    ASSERT_NO_FATAL_FAILURE(StopHost());
    EXPECT_EQ(1, Live());
    // The device ID stays stored because the device refused to end it; the next start needs it to
    // try again.
    EXPECT_EQ(u"dev_1", StoredValue(id, u"ISID"));
    Answer(u"UnsubscribeForEvents", c.answerAtStart);
    if (c.issuedBy) {
        // Written while no host runs, so the next start reads the changed value.
        ASSERT_NO_FATAL_FAILURE(Store(id, u"ISIDHost", c.issuedBy));
    }

    ASSERT_NO_FATAL_FAILURE(Connect());
    // The 1 is the refused call of the stop; the rest are calls made by the start.
    EXPECT_EQ(1 + c.endedAtStart, Calls(u"UnsubscribeForEvents"));
    EXPECT_EQ(2, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(c.answerAtStart == S_OK ? 2 - c.endedAtStart : 2, Live());
    EXPECT_EQ(u"dev_2", StoredValue(id, u"ISID"));
    Post(Payload(u"dev_2", ++value, u"P1"));
    ASSERT_NO_FATAL_FAILURE(ExpectDelivered(value, id));

    Answer(u"UnsubscribeForEvents", S_OK);
    // In the refused case this payload gets dev_1 ended at last. In the other-machine case it must
    // not, and in no case may its value reach the client.
    Post(Payload(u"dev_1", ++value, u"P1"));
    ASSERT_EQ(S_OK, Unsubscribe(id));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Live() == c.leftAtDevice; }, 3000)) << Live();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Looked at again after a pause, since in the other-machine case a wrong, late ending of dev_1
    // would come after the count first matched.
    EXPECT_EQ(c.leftAtDevice, Live());
    EXPECT_EQ(0u, DocsWith(W(std::to_string(value))));
    ASSERT_NO_FATAL_FAILURE(StopHost());
}

INSTANTIATE_TEST_SUITE_P(Starts, XdmLeftByAFailedStop, ::testing::ValuesIn(kLeft),
                         [](const ::testing::TestParamInfo<LeftCase>& info) {
                             // GoogleTest needs unique names without spaces, so the what texts
                             // cannot serve. issuedBy is tested first because that case also
                             // answers S_OK; a new row with the same combination would repeat a
                             // name.
                             return info.param.issuedBy ? "OtherMachine" : info.param.answerAtStart == S_OK ? "Ended" : "Refused";
                         });

}  // namespace
