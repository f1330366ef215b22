// qvluAlert's manifest and entry points; each class joins the table as it is built.
#include "AlertClasses.h"
#include "QVPAlert.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DSOAlertSettings, .threading = qv::Threading::Apartment, .create = &alert::CreateAlertSettingsClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_DSOZephraSettings, .threading = qv::Threading::None, .create = &alert::CreateZephraSettingsClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_DSOLocalAlertQueue, .threading = qv::Threading::Apartment, .create = &alert::CreateLocalAlertQueueClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

}  // namespace

qv::ModuleLog gModuleLog{"QVPAlert"};

QV_MODULE(.name = u"qvluAlert", .classes = kClasses, .appId = &APPID_QVPAlert, .appName = u"QVPAlert",
          .typeLib = &LIBID_QVPAlertLib)
