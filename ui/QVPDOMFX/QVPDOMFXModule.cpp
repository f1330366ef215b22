// qvluObjects' manifest and entry points. The document, the generic object,
// the script object and the zip and secured-archive handlers join the table
// as they are built.
#include "CScriptHost.h"
#include "Classes.h"
#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DOMFXObjectCollection, .threading = qv::Threading::Apartment, .create = &domfx::CreateObjectCollectionClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXModuleLoader, .threading = qv::Threading::Apartment, .create = &domfx::CreateModuleLoaderClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXFileProtocolHandler, .threading = qv::Threading::Apartment, .create = &domfx::CreateFileProtocolHandlerClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXObjectMap, .threading = qv::Threading::Apartment, .create = &domfx::CreateObjectMapClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_ScriptHost, .threading = qv::Threading::None, .create = &domfx::CreateScriptHost,
     .flags = qv::kAppId | qv::kProgrammable},
    {QV_CLASS_ScriptConnectionPointProxy, .threading = qv::Threading::Apartment, .create = &domfx::CreateScriptProxy},
    {QV_CLASS_DOMFXGenericObject, .threading = qv::Threading::Apartment, .create = &domfx::CreateGenericObjectClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXReference, .threading = qv::Threading::Apartment, .create = &domfx::CreateReferenceClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXCharData, .threading = qv::Threading::Apartment, .create = &domfx::CreateCharDataClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXDocument, .threading = qv::Threading::Apartment, .create = &domfx::CreateDocumentClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXZipProtocolHandler, .threading = qv::Threading::Apartment, .create = &domfx::CreateZipProtocolHandlerClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXSAMProtocolHandler, .threading = qv::Threading::Apartment, .create = &domfx::CreateSAMProtocolHandlerClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DOMFXScript, .threading = qv::Threading::Apartment, .create = &domfx::CreateScriptClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

qv::ModuleLog gModuleLog{"QVDOMFX"};

QV_MODULE(.name = u"qvluObjects", .classes = kClasses, .appId = &APPID_QVDOMFX, .appName = u"QVDOMFX",
          .typeLib = &LIBID_DOMFXModuleLib)
