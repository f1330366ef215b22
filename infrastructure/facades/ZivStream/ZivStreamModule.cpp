// The qvliZivStream manifest and entry points.
#include "ZIVDataStreamImp.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_ZIVDataStreamImp, .progId = PROGID_ZIVDataStreamImp, .viProgId = VIPROGID_ZIVDataStreamImp,
     .description = u"ZIVDataStreamImp Class", .threading = qv::Threading::Free, .create = &zivstream::CASIDataStreamImp::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

qv::ModuleLog gModuleLog{"RADIZ.ASIDATASTREAM"};

}  // namespace

QV_MODULE(.name = u"qvliZivStream", .classes = kClasses, .appId = &APPID_ZIVDataStreamApp,
          .appName = u"ZIVDataStream", .typeLib = &LIBID_ZIVDataStreamLib)
