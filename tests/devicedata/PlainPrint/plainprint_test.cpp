// The non-intent print handler made by its ProgID in a private root: it
// refuses job control and event calls, its own Init leaves it without a
// description and its watchers idle, and the capabilities path it builds
// selects exactly the service named, whatever quotes the id holds.
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <string>
#include "ITicketAgent.h"
#include "PlainPrint.h"
#include "PlainPrintPaths.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/XMLDomHelpers.h"
#include "comtest.h"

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
    static qv::ComPtr<IJobHandler> Make() {
        qv::ComPtr<IJobHandler> h;
        EXPECT_EQ(S_OK, h.CoCreateInstance(u"RADIZ.NonIntentPrintHandler", CLSCTX_INPROC_SERVER));
        return h;
    }
};

TEST_F(PlainPrint, ItAnswersItsInterfacesOnly) {
    for (const char16_t* progId : {u"RADIZ.NonIntentPrintHandler", u"RADIZ.NonIntentPrintHandler.1"}) {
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

}  // namespace
