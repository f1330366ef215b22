// qvliXdmJobs: "RADIZ.XDMJobHandler", the job handler that turns job
// detection's notifications into job events for its subscribers.
#include "CXDMJobHandlerWrapper.h"
#include "common/Component.h"

namespace {
qv::ModuleLog gModuleLog{"XDMJobHandler"};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_XDMJobHandler, .threading = qv::Threading::Apartment, .create = &xdmjobs::CXDMJobHandlerWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliXdmJobs", .classes = kClasses, .appId = &APPID_XDMJobHandler, .appName = u"XDMJobHandler",
          .typeLib = &LIBID_XDMJobHandlerLib)
