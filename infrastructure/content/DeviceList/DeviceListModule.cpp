// The qvliDevList manifest and entry points.
#include "CDeviceList.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_DeviceList, .progId = PROGID_DeviceList, .viProgId = VIPROGID_DeviceList,
     .description = u"DeviceList Class", .threading = qv::Threading::Apartment, .create = &devlist::CDeviceList::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

qv::ModuleLog gModuleLog{"DeviceList", true};

}  // namespace

QV_MODULE(.name = u"qvliDevList", .classes = kClasses, .appId = &APPID_DeviceListApp,
          .appName = u"DevList", .typeLib = &LIBID_DeviceListLib)
