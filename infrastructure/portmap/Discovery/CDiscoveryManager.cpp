/*
 * Routes each discovery call to a protocol agent, using the caller's selection as an index into
 * the agent table. The constructor makes the parent description first and then the agent; if
 * either fails, the object still exists and its calls report an error. The interface methods all
 * pass through OnAgent, which adds guard and trace, looks up the agent with AgentFor and only then
 * runs the method's own call.
 */
#include "CDiscoveryManager.h"

#include <cstdio>

#include "DiscoveryLog.h"
#include "FileDiscoveryAgent.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "common/cpMutex.h"

namespace discovery {

CDiscoveryManager::CDiscoveryManager() {
    QV_TRACE_SCOPE("DiscoveryManager::DiscoveryManager");
    parent_ = FileDiscoveryAgent::GetService();
    // Returning here leaves the table empty, so no agent is ever called with a null parent.
    if (!parent_) {
        QV_LOG(1, "DiscoveryManager:  ERROR -- No Output Server!!");
        return;
    }
    CPComPtr<IDiscoveryProtocolAgent> agent;
    HRESULT hr = qv::CreateByProgId(VIPROGID_ServiceAgentWrapper, agent);
    // The position in the table is the selection that reaches the agent, so this one answers to 0.
    // Further agents have to be added in the order of their selection values.
    if (SUCCEEDED(hr) && agent) agents_.push_back(agent);
    else QV_LOG(1, "DiscoveryManager::Constructor:  ERROR -- Couldn't instantiate ServiceAgent.");
}

CDiscoveryManager::~CDiscoveryManager() {
    parent_ = nullptr;
    agents_.clear();
}

HRESULT CDiscoveryManager::AgentFor(LONG selection, const char* method,
                                    CPComPtr<IDiscoveryProtocolAgent>& agent) {
    // Tested before the range, so that a missing choice gets its own message and E_FAIL instead of
    // E_INVALIDARG.
    if (selection == eUnspecified) {
        QV_LOG(1, "DiscoveryManager::%s:  ERROR -- No protocol specified.", method);
        return E_FAIL;
    }
    long index = selection;
    // With one agent in the table, selection 0 passes and 1 fails; with an empty table 0 fails as
    // well.
    if (index < 0 || static_cast<size_t>(index) >= agents_.size()) {
        QV_LOG(1, "DiscoveryManager::%s:  ERROR -- No agent for protocol %ld.", method, index);
        return E_INVALIDARG;
    }
    agent = agents_[static_cast<size_t>(index)];
    return S_OK;
}

// A failed lookup returns before call runs, so the lambdas below need no check of their own for a
// missing agent.
template <class Call> HRESULT CDiscoveryManager::OnAgent(LONG selection, const char* method, Call&& call) {
    return qv::Guard(kManagerErrors, [&] {
        char scope[96];
        snprintf(scope, sizeof scope, "DiscoveryManager::%s", method);
        QV_TRACE_SCOPE(scope);
        CPComPtr<IDiscoveryProtocolAgent> agent;
        HRESULT hr = AgentFor(selection, method, agent);
        if (FAILED(hr)) return hr;
        return call(agent.Get());
    });
}

HRESULT CDiscoveryManager::Rediscover(LONG selection, BSTR serviceId, BSTR /*oldServiceAddress*/,
                                      BSTR* pNewServiceAddress) {
    return OnAgent(selection, "Rediscover", [&](IDiscoveryProtocolAgent* agent) {
        // The agent gets a fresh copy of the text, not the caller's string.
        qv::Bstr id(qv::View(serviceId));
        return agent->Rediscover(selection, parent_, id, pNewServiceAddress);
    });
}

HRESULT CDiscoveryManager::GetSearchCapabilities(LONG selection, BSTR searchRefineTicket,
                                                 BSTR* pSearchCapabilitiesTicket) {
    return OnAgent(selection, "GetSearchCapabilities", [&](IDiscoveryProtocolAgent* agent) {
        qv::Bstr ticket(qv::View(searchRefineTicket));
        return agent->GetSearchCapabilities(selection, parent_, ticket, pSearchCapabilitiesTicket);
    });
}

HRESULT CDiscoveryManager::GetServices(LONG selection, BSTR searchIntentTicket, BSTR* altIPAddress,
                                       VARIANT* pSearchResultTicket) {
    return OnAgent(selection, "GetServices", [&](IDiscoveryProtocolAgent* agent) {
        qv::Bstr ticket(qv::View(searchIntentTicket));
        return agent->GetServices(selection, parent_, ticket, altIPAddress, pSearchResultTicket);
    });
}

HRESULT CDiscoveryManager::MacDiscovery() {
    return OnAgent(eServiceAgent, "MacDiscovery", [&](IDiscoveryProtocolAgent* agent) {
        return agent->MacDiscovery();
    });
}

}  // namespace discovery
