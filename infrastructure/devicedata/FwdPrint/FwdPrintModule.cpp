// qvliFwdPrint: "RADIZ.ForwardingPrintHandler", the job handler that hands
// everything to its device's ticket agent.
#include "CForwardingPrintHandlerWrapper.h"
#include "common/Component.h"

namespace {
qv::ModuleLog gModuleLog{"RADIZ.ForwardingPrintHandler"};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ForwardingPrintHandler, .threading = qv::Threading::Apartment,
     .create = &fwdprint::CForwardingPrintHandlerWrapper::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliFwdPrint", .classes = kClasses, .appId = &APPID_ForwardingPrintHandler,
          .appName = u"ForwardingPrintHandler", .typeLib = &LIBID_ForwardingPrintHandlerLib)
