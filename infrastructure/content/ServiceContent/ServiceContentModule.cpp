// The qvliSvcContent manifest and entry points.
#include "CServiceContent.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return svccontent::CServiceContent::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_ServiceContent, u"RADIZ.ServiceContent.1", u"RADIZ.ServiceContent", u"ServiceContent Class", u"Apartment",
     &Create, qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

const qv::ModuleInfo kModule{u"qvliSvcContent", kClasses, &APPID_ServiceContentApp, u"Service", &LIBID_ServiceContentLib};

qv::ModuleLog gModuleLog{"ServiceContent", true};

}  // namespace

QV_MODULE(kModule)
