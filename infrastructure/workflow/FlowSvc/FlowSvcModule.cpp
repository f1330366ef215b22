// qvliFlowSvc: the workflow service "RADIZ.WFService", one object per device
// service, made and kept by the workflow synthesizer.
#include "CWFServiceWrapper.h"
#include "WFService.h"
#include "common/Component.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WFService, .threading = qv::Threading::Apartment, .create = &flowsvc::CWFServiceWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliFlowSvc", .classes = kClasses, .appId = &APPID_WFService, .appName = u"WFService",
          .typeLib = &LIBID_WFServiceLib)
