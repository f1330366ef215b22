// qvliDevId: the IEEE 1284 device-ID accessor "RADIZ.DeviceIDAccessor".
#include "CDeviceIDAccessorWrapper.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DeviceIDAccessor, .threading = qv::Threading::Apartment, .create = &devid::CDeviceIDAccessorWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliDevId", .classes = kClasses, .appId = &APPID_DeviceIDAccessorApp, .appName = u"DeviceIDAccessor",
          .typeLib = &LIBID_DeviceIDAccessorLib)
