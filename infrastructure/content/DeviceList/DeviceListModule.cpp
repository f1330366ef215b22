// The qvliDevList manifest and entry points.
#include "CDeviceList.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DeviceList, .threading = qv::Threading::Apartment, .create = &devlist::CDeviceList::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

qv::ModuleLog gModuleLog{"DeviceList", true};

}  // namespace

QV_MODULE(.name = u"qvliDevList", .classes = kClasses, .appId = &APPID_DeviceListApp,
          .appName = u"DevList", .typeLib = &LIBID_DeviceListLib)
