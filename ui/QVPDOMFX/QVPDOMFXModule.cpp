// qvluObjects's manifest and entry points.
#include "CScriptHost.h"
#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ScriptHost, .threading = qv::Threading::None, .create = &domfx::CreateScriptHost,
     .flags = qv::kAppId | qv::kProgrammable},
    {QV_CLASS_ScriptConnectionPointProxy, .threading = qv::Threading::Apartment, .create = &domfx::CreateScriptProxy},
};

}  // namespace

QV_MODULE(.name = u"qvluObjects", .classes = kClasses, .appId = &APPID_QVDOMFX, .appName = u"QVDOMFX",
          .typeLib = &LIBID_DOMFXModuleLib)
