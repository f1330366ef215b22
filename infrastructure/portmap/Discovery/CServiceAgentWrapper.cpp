/*
 * Adapts the agent interface to the plain ServiceAgent member, running the network search and the
 * MAC address pass under the agent's error source. The two unsupported calls set their result slot
 * to null, if there is one, so that a caller who frees the text after the failure does no harm.
 */
#include "CServiceAgentWrapper.h"
#include "DiscoveryLog.h"

namespace discovery {

HRESULT CServiceAgentWrapper::GetServices(LONG, IServiceDescription*, BSTR searchIntentTicket,
                                          BSTR* altIPAddress, VARIANT* pSearchResultTicket) {
    return qv::Guard(kAgentErrors, [&] { return agent_.GetServices(searchIntentTicket, altIPAddress, pSearchResultTicket); });
}

HRESULT CServiceAgentWrapper::GetSearchCapabilities(LONG, IServiceDescription*, BSTR,
                                                    BSTR* pSearchCapTicket) {
    if (pSearchCapTicket) *pSearchCapTicket = nullptr;
    return E_NOTIMPL;
}

HRESULT CServiceAgentWrapper::Rediscover(LONG, IServiceDescription*, BSTR, BSTR* pServiceAddress) {
    if (pServiceAddress) *pServiceAddress = nullptr;
    return E_NOTIMPL;
}

HRESULT CServiceAgentWrapper::MacDiscovery() {
    return qv::Guard(kAgentErrors, [&] { return agent_.MacDiscovery(); });
}

}  // namespace discovery
