// The qvliSvcList manifest and entry points.
#include "CServiceList.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

// The class key names no AppID; the module's AppID entry is "ServList".
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ServiceList, .threading = qv::Threading::Apartment, .create = &svclist::CServiceList::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

qv::ModuleLog gModuleLog{"ServiceList", true};

}  // namespace

QV_MODULE(.name = u"qvliSvcList", .classes = kClasses, .appId = &APPID_ServiceListApp,
          .appName = u"ServList", .typeLib = &LIBID_ServiceListLib)
