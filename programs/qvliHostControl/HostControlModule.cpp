// qvliHostControl: the controller's class table and registration. The
// shared AppID belongs to the host's installation, so the module writes
// only its class's AppID value, its own AppID link and the forcing values.
#include <string>
#include "CHController.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {&CLSID_CHController, u"RADIZ.CHController.1", u"RADIZ.CHController", u"CHController Class", u"Free",
     &chcontrol::CHController::CreateInstance, qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
};

std::u16string AppIdText() {
    OLECHAR buf[40];
    StringFromGUID2(APPID_ComponentHost, buf, 40);
    return buf;
}

const std::u16string kScript =
    u"HKCR\n{\n"
    u"  NoRemove AppID\n  {\n"
    u"    ForceRemove 'qvliHostControl.DLL'\n    {\n      val AppID = s '" + AppIdText() + u"'\n    }\n  }\n"
    u"  NoRemove CLSID\n  {\n"
    u"    '%CLSID:RADIZ.CHController%'\n    {\n      val AppID = s '" + AppIdText() + u"'\n    }\n  }\n"
    u"}\n"
    u"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove Corvanne\n    {\n      NoRemove Tessaly\n      {\n"
    u"        NoRemove ForceToOutOfProc\n        {\n"
    u"          val 'RADIZ.CHController' = s ''\n"
    u"          val 'RADIZ.CHController.1' = s ''\n"
    u"        }\n      }\n    }\n  }\n}\n";

const qv::ModuleInfo kModule{u"qvliHostControl", kClasses, nullptr, nullptr, &LIBID_CHControllerLib, nullptr, kScript.c_str()};

qv::ModuleLog gModuleLog{"ComponentHouseController"};

}  // namespace

QV_MODULE(kModule)
