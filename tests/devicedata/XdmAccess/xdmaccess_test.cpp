// The XDM accessor over the real port map, ticket-agent factory and parent,
// with a fixture agent that answers from a script: configuration, the start's
// search for the XDM service, reads, triggers polled for change (faster
// while jobs run), consumers that call back, and stops that never cut a
// poll off.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>
#include "XdmAccess.h"
#include "XdmPrefixes.h"
#include "XdmTimers.h"
#include "portmap_fixture.h"
#include "recording_consumer.h"
#include "registration.h"
#include "agent_script.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace {

using namespace std::chrono_literals;
using portmaptest::MakeRecord;
using portmaptest::Put;
using qv::Bstr;
using Clock = std::chrono::steady_clock;
using Script = qv::test::AgentScript;

constexpr char16_t kAddress[] = u"127.0.0.1";
constexpr char kTimersKey[] = "Software\\Corvanne\\Tessaly\\XdmAccess";
// A second of the accessor's polling timers in these tests (a real second
// unless set): the waits below are counted in them.
constexpr auto kSecond = 250ms;
const std::u16string kConfig =
    u"<Accessor><Configuration><Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>urn:qv:xdm</URL></PrefixMap>"
    u"</Prefixes></Configuration></Accessor>";
constexpr char16_t kState[] = u"/xdm:Device/xdm:State";
const std::u16string kBoundary = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n\t<Properties>\n\t\t<Name>";
const std::u16string kBoundaryEnd = u"</Name>\n\t</Properties>\n\t<Payload/>\n</Event>";

std::u16string StateDocument(std::u16string_view state) {
    return u"<xdm:Device xmlns:xdm='urn:qv:xdm'><xdm:State>" + std::u16string(state) + u"</xdm:State></xdm:Device>";
}

using Consumer = qv::test::RecordingConsumer;
qv::ComPtr<Consumer> MakeConsumer() { return Consumer::Make(); }

class XdmAccessTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        // In place of the real agent, which the real parent makes by its class.
        ASSERT_TRUE(qv::test::RegisterModule("QvTicketAgentFixture"));
        ASSERT_TRUE(Script::Answer(u"GetData", {E_FAIL, u"", u"no value at {1}"}));
        map_ = portmaptest::MakePortMap();
        qv::test::SetMachineDword(kTimersKey, "TimerSecond", static_cast<DWORD>(kSecond.count()));
    }
    // A device at the address with services of these ids and interfaces.
    void AddDevice(std::u16string_view address, std::vector<std::pair<std::u16string, std::u16string>> services) {
        auto d = portmaptest::Device(u"USB001", u"Plotara", u"QV Plotara 5000");
        Put(d.get(), &IContent::put_Address, address);
        qv::ComPtr<IIterator> list;
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        for (const auto& [id, itf] : services) {
            auto s = MakeRecord(u"RADIZ.ServiceContent.1");
            Put(s.get(), &IContent::put_ServiceID, id);
            Put(s.get(), &IContent::put_ServiceAddress, u"http://127.0.0.1/" + id);
            Put(s.get(), &IContent::put_InterfaceSupported, itf);
            ASSERT_EQ(S_OK, list->Add(s.get()));
        }
        ASSERT_EQ(S_OK, d->put_ServiceList(list.get()));
        ASSERT_EQ(S_OK, map_->Add(d.get()));
    }
    qv::ComPtr<IDataAccess> Make() {
        qv::ComPtr<IDataAccess> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XDMAccessor, a));
        return a;
    }
    template <class I> static qv::ComPtr<I> As(IUnknown* p, REFIID iid) {
        qv::ComPtr<I> q;
        EXPECT_EQ(S_OK, p->QueryInterface(iid, q.put_void()));
        return q;
    }
    // The device at kAddress, with its XDM service, and idle.
    void AddIdleDevice() {
        AddDevice(kAddress, {{u"svc.xdm", u"IXA"}});
        Answer(kState, StateDocument(u"idle"));
    }
    // An accessor of the device at kAddress, configured and started.
    qv::ComPtr<IDataAccess> Started() {
        auto a = Make();
        auto m = As<ILoadableModule>(a.get(), IID_ILoadableModule);
        EXPECT_EQ(S_OK, m->Init(Bstr(u"DeviceAddress=" + std::u16string(kAddress) + u",ConnectionType=NET")));
        EXPECT_EQ(S_OK, a->SetConfiguration(Bstr(kConfig)));
        EXPECT_EQ(S_OK, m->Start());
        return a;
    }
    // A started accessor watching the state for the consumer.
    qv::ComPtr<IDataAccess> Watching(IUnknown* consumer) {
        auto a = Started();
        EXPECT_EQ(S_OK, a->EnableTrigger(Bstr(kState), Bstr(u"State"), consumer));
        return a;
    }
    static void Stop(IUnknown* a) { EXPECT_EQ(S_OK, As<ILoadableModule>(a, IID_ILoadableModule)->Stop()); }
    static HRESULT Notify(IUnknown* a, std::u16string_view name) {
        return As<IJobListener>(a, IID_IJobListener)->ReceiveNotification(Bstr(kBoundary + std::u16string(name) + kBoundaryEnd));
    }
    static void Timers(IUnknown* a, ULONG idle, ULONG active) {
        auto t = As<IXDMPollingTimers>(a, IID_IXDMPollingTimers);
        EXPECT_EQ(S_OK, t->SelectActiveTimer(active));
        EXPECT_EQ(S_OK, t->SelectIdleTimer(idle));
    }
    void Answer(std::u16string_view path, std::u16string_view doc) {
        ASSERT_TRUE(Script::AnswerFor(u"GetData", path, {S_OK, std::u16string(doc)}));
    }
    long Calls(std::u16string_view path) { return Script::Count("GetData", qv::ToUtf8(path)); }
    // Waits up to 5 s until the path was read count times.
    bool WaitForCalls(std::u16string_view path, long count) {
        for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(10ms))
            if (Calls(path) >= count) return true;
        return false;
    }
    // Slows the answers to delayMs and wakes the accessor for a read; true
    // once that read is under way.
    bool StartSlowRead(IUnknown* a, LONG delayMs) {
        EXPECT_TRUE(Script::Delay(u"GetData", delayMs));
        const long before = Calls(kState);
        Timers(a, 0, 0);
        return WaitForCalls(kState, before + 1);
    }
    std::u16string Made() {
        std::u16string made;
        for (const auto& c : Script::Calls())
            if (c[0] == "InitByParent") made += qv::ToUtf16(c[1]) + u";";
        return made;
    }
    // The Prefixes document of the last read.
    std::u16string LastPrefixes() {
        std::u16string last;
        for (const auto& c : Script::Calls())
            if (c[0] == "GetData") last = qv::ToUtf16(c[2]);
        return last;
    }

    qv::ComPtr<IPortMap> map_;
};

TEST_F(XdmAccessTest, IsRegisteredAsAnApartmentClass) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_XDMAccessor, .description = u"XDMAccessor Class",
                                     .progId = u"RADIZ.XDMAccessor.1", .versionIndependent = u"RADIZ.XDMAccessor",
                                     .threading = u"Apartment", .module = "qvliXdmAccess"});
    auto a = Make();
    ASSERT_TRUE(a);
    for (const IID* iid : {&IID_ILoadableModule, &IID_IXDMAccessor, &IID_IXDMPollingTimers, &IID_IJobListener}) {
        qv::ComPtr<IUnknown> p;
        EXPECT_EQ(S_OK, a->QueryInterface(*iid, p.put_void()));
    }
    Bstr out;
    EXPECT_EQ(E_NOTIMPL, a->GetData(Bstr(u"x"), out.put()));
    EXPECT_EQ(E_NOTIMPL, a->SetData(Bstr(u"x"), Bstr(u"y")));
    qv::ComPtr<IUnknown> block;
    EXPECT_EQ(E_NOTIMPL, a->GetDataBlock(Bstr(u"x"), block.put()));
}

// The timers count whole seconds, each as long as the installation sets.
TEST(XdmTimers, APeriodIsItsSecondsOfTheSetLength) {
    const struct {
        uint32_t seconds, secondMs, expected;
    } cases[] = {
        {0, 1000, 77},  // no period: the caller's own
        {1, 1000, 1000},
        {3600, 1000, 3600000},
        {4294966, 1000, 4294966000u},
        {4294967, 1000, 0xFFFFFFFFu},  // past what milliseconds count: for ever
        {0xFFFFFFFFu, 1000, 0xFFFFFFFFu},
        {1, 250, 250},
        {3600, 250, 900000},
        {17179868, 250, 4294967000u},
        {17179869, 250, 0xFFFFFFFFu},
        {5, 1, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, xdmaccess::PeriodMs(c.seconds, 77, c.secondMs)) << c.seconds << " s of " << c.secondMs << " ms";
}

TEST_F(XdmAccessTest, ATimerSecondIsASecondUnlessSet) {
    EXPECT_EQ(static_cast<uint32_t>(kSecond.count()), xdmaccess::TimerSecondMs());
    qv::test::SetMachineDword(kTimersKey, "TimerSecond", 0);
    EXPECT_EQ(1000u, xdmaccess::TimerSecondMs());
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTimersKey, 0, KEY_ALL_ACCESS, &k));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "TimerSecond"));
    RegCloseKey(k);
    EXPECT_EQ(1000u, xdmaccess::TimerSecondMs());
}

TEST(XdmPrefixes, TheMapTravelsAsAPrefixesDocumentAndAsSelectionNamespaces) {
    const xdmaccess::NamespaceMap map{{u"xmlns:b", u"urn:b?x=1&y=<2>"}, {u"xmlns:a", u"urn:'a'"}};
    EXPECT_EQ(u"<Prefixes>\n"
              u"\t<PrefixMap>\n\t\t<Prefix>a</Prefix>\n\t\t<URL>urn:&apos;a&apos;</URL>\n\t</PrefixMap>\n"
              u"\t<PrefixMap>\n\t\t<Prefix>b</Prefix>\n\t\t<URL>urn:b?x=1&amp;y=&lt;2&gt;</URL>\n\t</PrefixMap>\n"
              u"</Prefixes>",
              xdmaccess::PrefixesDocument(map));
    EXPECT_EQ(u"<Prefixes>\n</Prefixes>", xdmaccess::PrefixesDocument({}));
    EXPECT_EQ(u"xmlns:a=\"urn:'a'\" xmlns:b='urn:b?x=1&y=<2>'", xdmaccess::SelectionNamespaces(map));
    EXPECT_EQ(u"", xdmaccess::SelectionNamespaces({{u"xmlns:q", u"'\""}}));
}

TEST_F(XdmAccessTest, TheConfigurationNeedsPrefixes) {
    struct Case {
        const char* name;
        std::u16string config;
        bool ok;
    } cases[] = {
        {"prefixes", kConfig, true},
        {"a prefix twice keeps its first URI",
         u"<Configuration><Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>urn:qv:xdm</URL></PrefixMap>"
         u"<PrefixMap><Prefix>xdm</Prefix><URL>urn:other</URL></PrefixMap></Prefixes></Configuration>",
         true},
        {"no entries", u"<Configuration><Prefixes/></Configuration>", false},
        {"no Prefixes", u"<Configuration/>", false},
        {"not XML", u"<Configuration>", false},
    };
    for (const Case& c : cases) {
        auto a = Make();
        HRESULT hr = a->SetConfiguration(Bstr(c.config));
        EXPECT_EQ(c.ok, hr == S_OK) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(FAILED(hr)) << c.name;
        }
    }
    // The agent is handed the configured map with each read.
    AddIdleDevice();
    auto a = Make();
    auto m = As<ILoadableModule>(a.get(), IID_ILoadableModule);
    ASSERT_EQ(S_OK, m->Init(Bstr(u"DeviceAddress=127.0.0.1")));
    ASSERT_EQ(S_OK, a->SetConfiguration(Bstr(cases[1].config)));
    ASSERT_EQ(S_OK, m->Start());
    auto consumer = MakeConsumer();
    EXPECT_EQ(S_OK, a->EnableTrigger(Bstr(kState), Bstr(u"State"), consumer.get()));
    Bstr prefixes(LastPrefixes());
    EXPECT_EQ(u"<Prefixes>\n\t<PrefixMap>\n\t\t<Prefix>xdm</Prefix>\n\t\t<URL>urn:qv:xdm</URL>\n\t</PrefixMap>\n</Prefixes>",
              prefixes.str());
    Stop(a.get());
}

TEST_F(XdmAccessTest, TheStartFindsTheLastXdmServiceOfTheDeviceAtTheAddress) {
    AddDevice(kAddress, {{u"a.xdm", u"IXA"}, {u"b.jobs", u"WSS"}, {u"c.xdm", u"IXA"}, {u"d.lower", u"ixa"}});
    AddDevice(u"127.0.0.2", {{u"jobs", u"WSS"}});
    struct Case {
        const char* name;
        std::u16string init;
        HRESULT start;
    } cases[] = {
        {"no address", u"ConnectionType=NET", E_FAIL},
        {"no device there", u"DeviceAddress=127.0.0.9", E_FAIL},
        {"no XDM service", u"DeviceAddress=127.0.0.2", E_FAIL},
        {"the last one serves", u"DeviceAddress=127.0.0.1", S_OK},
    };
    for (const Case& c : cases) {
        auto a = Make();
        auto m = As<ILoadableModule>(a.get(), IID_ILoadableModule);
        ASSERT_EQ(S_OK, m->Init(Bstr(c.init))) << c.name;
        EXPECT_EQ(c.start, m->Start()) << c.name;
        Stop(a.get());
    }
    EXPECT_EQ(u"c.xdm;", Made());
}

TEST_F(XdmAccessTest, ReadsGoThroughTheAgentWhileStarted) {
    AddIdleDevice();
    auto a = Make();
    auto xdm = As<IXDMAccessor>(a.get(), IID_IXDMAccessor);
    Bstr doc;
    EXPECT_EQ(E_FAIL, xdm->GetData(Bstr(kState), Bstr(u"<Prefixes/>"), doc.put()));  // before the start
    auto m = As<ILoadableModule>(a.get(), IID_ILoadableModule);
    ASSERT_EQ(S_OK, m->Init(Bstr(u"DeviceAddress=127.0.0.1")));
    ASSERT_EQ(S_OK, m->Start());
    EXPECT_EQ(S_OK, xdm->GetData(Bstr(kState), Bstr(u"<Prefixes/>"), doc.put()));
    EXPECT_EQ(StateDocument(u"idle"), doc.str());
    EXPECT_EQ(E_FAIL, xdm->GetData(Bstr(u"/xdm:Device/xdm:Missing"), Bstr(u"<Prefixes/>"), doc.put()));
    EXPECT_TRUE(doc.null());
    Stop(a.get());
    EXPECT_EQ(E_FAIL, xdm->GetData(Bstr(kState), Bstr(u"<Prefixes/>"), doc.put()));  // after the stop
}

TEST_F(XdmAccessTest, TriggersCountTheirUsesAndServeTheFirstClient) {
    AddDevice(kAddress, {{u"svc.xdm", u"IXA"}});
    constexpr char16_t kMedia[] = u"/xdm:Device/xdm:Media";
    Answer(kState, StateDocument(u"idle"));
    Answer(kMedia, u"<xdm:Device xmlns:xdm='urn:qv:xdm'><xdm:Media>roll</xdm:Media></xdm:Device>");
    // Before the start the initial read fails and no trigger is made.
    auto early = Make();
    auto first = MakeConsumer(), second = MakeConsumer();
    EXPECT_EQ(E_FAIL, early->EnableTrigger(Bstr(kState), Bstr(u"State"), first.get()));

    auto a = Started();
    EXPECT_EQ(E_FAIL, a->EnableTrigger(Bstr(u"/xdm:Device/xdm:Missing"), Bstr(u"Missing"), first.get()));
    EXPECT_EQ(S_OK, a->EnableTrigger(Bstr(kState), Bstr(u"State"), first.get()));
    EXPECT_EQ(S_OK, a->EnableTrigger(Bstr(kState), Bstr(u"Again"), second.get()));
    EXPECT_EQ(S_OK, a->EnableTrigger(Bstr(kMedia), Bstr(u"Media"), second.get()));
    EXPECT_EQ(S_OK, a->DisableTrigger(Bstr(kState), Bstr(u"State"), first.get()));
    EXPECT_EQ(S_OK, a->DisableTrigger(Bstr(u"/unknown"), nullptr, nullptr));
    Answer(kState, StateDocument(u"printing"));
    Answer(kMedia, u"<xdm:Device xmlns:xdm='urn:qv:xdm'><xdm:Media>sheet</xdm:Media></xdm:Device>");
    Timers(a.get(), 1, 0);
    ASSERT_TRUE(first->WaitFor(2, 5s));
    auto events = first->Events();
    std::sort(events.begin(), events.end());
    // The second client's triggers are served through the first, under their first names.
    EXPECT_EQ((std::vector<std::u16string>{
                  u"<EventInfo><Name>Media</Name><oid>/xdm:Device/xdm:Media</oid><Data>sheet</Data></EventInfo>",
                  u"<EventInfo><Name>State</Name><oid>/xdm:Device/xdm:State</oid><Data>printing</Data></EventInfo>"}),
              events);
    EXPECT_TRUE(second->Events().empty());
    // Two uses of the state trigger need two disables before it goes.
    EXPECT_EQ(S_OK, a->DisableTrigger(Bstr(kState), nullptr, nullptr));
    EXPECT_EQ(S_OK, a->DisableTrigger(Bstr(kMedia), nullptr, nullptr));
    std::this_thread::sleep_for(300ms);  // a poll under way ends
    const long polled = Calls(kState);
    std::this_thread::sleep_for(kSecond + 500ms);
    EXPECT_EQ(polled, Calls(kState));
    Stop(a.get());
}

TEST_F(XdmAccessTest, AChangedValueIsDeliveredOnceAndEscaped) {
    AddDevice(kAddress, {{u"svc.xdm", u"IXA"}});
    Answer(kState, StateDocument(u""));
    auto a = Started();
    auto consumer = MakeConsumer();
    ASSERT_EQ(S_OK, a->EnableTrigger(Bstr(kState), Bstr(u"State<&>"), consumer.get()));
    Timers(a.get(), 1, 0);
    // The first poll finds the value unchanged.
    std::this_thread::sleep_for(kSecond + 200ms);
    EXPECT_TRUE(consumer->Events().empty());
    // From empty to a text.
    Answer(kState, StateDocument(u"jam &amp; &lt;stop&gt;"));
    ASSERT_TRUE(consumer->WaitFor(1, 5s));
    const long seen = Calls(kState);
    ASSERT_TRUE(WaitForCalls(kState, seen + 2));
    EXPECT_EQ((std::vector<std::u16string>{u"<EventInfo><Name>State&lt;&amp;&gt;</Name><oid>/xdm:Device/xdm:State</oid>"
                                           u"<Data>jam &amp; &lt;stop&gt;</Data></EventInfo>"}),
              consumer->Events());
    Stop(a.get());
}

TEST_F(XdmAccessTest, JobsMakeThePollingFaster) {
    AddIdleDevice();
    auto consumer = MakeConsumer();
    auto a = Watching(consumer.get());
    // No idle polling: after the start's one poll nothing is read.
    std::this_thread::sleep_for(300ms);
    const long afterStart = Calls(kState);
    EXPECT_GE(afterStart, 1);
    // Without an active period a job changes nothing.
    EXPECT_EQ(S_OK, Notify(a.get(), u"JobBoundary:Active"));
    std::this_thread::sleep_for(kSecond + 500ms);
    EXPECT_EQ(afterStart, Calls(kState));
    // With one, jobs poll every second until they end.
    Timers(a.get(), 0, 1);  // the idle timer's wake-up polls once
    EXPECT_EQ(S_OK, Notify(a.get(), u"JobBoundary:Inactive"));  // harmless while not active
    EXPECT_EQ(S_OK, Notify(a.get(), u"Job:42"));
    std::this_thread::sleep_for(300ms);
    const long before = Calls(kState);
    EXPECT_EQ(S_OK, Notify(a.get(), u"JobBoundary:Active"));
    Answer(kState, StateDocument(u"printing"));
    ASSERT_TRUE(consumer->WaitFor(1, 3s));
    std::this_thread::sleep_for(2 * kSecond + 300ms);
    EXPECT_GE(Calls(kState), before + 2);
    EXPECT_EQ(S_OK, Notify(a.get(), u"JobBoundary:Inactive"));
    std::this_thread::sleep_for(kSecond + 600ms);  // a period already begun ends with its poll
    const long ended = Calls(kState);
    std::this_thread::sleep_for(kSecond + 500ms);
    EXPECT_EQ(ended, Calls(kState));
    Stop(a.get());
}

TEST_F(XdmAccessTest, NotificationsThatAreNotDocumentsFail) {
    auto a = Make();
    auto listener = As<IJobListener>(a.get(), IID_IJobListener);
    EXPECT_TRUE(FAILED(listener->ReceiveNotification(Bstr(u"JobBoundary:Active"))));
    EXPECT_TRUE(FAILED(listener->ReceiveNotification(Bstr(u"<Event><Properties/></Event>"))));
    EXPECT_EQ(S_OK, listener->ReceiveNotification(Bstr(u"<Event><Properties><Name>Other</Name></Properties></Event>")));
}

TEST_F(XdmAccessTest, AConsumerMayCallTheAccessorFromItsDelivery) {
    AddIdleDevice();
    auto a = Started();
    auto consumer = MakeConsumer();
    std::promise<HRESULT> disabled;
    IDataAccess* raw = a.get();
    consumer->OnDeliver([&, raw] {
        // The consumer gives its trigger up as soon as it hears of the change.
        disabled.set_value(raw->DisableTrigger(Bstr(kState), nullptr, nullptr));
    });
    ASSERT_EQ(S_OK, a->EnableTrigger(Bstr(kState), Bstr(u"State"), consumer.get()));
    Answer(kState, StateDocument(u"printing"));
    Timers(a.get(), 1, 0);
    auto result = disabled.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(5s));
    EXPECT_EQ(S_OK, result.get());
    const long polled = Calls(kState);
    std::this_thread::sleep_for(kSecond + 500ms);
    EXPECT_EQ(polled, Calls(kState));
    consumer->OnDeliver(nullptr);
    Stop(a.get());
}

TEST_F(XdmAccessTest, AWakeUpDuringAReadGetsAReadOfItsOwn) {
    AddIdleDevice();
    auto consumer = MakeConsumer();
    auto a = Watching(consumer.get());
    const long before = Calls(kState);
    ASSERT_TRUE(StartSlowRead(a.get(), 500));
    // The read is under way: this wake-up must not be lost in it.
    Timers(a.get(), 0, 0);
    EXPECT_TRUE(WaitForCalls(kState, before + 2));
    Script::Delay(u"GetData", 0);
    Stop(a.get());
}

TEST_F(XdmAccessTest, AStopWaitsForTheReadUnderWayAndNoLonger) {
    AddIdleDevice();
    struct Case {
        const char* name;
        ULONG idle, active;
        bool jobs;
    } cases[] = {
        {"waiting for a wake-up", 0, 0, false},
        {"polling slowly", 3600, 0, false},
        {"polling for jobs", 0, 3600, true},
    };
    for (const Case& c : cases) {
        auto consumer = MakeConsumer();
        auto a = Watching(consumer.get());
        Timers(a.get(), c.idle, c.active);
        if (c.jobs) Notify(a.get(), u"JobBoundary:Active");
        std::this_thread::sleep_for(200ms);
        auto t0 = Clock::now();
        Stop(a.get());
        EXPECT_LT(Clock::now() - t0, 1s) << c.name;
    }
    // A read under way is finished, not cut off: the stop waits for it.
    auto consumer = MakeConsumer();
    auto a = Watching(consumer.get());
    ASSERT_TRUE(StartSlowRead(a.get(), 800));
    auto t0 = Clock::now();
    Stop(a.get());
    EXPECT_GE(Clock::now() - t0, 400ms);
    Script::Delay(u"GetData", 0);
}

}  // namespace
