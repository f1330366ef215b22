// The qvliDevList manifest and entry points.
#include "CDeviceList.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return devlist::CDeviceList::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_DeviceList, u"RADIZ.DeviceList.1", u"RADIZ.DeviceList", u"DeviceList Class", u"Apartment", &Create,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

const qv::ModuleInfo kModule{u"qvliDevList", kClasses, &APPID_DeviceListApp, u"DevList", &LIBID_DeviceListLib};

qv::ModuleLog gModuleLog{"DeviceList", true};

}  // namespace

QV_MODULE(kModule)
