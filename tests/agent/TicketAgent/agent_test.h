// What the ticket agent's tests share: a private installation with the two
// fixture transports (types "A" and "B", network mapping "A"), a device whose
// service selects each, and agents made by name through the ticket-agent
// factory as the service facades make them.
#pragma once
#include <memory>
#include "Discovery.h"
#include "ITicketAgent.h"
#include "TicketAgentParent.h"
#include "agent_install.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "comtest.h"
#include "script.h"

namespace agenttest {

using qv::test::Args;
using qv::test::Call;
using qv::test::Script;

inline const char16_t kAddressA[] = u"http://127.0.0.1:1/wss";
inline const char16_t kAddressB[] = u"http://127.0.0.1:2/ds";

class AgentTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvTransportDescFixture"));
        install_ = std::make_unique<qv::test::AgentInstall>(root());
        install_->Transports("A", {{"A", "QvTransportFixtureA.dll"}, {"B", "QvTransportFixtureB.so"}});
        qv::test::AgentInstall::AddDevice(u"P1", {{u"urn:wss:1", kAddressA, u"network"}});
        qv::test::AgentInstall::AddDevice(u"P2", {{u"urn:ds:2", kAddressB, u"B"}});
    }
    void TearDown() override {
        install_.reset();
        ComTest::TearDown();
    }
    // An agent for the service, through "RADIZ.TicketAgentFactory" by name.
    qv::ComPtr<IUnknown> MakeAgent(const char16_t* id, const char16_t* address, HRESULT* result = nullptr) {
        qv::ComPtr<IUnknown> factory;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory));
        HRESULT hr = E_UNEXPECTED;
        auto agent = Script(factory.get()).Object(u"CreateTicketAgent", Args().Text(id).Text(address), &hr);
        if (result) *result = hr;
        return agent;
    }
    template <class I> static qv::ComPtr<I> As(IUnknown* p) {
        qv::ComPtr<I> q;
        EXPECT_EQ(S_OK, p->QueryInterface(QV_IID_OF(I), q.put_void()));
        return q;
    }
    std::unique_ptr<qv::test::AgentInstall> install_;
};

}  // namespace agenttest
