// The qvliSvcList manifest and entry points.
#include "CServiceList.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return svclist::CServiceList::CreateInstance(outer, riid, ppv);
}

// The class key names no AppID; the module's AppID entry is "ServList".
const qv::ClassEntry kClasses[] = {
    {&CLSID_ServiceList, u"RADIZ.ServiceList.1", u"RADIZ.ServiceList", u"ServiceList Class", u"Apartment", &Create,
     qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

const qv::ModuleInfo kModule{u"qvliSvcList", kClasses, &APPID_ServiceListApp, u"ServList", &LIBID_ServiceListLib};

qv::ModuleLog gModuleLog{"ServiceList", true};

}  // namespace

QV_MODULE(kModule)
