// The non-intent print handler made by its ProgID in a private root: it
// refuses job control and event calls, its own Init leaves it without a
// description and its watchers idle, and the capabilities path it builds
// selects exactly the service named, whatever quotes the id holds. The job
// watchers' work runs on real worker threads and named events: each signal
// becomes one job event document for the event's subscribers.
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include "ITicketAgent.h"
#include "PlainPrint.h"
#include "JobWatchers.h"
#include "PlainPrintPaths.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/XMLDomHelpers.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "comtest.h"
#include "recording_consumer.h"
#include "sync/sync.h"

namespace {

using qv::Bstr;

// The threads of this process.
size_t Threads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class PlainPrint : public qv::test::ComTest {
protected:
    static qv::ComPtr<IJobHandler> Make() { return qv::test::Created<IJobHandler>(VIPROGID_NonIntentPrintHandler); }
};

TEST_F(PlainPrint, ItAnswersItsInterfacesOnly) {
    for (const char16_t* progId : {VIPROGID_NonIntentPrintHandler, PROGID_NonIntentPrintHandler}) {
        qv::ComPtr<IUnknown> h;
        ASSERT_EQ(S_OK, h.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
        const struct {
            const char* name;
            const GUID& iid;
            HRESULT answer;
        } cases[] = {
            {"INonIntentPrintHandler", IID_INonIntentPrintHandler, S_OK},
            {"IDispatch", IID_IDispatch, S_OK},
            {"ILoadableModule", IID_ILoadableModule, S_OK},
            {"IJobHandler", IID_IJobHandler, S_OK},
            {"IPUComBaseEvent", IID_IPUComBaseEvent, S_OK},
            {"IPUComBaseClient", IID_IPUComBaseClient, S_OK},
            {"IEventDistributor", IID_IEventDistributor, E_NOINTERFACE},
            {"IJobControl", IID_IJobControl, E_NOINTERFACE},
        };
        for (const auto& c : cases) {
            qv::ComPtr<IUnknown> got;
            EXPECT_EQ(c.answer, h->QueryInterface(c.iid, got.put_void())) << c.name;
        }
    }
}

TEST_F(PlainPrint, ItRefusesJobControlAndEveryEventCall) {
    auto h = Make();
    ASSERT_TRUE(h);
    qv::ComPtr<IPUComBaseEvent> events;
    qv::ComPtr<IPUComBaseClient> client;
    ASSERT_EQ(S_OK, h->QueryInterface(IID_IPUComBaseEvent, events.put_void()));
    ASSERT_EQ(S_OK, h->QueryInterface(IID_IPUComBaseClient, client.put_void()));
    const HRESULT refused = static_cast<HRESULT>(0x80004404);
    Bstr a, b;
    const struct {
        const char* what;
        HRESULT got, expected;
    } cases[] = {
        {"SubmitJob", h->SubmitJob(Bstr(u"<Intent/>"), a.put()), refused},
        {"SubmitJob without a ticket", h->SubmitJob(nullptr, nullptr), refused},
        {"QueryJobStatus", h->QueryJobStatus(Bstr(u"<Query/>"), a.put()), refused},
        {"CancelJob", h->CancelJob(Bstr(u"<CancelJobRequest/>")), refused},
        {"EndJob", h->EndJob(Bstr(u"<EndJobRequest/>")), refused},
        {"Subscribe", events->Subscribe(Bstr(u"<SubscriptionInfo/>"), Bstr(u""), Bstr(u""), Bstr(u""), a.put(), b.put()),
         E_NOTIMPL},
        {"Unsubscribe", events->Unsubscribe(Bstr(u"id"), Bstr(u""), a.put()), E_NOTIMPL},
        {"GetSupportedEvents", events->GetSupportedEvents(Bstr(u""), a.put(), b.put()), E_NOTIMPL},
        {"GetSubscriptionIDList", events->GetSubscriptionIDList(Bstr(u""), a.put(), b.put()), E_NOTIMPL},
        {"GetSubscriptionDetails", events->GetSubscriptionDetails(Bstr(u"id"), Bstr(u""), a.put(), b.put()), E_NOTIMPL},
        {"GetEventProperties", events->GetEventProperties(Bstr(u"Job"), Bstr(u""), a.put(), b.put()), E_NOTIMPL},
        {"GetEventSystemCapabilities", events->GetEventSystemCapabilities(Bstr(u""), a.put(), b.put()), E_NOTIMPL},
        {"Deliver", client->Deliver(Bstr(u"<Event/>"), a.put()), E_NOTIMPL},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<unsigned>(c.expected), static_cast<unsigned>(c.got)) << c.what;
    EXPECT_EQ(nullptr, a.get());
    EXPECT_EQ(nullptr, b.get());
}

TEST_F(PlainPrint, AfterItsOwnInitItHoldsNoDescriptionAndStartsNoThread) {
    auto h = Make();
    ASSERT_TRUE(h);
    qv::ComPtr<ILoadableModule> m;
    ASSERT_EQ(S_OK, h->QueryInterface(IID_ILoadableModule, m.put_void()));
    // The init string is not read, so one that a module base would refuse passes.
    ASSERT_EQ(S_OK, m->Init(Bstr(u"=no key,WSS_ServiceID=print")));
    const auto started = std::chrono::steady_clock::now();
    const size_t threads = Threads();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(S_OK, m->Start());
        EXPECT_EQ(threads, Threads());
        EXPECT_EQ(S_OK, m->Stop());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(S_OK, m->Stop());

    Bstr events;
    ASSERT_EQ(S_OK, h->RetrieveJobEvents(events.put()));
    auto doc = qv::dom::CreateDocument();
    ASSERT_TRUE(qv::dom::LoadXml(doc.get(), events.str())) << events.utf8();
    EXPECT_TRUE(qv::dom::SelectSingle(doc.get(), u"/SupportedEvents/Events[not(node())]")) << events.utf8();
    EXPECT_TRUE(qv::dom::SelectSingle(doc.get(), u"/SupportedEvents/Alerts[not(node())]")) << events.utf8();

    Bstr ticket(u"stale");
    EXPECT_EQ(E_FAIL, h->GetWorkflowCapabilities(Bstr(u"print"), ticket.put()));
    EXPECT_EQ(nullptr, ticket.get());
}

TEST_F(PlainPrint, TheCapabilitiesPathSelectsOnlyTheNamedService) {
    const std::u16string wfd =
        u"<WorkflowSynthesizer><Services>"
        u"<Service id='print'><Handlers><Handler><Tickets><Capabilities>plain</Capabilities></Tickets></Handler></Handlers></Service>"
        u"<Group><Service id=\"it's\"><Handlers><Handler><Tickets><Capabilities>apostrophe</Capabilities></Tickets></Handler>"
        u"</Handlers></Service></Group>"
        u"<Service id='say &quot;hi&quot;'><Handlers><Handler><Tickets><Capabilities>quotes</Capabilities></Tickets></Handler>"
        u"</Handlers></Service>"
        u"<Service id=\"a'b&quot;c\"><Handlers><Handler><Tickets><Capabilities>both</Capabilities></Tickets></Handler>"
        u"</Handlers></Service>"
        u"</Services></WorkflowSynthesizer>";
    auto doc = qv::dom::CreateDocument();
    ASSERT_TRUE(qv::dom::LoadXml(doc.get(), wfd));
    const struct {
        std::u16string id, selected;  // empty: nothing selected
    } cases[] = {
        {u"print", u"plain"},
        {u"it's", u"apostrophe"},
        {u"say \"hi\"", u"quotes"},
        {u"a'b\"c", u"both"},
        {u"print\"] | //Capabilities[\"", u""},
        {u"x' or '1'='1", u""},
        {u"", u""},
    };
    for (const auto& c : cases) {
        const std::u16string path = plainprint::CapabilitiesPath(c.id);
        auto list = qv::dom::SelectNodes(doc.get(), path);
        ASSERT_TRUE(list) << qv::ToUtf8(path);
        const long count = qv::dom::Length(list.get());
        EXPECT_EQ(c.selected.empty() ? 0 : 1, count) << qv::ToUtf8(path);
        if (count == 1) {
            EXPECT_EQ(c.selected, qv::dom::Text(qv::dom::Item(list.get(), 0).get())) << qv::ToUtf8(path);
        }
    }
}


// Not a subscriber that takes deliveries.
class Mute final : public qv::ComObject<Mute, ILoadableModule> {
public:
    QV_DECL_ILoadableModule

private:
    ~Mute() override = default;
};
HRESULT Mute::Init(BSTR) { return S_OK; }
HRESULT Mute::Start() { return S_OK; }
HRESULT Mute::Stop() { return S_OK; }

std::u16string EventName(const char* what) {
    static std::atomic<int> n{0};
    return qv::ToUtf16("QvPlainPrintTest-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(++n));
}

TEST_F(PlainPrint, TheJobEventDocumentCarriesTheServiceAndAPrintTask) {
    const struct {
        const plainprint::WatchedJobEvent& event;
        const char16_t *name, *description;
    } cases[] = {
        {plainprint::kJobCompleted, u"Job:Completed", u"The job completed successfully"},
        {plainprint::kJobCanceled, u"Job:Canceled", u"The job was canceled"},
    };
    for (const auto& c : cases) {
        const std::u16string text =
            plainprint::JobEventDocument(c.event, u"urn:print&1", u"QV5X/NET/127.0.0.1/print", u"2026-12-17T21:05:00+01:00");
        EXPECT_EQ(std::u16string::npos, text.find(u'"')) << qv::ToUtf8(text);
        auto doc = qv::dom::CreateDocument();
        ASSERT_TRUE(qv::dom::LoadXml(doc.get(), text)) << qv::ToUtf8(text);
        std::u16string order;
        auto properties = qv::dom::SelectNodes(doc.get(), u"/Event/Properties/*");
        for (long i = 0; i < qv::dom::Length(properties.get()); ++i)
            order += qv::dom::NodeName(qv::dom::Item(properties.get(), i).get()) + u"=" +
                     qv::dom::Text(qv::dom::Item(properties.get(), i).get()) + u";";
        EXPECT_EQ(u"Name=" + std::u16string(c.name) + u";ServiceURN=urn:print&1;ClientCookie=x;SubscriptionID=x;"
                  u"Severity=Debug;Description=" + c.description + u";Language=en;Sequence=x;"
                  u"ServiceURI=QV5X/NET/127.0.0.1/print;TimeStamp=x;",
                  order);
        auto select = [&](const char16_t* path) {
            auto node = qv::dom::SelectSingle(doc.get(), path);
            return node ? qv::dom::Text(node.get()) : u"(none)";
        };
        EXPECT_EQ(u"legacyjob", select(u"/Event/Payload/*/*[local-name()='PrintTask']/JobURI"));
        EXPECT_EQ(u"unknown", select(u"/Event/Payload/*/*[local-name()='PrintTask']/JobOwner"));
        EXPECT_EQ(u"2026-12-17T21:05:00+01:00", select(u"//*[local-name()='Status']/*[local-name()='TimeStamp']"));
        EXPECT_EQ(u"Unknown", select(u"//*[local-name()='PrintStatus']/*[local-name()='JobState']"));
        EXPECT_EQ(u"None", select(u"//*[local-name()='PrintStatus']/*[local-name()='JobStateReason']"));
        EXPECT_EQ(1, qv::dom::Length(qv::dom::SelectNodes(doc.get(), u"//*[local-name()='PrintTask']").get()));
    }
}

TEST_F(PlainPrint, TheTimeStampGivesTheZoneInWholeHours) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    const struct {
        long offset;
        const char16_t* text;
    } cases[] = {
        {3600, u"2026-01-02T03:04:05+01:00"},  {0, u"2026-01-02T03:04:05" u"00:00"},
        {-5 * 3600, u"2026-01-02T03:04:05-05:00"}, {19800, u"2026-01-02T03:04:05+05:00"},
        {-1800, u"2026-01-02T03:04:05" u"00:00"}, {-34200, u"2026-01-02T03:04:05-09:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, plainprint::JobTimeStamp(local, c.offset)) << c.offset;
}

TEST_F(PlainPrint, EachSubscriberOfTheEventGetsTheDocumentUntilOneTakesNone) {
    plainprint::JobEventSubscribers subscribers;
    using qv::test::RecordingConsumer;
    auto first = RecordingConsumer::Make(), second = RecordingConsumer::Make(), other = RecordingConsumer::Make(),
         after = RecordingConsumer::Make();
    auto mute = Mute::Make<ILoadableModule>();
    int built = 0;
    auto document = [&] { return u"<doc n='" + qv::ToUtf16(std::to_string(++built)) + u"'/>"; };

    EXPECT_EQ(S_OK, subscribers.Notify(u"JOB:COMPLETED", document));  // nobody yet
    subscribers.Add(u"JOB:COMPLETED", first.get());
    subscribers.Add(u"JOB:COMPLETED", second.get());
    subscribers.Add(u"JOB:CANCELED", other.get());
    EXPECT_EQ(S_OK, subscribers.Notify(u"JOB:COMPLETED", document));
    EXPECT_EQ(std::vector<std::u16string>{u"<doc n='1'/>"}, first->Events());
    EXPECT_EQ(std::vector<std::u16string>{u"<doc n='2'/>"}, second->Events());
    EXPECT_TRUE(other->Events().empty());
    EXPECT_EQ(S_OK, subscribers.Notify(u"job:completed", document));  // names match with case
    EXPECT_EQ(1u, first->Events().size());

    subscribers.Add(u"JOB:CANCELED", mute.get());
    subscribers.Add(u"JOB:CANCELED", after.get());
    EXPECT_EQ(E_FAIL, subscribers.Notify(u"JOB:CANCELED", document));
    EXPECT_EQ(1u, other->Events().size());
    EXPECT_TRUE(after->Events().empty());

    subscribers.Clear();
    EXPECT_EQ(S_OK, subscribers.Notify(u"JOB:COMPLETED", document));
    EXPECT_EQ(1u, first->Events().size());
}

// A watcher on its own thread over a named event a test signals.
struct Watch {
    std::u16string name;
    std::atomic<int> signals{0};
    std::atomic<int> throwsLeft{0};
    CPThread thread{[this](CPThread& t) {
        return plainprint::WatchJobEvent(t, [this] { return name; }, [this] {
            ++signals;
            if (throwsLeft > 0) {
                --throwsLeft;
                if (throwsLeft % 2) throw std::runtime_error("subscriber gone");
                qv::Fail(E_ABORT, "subscriber refused");
            }
        });
    }};
};

TEST_F(PlainPrint, AWatcherAnnouncesEachSignalOnceAndStopsAtOnce) {
    const struct {
        const char* what;
        bool eventFirst;  // the event exists before the watcher starts
        int throws;       // what the first signals' deliveries throw
    } cases[] = {
        {"the event is there", true, 0},
        {"the event comes later", false, 0},
        {"deliveries throw", true, 2},
    };
    for (const auto& c : cases) {
        Watch w;
        w.name = EventName(c.what);
        w.throwsLeft = c.throws;
        HANDLE ev = c.eventFirst ? CreateEventW(nullptr, TRUE, FALSE, w.name.c_str()) : nullptr;
        ASSERT_EQ(S_OK, w.thread.Start()) << c.what;
        if (!c.eventFirst) {
            ASSERT_TRUE(qv::test::WaitUntil([&] { return w.thread.State() == 1; }, 2000)) << c.what;
            usleep(200 * 1000);  // it has looked once and found nothing
            ev = CreateEventW(nullptr, TRUE, FALSE, w.name.c_str());
        }
        ASSERT_NE(nullptr, ev) << c.what;
        for (int round = 1; round <= 3; ++round) {
            ASSERT_TRUE(SetEvent(ev)) << c.what;
            ASSERT_TRUE(qv::test::WaitUntil([&] { return w.signals == round; }, 3000)) << c.what << " round " << round;
            // The watcher reset the event: no second announcement for one signal.
            usleep(150 * 1000);
            EXPECT_EQ(round, w.signals.load()) << c.what;
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ev, 0)) << c.what;
        }
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(S_OK, w.thread.Stop(10)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500)) << c.what;
        EXPECT_EQ(0, w.thread.State()) << c.what;
        EXPECT_EQ(0, w.thread.Result()) << c.what;
        CloseHandle(ev);
    }
}

TEST_F(PlainPrint, AWatcherWithoutAnEventWaitsAndStopsAtOnce) {
    for (const std::u16string& name : {std::u16string(), EventName("never")}) {
        Watch w;
        w.name = name;
        ASSERT_EQ(S_OK, w.thread.Start());
        ASSERT_TRUE(qv::test::WaitUntil([&] { return w.thread.State() == 1; }, 2000));
        usleep(100 * 1000);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(S_OK, w.thread.Stop(10));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
        EXPECT_EQ(0, w.signals.load());
    }
}

}  // namespace
