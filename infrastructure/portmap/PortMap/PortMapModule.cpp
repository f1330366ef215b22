// The qvliPortMap manifest and entry points.
#include "CPM.h"
#include "com/module.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) { return portmap::CPM::CreateInstance(outer, riid, ppv); }

const qv::ClassEntry kClasses[] = {
    {&CLSID_PortMap, u"RADIZ.PortMap.1", u"RADIZ.PortMap", u"PortMap Class", u"Apartment", &Create,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

const qv::ModuleInfo kModule{u"qvliPortMap", kClasses, &APPID_PortMapApp, u"Fendrel2", &LIBID_PortMapLib};

}  // namespace

QV_MODULE(kModule)
