// The forwarding print handler made by its ProgID in a private root, over
// the real port map and records: Init finds the first job-control service
// of the device its service address names, and every job-control call and
// event call reaches a ticket agent made for that service. The agents are
// stand-ins registered under the factory's ProgID in the test's root; they
// record each call with the number of the agent that received it. Beside
// the real event manager in the component host, the events of a device
// subscription made through the handler reach the manager's client.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "Content.h"
#include "Discovery.h"
#include "Events.h"
#include "FwdPrint.h"
#include "ITicketAgent.h"
#include "PortMap.h"
#include "WFDescriptionFactory.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "agent_install.h"
#include "component_host.h"
#include "event_fixture.h"
#include "fwdprint_fixture.h"
#include "recording_consumer.h"
#include "workflow_fixture.h"

namespace {

using qv::Bstr;

constexpr char16_t kAddress[] = u"QV5X/NET/127.0.0.7/print";
constexpr char16_t kInit[] = u"WSS_ServiceID=print,WSS_ServiceAddress=QV5X/NET/127.0.0.7/print";

// What the stand-ins share with the test.
struct World {
    // Record and Reset take this lock themselves, and it is not recursive, so code that already
    // holds it must not call them.
    std::mutex lock;
    // The workflow description that FwdDescription answers from; the handler's job events are
    // expected to come from here.
    std::u16string wfd;
    // The number the next agent takes. After Reset the first agent is 0, which in these tests is
    // the one made by Init.
    int agents = 0;
    // What the agent factory returns; a failure here means that no agent is made.
    HRESULT factoryResult = S_OK;
    std::vector<std::u16string> calls;  // "agent:Method:arguments"
    std::map<std::u16string, HRESULT> results;  // by method; S_OK when absent
    std::u16string subscriptionId = u"dev-sub-1";
    void Reset() {
        std::lock_guard<std::mutex> hold(lock);
        wfd = u"<WorkflowSynthesizer><Services><Service id='print'><Events><Event><Name>Job:Completed</Name></Event>"
              u"</Events><Alerts/></Service></Services></WorkflowSynthesizer>";
        agents = 0;
        factoryResult = S_OK;
        calls.clear();
        results.clear();
        subscriptionId = u"dev-sub-1";
    }
    // Logs the call before looking up its result, so calls that are told to fail appear in the log
    // as well. The factory logs itself as -1 because no agent exists yet at that point.
    HRESULT Record(int agent, const char16_t* method, std::u16string args) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(qv::ToUtf16(std::to_string(agent)) + u":" + method + u":" + args);
        auto it = results.find(method);
        return it == results.end() ? S_OK : it->second;
    }
};
World& TheWorld() {
    static World w;
    return w;
}

std::u16string T(BSTR b) { return std::u16string(qv::View(b)); }

// The end of the chain that serves the description: the synthesizer hands out a factory, the
// factory this object, and this object answers paths from the document in the World. Reading is
// all it supports.
class FwdDescription final : public qv::ComObject<FwdDescription, IXDMAccess> {
public:
    HRESULT GetData(BSTR path, BSTR, BSTR*, BSTR* answer) override {
        return workflowtest::AnswerFromDescriptionOf(TheWorld(), path, answer);
    }
    HRESULT SetData(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSettable(BSTR*) override { return E_NOTIMPL; }

private:
    // The destructor is private so that the object can end only through its reference count, never
    // by a plain delete or on the stack.
    ~FwdDescription() override = default;
};

class FwdDescriptionFactory final
    : public qv::ComObject<FwdDescriptionFactory, qv::DispatchImpl<FwdDescriptionFactory, IWFDescriptionFactory>> {
public:
    // The service id is ignored, and every caller gets a new description over the same document.
    // detach() passes the only reference to the caller, who has to release it.
    HRESULT GetDescription(BSTR, IUnknown** description) override {
        *description = FwdDescription::Make<IXDMAccess>().detach();
        return S_OK;
    }

private:
    ~FwdDescriptionFactory() override = default;
};

// Takes the place of the synthesizer in the test's registry and answers any component name with
// the description factory.
class FwdSynthesizer final : public qv::ComObject<FwdSynthesizer, qv::DispatchImpl<FwdSynthesizer, IWFSynthesizer>> {
public:
    HRESULT GetService(BSTR, BSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT GetComponent(BSTR, IUnknown** component) override {
        *component = FwdDescriptionFactory::Make<IWFDescriptionFactory>().detach();
        return S_OK;
    }

private:
    ~FwdSynthesizer() override = default;
};

// A single object carries the ticket, job-control and event interfaces, so calls that arrive
// through any of them are logged under the same agent number.
class FwdAgent final : public qv::ComObject<FwdAgent, qv::DispatchImpl<FwdAgent, ITicketAgent>, IJobControl, IPUComBaseEvent> {
public:
    FwdAgent() {
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        // Numbers follow the order of creation, which lets a test tell the agent made by Init from
        // those made later for subscriptions.
        number_ = TheWorld().agents++;
    }
    // ITicketAgent
    HRESULT GetCapabilitiesTicket(BSTR* ticket) override {
        const HRESULT hr = TheWorld().Record(number_, u"GetCapabilitiesTicket", u"");
        // The out value is set for any success code, S_FALSE included, and is left untouched on
        // failure.
        if (SUCCEEDED(hr)) *ticket = Bstr(u"<Capabilities/>").detach();
        return hr;
    }
    HRESULT SendIntentTicket(BSTR, IUnknown**) override { return E_NOTIMPL; }
    // IJobControl
    HRESULT CancelJobWithMessage(BSTR uri, BSTR message) override {
        return TheWorld().Record(number_, u"CancelJobWithMessage", T(uri) + u"|" + T(message));
    }
    HRESULT CancelJob(BSTR uri) override { return TheWorld().Record(number_, u"CancelJob", T(uri)); }
    HRESULT QueryJobStatus(BSTR uri, BSTR* intent) override {
        const HRESULT hr = TheWorld().Record(number_, u"QueryJobStatus", T(uri));
        if (SUCCEEDED(hr)) *intent = Bstr(u"<Status/>").detach();
        return hr;
    }
    HRESULT SubmitJob(BSTR intent, BSTR* response) override {
        const HRESULT hr = TheWorld().Record(number_, u"SubmitJob", T(intent));
        if (SUCCEEDED(hr)) *response = Bstr(u"<Response/>").detach();
        return hr;
    }
    // IPUComBaseEvent
    HRESULT Subscribe(BSTR info, BSTR filter, BSTR consumer, BSTR session, BSTR*, BSTR* id) override {
        const HRESULT hr =
            TheWorld().Record(number_, u"Subscribe", T(info) + u"|" + T(filter) + u"|" + T(consumer) + u"|" + T(session));
        // S_FALSE counts as success here, so the agent hands out an id along with it. The handler
        // still has to treat that answer as a failed subscription, which the failure rows further
        // down check.
        if (SUCCEEDED(hr)) {
            // Record has already released the lock by the time it returns, so taking it again here
            // cannot deadlock.
            std::lock_guard<std::mutex> hold(TheWorld().lock);
            *id = Bstr(TheWorld().subscriptionId).detach();
        }
        return hr;
    }
    HRESULT Unsubscribe(BSTR id, BSTR session, BSTR*) override {
        return TheWorld().Record(number_, u"Unsubscribe", T(id) + u"|" + T(session));
    }
    HRESULT GetSupportedEvents(BSTR session, BSTR*, BSTR* list) override { return Answer(u"GetSupportedEvents", T(session), list); }
    HRESULT GetSubscriptionIDList(BSTR session, BSTR*, BSTR* list) override {
        return Answer(u"GetSubscriptionIDList", T(session), list);
    }
    HRESULT GetSubscriptionDetails(BSTR id, BSTR session, BSTR*, BSTR* details) override {
        return Answer(u"GetSubscriptionDetails", T(id) + u"|" + T(session), details);
    }
    HRESULT GetEventProperties(BSTR name, BSTR session, BSTR*, BSTR* list) override {
        return Answer(u"GetEventProperties", T(name) + u"|" + T(session), list);
    }
    HRESULT GetEventSystemCapabilities(BSTR session, BSTR*, BSTR* caps) override {
        return Answer(u"GetEventSystemCapabilities", T(session), caps);
    }

private:
    ~FwdAgent() override = default;
    // Shared by the event queries. The reply is an empty element named after the method, such as
    // <GetSupportedEvents/>, so a test can see which query was answered.
    HRESULT Answer(const char16_t* method, std::u16string args, BSTR* out) {
        const HRESULT hr = TheWorld().Record(number_, method, args);
        if (SUCCEEDED(hr)) *out = Bstr(u"<" + std::u16string(method) + u"/>").detach();
        return hr;
    }
    int number_ = 0;
};

class FwdAgentFactory final : public qv::ComObject<FwdAgentFactory, qv::DispatchImpl<FwdAgentFactory, ITicketAgentFactory>> {
public:
    HRESULT CreateTicketAgent(BSTR serviceId, BSTR serviceAddress, IUnknown** agent) override {
        *agent = nullptr;
        HRESULT hr;
        {
            std::lock_guard<std::mutex> hold(TheWorld().lock);
            // The result is copied under the lock and the lock is dropped before Record takes it
            // again.
            hr = TheWorld().factoryResult;
        }
        // The request is logged before the refusal is returned, so a test sees which service was
        // tried even when no agent came of it.
        TheWorld().Record(-1, u"CreateTicketAgent", T(serviceId) + u"|" + T(serviceAddress));
        if (FAILED(hr)) return hr;
        *agent = FwdAgent::Make<ITicketAgent>().detach();
        return S_OK;
    }

private:
    ~FwdAgentFactory() override = default;
};

// Puts a device at address into the port map with its services:
// (id, address, interface[, transport]).
void AddDevice(const std::u16string& port, const std::u16string& address,
               const std::vector<std::vector<std::u16string>>& services) {
    qv::ComPtr<IContent> device;
    ASSERT_EQ(S_OK, device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, device->put_PortID(Bstr(port)));
    // The address is what ties the device to an init string: it has to equal the third part of the
    // service address there.
    ASSERT_EQ(S_OK, device->put_Address(Bstr(address)));
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    for (auto& s : services) {
        qv::ComPtr<IContent> service;
        ASSERT_EQ(S_OK, service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, service->put_ServiceID(Bstr(s.at(0))));
        ASSERT_EQ(S_OK, service->put_ServiceAddress(Bstr(s.at(1))));
        ASSERT_EQ(S_OK, service->put_InterfaceSupported(Bstr(s.at(2))));
        // The transport is optional; only the tests that use the real agent name one.
        if (s.size() > 3) {
            ASSERT_EQ(S_OK, service->put_Transport(Bstr(s.at(3))));
        }
        ASSERT_EQ(S_OK, list->Add(service.get()));
    }
    ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
    // This map object is released on return, but the handler still finds the device later, so the
    // entries do not depend on this reference.
    qv::ComPtr<IPortMap> map;
    ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, map->Add(device.get()));
}

qv::ComPtr<IJobHandler> Make() { return qv::test::Created<IJobHandler>(VIPROGID_ForwardingPrintHandler); }

// Returns the handler's own result, or E_NOINTERFACE when it cannot be initialized at all, so a
// missing interface is not mistaken for success.
HRESULT Init(IJobHandler* h, const std::u16string& init) {
    qv::ComPtr<ILoadableModule> m;
    EXPECT_EQ(S_OK, h->QueryInterface(IID_ILoadableModule, m.put_void()));
    return m ? m->Init(Bstr(init)) : E_NOINTERFACE;
}

qv::ComPtr<IPUComBaseEvent> Events(IJobHandler* h) {
    qv::ComPtr<IPUComBaseEvent> e;
    EXPECT_EQ(S_OK, h->QueryInterface(IID_IPUComBaseEvent, e.put_void()));
    return e;
}

// A fresh world with the fixture synthesizer registered.
class FwdWorld : public workflowtest::WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        // The world is reset before the synthesizer is registered, so nothing created through it
        // sees settings from an earlier test.
        TheWorld().Reset();
        RegisterFixtureClass<FwdSynthesizer>("RADIZ.WFSynthesizer", CLSID_FwdSynthesizer);
    }
    void TearDown() override {
        TheWorld().Reset();
        WorkflowTest::TearDown();
    }
};

class FwdPrint : public FwdWorld {
protected:
    void SetUp() override {
        FwdWorld::SetUp();
        RegisterFixtureClass<FwdAgentFactory>("RADIZ.TicketAgentFactory", CLSID_FwdAgentFactory);
        // Services: (id, address, interface).
        AddDevice(u"port-7", u"127.0.0.7",
                  {{u"status", u"urn:status", u"IDeviceStatus"},
                   {u"jobs-1", u"urn:jobs-1", u"IJobControl"},
                   {u"jobs-2", u"urn:jobs-2", u"IJobControl"}});
        // A device that exists but offers no job control, which separates that case from an
        // address that matches no device.
        AddDevice(u"port-8", u"127.0.0.8", {{u"status", u"urn:status-8", u"IDeviceStatus"}});
    }
    // Reading the log also empties it. A bare Calls() therefore drops what came before, usually
    // the agent creation done by Init, so that the next comparison starts fresh.
    static std::vector<std::u16string> Calls() {
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        auto out = TheWorld().calls;
        TheWorld().calls.clear();
        return out;
    }
    // The answer stays in force for every agent until it is set again or the results are cleared.
    static void Answer(const char16_t* method, HRESULT hr) {
        std::lock_guard<std::mutex> hold(TheWorld().lock);
        TheWorld().results[method] = hr;
    }
};

TEST_F(FwdPrint, InitTakesTheFirstJobControlServiceOfTheAddressedDevice) {
    const struct {
        const char* what;
        std::u16string init;
        HRESULT factory, result;
        std::vector<std::u16string> calls;
    } cases[] = {
        {"the first of two", kInit, S_OK, S_OK, {u"-1:CreateTicketAgent:jobs-1|urn:jobs-1"}},
        {"empty parts skipped", u"WSS_ServiceID=print,WSS_ServiceAddress=//QV5X//NET/127.0.0.7", S_OK, S_OK,
         {u"-1:CreateTicketAgent:jobs-1|urn:jobs-1"}},
        {"fewer than three parts", u"WSS_ServiceID=print,WSS_ServiceAddress=QV5X/NET", S_OK, E_FAIL, {}},
        {"no job-control service", u"WSS_ServiceID=print,WSS_ServiceAddress=QV5X/NET/127.0.0.8", S_OK, E_FAIL, {}},
        {"no such device", u"WSS_ServiceID=print,WSS_ServiceAddress=QV5X/NET/127.0.0.9", S_OK, E_FAIL, {}},
        {"no agent", kInit, E_ACCESSDENIED, E_ACCESSDENIED, {u"-1:CreateTicketAgent:jobs-1|urn:jobs-1"}},
        {"an init string without keys", u"=x", S_OK, E_FAIL, {}},
    };
    for (const auto& c : cases) {
        TheWorld().factoryResult = c.factory;
        // Each row uses a new handler, so an agent made for an earlier row cannot hide a failed
        // Init.
        auto h = Make();
        ASSERT_TRUE(h) << c.what;
        EXPECT_EQ(static_cast<unsigned>(c.result), static_cast<unsigned>(Init(h.get(), c.init))) << c.what;
        EXPECT_EQ(c.calls, Calls()) << c.what;
        if (SUCCEEDED(c.result)) continue;
        // Without an agent every call fails, and says why where it can.
        auto events = Events(h.get());
        Bstr exception, list;
        EXPECT_EQ(E_FAIL, events->GetSupportedEvents(Bstr(u""), exception.put(), list.put())) << c.what;
        EXPECT_EQ(u"IPUComBaseEvent pointer not initialized", exception.str()) << c.what;
        EXPECT_TRUE(FAILED(h->SubmitJob(Bstr(u"<Intent/>"), list.put()))) << c.what;
        EXPECT_TRUE(FAILED(h->GetWorkflowCapabilities(Bstr(u"print"), list.put()))) << c.what;
        EXPECT_TRUE(FAILED(h->CancelJob(Bstr(u"<c><JobUri>u</JobUri></c>")))) << c.what;
        // The calls failed inside the handler: the log shows neither an agent call nor another
        // attempt to create one.
        EXPECT_TRUE(Calls().empty()) << c.what;
    }
}

TEST_F(FwdPrint, JobControlGoesToTheAgentAndItsResultComesBack) {
    qv::ComPtr<IForwardingPrintHandler> versioned;
    // The class can also be created through its other ProgID constant, here asked for its own
    // interface directly.
    EXPECT_EQ(S_OK, versioned.CoCreateInstance(PROGID_ForwardingPrintHandler, CLSCTX_INPROC_SERVER));
    auto h = Make();
    ASSERT_TRUE(h);
    ASSERT_EQ(S_OK, Init(h.get(), kInit));
    Calls();
    Bstr out;
    EXPECT_EQ(S_OK, h->SubmitJob(Bstr(u"<Intent a='1'/>"), out.put()));
    EXPECT_EQ(u"<Response/>", out.str());
    EXPECT_EQ(S_OK, h->QueryJobStatus(Bstr(u"<Query/>"), out.put()));
    EXPECT_EQ(u"<Status/>", out.str());
    // The service name passed in does not reach the agent; the logged GetCapabilitiesTicket has no
    // argument.
    EXPECT_EQ(S_OK, h->GetWorkflowCapabilities(Bstr(u"ignored"), out.put()));
    EXPECT_EQ(u"<Capabilities/>", out.str());
    // All three calls carry number 0: job control keeps using the agent made by Init and creates
    // no others.
    EXPECT_EQ((std::vector<std::u16string>{u"0:SubmitJob:<Intent a='1'/>", u"0:QueryJobStatus:<Query/>",
                                           u"0:GetCapabilitiesTicket:"}),
              Calls());
    // The handler passes the agent's code on unchanged, including S_FALSE, which must not be
    // turned into S_OK.
    const struct {
        const char16_t* method;
        HRESULT answer;
    } cases[] = {{u"SubmitJob", S_FALSE}, {u"SubmitJob", E_ACCESSDENIED}, {u"QueryJobStatus", E_ABORT},
                 {u"GetCapabilitiesTicket", E_OUTOFMEMORY}};
    for (const auto& c : cases) {
        Answer(c.method, c.answer);
        Bstr o;
        HRESULT got = std::u16string(c.method) == u"SubmitJob"        ? h->SubmitJob(Bstr(u"<I/>"), o.put())
                      : std::u16string(c.method) == u"QueryJobStatus" ? h->QueryJobStatus(Bstr(u"<Q/>"), o.put())
                                                                      : h->GetWorkflowCapabilities(Bstr(u""), o.put());
        EXPECT_EQ(static_cast<unsigned>(c.answer), static_cast<unsigned>(got)) << qv::ToUtf8(c.method);
        // Each row sets one method's answer; clearing it keeps that answer out of the next row and
        // out of the calls after the loop.
        TheWorld().results.clear();
    }
    EXPECT_EQ(E_NOTIMPL, h->EndJob(Bstr(u"<End/>")));
    qv::ComPtr<IPUComBaseClient> client;
    ASSERT_EQ(S_OK, h->QueryInterface(IID_IPUComBaseClient, client.put_void()));
    EXPECT_EQ(E_NOTIMPL, client->Deliver(Bstr(u"<Event/>"), out.put()));
    qv::ComPtr<IUnknown> none;
    EXPECT_EQ(E_NOINTERFACE, h->QueryInterface(IID_IEventDistributor, none.put_void()));
    // The job events are the description's.
    ASSERT_EQ(S_OK, h->RetrieveJobEvents(out.put()));
    EXPECT_NE(std::u16string::npos, out.str().find(u"Job:Completed")) << out.utf8();
}

// The handler takes the job's URI and the optional message out of the ticket and calls a different
// agent method depending on whether a message is present. The root element's name does not matter,
// and the message arrives unescaped: "&amp;" in the ticket is "&" at the agent.
TEST_F(FwdPrint, CancelReadsTheJobAndTheMessageFromTheTicket) {
    auto h = Make();
    ASSERT_TRUE(h);
    ASSERT_EQ(S_OK, Init(h.get(), kInit));
    Calls();
    const struct {
        const char* what;
        std::u16string ticket;
        HRESULT answer, result;
        std::vector<std::u16string> calls;
    } cases[] = {
        {"plain", u"<CancelJobRequest><JobUri>job-1</JobUri></CancelJobRequest>", S_OK, S_OK, {u"0:CancelJob:job-1"}},
        {"with a message",
         u"<CancelJobRequest><JobUri>job-2</JobUri><documentMessage>paper jam &amp; more</documentMessage></CancelJobRequest>",
         S_OK, S_OK, {u"0:CancelJobWithMessage:job-2|paper jam & more"}},
        {"the agent refuses", u"<r><JobUri>job-3</JobUri></r>", E_ACCESSDENIED, E_ACCESSDENIED, {u"0:CancelJob:job-3"}},
        {"the agent's S_FALSE", u"<r><JobUri>job-4</JobUri></r>", S_FALSE, S_FALSE, {u"0:CancelJob:job-4"}},
        // Not a job to cancel: never reported as success.
        {"no JobUri", u"<CancelJobRequest><documentMessage>m</documentMessage></CancelJobRequest>", S_OK, E_FAIL, {}},
        {"not XML", u"<CancelJobRequest><JobUri>", S_OK, E_FAIL, {}},
    };
    for (const auto& c : cases) {
        // Which method the handler picks depends on the ticket, so both get the row's answer. This
        // also overwrites the answers left by the row before.
        Answer(u"CancelJob", c.answer);
        Answer(u"CancelJobWithMessage", c.answer);
        const HRESULT hr = h->CancelJob(Bstr(c.ticket));
        // An E_FAIL row accepts any failure code, as only the agent's own codes have to come back
        // exactly. The empty call list then shows that the agent was never asked.
        if (c.result == E_FAIL) EXPECT_TRUE(FAILED(hr)) << c.what;
        else EXPECT_EQ(static_cast<unsigned>(c.result), static_cast<unsigned>(hr)) << c.what;
        EXPECT_EQ(c.calls, Calls()) << c.what;
    }
}

TEST_F(FwdPrint, EachSubscriptionHasAnAgentOfItsOwnUntilItEnds) {
    auto h = Make();
    ASSERT_TRUE(h);
    ASSERT_EQ(S_OK, Init(h.get(), kInit));
    auto events = Events(h.get());
    Calls();
    Bstr exception, id;
    // Subscribing makes a second agent for the same service. Init made agent 0, so this one is
    // number 1, and the device's subscription id is returned as it came.
    ASSERT_EQ(S_OK, events->Subscribe(Bstr(u"<SubscriptionInfo/>"), Bstr(u"<F/>"), Bstr(u"progID:X"), Bstr(u"<S/>"),
                                      exception.put(), id.put()));
    EXPECT_EQ(u"dev-sub-1", id.str());
    EXPECT_EQ((std::vector<std::u16string>{u"-1:CreateTicketAgent:jobs-1|urn:jobs-1",
                                           u"1:Subscribe:<SubscriptionInfo/>|<F/>|progID:X|<S/>"}),
              Calls());
    // The queries go to the agent Init made.
    Bstr list;
    // A query about that subscription still goes to agent 0, not to the agent that holds it.
    EXPECT_EQ(S_OK, events->GetSubscriptionDetails(Bstr(u"dev-sub-1"), Bstr(u"<S/>"), exception.put(), list.put()));
    EXPECT_EQ(u"<GetSubscriptionDetails/>", list.str());
    EXPECT_EQ(std::vector<std::u16string>{u"0:GetSubscriptionDetails:dev-sub-1|<S/>"}, Calls());
    // Ended through its own agent; ended again, through a fresh one.
    EXPECT_EQ(S_OK, events->Unsubscribe(Bstr(u"dev-sub-1"), Bstr(u"<S/>"), exception.put()));
    EXPECT_EQ(std::vector<std::u16string>{u"1:Unsubscribe:dev-sub-1|<S/>"}, Calls());
    // The first Unsubscribe removed the entry with its agent, so the repeated one finds none and
    // makes agent 2 to pass the request on. An unknown id is therefore forwarded to the device and
    // not rejected.
    EXPECT_EQ(S_OK, events->Unsubscribe(Bstr(u"dev-sub-1"), Bstr(u"<S/>"), exception.put()));
    EXPECT_EQ((std::vector<std::u16string>{u"-1:CreateTicketAgent:jobs-1|urn:jobs-1", u"2:Unsubscribe:dev-sub-1|<S/>"}),
              Calls());
    Answer(u"Unsubscribe", E_ACCESSDENIED);
    Bstr why;
    EXPECT_EQ(E_ACCESSDENIED, events->Unsubscribe(Bstr(u"other"), Bstr(u""), why.put()));
    EXPECT_EQ(u"Unsubscription Failed", why.str());
    Calls();

    // A subscription counts only with S_OK and a non-empty id. The S_FALSE row carries the id "y"
    // and still has to fail with the same text as a refusal.
    const struct {
        const char* what;
        HRESULT answer;
        std::u16string id;
        HRESULT result;
        const char16_t* exception;
    } failures[] = {
        {"refused", E_ACCESSDENIED, u"x", E_ACCESSDENIED, u"Could not subscribe for event on device: Subscribe failed."},
        {"an empty id", S_OK, u"", E_FAIL, u"Could not get Subscription ID."},
        {"S_FALSE", S_FALSE, u"y", E_FAIL, u"Could not subscribe for event on device: Subscribe failed."},
    };
    for (const auto& c : failures) {
        Answer(u"Subscribe", c.answer);
        TheWorld().subscriptionId = c.id;
        Bstr e, got;
        EXPECT_EQ(static_cast<unsigned>(c.result),
                  static_cast<unsigned>(events->Subscribe(Bstr(u"<I/>"), Bstr(u""), Bstr(u""), Bstr(u""), e.put(), got.put())))
            << c.what;
        EXPECT_EQ(c.exception, e.str()) << c.what;
        // The id stays null on every failure, so the caller never receives an id that the handler
        // does not keep.
        EXPECT_EQ(nullptr, got.get()) << c.what;
    }
    // Nothing failed was kept: unsubscribing those ids makes fresh agents.
    TheWorld().results.clear();
    Calls();
    EXPECT_EQ(S_OK, events->Unsubscribe(Bstr(u"x"), Bstr(u""), exception.put()));
    // The two calls are the creation of an agent and its Unsubscribe. Had the failed subscription
    // "x" been kept, its own agent would have been used and only one call logged.
    EXPECT_EQ(2u, Calls().size());

    // A query the agent fails carries the method's text.
    Answer(u"GetEventSystemCapabilities", E_ABORT);
    Bstr e2, caps;
    EXPECT_EQ(E_ABORT, events->GetEventSystemCapabilities(Bstr(u""), e2.put(), caps.put()));
    EXPECT_EQ(u"GetEventSystemCapabilities failed", e2.str());
}

// With the real ticket-agent factory and agent over a fixture transport:
// what the handler forwards reaches the device side.
class FwdPrintRealAgent : public FwdWorld {
protected:
    void SetUp() override {
        FwdWorld::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvTransportDescFixture"));
        install_ = std::make_unique<qv::test::AgentInstall>(root());
        // The transport name "A" ties the setup together: the service added next names it as its
        // transport, and the calls logged by the library begin with it.
        install_->Transports("A", {{"A", "QvTransportFixtureA.so"}});
        AddDevice(u"port-7", u"127.0.0.7", {{u"jobs-1", u"http://127.0.0.1:1/wss", u"IJobControl", u"A"}});
    }
    void TearDown() override {
        // The installation is removed before the base class tears down the root in which it was
        // made.
        install_.reset();
        FwdWorld::TearDown();
    }
    // The transport's calls of the operations named, in order.
    std::vector<qv::test::Call> Calls(const std::vector<std::string>& ops) {
        std::vector<qv::test::Call> out;
        for (auto& c : install_->Calls())
            if (c.size() > 1 && std::find(ops.begin(), ops.end(), c[1]) != ops.end()) out.push_back(c);
        // This empties the whole log, including operations that were not asked for. Printer works
        // out its subscriptions from the same log, so calling this while a Printer is in use would
        // make them vanish.
        install_->Forget();
        return out;
    }
    std::unique_ptr<qv::test::AgentInstall> install_;
};

TEST_F(FwdPrintRealAgent, JobsAndSubscriptionsReachTheTransport) {
    // The answers are set before the handler makes any request, and each stays in force until it
    // is replaced.
    install_->Answer("SubmitJob", "<r><JobUri>j1</JobUri></r>");
    install_->Answer("Subscribe", "dev-sub-9");
    auto h = Make();
    ASSERT_TRUE(h);
    ASSERT_EQ(S_OK, Init(h.get(), kInit));
    Bstr response;
    EXPECT_EQ(S_OK, h->SubmitJob(Bstr(u"<intent/>"), response.put()));
    EXPECT_NE(nullptr, response.get());
    // This agent cancels and queries no job: its refusal comes back as it is.
    Bstr status;
    EXPECT_EQ(E_FAIL, h->QueryJobStatus(Bstr(u"j1"), status.put()));
    EXPECT_EQ(E_FAIL, h->CancelJob(Bstr(u"<CancelJobRequest><JobUri>j1</JobUri></CancelJobRequest>")));
    EXPECT_EQ(E_FAIL, h->CancelJob(Bstr(u"<CancelJobRequest><JobUri>j1</JobUri><documentMessage>stop</documentMessage>"
                                        u"</CancelJobRequest>")));
    // The query and both cancels were refused before the transport, so the submitted job is the
    // only job call that reached it.
    const auto jobs = Calls({"SubmitJob", "CancelJob", "QueryJobStatus"});
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ((qv::test::Call{"A", "SubmitJob", "<intent/>", "true"}), jobs[0]);

    auto events = Events(h.get());
    Bstr exception, id;
    ASSERT_EQ(S_OK, events->Subscribe(Bstr(u"<SubscriptionInfo/>"), Bstr(u"<Filter/>"),
                                      Bstr(u"progID:RADIZ.EventManagerEx"), Bstr(u"<SessionInfo/>"), exception.put(),
                                      id.put()));
    EXPECT_EQ(u"dev-sub-9", id.str());
    EXPECT_EQ(S_OK, events->Unsubscribe(id.get(), Bstr(u"<SessionInfo/>"), exception.put()));
    // The Unsubscribe carries the id that the transport itself returned, so the pair shows the id
    // passing through handler and agent in both directions.
    const auto subs = Calls({"Subscribe", "Unsubscribe"});
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ((qv::test::Call{"A", "Subscribe", "<SubscriptionInfo/>", "<Filter/>", "progID:RADIZ.EventManagerEx"}), subs[0]);
    EXPECT_EQ("dev-sub-9", subs[1].at(2));

    // A device that takes no subscription: the handler keeps none.
    install_->Answer("Subscribe", "");
    Bstr e2, none;
    EXPECT_TRUE(FAILED(events->Subscribe(Bstr(u"<SubscriptionInfo/>"), Bstr(u""), Bstr(u""), Bstr(u""), e2.put(),
                                         none.put())));
    EXPECT_EQ(nullptr, none.get());
}

// The printer behind transport A, as far as its event push goes: it holds
// the subscriptions the transport was given and not yet taken back, and
// pushes an event to the consumer each one names, as the printer's push
// reaches the workstation's event manager.
class Printer {
public:
    // The id must be the one the transport answers to Subscribe, since an Unsubscribe is
    // recognized by it. The installation is held by reference and has to outlive this object.
    Printer(qv::test::AgentInstall& install, std::string id) : install_(install), id_(std::move(id)) {}
    // The subscriptions held: (event name, consumer ProgID).
    std::vector<std::pair<std::u16string, std::u16string>> Held() const {
        // The list is rebuilt on every call by replaying the transport's log in order, so it needs
        // no update when the handler subscribes or unsubscribes.
        std::vector<std::pair<std::u16string, std::u16string>> held;
        for (const auto& c : install_.Calls()) {
            // A logged Subscribe holds the transport, the operation, the subscription info, the
            // filter and the consumer, in that order.
            if (c.size() >= 5 && c[0] == "A" && c[1] == "Subscribe") {
                const std::u16string info = qv::ToUtf16(c[2]), consumer = qv::ToUtf16(c[4]);
                const size_t a = info.find(u"<EventName>"), b = info.find(u"</EventName>");
                // Entries without an event name or a progID: consumer are skipped. The fixed
                // numbers in the next line are tag lengths: "<EventName>" has 11 characters and
                // "progID:" has 7.
                if (a != std::u16string::npos && b > a && consumer.rfind(u"progID:", 0) == 0)
                    held.emplace_back(info.substr(a + 11, b - a - 11), consumer.substr(7));
            } else if (c.size() >= 3 && c[0] == "A" && c[1] == "Unsubscribe" && c[2] == id_ && !held.empty()) {
                // The transport gives every subscription the same id here, so one Unsubscribe
                // removes the oldest entry held.
                held.erase(held.begin());
            }
        }
        return held;
    }
    // Pushes the event to every consumer subscribed to it: how many were.
    int Push(const std::u16string& event, int n) const {
        int pushed = 0;
        for (const auto& [name, progId] : Held()) {
            if (name != event) continue;
            qv::ComPtr<IPUComBaseClient> consumer;
            EXPECT_EQ(S_OK, qv::CreateByProgId(progId.c_str(), consumer)) << qv::ToUtf8(progId);
            if (!consumer) continue;
            Bstr exception;
            // The event is addressed by its name in SubscriptionID, not by the device's
            // subscription id. The manager has to put each client's own id in its place, and the
            // test below checks that.
            EXPECT_EQ(S_OK, consumer->Deliver(Bstr(u"<SoftwareEvent><Properties><SubscriptionID>" + event +
                                                   u"</SubscriptionID></Properties><Payload><n>" +
                                                   qv::ToUtf16(std::to_string(n)) + u"</n><Device>" + qv::ToUtf16(id_) +
                                                   u"</Device></Payload></SoftwareEvent>"),
                                               exception.put()));
            ++pushed;
        }
        return pushed;
    }

private:
    qv::test::AgentInstall& install_;
    std::string id_;
};

class FwdPrintBesideTheEventManager : public FwdPrintRealAgent {
protected:
    void SetUp() override {
        FwdPrintRealAgent::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
    }
    void TearDown() override {
        // The references into the component host are released before the hosts are ended, so no
        // release goes to a process that is gone.
        relay_ = nullptr;
        em_ = nullptr;
        qv::test::EndComponentHosts();
        FwdPrintRealAgent::TearDown();
    }
    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IEventRelay> relay_;
};

// An event travels from the printer to the event manager, which the device subscription names as
// its consumer, and from there to the manager's client in the component host, which relays it to a
// recording consumer in this process.
TEST_F(FwdPrintBesideTheEventManager, TheDevicesEventsReachTheManagersClientUntilTheHandlerUnsubscribes) {
    install_->Answer("Subscribe", "dev-sub-9");
    // The event manager's client, in the component host.
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, em_));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay_.put_void()));
    ULONG host = 0;
    ASSERT_EQ(S_OK, relay_->Pid(&host));
    // The relay must run in another process; otherwise the test would not show events crossing a
    // process boundary.
    EXPECT_NE(static_cast<ULONG>(getpid()), host);
    auto client = qv::test::RecordingConsumer::Make();
    // The consumer is attached under the same cookie, c1, that the client subscription carries,
    // and before any event can arrive.
    ASSERT_EQ(S_OK, relay_->Attach(Bstr(u"c1"), client.get()));
    Bstr exception, clientId;
    ASSERT_EQ(S_OK, em_->Subscribe(nullptr,
                                   Bstr(u"<SoftwareEvent><EventName>PaperOut</EventName><NotificationInfo><Notify type=\"COM\">"
                                        u"<Client>progID:RADIZ.TestEventConsumer</Client><ClientCookie>c1</ClientCookie>"
                                        u"</Notify></NotificationInfo><Persisted>false</Persisted></SoftwareEvent>"),
                                   Bstr(u"SOF"), exception.put(), clientId.put()))
        << exception.utf8();
    ASSERT_FALSE(clientId.str().empty());

    // The device subscription, made through the handler, names the manager.
    auto h = Make();
    ASSERT_TRUE(h);
    ASSERT_EQ(S_OK, Init(h.get(), kInit));
    auto events = Events(h.get());
    Printer printer(*install_, "dev-sub-9");
    // The client is subscribed at the manager, but the device has no subscription yet, so nothing
    // is pushed. The two subscriptions are separate, and an event needs both.
    EXPECT_EQ(0, printer.Push(u"PaperOut", 0));
    Bstr id;
    ASSERT_EQ(S_OK, events->Subscribe(Bstr(u"<SubscriptionInfo><EventName>PaperOut</EventName><ClientCookie>dev-c"
                                           u"</ClientCookie></SubscriptionInfo>"),
                                      Bstr(u"<FilterProperties/>"), Bstr(u"progID:RADIZ.EventManagerEx"),
                                      Bstr(u"<SessionInfo/>"), exception.put(), id.put()))
        << exception.utf8();
    EXPECT_EQ(u"dev-sub-9", id.str());

    // Each push reaches the client once, under its own id and cookie.
    EXPECT_EQ(0, printer.Push(u"PaperJam", 1));
    for (int n = 2; n <= 3; ++n) {
        ASSERT_EQ(1, printer.Push(u"PaperOut", n));
        // Delivery is asynchronous, so the test waits for the total number of events: one after n
        // = 2 and two after n = 3. Only then is the last event known to be this one.
        ASSERT_TRUE(client->WaitFor(static_cast<size_t>(n - 1), std::chrono::milliseconds(5000))) << n;
        const std::u16string doc = client->Events().back();
        // Returns the text between a tag's ends. For "<n>2</n>" the tag starts at 0 and its text
        // at 0 + 1 + 2 = 3; the closing tag is at 4, so the length is 4 - 0 - 1 - 2 = 1.
        auto between = [&](const std::u16string& tag) {
            const size_t a = doc.find(u"<" + tag + u">"), b = doc.find(u"</" + tag + u">");
            return a == std::u16string::npos || b == std::u16string::npos ? u"(none)" : doc.substr(a + tag.size() + 2, b - a - tag.size() - 2);
        };
        // The client sees the id of its own subscription, not the event name that the printer sent
        // in that element.
        EXPECT_EQ(clientId.str(), between(u"SubscriptionID")) << qv::ToUtf8(doc);
        EXPECT_EQ(u"c1", between(u"ClientCookie")) << qv::ToUtf8(doc);
        EXPECT_EQ(qv::ToUtf16(std::to_string(n)), between(u"n")) << qv::ToUtf8(doc);
        EXPECT_EQ(u"dev-sub-9", between(u"Device")) << qv::ToUtf8(doc);
    }

    // Unsubscribed through the handler, the device pushes nothing more.
    ASSERT_EQ(S_OK, events->Unsubscribe(id.get(), Bstr(u"<SessionInfo/>"), exception.put())) << exception.utf8();
    EXPECT_EQ(0, printer.Push(u"PaperOut", 4));
    // A stray event would arrive late, so the count is checked only after a pause; without it the
    // check could pass too early.
    usleep(300 * 1000);
    EXPECT_EQ(2u, client->Events().size());
    Bstr gone;
    // Ending the device's subscription left the client's subscription at the manager in place, so
    // it can still be ended here with success.
    EXPECT_EQ(S_OK, em_->Unsubscribe(Bstr(u"SOF"), clientId.get(), gone.put()));
}

}  // namespace
