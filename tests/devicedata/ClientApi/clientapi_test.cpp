// A port's ticket agent and capabilities ticket, found through the real
// port map and ticket-agent factory.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ClientApi.h"
#include "TicketAgent.h"
#include "agent_script.h"
#include "finder_fixture.h"
#include "portmap_fixture.h"
#include "registration.h"
#include "script.h"

namespace {

using portmaptest::Device;
using portmaptest::MakeRecord;
using portmaptest::Put;

// The tests put devices into map_ and question api_, which is never handed that map and has to
// find it by itself.
class ClientApiTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
        map_ = portmaptest::MakePortMap();
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_VanduClientAPI, api_));
    }
    // A device on the port with services of these ids (address: "http://127.0.0.1/" + id).
    void AddDevice(std::u16string_view port, const std::vector<std::u16string>& serviceIds) {
        auto d = Device(port, u"Printer " + std::u16string(port), u"QV Plotara 5000");
        // The list is created even when no ids are given, so a device can have an empty service
        // list, which is not the same as a port that is missing from the map.
        qv::ComPtr<IIterator> list;
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        for (const std::u16string& id : serviceIds) {
            auto s = MakeRecord(u"RADIZ.ServiceContent.1");
            Put(s.get(), &IContent::put_ServiceID, id);
            Put(s.get(), &IContent::put_ServiceAddress, u"http://127.0.0.1/" + id);
            ASSERT_EQ(S_OK, list->Add(s.get()));
        }
        ASSERT_EQ(S_OK, d->put_ServiceList(list.get()));
        // The device goes into the map last, once its record and service list are complete.
        ASSERT_EQ(S_OK, map_->Add(d.get()));
    }
    qv::ComPtr<IPortMap> map_;
    qv::ComPtr<IVanduClientAPI> api_;
};

// The class is registered as Free and refuses to be part of another object. The creation asks for
// IID_IUnknown because COM allows no other interface when an outer object is given, so the refusal
// concerns aggregation alone.
TEST_F(ClientApiTest, IsRegisteredAsAFreeClassThatCannotBeAggregated) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_VanduClientAPI, .description = u"ClientAPI Class",
                                     .progId = u"RADIZ.ClientAPI.1", .versionIndependent = u"RADIZ.ClientAPI",
                                     .threading = u"Free", .appId = &APPID_VanduClientAPI, .typeLib = &LIBID_ClientApiLib,
                                     .module = "qvliClientApi"});
    qv::test::ExpectAppIdRegistered(APPID_VanduClientAPI, u"VanduClientAPI", "qvliClientApi");
    qv::ComPtr<IUnknown> inner;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_VanduClientAPI, api_.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()));
}

// One row gives a port and the result that both port methods must return. A null agentFor means
// that neither an agent nor a ticket comes back.
struct AgentCase {
    const char16_t* port;
    HRESULT hr;
    const char16_t* agentFor;  // the service id the agent was made for
};

// Both methods are asked about the same port and must agree: the same HRESULT, and a ticket that
// comes from an agent for the same service.
void ExpectAgents(IVanduClientAPI* api, std::initializer_list<AgentCase> cases) {
    for (const AgentCase& c : cases) {
        qv::Bstr port(c.port);
        qv::ComPtr<IUnknown> agent;
        EXPECT_EQ(c.hr, api->getTicketAgentFromPort(port.get(), agent.put())) << qv::ToUtf8(c.port);
        EXPECT_EQ(c.agentFor != nullptr, agent != nullptr) << qv::ToUtf8(c.port);
        qv::Bstr ticket;
        EXPECT_EQ(c.hr, api->getCapTicketFromPort(port.get(), ticket.put())) << qv::ToUtf8(c.port);
        // This also stops when an agent is missing against expectation; the mismatch is already
        // reported above, and going on would read properties from a null object.
        if (!agent || !c.agentFor) {
            EXPECT_TRUE(ticket.null());
            continue;
        }
        qv::test::Script made(agent.get(), IID_IFixtureTicketAgent);
        EXPECT_EQ(c.agentFor, made.Text(u"ServiceID")) << qv::ToUtf8(c.port);
        EXPECT_EQ(u"http://127.0.0.1/" + std::u16string(c.agentFor), made.Text(u"ServiceAddress"));
        // The fixture's ticket carries the id of its service, so this text shows which service
        // getCapTicketFromPort chose on its own walk.
        EXPECT_EQ(u"<capabilities>" + std::u16string(c.agentFor) + u"</capabilities>", ticket.str());
    }
}

// P1 and P7 place the workflow service before and after another one, and it is found either way.
// With two of them, as on P2, the later b.WSS.two wins over a.WSS.one. Lower-case "wss" on P3 does
// not match, and an empty list and an unknown port give the same error.
TEST_F(ClientApiTest, TheAgentIsMadeForTheLastWorkflowServiceTheWalkReaches) {
    AddDevice(u"P1", {u"svc.WSS.jobs", u"svc.xdm"});
    AddDevice(u"P7", {u"a.xdm", u"b.WSS.jobs"});
    AddDevice(u"P2", {u"a.WSS.one", u"b.WSS.two"});
    AddDevice(u"P3", {u"svc.wss.lower"});
    AddDevice(u"P6", {});
    ExpectAgents(api_.get(), {
                                 {u"P1", S_OK, u"svc.WSS.jobs"},
                                 {u"P7", S_OK, u"b.WSS.jobs"},
                                 {u"P2", S_OK, u"b.WSS.two"},
                                 {u"P3", CLIENTAPI_E_NOAGENT, nullptr},
                                 {u"P6", CLIENTAPI_E_NOAGENT, nullptr},
                                 {u"nowhere", CLIENTAPI_E_NOAGENT, nullptr},
                             });
    qv::Bstr port(u"P1");
    // P1 would yield a ticket, so the missing out pointer alone causes this error.
    EXPECT_EQ(E_POINTER, api_->getCapTicketFromPort(port.get(), nullptr));
}

TEST_F(ClientApiTest, ARefusedAgentEndsOrDecidesTheWalk) {
    // A factory that refuses those services and makes agents for the others.
    ASSERT_TRUE(qv::test::RegisterModule("QvTicketAgentFixture"));
    ASSERT_TRUE(qv::test::AgentScript::Answer(u"CreateTicketAgent", S_OK));
    // The answer set for one service id takes precedence over the general S_OK set just before it,
    // so only refuse.WSS is turned down.
    ASSERT_TRUE(qv::test::AgentScript::AnswerFor(u"CreateTicketAgent", u"refuse.WSS", E_ACCESSDENIED));
    // The {id} in this answer is replaced by the agent's service id, which gives the text that
    // ExpectAgents compares.
    ASSERT_TRUE(qv::test::AgentScript::Answer(u"GetCapabilitiesTicket", {S_OK, u"<capabilities>{id}</capabilities>"}));
    // A service list walks in service-id order.
    AddDevice(u"P4", {u"refuse.WSS", u"x.WSS"});
    // The walk makes an agent for a.WSS, fails at refuse.WSS and stops there. Had it gone on,
    // z.WSS would have become the result, as the later service does on P2 in the test above.
    AddDevice(u"P5", {u"a.WSS", u"refuse.WSS", u"z.WSS"});
    ExpectAgents(api_.get(), {
                                 // The first service's failure is the result, and nothing is handed out.
                                 {u"P4", E_ACCESSDENIED, nullptr},
                                 // A later failure ends the walk with the first service's outcome.
                                 {u"P5", S_OK, u"a.WSS"},
                             });
}

// Both methods can be called through IDispatch by name, with the out parameter coming back as the
// call's return value.
TEST_F(ClientApiTest, AScriptAsksByName) {
    AddDevice(u"P1", {u"svc.WSS.jobs"});
    qv::test::Script s(api_.get());
    EXPECT_EQ(u"<capabilities>svc.WSS.jobs</capabilities>",
              s.Text(u"getCapTicketFromPort", qv::test::Args().Text(u"P1"), nullptr, DISPATCH_METHOD));
    HRESULT hr = S_OK;
    EXPECT_TRUE(s.Object(u"getTicketAgentFromPort", qv::test::Args().Text(u"P1"), &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST_F(ClientApiTest, WithoutTheFactoryTheCallFails) {
    AddDevice(u"P1", {u"svc.WSS.jobs"});
    // The device is already in the map, so the port is found and the failure comes from the
    // factory that is no longer registered.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliFinder"));
    qv::Bstr port(u"P1");
    qv::ComPtr<IUnknown> agent;
    EXPECT_TRUE(FAILED(api_->getTicketAgentFromPort(port.get(), agent.put())));
    EXPECT_FALSE(agent);
}

}  // namespace
