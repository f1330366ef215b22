// "RADIZ.DiscoveryManager": forwards each search to the discovery protocol
// agent the caller selects, with the parent service description of
// "qvos.ini". Free-threaded: its agent table and parent description are
// set up at construction and only read afterwards.
#pragma once
#include <vector>
#include "Discovery.h"
#include "common/CPComPtr.h"
#include "DiscoveryLog.h"

namespace discovery {

class CDiscoveryManager final
    : public qv::ComObject<CDiscoveryManager, qv::DispatchImpl<CDiscoveryManager, IDiscoveryManager>> {
public:
    CDiscoveryManager();
    // eUnspecified: E_FAIL, nothing called. A selection that names no agent
    // (out of range, or the agent could not be made): E_INVALIDARG, nothing
    // called. Otherwise the agent's result, unchanged.
    QV_DECL_IDiscoveryManager

private:
    ~CDiscoveryManager() override;
    // The agent for selection, or the failure to report.
    HRESULT AgentFor(LONG selection, const char* method, CPComPtr<IDiscoveryProtocolAgent>& agent);
    // call(agent) with that agent, under the manager's guard and the method's trace scope.
    template <class Call> HRESULT OnAgent(LONG selection, const char* method, Call&& call);

    std::vector<CPComPtr<IDiscoveryProtocolAgent>> agents_;
    CPComPtr<IServiceDescription> parent_;
    qv::ObjectLog log_{kLogName};
};

}  // namespace discovery
