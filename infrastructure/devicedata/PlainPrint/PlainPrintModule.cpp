// qvliPlainPrint: "RADIZ.NonIntentPrintHandler", the job handler of the
// services that take no intent tickets.
#include "CNonIntentPrintHandlerWrapper.h"
#include "common/Component.h"

namespace {
qv::ModuleLog gModuleLog{"RADIZ.NonIntentPrintHandler"};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_NonIntentPrintHandler, .threading = qv::Threading::Apartment,
     .create = &plainprint::CNonIntentPrintHandlerWrapper::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliPlainPrint", .classes = kClasses, .appId = &APPID_NonIntentPrintHandler,
          .appName = u"NonIntentPrintHandler", .typeLib = &LIBID_NonIntentPrintHandlerLib)
