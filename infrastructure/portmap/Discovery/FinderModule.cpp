// The qvliFinder manifest and entry points.
#include "CDiscoveryManager.h"
#include "CServiceAgentWrapper.h"
#include "CServiceDescription.h"
#include "CTicketAgentFactory.h"
#include "com/module.h"

namespace {

using namespace discovery;

// Free means that calls may arrive on several threads at once. The description locks its texts for
// this, while the manager and the factory only read what their constructors set up; changing state
// added to one of them would need a lock. The agent is apartment-threaded and is the one entry
// without kAppId.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DiscoveryManager, .threading = qv::Threading::Free, .create = &CDiscoveryManager::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_ServiceDescription, .threading = qv::Threading::Free, .create = &CServiceDescription::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_TicketAgentFactory, .threading = qv::Threading::Free, .create = &CTicketAgentFactory::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_ServiceAgentWrapper, .threading = qv::Threading::Apartment, .create = &CServiceAgentWrapper::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliFinder", .classes = kClasses, .appId = &APPID_VanduDiscovery,
          .appName = u"VanduDiscovery", .typeLib = &LIBID_DiscoveryLib)
