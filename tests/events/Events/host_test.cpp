// The event manager on real processes: in the component host, shared by
// every process of the user, delivering through a consumer in the host to
// sinks the subscribers attached from their own processes.
#include <unistd.h>
#include <atomic>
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
    if (args.size() != 3) return 2;
    long first = std::atol(args[0].c_str()), count = std::atol(args[1].c_str()), names = std::atol(args[2].c_str());
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    int rc = 0;
    {
        qv::ComPtr<IPUComBaseClient> em;
        if (FAILED(qv::CreateByProgId(VIPROGID_EventMgr, em))) rc = 4;
        for (long i = first; rc == 0 && i < first + count; ++i) {
            qv::Bstr doc(SoftwareEvent(u"E" + W(std::to_string(i % names)), i).c_str());
            BSTR exc = nullptr;
            if (em->Deliver(doc.get(), &exc) != S_OK) rc = 5;
            SysFreeString(exc);
        }
    }
    CoUninitialize();
    return rc;
}

class HostEvents : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        sink_ = NewSink();
    }
    void TearDown() override {
        relay_ = nullptr;
        em_ = nullptr;
        qv::test::EndComponentHosts();
        sink_ = nullptr;
        ComTest::TearDown();
    }
    // The event manager and the relay of the (perhaps new) host.
    void Connect() {
        relay_ = nullptr;
        em_ = nullptr;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, em_));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay_.put_void()));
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
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 3; }, 5000));
    EXPECT_EQ(u"c2", Between(sink_->Docs()[2], u"ClientCookie"));
    ASSERT_EQ(S_OK, Unsubscribe(em_.get(), two));
    EXPECT_EQ(static_cast<HRESULT>(0x800000E0), Unsubscribe(em_.get(), two));  // its key went with the last client
    ASSERT_EQ(0, Post(3, 1, 1));
    ASSERT_EQ(0, Post(4, 1, 1));
    usleep(300 * 1000);
    EXPECT_EQ(3u, sink_->Count());
}

TEST_F(HostEvents, APersistentSubscriptionSurvivesAHostRestart) {
    Connect();
    std::u16string kept, dropped;
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"kept", true), &kept));
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"dropped", false), &dropped));
    auto first = qv::test::ProcessesOnThisRoot("QVPUHost");
    relay_ = nullptr;
    em_ = nullptr;
    qv::test::EndComponentHosts();
    ASSERT_TRUE(qv::test::ProcessesOnThisRoot("QVPUHost").empty());

    Connect();
    EXPECT_NE(first, qv::test::ProcessesOnThisRoot("QVPUHost"));
    Attach(u"kept");
    Attach(u"dropped");
    ASSERT_EQ(0, Post(5, 1, 1));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
    usleep(200 * 1000);
    ASSERT_EQ(1u, sink_->Count());
    EXPECT_EQ(kept, Between(sink_->Docs()[0], u"SubscriptionID"));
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
        ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E" + W(std::to_string(i)), cookie, false), &id));
        idOfCookie[cookie] = id;
    }
    // Four posters at once.
    constexpr int kPosters = 4, kEach = kEvents / kPosters;
    std::vector<qv::test::Child> posters;
    for (int i = 0; i < kPosters; ++i)
        posters.push_back(qv::test::StartChild("poster", {std::to_string(i * kEach), std::to_string(kEach), std::to_string(kClients)}));
    for (auto& p : posters) ASSERT_EQ(0, p.Wait(60000));
    ASSERT_TRUE(sink_->WaitFor(kEvents, 60000)) << sink_->Count();
    usleep(200 * 1000);
    auto docs = sink_->Docs();
    ASSERT_EQ(static_cast<size_t>(kEvents), docs.size());
    std::set<long> seen;
    for (const auto& doc : docs) {
        long n = std::atol(qv::ToUtf8(Between(doc, u"n")).c_str());
        std::u16string cookie = Between(doc, u"ClientCookie");
        EXPECT_EQ(u"c" + W(std::to_string(n % kClients)), cookie);
        EXPECT_EQ(idOfCookie[cookie], Between(doc, u"SubscriptionID"));
        EXPECT_TRUE(seen.insert(n).second) << n;
    }
    EXPECT_EQ(static_cast<size_t>(kEvents), seen.size());
}


TEST_F(HostEvents, OnlyTheHostsOwnControllerStopsTheSharedService) {
    Connect();
    Attach(u"c1");
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(em_.get(), SoftwareSubscription(u"E0", u"c1", false), &id));
    qv::Bstr stop(u"Stop");
    EXPECT_EQ(E_ACCESSDENIED, em_->Stop(stop.get()));
    ASSERT_EQ(0, Post(1, 1, 1));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
}

}  // namespace
