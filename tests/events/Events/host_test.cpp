// The event manager on real processes: in the component host, shared by
// every process of the user, delivering through a consumer in the host to
// sinks the subscribers attached from their own processes.
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "Events.h"
#include "HostServices.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "component_host.h"
#include "comtest.h"
#include "event_fixture.h"
#include "events_test.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "text.h"

namespace {

using namespace events_test;

// Posts events E<first % names>... from this process through its own event manager.
QV_CHILD(poster) {
    // Each step that can fail has an exit code of its own: 2 for the arguments, 3 for COM, 4 for
    // creating the manager, 5 for a delivery. The parent's check of the code therefore shows how
    // far the poster got.
    if (args.size() != 3) return 2;
    long first = std::atol(args[0].c_str()), count = std::atol(args[1].c_str()), names = std::atol(args[2].c_str());
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    int rc = 0;
    {
        // The pointer lives in an inner block so that it is released before CoUninitialize.
        qv::ComPtr<IPUComBaseClient> em;
        if (FAILED(qv::CreateByProgId(VIPROGID_EventMgr, em))) rc = 4;
        for (long i = first; rc == 0 && i < first + count; ++i) {
            // The number picks the event name by its remainder: with 100 names, event 2537 is
            // posted as E37; with one name all of them are E0. The count of names must not be
            // zero.
            qv::Bstr doc(SoftwareEvent(u"E" + W(std::to_string(i % names)), i).c_str());
            BSTR exc = nullptr;
            // A result other than S_OK sets rc, which also ends the loop. SysFreeString accepts
            // null, so the string needs no check.
            if (em->Deliver(doc.get(), &exc) != S_OK) rc = 5;
            SysFreeString(exc);
        }
    }
    CoUninitialize();
    return rc;
}

// A consumer in a process of its own that never answers: its sink holds the
// first delivery (and with it the only thread serving the host's calls in
// this process) until the process is killed. Writes "<root>/<cookie>.ready"
// once attached and "<root>/<cookie>.got" when the delivery came.
QV_CHILD(stalled) {
    if (args.size() != 1) return 2;
    const std::string root = std::getenv("QV_ROOT");
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    class Stuck final : public qv::ComObject<Stuck, IPUComBaseClient> {
    public:
        explicit Stuck(std::string mark) : mark_(std::move(mark)) {}
        HRESULT Deliver(BSTR, BSTR*) override {
            // The stream is a temporary, so the file is written and closed at the end of this
            // statement, before the thread blocks for good.
            std::ofstream(mark_) << "got";
            // pause returns after a handled signal, hence the loop.
            for (;;) pause();
        }

    private:
        ~Stuck() override = default;
        std::string mark_;
    };
    qv::ComPtr<IEventRelay> relay;
    // Only a local server will do: the relay has to be the one in the host, where the consumer
    // delivers, and not an object in this process.
    if (FAILED(CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay.put_void()))) return 4;
    qv::ComPtr<Stuck> sink;
    sink.attach(new Stuck(root + "/" + args[0] + ".got"));
    sink->AddRef();
    qv::Bstr cookie(W(args[0]).c_str());
    if (FAILED(relay->Attach(cookie.get(), sink.get()))) return 5;
    // Written after Attach has succeeded, since the parent takes this file as its sign that the
    // cookie has a sink and subscribes next.
    std::ofstream(root + "/" + args[0] + ".ready") << "ready";
    // The sink lives in this process, so the process has to stay until the parent kills it.
    for (;;) pause();
}

// The numbers <n> of the documents each cookie got, in the order they came.
std::map<std::u16string, std::vector<long>> NumbersByCookie(const std::vector<std::u16string>& docs) {
    // Only the order within one cookie is kept; how documents of different cookies were
    // interleaved is lost, and the tests do not rely on it.
    std::map<std::u16string, std::vector<long>> got;
    for (const auto& doc : docs) got[Between(doc, u"ClientCookie")].push_back(std::atol(qv::ToUtf8(Between(doc, u"n")).c_str()));
    return got;
}

// The second argument is a count and not an end: Range(0, 90) is 0 to 89.
std::vector<long> Range(long first, long count) {
    std::vector<long> v;
    for (long n = first; n < first + count; ++n) v.push_back(n);
    return v;
}

// The test process is a client like any other here: manager and relay are reached in the host,
// while sink_ lives in this process and is called back from there. One sink serves all cookies, so
// tests tell clients apart by the ClientCookie in each document.
class HostEvents : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        sink_ = NewSink();
    }
    // The pointers into the host go first, then the host ends, and the sink is dropped last
    // because the host may be calling it until then.
    void TearDown() override {
        relay_ = nullptr;
        em_ = nullptr;
        qv::test::EndComponentHosts();
        sink_ = nullptr;
        ComTest::TearDown();
    }
    // The event manager and the relay of the (perhaps new) host.
    void Connect() {
        // After a restart these still point to the host that has ended, so they are cleared before
        // new ones are fetched.
        relay_ = nullptr;
        em_ = nullptr;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, em_));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay_.put_void()));
        // The relay reports the process it runs in. That has to be the single host on this root
        // and not the test itself; otherwise the tests would pass without crossing a process
        // boundary.
        ULONG pid = 0;
        ASSERT_EQ(S_OK, relay_->Pid(&pid));
        auto hosts = qv::test::ProcessesOnThisRoot("QVPUHost");
        ASSERT_EQ(1u, hosts.size());
        EXPECT_EQ(static_cast<ULONG>(hosts[0]), pid);
        EXPECT_NE(static_cast<ULONG>(getpid()), pid);
    }
    void Attach(const std::u16string& cookie) {
        qv::Bstr c(cookie.c_str());
        ASSERT_EQ(S_OK, relay_->Attach(c.get(), sink_.get()));
    }
    // In milliseconds. The test that uses it calls it before Connect, so that the value is in
    // place when the host starts.
    void SetDeliveryTimeout(DWORD ms) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\EventManager", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"deliveryTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms));
        RegCloseKey(k);
    }
    // A "stalled" consumer process attached as cookie, subscribed to E0 (the first of its clients).
    void StartStalled(const std::string& cookie, qv::test::Child* child, std::u16string* id) {
        // The child creates this file once its sink is attached. Subscribing only after that makes
        // sure that the first event for the cookie reaches the child's sink.
        const std::string ready = std::string(std::getenv("QV_ROOT")) + "/" + cookie + ".ready";
        *child = qv::test::StartChild("stalled", {cookie});
        ASSERT_TRUE(qv::test::WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 30000));
        // The subscription is made from the test process, yet its events go to the child, because
        // the cookie decides which sink gets them.
        ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", W(cookie), false), id));
    }
    // Returns the poster's exit code once it has ended, so after a 0 the manager has accepted all
    // the events, though they may not have been delivered yet.
    int Post(long first, long count, long names) {
        return qv::test::RunChild("poster", {std::to_string(first), std::to_string(count), std::to_string(names)}, 60000);
    }
    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IEventRelay> relay_;
    qv::ComPtr<Sink> sink_;
};

TEST_F(HostEvents, AnEventPostedByOneProcessReachesTheSubscriberOfAnother) {
    Connect();
    Attach(u"c1");
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"c1", false), &id));
    // A software event's ID starts with its event name and "_", so the text must be found at
    // position 0.
    EXPECT_EQ(0u, id.find(u"E0_"));
    ASSERT_EQ(0, Post(7, 1, 1));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
    std::u16string doc = sink_->Docs()[0];
    EXPECT_EQ(id, Between(doc, u"SubscriptionID"));
    EXPECT_EQ(u"c1", Between(doc, u"ClientCookie"));
    EXPECT_EQ(u"E0", Between(doc, u"EventName"));
    EXPECT_EQ(u"7", Between(doc, u"n"));
}

TEST_F(HostEvents, UnsubscribingStopsDelivery) {
    Connect();
    Attach(u"c1");
    Attach(u"c2");
    std::u16string one, two;
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"c1", false), &one));
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"c2", false), &two));
    ASSERT_EQ(0, Post(1, 1, 1));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 2; }, 5000));
    ASSERT_EQ(S_OK, Unsubscribe(em_.get(), one));
    ASSERT_EQ(0, Post(2, 1, 1));
    // Both clients got the first event, which makes two; the second adds just one, and its cookie
    // shows whose it was.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 3; }, 5000));
    EXPECT_EQ(u"c2", Between(sink_->Docs()[2], u"ClientCookie"));
    ASSERT_EQ(S_OK, Unsubscribe(em_.get(), two));
    EXPECT_EQ(static_cast<HRESULT>(0x800000E0), Unsubscribe(em_.get(), two));  // its key went with the last client
    ASSERT_EQ(0, Post(3, 1, 1));
    ASSERT_EQ(0, Post(4, 1, 1));
    // Nothing should arrive, so there is nothing to wait for; the pause gives a stray delivery
    // time to be counted.
    usleep(300 * 1000);
    EXPECT_EQ(3u, sink_->Count());
}

TEST_F(HostEvents, APersistentSubscriptionSurvivesAHostRestart) {
    Connect();
    std::u16string kept, dropped;
    // The last argument makes the subscription persistent: "kept" is to outlive the host,
    // "dropped" is not.
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"kept", true), &kept));
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"dropped", false), &dropped));
    auto first = qv::test::ProcessesOnThisRoot("QVPUHost");
    // The references into the host are given up before it is ended, and the next check makes sure
    // that it has gone, so that Connect really meets a new one.
    relay_ = nullptr;
    em_ = nullptr;
    qv::test::EndComponentHosts();
    ASSERT_TRUE(qv::test::ProcessesOnThisRoot("QVPUHost").empty());

    Connect();
    EXPECT_NE(first, qv::test::ProcessesOnThisRoot("QVPUHost"));
    // Attachments are lost with the old host's relay. Both cookies are attached again so that
    // silence on "dropped" can come only from its lost subscription and not from a missing sink.
    Attach(u"kept");
    Attach(u"dropped");
    ASSERT_EQ(0, Post(5, 1, 1));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
    usleep(200 * 1000);
    ASSERT_EQ(1u, sink_->Count());
    EXPECT_EQ(kept, Between(sink_->Docs()[0], u"SubscriptionID"));
    // The code differs from the 0x800000E0 given when a key has gone: E0 is still there through
    // "kept", and just this client of it is unknown.
    EXPECT_EQ(static_cast<HRESULT>(0x800002C0), Unsubscribe(em_.get(), dropped));
    EXPECT_EQ(S_OK, Unsubscribe(em_.get(), kept));
}

TEST_F(HostEvents, AHundredClientsGetTenThousandEventsEachOnceAndTheirOwn) {
    constexpr int kClients = 100, kEvents = 10000;
    Connect();
    std::map<std::u16string, std::u16string> idOfCookie;
    for (int i = 0; i < kClients; ++i) {
        std::u16string cookie = u"c" + W(std::to_string(i)), id;
        Attach(cookie);
        // Client i subscribes to its own event E<i>, so each posted event has exactly one rightful
        // receiver.
        ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E" + W(std::to_string(i)), cookie, false), &id));
        idOfCookie[cookie] = id;
    }
    // Four posters at once.
    constexpr int kPosters = 4, kEach = kEvents / kPosters;
    // Each poster takes 2500 numbers of its own: the second posts 2500 to 4999. No number is
    // posted twice, so a repeated one must come from the delivery.
    std::vector<qv::test::Child> posters;
    for (int i = 0; i < kPosters; ++i)
        posters.push_back(qv::test::StartChild("poster", {std::to_string(i * kEach), std::to_string(kEach), std::to_string(kClients)}));
    for (auto& p : posters) ASSERT_EQ(0, p.Wait(60000));
    ASSERT_TRUE(sink_->WaitFor(kEvents, 60000)) << sink_->Count();
    // The wait ends as soon as the expected count is reached; the pause lets surplus deliveries
    // arrive before the documents are counted.
    usleep(200 * 1000);
    auto docs = sink_->Docs();
    ASSERT_EQ(static_cast<size_t>(kEvents), docs.size());
    std::set<long> seen;
    for (const auto& doc : docs) {
        long n = std::atol(qv::ToUtf8(Between(doc, u"n")).c_str());
        std::u16string cookie = Between(doc, u"ClientCookie");
        // The receiver follows from the number: event 2537 was posted as E37 and belongs to c37.
        EXPECT_EQ(u"c" + W(std::to_string(n % kClients)), cookie);
        EXPECT_EQ(idOfCookie[cookie], Between(doc, u"SubscriptionID"));
        // insert reports false for a number already seen. With exactly 10000 documents and no
        // repeats, none can be missing either.
        EXPECT_TRUE(seen.insert(n).second) << n;
    }
    EXPECT_EQ(static_cast<size_t>(kEvents), seen.size());
}

TEST_F(HostEvents, EachSubscriptionGetsABurstInTheOrderItWasPosted) {
    constexpr int kCookies = 8, kEvents = 1000;
    Connect();
    std::vector<std::u16string> ids(kCookies);
    for (int i = 0; i < kCookies; ++i) {
        const std::u16string cookie = u"c" + W(std::to_string(i));
        Attach(cookie);
        ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", cookie, false), &ids[i]));
    }
    // A single poster sends all 1000 events under one name, so there is one posting order to
    // compare with, and eight subscriptions make 8000 deliveries.
    ASSERT_EQ(0, Post(0, kEvents, 1));  // queued far faster than delivered: the notifiers all have work
    ASSERT_TRUE(sink_->WaitFor(kCookies * kEvents, 60000)) << sink_->Count();
    auto got = NumbersByCookie(sink_->Docs());
    ASSERT_EQ(static_cast<size_t>(kCookies), got.size());
    // Comparing the whole list finds a lost, repeated or misplaced event in one check.
    for (const auto& [cookie, numbers] : got) EXPECT_EQ(Range(0, kEvents), numbers) << qv::ToUtf8(cookie);
    for (const auto& id : ids) EXPECT_EQ(S_OK, Unsubscribe(em_.get(), id));
}

// A consumer that never answers holds up neither the others nor later
// events; once it counts as stalled what comes for it fails at once, and
// when its process dies its subscription stays as it was, as before.
TEST_F(HostEvents, AStalledOrDeadConsumerHoldsUpNoOtherConsumer) {
    // Set before the host starts, and short, so that the 600 ms pause of the second step is well
    // past it.
    SetDeliveryTimeout(300);
    Connect();
    const std::string root = std::getenv("QV_ROOT");
    qv::test::Child stalled;
    std::u16string slow;
    // Subscribed before the fast clients, so the consumer that hangs is the first client of E0 and
    // the others come after it.
    ASSERT_NO_FATAL_FAILURE(StartStalled("slow", &stalled, &slow));
    constexpr int kFast = 4;
    for (int i = 0; i < kFast; ++i) {
        const std::u16string cookie = u"f" + W(std::to_string(i));
        Attach(cookie);
        std::u16string id;
        ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", cookie, false), &id));
    }
    // A negative wait means that the consumer's process is killed before posting. The numbers run
    // on from step to step, 0 to 49, 50 to 69 and 70 to 89, so the order can be checked across all
    // three.
    struct Step {
        const char* what;
        long first, count;
        int before;  // ms to wait before posting
    } const steps[] = {
        {"while the consumer holds its first delivery", 0, 50, 0},
        {"once it counts as stalled", 50, 20, 600},
        {"after its process died", 70, 20, -1},
    };
    size_t expected = 0;
    for (const Step& step : steps) {
        if (step.before > 0) usleep(step.before * 1000);
        if (step.before < 0) stalled.Kill();
        ASSERT_EQ(0, Post(step.first, step.count, 1)) << step.what;
        // A running total for the four fast clients: 200, then 280, then 360. The stalled client's
        // deliveries go to its own process and are not counted.
        expected += static_cast<size_t>(kFast * step.count);
        ASSERT_TRUE(sink_->WaitFor(expected, 20000)) << step.what << ": " << sink_->Count();
    }
    // Shows that the slow consumer really was handed an event; without this the test could pass
    // though nothing had ever stalled.
    EXPECT_EQ(0, access((root + "/slow.got").c_str(), F_OK));
    auto got = NumbersByCookie(sink_->Docs());
    ASSERT_EQ(static_cast<size_t>(kFast), got.size());
    for (const auto& [cookie, numbers] : got) EXPECT_EQ(Range(0, 90), numbers) << qv::ToUtf8(cookie);
    // The subscription outlived its consumer's process, so it can still be ended normally.
    EXPECT_EQ(S_OK, Unsubscribe(em_.get(), slow));
}

// A consumer whose process stops reading is handed a document far larger
// than a connection buffers: the notifier leaves it to be written later and
// delivers what follows to the others at once.
TEST_F(HostEvents, AConsumerThatStopsReadingHoldsUpNoOtherConsumer) {
    Connect();
    qv::test::Child stopped;
    std::u16string id;
    ASSERT_NO_FATAL_FAILURE(StartStalled("stopped", &stopped, &id));
    Attach(u"f");
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"f", false), &id));
    // Stopped once it is attached and subscribed: the process still exists and its connection
    // stays open, but nothing is read from it.
    ASSERT_EQ(0, kill(stopped.pid(), SIGSTOP));
    std::u16string big = SoftwareEvent(u"E0", 0);
    // Adds 4194304 characters inside the payload, leaving the event name and number as they were.
    big.insert(big.find(u"</Payload>"), u"<Fill>" + std::u16string(4u << 20, u'x') + u"</Fill>");
    qv::ComPtr<IPUComBaseClient> poster;
    // Posts from the test process to the same manager, through the interface that has Deliver.
    // Each call must return S_OK, so the poster is not held up either.
    ASSERT_EQ(S_OK, em_.As(poster));
    for (long n = 0; n < 20; ++n) {
        qv::Bstr doc((n == 0 ? big : SoftwareEvent(u"E0", n)).c_str());
        BSTR exc = nullptr;
        ASSERT_EQ(S_OK, poster->Deliver(doc.get(), &exc)) << n;
        SysFreeString(exc);
    }
    // Twenty documents for "f", the large one included. The stopped consumer's copies go to a sink
    // in its own process.
    EXPECT_TRUE(sink_->WaitFor(20, 20000)) << sink_->Count();
    kill(stopped.pid(), SIGCONT);
    stopped.Kill();
    EXPECT_EQ(Range(0, 20), NumbersByCookie(sink_->Docs())[u"f"]);
}

TEST_F(HostEvents, OnlyTheHostsOwnControllerStopsTheSharedService) {
    Connect();
    Attach(u"c1");
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"c1", false), &id));
    qv::Bstr stop(u"Stop");
    // A client in another process is refused, whereas a manager made in the test's own process
    // accepts the same call.
    EXPECT_EQ(E_ACCESSDENIED, em_->Stop(stop.get()));
    // The refusal must leave the service running, so an event posted afterwards still has to
    // arrive.
    ASSERT_EQ(0, Post(1, 1, 1));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
}

}  // namespace
