// The qvliSvcContent manifest and entry points.
#include "CServiceContent.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_ServiceContent, .progId = PROGID_ServiceContent, .viProgId = VIPROGID_ServiceContent,
     .description = u"ServiceContent Class", .threading = qv::Threading::Apartment, .create = &svccontent::CServiceContent::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

qv::ModuleLog gModuleLog{"ServiceContent", true};

}  // namespace

QV_MODULE(.name = u"qvliSvcContent", .classes = kClasses, .appId = &APPID_ServiceContentApp,
          .appName = u"Service", .typeLib = &LIBID_ServiceContentLib)
