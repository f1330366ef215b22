// The qvliDevContent manifest and entry points.
#include "CDeviceContent.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DeviceContent, .threading = qv::Threading::Apartment, .create = &devcontent::CDeviceContent::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

qv::ModuleLog gModuleLog{"DeviceContent", true};

}  // namespace

QV_MODULE(.name = u"qvliDevContent", .classes = kClasses, .appId = &APPID_DeviceContentApp,
          .appName = u"Device", .typeLib = &LIBID_DeviceContentLib)
