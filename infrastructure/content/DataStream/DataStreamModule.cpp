// The qvliDataStream manifest and entry points.
#include "CDataStreamWrapper.h"
#include "HostServices.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_DataStreamWrapper, .progId = PROGID_DataStreamWrapper, .viProgId = VIPROGID_DataStreamWrapper,
     .description = u"DataStreamWrapper Class", .threading = qv::Threading::Both, .create = &datastream::CDataStreamWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

qv::ModuleLog gModuleLog{"RADIZ.DataStream"};

}  // namespace

QV_MODULE(.name = u"qvliDataStream", .classes = kClasses, .appId = &APPID_ComponentHost,
          .typeLib = &LIBID_DataStreamLib)
