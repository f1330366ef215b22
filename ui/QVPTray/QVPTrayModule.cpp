// qvluTray's manifest and entry points; each class joins the table as it is built.
#include "QVPTray.h"
#include "TrayClasses.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_TTMImage, .threading = qv::Threading::Apartment, .create = &tray::CreateImageClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

}  // namespace

qv::ModuleLog gModuleLog{"QVPTray"};

QV_MODULE(.name = u"qvluTray", .classes = kClasses, .typeLib = &LIBID_QVPTrayLib)
