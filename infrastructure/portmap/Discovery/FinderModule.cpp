// The qvliFinder manifest and entry points.
#include "CDiscoveryManager.h"
#include "CServiceAgentWrapper.h"
#include "CServiceDescription.h"
#include "CTicketAgentFactory.h"
#include "com/module.h"

namespace {

using namespace discovery;

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_DiscoveryManager, .progId = PROGID_DiscoveryManager, .viProgId = VIPROGID_DiscoveryManager,
     .description = u"DiscoveryManagerWrapper Class", .threading = qv::Threading::Free,
     .create = &CDiscoveryManager::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_ServiceDescription, .progId = PROGID_ServiceDescription, .viProgId = VIPROGID_ServiceDescription,
     .description = u"ServiceDescriptionWrapper Class", .threading = qv::Threading::Free,
     .create = &CServiceDescription::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_TicketAgentFactory, .progId = PROGID_TicketAgentFactory, .viProgId = VIPROGID_TicketAgentFactory,
     .description = u"TicketAgentFactoryWrapper Class", .threading = qv::Threading::Free,
     .create = &CTicketAgentFactory::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {.clsid = &CLSID_ServiceAgentWrapper, .progId = PROGID_ServiceAgentWrapper, .viProgId = VIPROGID_ServiceAgentWrapper,
     .description = u"ServiceAgentWrapper Class", .threading = qv::Threading::Apartment,
     .create = &CServiceAgentWrapper::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliFinder", .classes = kClasses, .appId = &APPID_VanduDiscovery,
          .appName = u"VanduDiscovery", .typeLib = &LIBID_DiscoveryLib)
