// The qvliWebData manifest and entry points.
#include "CWebClientZIV.h"
#include "com/module.h"

namespace {

// Apartment threading matches WebClient, which keeps its open exchange and verb without a lock.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WebClientZIV, .threading = qv::Threading::Apartment, .create = &webdata::CWebClientZIV::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

// Ties the class table to the module's application and type library IDs.
QV_MODULE(.name = u"qvliWebData", .classes = kClasses, .appId = &APPID_ZIVWebDataApp,
          .appName = u"ZIVWebData", .typeLib = &LIBID_ZIVWebDataLib)
