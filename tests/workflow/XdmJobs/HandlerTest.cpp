// The job handler base and the XDM job handler in the test's own process,
// over stand-ins for the synthesizer, its description factory and a
// description: the handler reads its service's events and alerts from the
// description's WFD, listens to the description's job detection, and hands
// each job event it is told of to the consumers of the matching subscriptions.
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "ITicketAgent.h"
#include "WFDescriptionFactory.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "XdmEvents.h"
#include "XdmJobs.h"
#include "com/dispatch.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "pattern.h"
#include "workflow_fixture.h"
#include "xdmjobs_fixture.h"

namespace {

using qv::Bstr;

// JobFactory answers for this address alone, and the handler has to pass it on unchanged from the
// init string. The tests also expect it behind the service id in ServiceURN and ServiceURI.
constexpr char16_t kAddress[] = u"QV5X/NET/http://127.0.0.1/ipp/print";

// What the stand-ins share with the test.
struct World {
    std::mutex lock;
    std::u16string wfd;
    // Makes JobFactory fail even for the right address, which is how a test provokes a failed
    // Init.
    bool noDescription = false;
    // Holds a reference to each listener under the name it subscribed with, so a handler that
    // never unsubscribes stays alive until Reset clears the map.
    std::map<std::u16string, qv::ComPtr<IUnknown>> listeners;
    // Counted on every call, even when the map does not change, so that a repeated Start or Stop
    // that still reached the description would show.
    int subscribes = 0, unsubscribes = 0;
    std::vector<std::u16string> delivered;
    void Reset(std::u16string text) {
        std::lock_guard<std::mutex> hold(lock);
        wfd = std::move(text);
        noDescription = false;
        listeners.clear();
        subscribes = unsubscribes = 0;
        delivered.clear();
    }
};
World& TheWorld() {
    static World w;
    return w;
}

// A description answering paths into the WFD with the first node they select.
class JobDescription final : public qv::ComObject<JobDescription, IXDMAccess, IJobDetection> {
public:
    HRESULT GetData(BSTR path, BSTR, BSTR*, BSTR* answer) override {
        return workflowtest::AnswerFromDescriptionOf(TheWorld(), path, answer);
    }
    HRESULT SetData(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSettable(BSTR*) override { return E_NOTIMPL; }
    // A second subscription under the same name replaces the first listener but still adds to the
    // count.
    HRESULT Subscribe(BSTR name, IUnknown* client) override {
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        ++TheWorld().subscribes;
        TheWorld().listeners[std::u16string(qv::View(name))] = qv::ComPtr<IUnknown>(client);
        return S_OK;
    }
    HRESULT Unsubscribe(BSTR name) override {
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        ++TheWorld().unsubscribes;
        // Erasing an unknown name does nothing, and the caller gets S_OK all the same.
        TheWorld().listeners.erase(std::u16string(qv::View(name)));
        return S_OK;
    }

private:
    ~JobDescription() override = default;
};

class JobFactory final : public qv::ComObject<JobFactory, qv::DispatchImpl<JobFactory, IWFDescriptionFactory>> {
public:
    HRESULT GetDescription(BSTR address, IUnknown** description) override {
        if (!description) return E_POINTER;
        *description = nullptr;
        // The out pointer is already null when this fails, so the caller never sees a stale value.
        // On success, detach passes the new object's reference to the caller, who has to release
        // it.
        if (qv::View(address) != kAddress || TheWorld().noDescription) return E_FAIL;
        *description = JobDescription::Make<IXDMAccess>().detach();
        return S_OK;
    }

private:
    ~JobFactory() override = default;
};

class JobSynthesizer final : public qv::ComObject<JobSynthesizer, qv::DispatchImpl<JobSynthesizer, IWFSynthesizer>> {
public:
    HRESULT GetService(BSTR, BSTR, IUnknown**) override { return E_NOTIMPL; }
    // Stands in for the synthesizer as far as the handler needs it here: it gives out the
    // description factory and refuses other names. Every call makes a new factory, which is
    // harmless because all state lives in TheWorld.
    HRESULT GetComponent(BSTR name, IUnknown** component) override {
        if (!component) return E_POINTER;
        *component = nullptr;
        if (qv::View(name) != u"RADIZ.WFDescriptionFactory") return E_FAIL;
        *component = JobFactory::Make<IWFDescriptionFactory>().detach();
        return S_OK;
    }

private:
    ~JobSynthesizer() override = default;
};

// The consumer at the end of the path. It records the event text exactly as the handler passes it
// on and always reports success, so a failed delivery in these tests comes from a consumer that
// could not be created.
class JobSink final : public qv::ComObject<JobSink, IPUComBaseClient> {
public:
    HRESULT Deliver(BSTR info, BSTR* exception) override {
        if (exception) *exception = nullptr;
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        TheWorld().delivered.emplace_back(qv::View(info));
        return S_OK;
    }

private:
    ~JobSink() override = default;
};

std::u16string Wfd(const std::u16string& service) {
    return u"<WorkflowSynthesizer><Services>" + service + u"</Services></WorkflowSynthesizer>";
}

// Declares two job events and one alert under the id print. Job:Aborted is left out, though the
// handler's fixed list in the event query test names it.
const std::u16string kService =
    u"<Service id='print'><Events>"
    u"<Event><Name>Job:Completed</Name><Properties><Name>JobID</Name></Properties></Event>"
    u"<Event><Name>Job:Canceled</Name><Properties><Name>JobID</Name></Properties></Event>"
    u"</Events><Alerts><Alert><Name>PaperOut</Name></Alert></Alerts></Service>";

// Pairs of key and value, joined by commas. The address contains colons and slashes but no comma,
// so it stays in one piece.
const std::u16string kInit = u"WSS_ServiceID=print,WSS_ServiceAddress=" + std::u16string(kAddress);

// The properties other than Name are present but empty, ready for the handler to fill in. The
// JobID of 17 sits outside them and has to come through unchanged.
std::u16string JobEvent(const std::u16string& name) {
    return u"<Event><Properties><Name>" + name +
           u"</Name><ServiceURN/><ClientCookie/><SubscriptionID/><Severity/><Description/><Language/><Sequence/>"
           u"<ServiceURI/><TimeStamp/></Properties><Payload><JobID>17</JobID></Payload></Event>";
}

// Answers a marker text for broken XML or a missing node, so that neither looks like an empty
// value. Two missing nodes compare equal: a boundary event without a JobID gives (none) both
// before and after delivery.
std::u16string Field(const std::u16string& event, const char16_t* path) {
    auto doc = qv::dom::CreateDocument();
    if (!qv::dom::LoadXml(doc.get(), event)) return u"(not XML)";
    auto node = qv::dom::SelectSingle(doc.get(), path);
    return node ? qv::dom::Text(node.get()) : u"(none)";
}

// Keeps document order, which lets the tests compare the names as a list. Broken XML gives a list
// of one marker text, so it cannot pass for an empty result.
std::vector<std::u16string> Texts(const std::u16string& xml, const char16_t* path) {
    std::vector<std::u16string> out;
    auto doc = qv::dom::CreateDocument();
    if (!qv::dom::LoadXml(doc.get(), xml)) return {u"(not XML)"};
    auto list = qv::dom::SelectNodes(doc.get(), path);
    for (long i = 0; list && i < qv::dom::Length(list.get()); ++i) out.push_back(qv::dom::Text(qv::dom::Item(list.get(), i).get()));
    return out;
}

class XdmHandler : public workflowtest::WorkflowTest {
protected:
    // The base class goes first, since the registrations below build on what it sets up. The world
    // is filled before any handler exists, as Init already reads the description.
    void SetUp() override {
        WorkflowTest::SetUp();
        TheWorld().Reset(Wfd(kService));
        RegisterFixtureClass<JobSynthesizer>("RADIZ.WFSynthesizer", CLSID_JobSynthesizer);
        RegisterFixtureClass<JobSink>("QvTest.JobSink", CLSID_JobSink);
        // Both names are listed as event consumers, but no class is registered for the second. It
        // passes the list and then fails on creation, which is a different case from not being
        // listed.
        for (const char16_t* consumer : {u"QvTest.JobSink", u"QvTest.NoSuchSink"}) ListConsumer(consumer, true);
    }
    // A consumer counts as listed when the key has a value named after its ProgID. The data is an
    // empty string, whose size is that of its terminator alone. The key is created if it does not
    // exist yet.
    static void ListConsumer(const char16_t* progId, bool listed) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\EventConsumers", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        if (listed) RegSetValueExW(k, progId, 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), sizeof(char16_t));
        else RegDeleteValueW(k, progId);
        RegCloseKey(k);
    }
    void TearDown() override {
        // Drops the listener references before the base class takes its own setup down.
        TheWorld().Reset(u"");
        WorkflowTest::TearDown();
    }
    static qv::ComPtr<IJobHandler> Make() {
        qv::ComPtr<IJobHandler> h;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XDMJobHandler, h));
        return h;
    }
    // Goes through ILoadableModule, which the handler offers beside IJobHandler. Returns the
    // result instead of checking it, because some tests expect Init to fail.
    static HRESULT Init(IJobHandler* h, const std::u16string& init) {
        qv::ComPtr<ILoadableModule> m;
        EXPECT_EQ(S_OK, h->QueryInterface(IID_ILoadableModule, m.put_void()));
        return m ? m->Init(Bstr(init)) : E_NOINTERFACE;
    }
    // An initialised handler, as the event source and as job detection's
    // listener.
    struct Initialised {
        qv::ComPtr<IJobHandler> h;
        qv::ComPtr<IPUComBaseEvent> source;
        qv::ComPtr<IJobListener> listener;
    };
    // Fills a struct through a pointer instead of returning it, because gtest's fatal assertions
    // need a function that returns void. They leave only this function, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    static void MakeInitialised(Initialised* made) {
        made->h = Make();
        ASSERT_TRUE(made->h);
        ASSERT_EQ(S_OK, Init(made->h.get(), kInit));
        ASSERT_EQ(S_OK, made->h->QueryInterface(IID_IPUComBaseEvent, made->source.put_void()));
        ASSERT_EQ(S_OK, made->h->QueryInterface(IID_IJobListener, made->listener.put_void()));
    }
    static std::u16string Events(IJobHandler* h) {
        Bstr text;
        EXPECT_EQ(S_OK, h->RetrieveJobEvents(text.put()));
        return text.str();
    }
    // Returns the subscription id, which the handler makes up and the test needs for checking
    // delivery order and for unsubscribing. The consumer is named as progID: followed by the
    // ProgID.
    static std::u16string Subscribe(IPUComBaseEvent* source, const std::u16string& event, const std::u16string& cookie,
                                    const std::u16string& consumer = u"progID:QvTest.JobSink") {
        Bstr exception, id;
        EXPECT_EQ(S_OK, source->Subscribe(Bstr(u"<SubscriptionInfo><EventName>" + event + u"</EventName><ClientCookie>" +
                                               cookie + u"</ClientCookie></SubscriptionInfo>"),
                                          Bstr(u""), Bstr(consumer), Bstr(u""), exception.put(), id.put()))
            << exception.utf8();
        return id.str();
    }
    // Returns a copy made under the lock, so the test can go through it freely afterwards.
    static std::vector<std::u16string> Delivered() {
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        return TheWorld().delivered;
    }
};

// Without a service id Init still succeeds, and the document simply has no events. In the quotes
// row the wanted service stands before the print one, so only Q may appear. An id with both kinds
// of quote fits in neither kind of XPath literal, so it checks that the id is still matched as
// plain text.
TEST_F(XdmHandler, TheSupportedEventsDocumentHoldsEveryEventAndAlertTheServiceDeclares) {
    const struct {
        const char* what;
        std::u16string wfd, init;
        std::vector<std::u16string> events, alerts;
    } cases[] = {
        {"two events and an alert", Wfd(kService), kInit, {u"Job:Completed", u"Job:Canceled"}, {u"PaperOut"}},
        {"events without alerts",
         Wfd(u"<Service id='print'><Events><Event><Name>Job:Aborted</Name><Properties/></Event></Events></Service>"), kInit,
         {u"Job:Aborted"}, {}},
        {"no service id in the init string", Wfd(kService), u"WSS_ServiceAddress=" + std::u16string(kAddress), {}, {}},
        {"an id with both quotes, read as a literal",
         Wfd(u"<Service id=\"it's &quot;x&quot;\"><Events><Event><Name>Q</Name></Event></Events></Service>" + kService),
         u"WSS_ServiceID=it's \"x\",WSS_ServiceAddress=" + std::u16string(kAddress), {u"Q"}, {}},
    };
    for (const auto& c : cases) {
        TheWorld().Reset(c.wfd);
        // A new handler for each row, because a second Init on the same one changes nothing.
        auto h = Make();
        ASSERT_TRUE(h) << c.what;
        EXPECT_EQ(S_OK, Init(h.get(), c.init)) << c.what;
        const std::u16string doc = Events(h.get());
        EXPECT_EQ(c.events, Texts(doc, u"/SupportedEvents/Events/Event/Name")) << c.what << ": " << qv::ToUtf8(doc);
        EXPECT_EQ(c.alerts, Texts(doc, u"/SupportedEvents/Alerts/Alert/Name")) << c.what << ": " << qv::ToUtf8(doc);
        // Both containers appear exactly once even when they are empty, so a reader of the
        // document can rely on finding them.
        EXPECT_EQ(1u, Texts(doc, u"/SupportedEvents/Events").size()) << c.what;
        EXPECT_EQ(1u, Texts(doc, u"/SupportedEvents/Alerts").size()) << c.what;
    }
}

TEST_F(XdmHandler, BeforeAGoodInitTheDocumentIsEmpty) {
    auto h = Make();
    ASSERT_TRUE(h);
    const std::u16string empty = Events(h.get());
    EXPECT_NE(std::u16string::npos, empty.find(u"<SupportedEvents><Events/><Alerts/></SupportedEvents>")) << qv::ToUtf8(empty);
    EXPECT_EQ(0u, empty.find(u"<?xml")) << qv::ToUtf8(empty);
    // No description for the address: Init fails, and may be tried again.
    TheWorld().noDescription = true;
    // A failed Init leaves the document as it was and does not count as the first Init, so the
    // same call succeeds once the description is available.
    EXPECT_EQ(E_FAIL, Init(h.get(), kInit));
    EXPECT_EQ(empty, Events(h.get()));
    TheWorld().noDescription = false;
    EXPECT_EQ(S_OK, Init(h.get(), kInit));
    EXPECT_EQ(2u, Texts(Events(h.get()), u"//Event").size());
}

// Follows the handler's single subscription to job detection through Start and Stop. The counters
// show that repeated calls do not reach the description again, and that a start after a stop
// subscribes anew.
TEST_F(XdmHandler, StartedItListensToJobDetectionOnceUntilStopped) {
    auto h = Make();
    ASSERT_TRUE(h);
    qv::ComPtr<ILoadableModule> m;
    ASSERT_EQ(S_OK, h->QueryInterface(IID_ILoadableModule, m.put_void()));
    EXPECT_EQ(S_OK, m->Start());  // before Init: nothing to listen to
    EXPECT_EQ(0, TheWorld().subscribes);
    ASSERT_EQ(S_OK, m->Init(Bstr(kInit)));
    EXPECT_EQ(S_OK, m->Init(Bstr(u"WSS_ServiceID=other")));  // a second Init changes nothing
    EXPECT_EQ(S_OK, m->Start());
    EXPECT_EQ(S_OK, m->Start());
    EXPECT_EQ(1, TheWorld().subscribes);
    qv::ComPtr<IJobListener> listener;
    {
        // The block ends the lock before Stop is called. Stop leads to Unsubscribe, which takes
        // the same lock, and would hang if the test still held it.
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        auto it = TheWorld().listeners.find(u"IXDMJobHandlerWrapper");
        ASSERT_NE(TheWorld().listeners.end(), it);
        // What the handler passes to Subscribe has to answer for IJobListener, since that is the
        // interface through which job events arrive.
        ASSERT_EQ(S_OK, it->second->QueryInterface(IID_IJobListener, listener.put_void()));
    }
    EXPECT_EQ(S_OK, m->Stop());
    EXPECT_EQ(S_OK, m->Stop());
    EXPECT_EQ(1, TheWorld().unsubscribes);
    EXPECT_TRUE(TheWorld().listeners.empty());
    EXPECT_EQ(S_OK, m->Start());
    EXPECT_EQ(2, TheWorld().subscribes);
    EXPECT_EQ(S_OK, m->Stop());
}

// Sends each event to one handler with three subscriptions and compares what JobSink recorded. The
// subscriptions share the sink, so the cookie in each delivered event tells which of them it was
// meant for.
TEST_F(XdmHandler, AJobEventReachesEveryMatchingSubscriptionCompleted) {
    Initialised made;
    ASSERT_NO_FATAL_FAILURE(MakeInitialised(&made));
    auto& [h, source, listener] = made;
    // Job takes both Job:Completed and Job:Canceled, the second subscription takes only its exact
    // name, and JobBoundary takes JobBoundary:Active, which Job does not.
    const std::u16string job = Subscribe(source.get(), u"Job", u"c-job");
    const std::u16string completed = Subscribe(source.get(), u"Job:Completed", u"c-completed");
    const std::u16string boundary = Subscribe(source.get(), u"JobBoundary", u"c-boundary");
    EXPECT_TRUE(qv::test::Pattern("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}").Match(qv::ToUtf8(job)))
        << qv::ToUtf8(job);

    const struct {
        const char* what;
        std::u16string event;
        HRESULT result;
        std::vector<std::u16string> cookies;  // in the order of the subscription ids
    } cases[] = {
        {"completed", JobEvent(u"Job:Completed"), S_OK, {u"c-job", u"c-completed"}},
        {"canceled", JobEvent(u"Job:Canceled"), S_OK, {u"c-job"}},
        // A boundary event carries only its name: the rest is added.
        {"a boundary", u"<Event><Properties><Name>JobBoundary:Active</Name></Properties></Event>", S_OK, {u"c-boundary"}},
        {"case differs", JobEvent(u"job:Completed"), S_FALSE, {}},
        {"no name", u"<Event/>", S_FALSE, {}},
        {"not XML", u"<Event", E_FAIL, {}},
    };
    // Numbers run on across events and subscriptions: the completed event uses 0 and 1, the
    // canceled one 2 and the boundary one 3.
    int sequence = 0;
    for (const auto& c : cases) {
        TheWorld().delivered.clear();
        EXPECT_EQ(c.result, listener->ReceiveNotification(Bstr(c.event))) << c.what;
        const auto got = Delivered();
        std::vector<std::u16string> cookies;
        std::map<std::u16string, std::u16string> ids = {{u"c-job", job}, {u"c-completed", completed}, {u"c-boundary", boundary}};
        for (const auto& e : got) cookies.push_back(Field(e, u"/Event/Properties/ClientCookie"));
        std::vector<std::u16string> expected = c.cookies;
        // Delivery follows the order of the subscription ids, and these are made up at run time.
        // The expected cookies therefore have to be sorted by id before they can be compared.
        std::sort(expected.begin(), expected.end(), [&](auto& a, auto& b) { return ids[a] < ids[b]; });
        EXPECT_EQ(expected, cookies) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::u16string& e = got[i];
            // Finds the id through the cookie that arrived, so this also proves that the two were
            // not mixed up between subscriptions.
            EXPECT_EQ(ids[cookies[i]], Field(e, u"/Event/Properties/SubscriptionID")) << c.what;
            EXPECT_EQ(qv::ToUtf16(std::to_string(sequence++)), Field(e, u"/Event/Properties/Sequence")) << c.what;
            EXPECT_EQ(u"print/" + std::u16string(kAddress), Field(e, u"/Event/Properties/ServiceURN")) << c.what;
            EXPECT_EQ(u"print/" + std::u16string(kAddress), Field(e, u"/Event/Properties/ServiceURI")) << c.what;
            EXPECT_EQ(u"Debug", Field(e, u"/Event/Properties/Severity")) << c.what;
            EXPECT_EQ(u"en", Field(e, u"/Event/Properties/Language")) << c.what;
            // The description is made from the event's own name, for example "The Job:Canceled
            // event".
            EXPECT_EQ(u"The " + Field(c.event, u"/Event/Properties/Name") + u" event", Field(e, u"/Event/Properties/Description"));
            // The event's own nodes stay as they came.
            EXPECT_EQ(Field(c.event, u"/Event/Payload/JobID"), Field(e, u"/Event/Payload/JobID")) << c.what;
            EXPECT_EQ(Field(c.event, u"/Event/Properties/Name"), Field(e, u"/Event/Properties/Name")) << c.what;
            EXPECT_TRUE(qv::test::Pattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]?\d\d:00)")
                            .Match(qv::ToUtf8(Field(e, u"/Event/Properties/TimeStamp"))))
                << qv::ToUtf8(e);
        }
    }

    // A consumer that cannot be made: the others still receive the event.
    const std::u16string missing = Subscribe(source.get(), u"Job:Canceled", u"c-missing", u"progID:QvTest.NoSuchSink");
    TheWorld().delivered.clear();
    const HRESULT hr = listener->ReceiveNotification(Bstr(JobEvent(u"Job:Canceled")));
    EXPECT_EQ(1u, Delivered().size());
    // The handler goes through the subscriptions in id order, and the last delivery decides the
    // result. If the consumer that cannot be made has the higher id, the call fails. If the good
    // one comes last, its S_OK is returned and the earlier failure does not show.
    if (missing > job) EXPECT_TRUE(FAILED(hr));
    else EXPECT_EQ(S_OK, hr);

    // Unsubscribed, a subscription receives nothing more.
    Bstr exception;
    EXPECT_EQ(S_OK, source->Unsubscribe(Bstr(job), Bstr(u""), exception.put()));
    // The same id a second time is unknown, which shows that the first call really removed it.
    EXPECT_EQ(E_FAIL, source->Unsubscribe(Bstr(job), Bstr(u""), exception.put()));
    EXPECT_EQ(u"InvalidSubscriptionID", exception.str());
    TheWorld().delivered.clear();
    // Only the Job subscription would have matched Job:Aborted. The remaining ones are for
    // Job:Completed, JobBoundary and Job:Canceled, so nothing matches and the answer is S_FALSE.
    EXPECT_EQ(S_FALSE, listener->ReceiveNotification(Bstr(JobEvent(u"Job:Aborted"))));
    EXPECT_TRUE(Delivered().empty());
}

// The consumer text comes from the service's client: a class that is not a
// registered event consumer is never created for it.
TEST_F(XdmHandler, OnlyRegisteredConsumersAreCreated) {
    Initialised made;
    ASSERT_NO_FATAL_FAILURE(MakeInitialised(&made));
    auto& [h, source, listener] = made;
    Subscribe(source.get(), u"Job:Completed", u"c-listed");
    // Taken off the list after subscribing, so the check has to happen at delivery. The
    // subscription itself survives: once the consumer is listed again, the next event reaches it
    // without subscribing anew.
    ListConsumer(u"QvTest.JobSink", false);
    TheWorld().delivered.clear();
    EXPECT_TRUE(FAILED(listener->ReceiveNotification(Bstr(JobEvent(u"Job:Completed")))));
    EXPECT_TRUE(Delivered().empty());
    ListConsumer(u"QvTest.JobSink", true);
    EXPECT_EQ(S_OK, listener->ReceiveNotification(Bstr(JobEvent(u"Job:Completed"))));
    EXPECT_EQ(1u, Delivered().size());
}

// Uses a handler that was never initialised, so none of these answers may depend on a description.
// The list of supported events is a fixed text here, separate from the document that
// RetrieveJobEvents builds.
TEST_F(XdmHandler, ItAnswersEventQueriesAndRefusesJobControl) {
    auto h = Make();
    ASSERT_TRUE(h);
    qv::ComPtr<IPUComBaseEvent> source;
    ASSERT_EQ(S_OK, h->QueryInterface(IID_IPUComBaseEvent, source.put_void()));
    Bstr exception, list;
    EXPECT_EQ(S_OK, source->GetSupportedEvents(Bstr(u""), exception.put(), list.put()));
    EXPECT_EQ(u"<SupportedEvents>\n\t<Event>Job:Completed</Event>\n\t<Event>Job:Aborted</Event>\n"
              u"\t<Event>Job:Canceled</Event>\n</SupportedEvents>",
              list.str());
    // A null out pointer is reported through the exception text alone, while the result stays
    // S_OK. A caller that checks only the result would miss it.
    EXPECT_EQ(S_OK, source->GetSupportedEvents(Bstr(u""), exception.put(), nullptr));
    EXPECT_EQ(u"InvalidParameter", exception.str());
    Bstr id;
    EXPECT_EQ(E_FAIL, source->Subscribe(Bstr(u"<SubscriptionInfo"), Bstr(u""), Bstr(u"progID:QvTest.JobSink"), Bstr(u""),
                                        exception.put(), id.put()));
    EXPECT_EQ(u"InvalidSubscriptionInfo", exception.str());
    EXPECT_EQ(E_FAIL, source->Unsubscribe(Bstr(u"nope"), Bstr(u""), exception.put()));
    EXPECT_EQ(u"InvalidSubscriptionID", exception.str());
    Bstr out;
    EXPECT_EQ(E_NOTIMPL, source->GetSubscriptionIDList(Bstr(u""), exception.put(), out.put()));
    EXPECT_EQ(E_NOTIMPL, h->GetWorkflowCapabilities(Bstr(u"print"), out.put()));
    EXPECT_EQ(E_NOTIMPL, h->SubmitJob(Bstr(u"<Intent/>"), out.put()));
    EXPECT_EQ(E_NOTIMPL, h->QueryJobStatus(Bstr(u"<q/>"), out.put()));
    EXPECT_EQ(E_NOTIMPL, h->CancelJob(Bstr(u"<c/>")));
    EXPECT_EQ(E_NOTIMPL, h->EndJob(Bstr(u"<e/>")));
    // The calls that are not implemented leave the out string null, so there is nothing for the
    // caller to free.
    EXPECT_EQ(nullptr, out.get());
}

// A subscribed name matches when it equals the event's name or the part before its colon. Job
// therefore matches Job:Completed but not JobBoundary:Active, where the next character is no
// colon. Case counts, and a longer subscription does not match a shorter event name.
TEST(XdmEventRules, NamesMatchWholeOrBeforeTheirColon) {
    const struct {
        const char16_t *subscribed, *name;
        bool match;
    } cases[] = {
        {u"Job", u"Job:Completed", true},     {u"Job", u"Job", true},
        {u"Job:Completed", u"Job:Completed", true}, {u"Job:Completed", u"Job:Canceled", false},
        {u"Job", u"JobBoundary:Active", false}, {u"JobBoundary", u"JobBoundary:Active", true},
        {u"Job", u"job:Completed", false},    {u"Job:Completed", u"Job", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, xdmjobs::EventMatches(c.subscribed, c.name)) << qv::ToUtf8(c.subscribed) << " " << qv::ToUtf8(c.name);
}

TEST(XdmEventRules, TheTimeStampCarriesTheZonesWholeHours) {
    const char* saved = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // calls below.
    const std::string keep = saved ? saved : "";
    // The instant is 2024-03-01 at noon UTC. In TZ strings the sign is the reverse of the one in
    // the stamp: EST5 lies five hours west of Greenwich and gives 07:00 with -05:00, and CET-1
    // gives 13:00 with +01:00.
    const struct {
        const char* zone;
        const char* stamp;
    } cases[] = {
        {"UTC0", "2024-03-01T12:00:0000:00"}, {"CET-1", "2024-03-01T13:00:00+01:00"},
        {"EST5", "2024-03-01T07:00:00-05:00"}, {"IST-5:30", "2024-03-01T17:30:00+05:00"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        // Makes the C library take up the changed variable before the time is converted.
        tzset();
        const std::string expected = c.stamp;
        EXPECT_EQ(expected, qv::ToUtf8(xdmjobs::LocalTimeStamp(1709294400))) << c.zone;
    }
    // Restores the zone for the tests that follow in this process. A variable that was not set is
    // removed again, since an empty TZ is not the same as none.
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
