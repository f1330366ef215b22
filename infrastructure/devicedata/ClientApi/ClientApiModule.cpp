// The qvliClientApi manifest and entry points; the module logs from load to
// unload for both classes.
#include "CClientAPI.h"
#include "CVanduTicketAnnotator.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_VanduClientAPI, .threading = qv::Threading::Free, .create = &clientapi::CClientAPI::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_CVanduTicketAnnotator, .threading = qv::Threading::Apartment, .create = &clientapi::CVanduTicketAnnotator::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

qv::ModuleLog gModuleLog{"RADIZ.ClientAPI"};

}  // namespace

QV_MODULE(.name = u"qvliClientApi", .classes = kClasses, .appId = &APPID_VanduClientAPI, .appName = u"VanduClientAPI",
          .typeLib = &LIBID_ClientApiLib)
