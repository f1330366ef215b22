// "RADIZ.TicketAgentFactory": makes a ticket agent for a service id and
// address through the ticket-agent parent "RADIZ.TicketAgentParent".
// Free-threaded: the parent pointer is set at construction only.
#pragma once
#include "Discovery.h"
#include "TicketAgentParent.h"
#include "common/CPComPtr.h"
#include "DiscoveryLog.h"

namespace discovery {

class CTicketAgentFactory final
    : public qv::ComObject<CTicketAgentFactory, qv::DispatchImpl<CTicketAgentFactory, ITicketAgentFactory>> {
public:
    CTicketAgentFactory();
    // The parent's result; without a parent the failure of its creation
    // (E_FAIL when that gave none); E_POINTER for a null result slot.
    QV_DECL_ITicketAgentFactory

private:
    ~CTicketAgentFactory() override;
    CPComPtr<IInternalTicketAgentParent> parent_;
    HRESULT parentResult_ = E_FAIL;
    qv::ObjectLog log_{kLogName};
};

}  // namespace discovery
