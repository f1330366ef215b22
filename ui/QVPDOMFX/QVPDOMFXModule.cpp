// qvluObjects' manifest and entry points. The document, the generic object,
// the script object, the zip and secured-archive handlers and the script
// host join the table as they are built.
#include "Classes.h"
#include "QVPDOMFX.h"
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
};

}  // namespace

qv::ModuleLog gModuleLog{"QVDOMFX"};

QV_MODULE(.name = u"qvluObjects", .classes = kClasses, .appId = &APPID_QVDOMFX, .appName = u"QVDOMFX", .typeLib = &LIBID_DOMFXModuleLib)
