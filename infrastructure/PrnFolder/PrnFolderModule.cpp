// qvliPrnFolder: the watcher's class table and registration. The shared
// AppID belongs to the component host's installation, so the module writes
// only its class's AppID value, its own AppID link and the forcing values.
#include <string>
#include "CEmpty.h"
#include "com/module.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "registry/registry.h"

namespace {

qv::ModuleLog gModuleLog{"PrintersFolder"};

std::u16string AppIdText() {
    OLECHAR buf[40];
    StringFromGUID2(APPID_ComponentHost, buf, 40);
    return buf;
}

// Whether the shared AppID names a surrogate, noted once at load.
struct SurrogateNote {
    SurrogateNote() {
        HKEY k = nullptr;
        bool surrogate = false;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + AppIdText()).c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            surrogate = RegQueryValueExW(k, u"DllSurrogate", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(k);
        }
        QV_LOG(1, "ListInitializer::DllMain(), dllSurrogateEnabled: %d", surrogate ? 1 : 0);
    }
} gSurrogateNote;

const qv::ClassEntry kClasses[] = {
    {&CLSID_CEmpty, u"RADIZ.PrintersFolder.1", u"RADIZ.PrintersFolder", u"Empty Class", u"Free",
     &prnfolder::CEmpty::CreateInstance, qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
};

const std::u16string kScript =
    u"HKCR\n{\n"
    u"  NoRemove AppID\n  {\n"
    u"    ForceRemove 'qvliPrnFolder.DLL'\n    {\n      val AppID = s '" + AppIdText() + u"'\n    }\n  }\n"
    u"  NoRemove CLSID\n  {\n"
    u"    '%CLSID:RADIZ.PrintersFolder%'\n    {\n      val AppID = s '" + AppIdText() + u"'\n    }\n  }\n"
    u"}\n"
    u"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove Corvanne\n    {\n      NoRemove Tessaly\n      {\n"
    u"        NoRemove ForceToOutOfProc\n        {\n"
    u"          val 'RADIZ.PrintersFolder' = s ''\n"
    u"          val 'RADIZ.PrintersFolder.1' = s ''\n"
    u"        }\n      }\n    }\n  }\n}\n";

const qv::ModuleInfo kModule{u"qvliPrnFolder", kClasses, nullptr, nullptr, &LIBID_PrnFolderLib, nullptr, kScript.c_str()};

}  // namespace

QV_MODULE(kModule)
