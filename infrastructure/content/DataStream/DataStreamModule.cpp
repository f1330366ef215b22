// The qvliDataStream manifest and entry points.
#include "CDataStreamWrapper.h"
#include "HostServices.h"
#include "com/module.h"
#include "common/ComGuard.h"

namespace {

// Both means COM creates the object directly in the caller's apartment, single-threaded or
// multithreaded, so calls may arrive on several threads at once and DataStreamImp's lock is
// needed.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DataStreamWrapper, .threading = qv::Threading::Both, .create = &datastream::CDataStreamWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

qv::ModuleLog gModuleLog{"RADIZ.DataStream"};

}  // namespace

QV_MODULE(.name = u"qvliDataStream", .classes = kClasses, .appId = &APPID_ComponentHost,
          .typeLib = &LIBID_DataStreamLib)
