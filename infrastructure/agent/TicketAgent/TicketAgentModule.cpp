// qvliAgent: "RADIZ.TicketAgent" and "RADIZ.TicketAgentParent".
#include "CTicketAgent.h"
#include "CTicketAgentParent.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_TicketAgent, .threading = qv::Threading::Apartment, .create = &agent::CTicketAgent::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_TicketAgentParent, .threading = qv::Threading::Apartment, .create = &agent::CTicketAgentParent::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliAgent", .classes = kClasses, .typeLib = &LIBID_TicketAgentLib)
