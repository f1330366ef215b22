// The qvliZivDevData manifest: the device-data facade, its AppID
// "ZIVDeviceData" and type library.
#include "CPUXDMAccessEx.h"
#include "ZivDevData.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_PUXDMAccessEx, .threading = qv::Threading::Apartment, .create = &zivdevdata::CPUXDMAccessEx::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable | qv::kAppId},
};

}  // namespace

QV_MODULE(.name = u"qvliZivDevData", .classes = kClasses, .appId = &APPID_ZIVDeviceData,
          .appName = u"ZIVDeviceData", .typeLib = &LIBID_ZIVDeviceDataLib)
