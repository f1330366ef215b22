// A port map test with the ticket agent's private installation: device P1
// has one service, urn:WSS:1 at kAgentServiceAddress, that fixture
// transport B answers, and sessions start as "s1".
#pragma once
#include <memory>
#include "agent_install.h"
#include "portmap_fixture.h"

namespace qv::test {

inline constexpr char16_t kAgentServiceAddress[] = u"http://127.0.0.1:1/wss";

class AgentDeviceTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        install_ = std::make_unique<AgentInstall>(root());
        install_->Transports("A", {{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}});
        AgentInstall::AddDevice(u"P1", {{u"urn:WSS:1", kAgentServiceAddress, u"B"}});
        install_->Answer("StartSession", "s1");
    }
    void TearDown() override {
        install_.reset();
        PortMapTest::TearDown();
    }
    std::unique_ptr<AgentInstall> install_;
};

}  // namespace qv::test
