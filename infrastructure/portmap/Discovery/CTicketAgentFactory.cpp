/*
 * Makes ticket agents in two steps: a new service description is filled with the id and address,
 * then the parent created at construction turns it into an agent. If the parent cannot be made,
 * the factory still exists and keeps the reason for later calls.
 */
#include "CTicketAgentFactory.h"
#include "DiscoveryLog.h"
#include "ITicketAgent.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "common/cpMutex.h"

namespace discovery {

CTicketAgentFactory::CTicketAgentFactory() {
    QV_TRACE_SCOPE("TicketAgentFactory::TicketAgentFactory");
    parentResult_ = qv::CreateByProgId(VIPROGID_TicketAgentParent, parent_);
    if (FAILED(parentResult_) || !parent_) {
        QV_LOG(1, "Creating Ticket Agent Parent FAILED");
        parent_ = nullptr;
        // A creation that reports success but gives no object must not be returned as success
        // later, so it is stored as E_FAIL.
        if (SUCCEEDED(parentResult_)) parentResult_ = E_FAIL;
    }
}

CTicketAgentFactory::~CTicketAgentFactory() {
    parent_ = nullptr;
}

HRESULT CTicketAgentFactory::CreateTicketAgent(BSTR serviceId, BSTR serviceAddress, IUnknown** ppTicketAgent) {
    return qv::Guard(kFactoryErrors, [&] {
        QV_TRACE_SCOPE("TicketAgentFactory::CreateTicketAgent");
        if (!ppTicketAgent) return E_POINTER;
        *ppTicketAgent = nullptr;
        if (!parent_) {
            QV_LOG(1, "TicketAgentFactory::CreateTicketAgent -- ERROR -- no Ticket Agent Parent");
            return parentResult_;
        }
        CPComPtr<IServiceDescription> description;
        // Each call makes its own description, so calls on several threads do not overwrite each
        // other's id and address.
        HRESULT hr = qv::CreateByProgId(VIPROGID_ServiceDescription, description);
        if (FAILED(hr) || !description) {
            QV_LOG(1, "Creating Service Description FAILED!!");
            QV_LOG(1, "hr = %d", hr);
            return FAILED(hr) ? hr : E_FAIL;
        }
        qv::Bstr id(qv::View(serviceId)), address(qv::View(serviceAddress));
        description->put_ID(id);
        description->put_address(address);
        CPComPtr<IUnknown> agent;
        hr = parent_->CreateTicketAgent(description, agent.Put());
        if (SUCCEEDED(hr) && agent) {
            *ppTicketAgent = agent.Detach();
        } else {
            QV_LOG(1, "Error calling CreateTicketAgent on TicketAgentParent!!");
            QV_LOG(1, "hr = %d", hr);
            // The caller may take a success code as a promise of an agent, so success without one
            // becomes E_FAIL.
            if (SUCCEEDED(hr)) hr = E_FAIL;
        }
        return hr;
    });
}

}  // namespace discovery
