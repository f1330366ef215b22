// The qvliSvcFinder manifest and entry points.
#include "ServiceDiscoveryWrapper.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

qv::ModuleLog gModuleLog{"ServiceDiscovery", true};

const qv::ClassEntry kClasses[] = {
    {&CLSID_ServiceDiscoveryWrapper, u"RADIZ.ServiceDiscovery.1", u"RADIZ.ServiceDiscovery",
     u"ServiceDiscoveryWrapper Class", u"Free", &svcfinder::ServiceDiscoveryWrapper::Create,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

const qv::ModuleInfo kModule{u"qvliSvcFinder", kClasses, &APPID_ServiceDiscovery, u"ServiceDiscovery",
                             &LIBID_ServiceDiscoveryLib};

}  // namespace

QV_MODULE(kModule)
