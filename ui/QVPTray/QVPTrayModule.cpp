// qvluTray's manifest and entry points; each class joins the table as it is built.
#include "QVPTray.h"
#include "TrayClasses.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_TTMImage, .threading = qv::Threading::Apartment, .create = &tray::CreateImageClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TTMMenuItem, .threading = qv::Threading::Apartment, .create = &tray::CreateMenuItemClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TTMMenu, .threading = qv::Threading::Apartment, .create = &tray::CreateMenuClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TTMModule, .threading = qv::Threading::Apartment, .create = &tray::CreateModuleClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TTMTaskTrayIcon, .threading = qv::Threading::Apartment, .create = &tray::CreateTaskTrayIconClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TTMRollup, .threading = qv::Threading::Apartment, .create = &tray::CreateRollupClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TTMServiceRequest, .threading = qv::Threading::Apartment, .create = &tray::CreateServiceRequestClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_TaskTrayApplication, .threading = qv::Threading::Apartment, .create = &tray::CreateTaskTrayApplicationClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

// The plug-in list: made at registration and kept, plug-ins and all, at unregistration.
const char16_t kRegistration[] =
    u"HKLM { NoRemove SOFTWARE { NoRemove Corvanne { NoRemove Tessaly {\n"
    u"    NoRemove QVPTaskTrayManager { NoRemove Plugins } } } } }\n";

}  // namespace

qv::ModuleLog gModuleLog{"QVPTray"};

QV_MODULE(.name = u"qvluTray", .classes = kClasses, .appId = &APPID_QVTaskTrayManager, .appName = u"QVTaskTrayManager",
          .typeLib = &LIBID_QVPTrayLib, .script = kRegistration)
