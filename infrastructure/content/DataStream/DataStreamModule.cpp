// The qvliDataStream manifest and entry points.
#include "CDataStreamWrapper.h"
#include "HostServices.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return datastream::CDataStreamWrapper::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_DataStreamWrapper, u"RADIZ.DataStream.1", u"RADIZ.DataStream", u"DataStreamWrapper Class", u"Both", &Create,
     qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

const qv::ModuleInfo kModule{u"qvliDataStream", kClasses, &APPID_ComponentHost, nullptr, &LIBID_DataStreamLib};

qv::ModuleLog gModuleLog{"RADIZ.DataStream"};

}  // namespace

QV_MODULE(kModule)
