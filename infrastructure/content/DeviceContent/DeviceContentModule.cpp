// The qvliDevContent manifest and entry points.
#include "CDeviceContent.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return devcontent::CDeviceContent::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_DeviceContent, u"RADIZ.DeviceContent.1", u"RADIZ.DeviceContent", u"DeviceContent Class", u"Apartment",
     &Create, qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

const qv::ModuleInfo kModule{u"qvliDevContent", kClasses, &APPID_DeviceContentApp, u"Device", &LIBID_DeviceContentLib};

qv::ModuleLog gModuleLog{"DeviceContent", true};

}  // namespace

QV_MODULE(kModule)
