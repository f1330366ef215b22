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
    {&CLSID_CHController, u"RADIZ.CHController.1", u"RADIZ.CHController", u"CHController Class", u"Free",
     &chcontrol::CHController::CreateInstance, qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
};

const std::u16string kScript =
    PlatformServices::OutOfProcClassScript(APPID_ComponentHost, u"qvliHostControl.DLL", u"RADIZ.CHController");

const qv::ModuleInfo kModule{u"qvliHostControl", kClasses, nullptr, nullptr, &LIBID_CHControllerLib, nullptr, kScript.c_str()};

qv::ModuleLog gModuleLog{"ComponentHouseController"};

}  // namespace

QV_MODULE(kModule)
