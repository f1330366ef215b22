// qvliAgent: "RADIZ.TicketAgent" and "RADIZ.TicketAgentParent".
#include "CTicketAgent.h"
#include "CTicketAgentParent.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_TicketAgent, .progId = PROGID_TicketAgent, .viProgId = VIPROGID_TicketAgent,
     .description = u"TicketAgent Class", .threading = qv::Threading::Apartment,
     .create = &agent::CTicketAgent::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_TicketAgentParent, .progId = PROGID_TicketAgentParent, .viProgId = VIPROGID_TicketAgentParent,
     .description = u"TicketAgentParent Class", .threading = qv::Threading::Apartment,
     .create = &agent::CTicketAgentParent::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliAgent", .classes = kClasses, .typeLib = &LIBID_TicketAgentLib)
