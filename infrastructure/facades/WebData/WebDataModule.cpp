// The qvliWebData manifest and entry points.
#include "CWebClientZIV.h"
#include "com/module.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return webdata::CWebClientZIV::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_WebClientZIV, .progId = u"RADIZ.ZIVWebClient.1", .viProgId = u"RADIZ.ZIVWebClient",
     .description = u"WebClientZIV Class", .threading = qv::Threading::Apartment, .create = &Create,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

const qv::ModuleInfo kModule{.name = u"qvliWebData", .classes = kClasses, .appId = &APPID_ZIVWebDataApp,
                             .appName = u"ZIVWebData", .typeLib = &LIBID_ZIVWebDataLib};

}  // namespace

QV_MODULE(kModule)
