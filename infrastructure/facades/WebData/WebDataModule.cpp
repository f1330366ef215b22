// The qvliWebData manifest and entry points.
#include "CWebClientZIV.h"
#include "com/module.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return webdata::CWebClientZIV::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_WebClientZIV, u"RADIZ.ZIVWebClient.1", u"RADIZ.ZIVWebClient", u"WebClientZIV Class", u"Apartment", &Create,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

const qv::ModuleInfo kModule{u"qvliWebData", kClasses, &APPID_ZIVWebDataApp, u"ZIVWebData", &LIBID_ZIVWebDataLib};

}  // namespace

QV_MODULE(kModule)
