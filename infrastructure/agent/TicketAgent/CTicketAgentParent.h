// "RADIZ.TicketAgentParent": makes a ticket agent for a service
// description, with its transport descriptor, and initialises it.
// Apartment-threaded, no state of its own.
#pragma once
#include "ITicketAgent.h"
#include "TicketAgentParent.h"
#include "common/Component.h"

namespace agent {

class CTicketAgentParent final
    : public qv::ComObject<CTicketAgentParent, qv::DispatchImpl<CTicketAgentParent, IInternalTicketAgentParent>> {
public:
    QV_DECL_IInternalTicketAgentParent

private:
    ~CTicketAgentParent() override = default;
    qv::ObjectLog log_{"CTicketAgentParent"};
};

}  // namespace agent
