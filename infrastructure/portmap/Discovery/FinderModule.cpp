// The qvliFinder manifest and entry points.
#include "CDiscoveryManager.h"
#include "CServiceAgentWrapper.h"
#include "CServiceDescription.h"
#include "CTicketAgentFactory.h"
#include "com/module.h"

namespace {

using namespace discovery;

const qv::ClassEntry kClasses[] = {
    {&CLSID_DiscoveryManager, u"RADIZ.DiscoveryManager.1", u"RADIZ.DiscoveryManager",
     u"DiscoveryManagerWrapper Class", u"Free", &CDiscoveryManager::CreateInstance,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {&CLSID_ServiceDescription, u"RADIZ.ServiceDescription.1", u"RADIZ.ServiceDescription",
     u"ServiceDescriptionWrapper Class", u"Free", &CServiceDescription::CreateInstance,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {&CLSID_TicketAgentFactory, u"RADIZ.TicketAgentFactory.1", u"RADIZ.TicketAgentFactory",
     u"TicketAgentFactoryWrapper Class", u"Free", &CTicketAgentFactory::CreateInstance,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {&CLSID_ServiceAgentWrapper, u"RADIZ.ServiceAgent.1", u"RADIZ.ServiceAgent", u"ServiceAgentWrapper Class",
     u"Apartment", &CServiceAgentWrapper::CreateInstance, qv::kProgrammable | qv::kTypeLib},
};

const qv::ModuleInfo kModule{u"qvliFinder", kClasses, &APPID_VanduDiscovery, u"VanduDiscovery", &LIBID_DiscoveryLib};

}  // namespace

QV_MODULE(kModule)
