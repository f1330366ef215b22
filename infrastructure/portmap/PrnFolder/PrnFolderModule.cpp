// qvliPrnFolder: the watcher's class table and registration. The shared
// AppID belongs to the component host's installation, so the module writes
// only its class's AppID value, its own AppID link and the forcing values.
#include <string>
#include "CEmpty.h"
#include "com/module.h"
#include "common/CPComPtr.h"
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
    {QV_CLASS_CEmpty, .threading = qv::Threading::Free, .create = &prnfolder::CEmpty::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
};

const std::u16string kScript =
    PlatformServices::OutOfProcClassScript(APPID_ComponentHost, u"qvliPrnFolder.DLL", VIPROGID_CEmpty);

}  // namespace

QV_MODULE(.name = u"qvliPrnFolder", .classes = kClasses, .typeLib = &LIBID_PrnFolderLib,
          .script = kScript.c_str())
