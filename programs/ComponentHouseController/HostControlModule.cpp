// qvliHostControl: the controller's class table and registration. The
// shared AppID belongs to the host's installation, so the module writes
// only its class's AppID value, its own AppID link and the forcing values.
#include <string>
#include "CHController.h"
#include "com/module.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_CHController, .threading = qv::Threading::Free, .create = &chcontrol::CHController::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
};

const std::u16string kScript =
    PlatformServices::OutOfProcClassScript(APPID_ComponentHost, u"qvliHostControl.DLL", VIPROGID_CHController);

qv::ModuleLog gModuleLog{"ComponentHouseController"};

}  // namespace

QV_MODULE(.name = u"qvliHostControl", .classes = kClasses, .typeLib = &LIBID_CHControllerLib,
          .script = kScript.c_str())
