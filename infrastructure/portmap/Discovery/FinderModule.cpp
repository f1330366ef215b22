// The qvliFinder manifest and entry points.
#include "CDiscoveryManager.h"
#include "CServiceAgentWrapper.h"
#include "CServiceDescription.h"
#include "CTicketAgentFactory.h"
#include "com/module.h"

namespace {

using namespace discovery;

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_DiscoveryManager, .progId = u"RADIZ.DiscoveryManager.1", .viProgId = u"RADIZ.DiscoveryManager",
     .description = u"DiscoveryManagerWrapper Class", .threading = qv::Threading::Free,
     .create = &CDiscoveryManager::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_ServiceDescription, .progId = u"RADIZ.ServiceDescription.1", .viProgId = u"RADIZ.ServiceDescription",
     .description = u"ServiceDescriptionWrapper Class", .threading = qv::Threading::Free,
     .create = &CServiceDescription::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_TicketAgentFactory, .progId = u"RADIZ.TicketAgentFactory.1", .viProgId = u"RADIZ.TicketAgentFactory",
     .description = u"TicketAgentFactoryWrapper Class", .threading = qv::Threading::Free,
     .create = &CTicketAgentFactory::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_ServiceAgentWrapper, .progId = u"RADIZ.ServiceAgent.1", .viProgId = u"RADIZ.ServiceAgent",
     .description = u"ServiceAgentWrapper Class", .threading = qv::Threading::Apartment,
     .create = &CServiceAgentWrapper::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliFinder", .classes = kClasses, .appId = &APPID_VanduDiscovery,
          .appName = u"VanduDiscovery", .typeLib = &LIBID_DiscoveryLib)
