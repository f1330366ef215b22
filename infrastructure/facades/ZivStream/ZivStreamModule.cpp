// The qvliZivStream manifest and entry points.
#include "ZIVDataStreamImp.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ZIVDataStreamImp, .threading = qv::Threading::Free, .create = &zivstream::CASIDataStreamImp::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

qv::ModuleLog gModuleLog{"RADIZ.ASIDATASTREAM"};

}  // namespace

QV_MODULE(.name = u"qvliZivStream", .classes = kClasses, .appId = &APPID_ZIVDataStreamApp,
          .appName = u"ZIVDataStream", .typeLib = &LIBID_ZIVDataStreamLib)
