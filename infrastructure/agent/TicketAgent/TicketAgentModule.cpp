// qvliAgent: "RADIZ.TicketAgent" and "RADIZ.TicketAgentParent".
#include "CTicketAgent.h"
#include "CTicketAgentParent.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_TicketAgent, .progId = u"RADIZ.TicketAgent.1", .viProgId = u"RADIZ.TicketAgent",
     .description = u"TicketAgent Class", .threading = qv::Threading::Apartment,
     .create = &agent::CTicketAgent::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_TicketAgentParent, .progId = u"RADIZ.TicketAgentParent.1", .viProgId = u"RADIZ.TicketAgentParent",
     .description = u"TicketAgentParent Class", .threading = qv::Threading::Apartment,
     .create = &agent::CTicketAgentParent::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliAgent", .classes = kClasses, .typeLib = &LIBID_TicketAgentLib)
