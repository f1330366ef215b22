// Printer subscriptions end to end in one process: the event manager, the
// real listener on loopback, the test's ticket agent as the printer's side,
// and events posted to the listener as a printer posts them.
#include <gtest/gtest.h>
#include <thread>
#include "BsiEvents.h"
#include "bsi_printer.h"
#include "comtest.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "registry/registry.h"
#include "event_fixture.h"
#include "events_test.h"

namespace {

using namespace events_test;

// Two clients with a sink each, attached under the cookies c1 and c2, so the sink that receives a
// document shows which client it was meant for. What the printer was asked to do is read from its
// recorded calls, 'S' for a subscribe and 'U' for an unsubscribe.
class PrinterEvents : public qv::test::ComTest {
protected:
    // The event manager is made last: by then the listener is set to loopback, the printer's
    // record is empty and both cookies have a sink.
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ListenOnLoopback());
        ResetPrinter();
        ASSERT_EQ(S_OK, relay_.Open());
        for (auto* s : {&sink1_, &sink2_}) *s = NewSink();
        ASSERT_EQ(S_OK, relay_.Attach(u"c1", sink1_.get()));
        ASSERT_EQ(S_OK, relay_.Attach(u"c2", sink2_.get()));
        em_ = Make();
    }
    // The manager is null if SetUp gave up early. Otherwise it is stopped and released while the
    // relay is still open, and COM is torn down last.
    void TearDown() override {
        if (em_) {
            qv::Bstr stop(u"Stop");
            em_->Stop(stop.get());
        }
        em_ = nullptr;
        relay_.Close();
        ComTest::TearDown();
    }
    static qv::ComPtr<IEventManagerEx> Make() { return NewEventManager(); }
    // The ID is copied out even when the call fails, so that a test can check that a refused
    // client is given an empty one. Both out parameters may be null.
    HRESULT Subscribe(const std::u16string& port, const std::u16string& doc, std::u16string* id, std::u16string* exc = nullptr) {
        auto svc = ServiceFor(port);
        qv::Bstr info(doc), type(u"BSI"), e, sid;
        HRESULT hr = em_->Subscribe(svc.get(), info.get(), type.get(), e.put(), sid.put());
        if (id) *id = sid.str();
        if (exc) *exc = e.str();
        return hr;
    }
    HRESULT Unsubscribe(const std::u16string& id) {
        qv::Bstr type(u"BSI"), sid(id), e;
        return em_->Unsubscribe(type.get(), sid.get(), e.put());
    }
    std::vector<DeviceCall> Calls() { return PrinterCalls(); }
    LONG Active() { return PrinterActive(); }
    // Stop ends the device subscriptions and the new manager makes them again from the store. The
    // old pointer is cleared on a line of its own because em_ = Make() alone would create the
    // second manager while the first is still held.
    void Restart() {
        qv::Bstr stop(u"Stop");
        ASSERT_EQ(S_OK, em_->Stop(stop.get()));
        em_ = nullptr;
        em_ = Make();
    }
    qv::ComPtr<IEventManagerEx> em_;
    Relay relay_;
    qv::ComPtr<Sink> sink1_, sink2_;
};

TEST_F(PrinterEvents, ClientsShareOneDeviceSubscriptionAndEachGetsItsEvents) {
    std::u16string id1, id2;
    ASSERT_EQ(S_OK, Subscribe(u"P1", BsiSubscription(u"c1", Filter(u"Alpha", u"Y") + Filter(u"Model", u"X")), &id1));
    // The same two filters in the opposite order: the key sorts them, so the second client joins
    // the first one's device subscription and the printer sees a single call.
    ASSERT_EQ(S_OK, Subscribe(u"P1", BsiSubscription(u"c2", Filter(u"Model", u"X") + Filter(u"Alpha", u"Y")), &id2));
    auto calls = Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ('S', calls[0].kind);
    EXPECT_EQ("P1", calls[0].port);
    const std::string listener = calls[0].listener, device = calls[0].id;
    EXPECT_NE("", listener);
    EXPECT_NE("0", listener);
    EXPECT_NE(id1, id2);
    // A client's ID is the shared key's ID, "_", then a part of its own, so two clients of one
    // device subscription agree up to the first "_".
    EXPECT_EQ(id1.substr(0, id1.find(u'_')), id2.substr(0, id2.find(u'_')));
    qv::Bstr info, filters;
    PrinterDocuments(info.put(), filters.put());
    EXPECT_NE(std::u16string::npos, info.str().find(u"<ReliabilityOption>NoRetry</ReliabilityOption>"));
    EXPECT_NE(std::u16string::npos, info.str().find(u"<ClientCookie>P1</ClientCookie>"));

    // The printer's ID holds "_" and is matched whole.
    EXPECT_EQ(200, Post(listener, PrinterEvent(device, "P1", 1)));
    // Post returning 200 does not mean the clients have their documents yet, so the test waits for
    // both sinks.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink1_->Count() == 1 && sink2_->Count() == 1; }, 5000));
    const std::u16string d1 = sink1_->Docs()[0], d2 = sink2_->Docs()[0];
    EXPECT_EQ(id1, Between(d1, u"SubscriptionID"));
    EXPECT_EQ(u"c1", Between(d1, u"ClientCookie"));
    EXPECT_EQ(id2, Between(d2, u"SubscriptionID"));
    EXPECT_EQ(u"c2", Between(d2, u"ClientCookie"));
    EXPECT_EQ(u"1", Between(d1, u"n"));
    EXPECT_NE(std::u16string::npos, d1.find(u"<Properties>"));  // its namespace declarations dropped

    // A filter differing in one character is a device subscription of its own.
    std::u16string id3;
    ASSERT_EQ(S_OK, Subscribe(u"P1", BsiSubscription(u"c1", Filter(u"Alpha", u"Z") + Filter(u"Model", u"X")), &id3));
    EXPECT_EQ(2, Active());
    qv::Bstr type(u"BSI"), sid(id3), d(u"PT1H"), e;
    // Renewal is not offered for this type, and the refused call leaves id3 in place to be ended
    // normally below.
    EXPECT_EQ(E_NOTIMPL, em_->RenewSubscription(type.get(), sid.get(), d.get(), e.put()));
    EXPECT_EQ(S_OK, Unsubscribe(id3));
    EXPECT_EQ(S_OK, Unsubscribe(id1));
    EXPECT_EQ(1, Active());  // the second-to-last client leaves the printer alone
    EXPECT_EQ(S_OK, Unsubscribe(id2));
    EXPECT_EQ(0, Active());
    calls = Calls();
    // Four calls in all: subscribe for the shared key, subscribe for id3, unsubscribe for id3, and
    // unsubscribe for the shared key once its last client has gone.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ('U', calls[3].kind);
    EXPECT_EQ(device, calls[3].id);
    EXPECT_EQ(static_cast<HRESULT>(0x800000E0), Unsubscribe(id2));  // no longer a subscription of any type
}

TEST_F(PrinterEvents, SubscriptionsAreRestoredWithTheirIdsAtTheNextStart) {
    std::u16string id1, id2;
    const std::u16string odd = Filter(u"Path", u"a||b|c%7C");  // key separators inside a value
    ASSERT_EQ(S_OK, Subscribe(u"P|2", BsiSubscription(u"c1", odd), &id1));
    ASSERT_EQ(S_OK, Subscribe(u"P|2", BsiSubscription(u"c2", odd), &id2));
    qv::Bstr info, filters;
    PrinterDocuments(info.put(), filters.put());
    const std::u16string firstInfo = info.str(), firstFilters = filters.str();
    const std::string before = Calls()[0].id;

    Restart();
    auto calls = Calls();
    // One subscribe before the restart, one unsubscribe at the stop and one subscribe at the
    // start. Two clients were stored, but they share a key, so the printer is asked once.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ('U', calls[1].kind);
    EXPECT_EQ(before, calls[1].id);
    EXPECT_EQ('S', calls[2].kind);
    EXPECT_EQ("P|2", calls[2].port);
    // The printer issues a new device ID after the restart, while the IDs the clients hold stay
    // valid, as the deliveries below show.
    EXPECT_NE(before, calls[2].id);
    EXPECT_EQ(1, Active());
    PrinterDocuments(info.put(), filters.put());
    // Both documents must come out the same after the restart, which holds only if the "|" and "%"
    // in the port and the filter value survive being stored.
    EXPECT_EQ(firstInfo, info.str());
    EXPECT_EQ(firstFilters, filters.str());

    EXPECT_EQ(200, Post(calls[2].listener, PrinterEvent(calls[2].id, "P|2", 7)));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink1_->Count() == 1 && sink2_->Count() == 1; }, 5000));
    EXPECT_EQ(id1, Between(sink1_->Docs()[0], u"SubscriptionID"));
    EXPECT_EQ(id2, Between(sink2_->Docs()[0], u"SubscriptionID"));
    EXPECT_EQ(S_OK, Unsubscribe(id1));
    EXPECT_EQ(S_OK, Unsubscribe(id2));
    EXPECT_EQ(0, Active());
}

TEST_F(PrinterEvents, OnlyDeviceSubscriptionsThisHostMadeAreEndedAsOrphans) {
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(u"P3", BsiSubscription(u"c1", u""), &id));
    const DeviceCall made = Calls()[0];
    // The last client leaves while the printer refuses: the device subscription stays.
    PrinterRefuses(0, 1);
    // The printer's refusal is passed on to the client as E_FAIL. The first argument of
    // PrinterRefuses concerns subscribes, the second unsubscribes.
    EXPECT_EQ(E_FAIL, Unsubscribe(id));
    PrinterRefuses(0, 0);
    // The matching case has to come last: it ends the device subscription, and the two before it
    // must find that still open.
    struct Case { std::string id, cookiePort; bool ended; } cases[] = {
        {"dev_999", "P3", false},   // never issued here
        {made.id, "P9", false},     // issued here, but the event names another port
        {made.id, "P3", true},
    };
    for (const Case& c : cases) {
        size_t before = Calls().size();
        // The listener answers 200 in all three cases, so whether the orphan was ended can be seen
        // only from the printer's calls.
        EXPECT_EQ(200, Post(made.listener, PrinterEvent(c.id, c.cookiePort, 1)));
        if (c.ended) {
            ASSERT_TRUE(qv::test::WaitUntil([&] { return Calls().size() == before + 1; }, 5000));
            EXPECT_EQ('U', Calls().back().kind);
            EXPECT_EQ("P3", Calls().back().port);
            EXPECT_EQ(made.id, Calls().back().id);
        } else {
            // There is no event to wait for when nothing should happen, so a fixed pause gives a
            // wrong unsubscribe time to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(before, Calls().size()) << c.id << " " << c.cookiePort;
        }
    }
    EXPECT_EQ(0u, sink1_->Count());
}

// A printer may post its first event before its answer to the subscribe
// arrives: the event waits for the subscribe, reaches the client, and the
// new subscription is not taken for an orphan and ended.
TEST_F(PrinterEvents, AnEventBeforeTheSubscribeAnswerReachesItsClient) {
    // The agent's answer to Subscribe is held back for 1500 ms, while its call is recorded at
    // once, so the test can learn the new device ID and post with it before the manager has it.
    qv::test::AgentScript::Late(u"Subscribe", 1500);
    std::u16string id;
    HRESULT hr = E_PENDING;
    // Subscribe blocks until the late answer arrives, hence the thread. It writes hr and id, which
    // are read after the join.
    std::thread subscriber([&] { hr = Subscribe(u"P6", BsiSubscription(u"c1", u""), &id); });
    ASSERT_TRUE(qv::test::WaitUntil([&] { return !Calls().empty(); }, 5000));
    const DeviceCall made = Calls()[0];
    EXPECT_EQ(200, Post(made.listener, PrinterEvent(made.id, "P6", 1)));
    subscriber.join();
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink1_->Count() == 1; }, 5000));
    EXPECT_EQ(id, Between(sink1_->Docs()[0], u"SubscriptionID"));
    EXPECT_EQ(1u, Calls().size()) << "the subscription was ended at the printer";
    EXPECT_EQ(1, Active());
    EXPECT_EQ(S_OK, Unsubscribe(id));
}

TEST_F(PrinterEvents, FailuresLeaveNothingBehind) {
    std::u16string id, exc;
    PrinterRefuses(1, 0);
    // A call the printer refuses is not recorded, so the check for no calls further down covers
    // this case too.
    EXPECT_EQ(static_cast<HRESULT>(0x80000137), Subscribe(u"P4", BsiSubscription(u"c1", u""), &id, &exc));
    EXPECT_EQ(u"Failed to Subscribe with Device", exc);
    EXPECT_EQ(u"", id);
    PrinterRefuses(0, 0);
    // An empty port and a document without FilterProperties are both turned down before the
    // printer is asked; the second gives the code the record itself reports.
    EXPECT_EQ(static_cast<HRESULT>(0x800000D6), Subscribe(u"", BsiSubscription(u"c1", u""), &id));
    EXPECT_EQ(static_cast<HRESULT>(0x80000131),
              Subscribe(u"P4", u"<SubscriptionInfo><EventName>E</EventName><ReliabilityOption>ON</ReliabilityOption>"
                               u"<ConsumerInterface>progID:RADIZ.TestEventConsumer</ConsumerInterface></SubscriptionInfo>",
                        &id));
    EXPECT_TRUE(Calls().empty());
    // Nothing was persisted: a restart subscribes nowhere.
    Restart();
    EXPECT_TRUE(Calls().empty());
    qv::Bstr type(u"BSI"), e, caps;
    // Capabilities belong to the type and not to a printer, so no service is passed.
    ASSERT_EQ(S_OK, em_->GetEventCapabilities(nullptr, type.get(), e.put(), caps.put()));
    EXPECT_EQ(events::kBsiCapabilities, caps.str());
}

TEST_F(PrinterEvents, AClientThatCannotBePersistedIsRefusedWithoutAnId) {
    std::u16string id1, id2, exc;
    ASSERT_EQ(S_OK, Subscribe(u"P5", BsiSubscription(u"c1", u""), &id1));
    const std::u16string shared = id1.substr(0, id1.find(u'_'));
    // Another type now holds the shared key: the joining client cannot be stored.
    events::EventPersistance store;
    // Writing the type straight into the store brings about a failure to persist while the device
    // subscription itself is in order.
    ASSERT_TRUE(store.SetBaseValue(shared, u"EventType", u"SOF"));
    EXPECT_EQ(E_FAIL, Subscribe(u"P5", BsiSubscription(u"c2", u""), &id2, &exc));
    EXPECT_EQ(u"", id2);
    EXPECT_EQ(u"Failed to Serialize data to persistance", exc);
    // The joining client needed no new device subscription, and refusing it must not end the one
    // the first client still uses.
    EXPECT_EQ(1u, Calls().size());
    // The type is put back so that the key can be used again. A count of 1 then shows that the
    // refused client left no entry, and the first client's unsubscribe ends the device
    // subscription.
    ASSERT_TRUE(store.SetBaseValue(shared, u"EventType", u"BSI"));
    EXPECT_EQ(1, store.GetClientCount(shared));
    EXPECT_EQ(S_OK, Unsubscribe(id1));
    EXPECT_EQ(0, Active());
}

}  // namespace
