// qvluDispatch's manifest and entry points.
#include "Handlers.h"
#include "QVPXDH.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_StringCatalogHandler, .threading = qv::Threading::Both, .create = &xdh::CreateStringCatalogHandler,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
    {QV_CLASS_XMLEntityToJITLConverter, .threading = qv::Threading::Apartment, .create = &xdh::CreateEntityConverter,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_TransformHandler, .threading = qv::Threading::Apartment, .create = &xdh::CreateTransformHandler,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_ZIVHandler, .threading = qv::Threading::Apartment, .create = &xdh::CreateASIHandler,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

qv::ModuleLog gModuleLog{"ZEZOD.XMLDispatchHandlers"};

QV_MODULE(.name = u"qvluDispatch", .classes = kClasses, .appId = &APPID_qvluDispatch, .appName = u"qvluDispatch",
          .typeLib = &LIBID_QVPXDHLib)
