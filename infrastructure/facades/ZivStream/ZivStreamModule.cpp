// The qvliZivStream manifest and entry points.
#include "ZIVDataStreamImp.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return zivstream::CASIDataStreamImp::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_ZIVDataStreamImp, u"RADIZ.ASIDATASTREAM.1", u"RADIZ.ASIDATASTREAM", u"ZIVDataStreamImp Class", u"Free",
     &Create, qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

const qv::ModuleInfo kModule{u"qvliZivStream", kClasses, &APPID_ZIVDataStreamApp, u"ZIVDataStream", &LIBID_ZIVDataStreamLib};

qv::ModuleLog gModuleLog{"RADIZ.ASIDATASTREAM"};

}  // namespace

QV_MODULE(kModule)
