// The qvliSvcFinder manifest and entry points.
#include "ServiceDiscoveryWrapper.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

qv::ModuleLog gModuleLog{"ServiceDiscovery", true};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ServiceDiscoveryWrapper, .threading = qv::Threading::Free, .create = &svcfinder::ServiceDiscoveryWrapper::Create,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliSvcFinder", .classes = kClasses, .appId = &APPID_ServiceDiscovery,
          .appName = u"ServiceDiscovery", .typeLib = &LIBID_ServiceDiscoveryLib)
