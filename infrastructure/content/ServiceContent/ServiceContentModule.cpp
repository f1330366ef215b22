// The qvliSvcContent manifest and entry points.
#include "CServiceContent.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ServiceContent, .threading = qv::Threading::Apartment, .create = &svccontent::CServiceContent::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

qv::ModuleLog gModuleLog{"ServiceContent", true};

}  // namespace

QV_MODULE(.name = u"qvliSvcContent", .classes = kClasses, .appId = &APPID_ServiceContentApp,
          .appName = u"Service", .typeLib = &LIBID_ServiceContentLib)
