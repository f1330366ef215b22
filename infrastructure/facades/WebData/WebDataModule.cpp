// The qvliWebData manifest and entry points.
#include "CWebClientZIV.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_WebClientZIV, .progId = PROGID_WebClientZIV, .viProgId = VIPROGID_WebClientZIV,
     .description = u"WebClientZIV Class", .threading = qv::Threading::Apartment, .create = &webdata::CWebClientZIV::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliWebData", .classes = kClasses, .appId = &APPID_ZIVWebDataApp,
          .appName = u"ZIVWebData", .typeLib = &LIBID_ZIVWebDataLib)
