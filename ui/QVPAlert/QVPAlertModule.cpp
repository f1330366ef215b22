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
    {QV_CLASS_Receiver, .threading = qv::Threading::Apartment, .create = &alert::CreateReceiverClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_DSOMasterAlertQueue, .threading = qv::Threading::Apartment, .create = &alert::CreateMasterAlertQueueClass,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

// The receiver may be named as a consumer of events (docs/events.md).
const char16_t kRegistration[] =
    u"HKLM { NoRemove SOFTWARE { NoRemove Corvanne { NoRemove Tessaly {\n"
    u"    NoRemove EventConsumers { val 'ZEZOD.AlertReceiver' = s '' } } } } }\n";

}  // namespace

qv::ModuleLog gModuleLog{"QVPAlert"};

QV_MODULE(.name = u"qvluAlert", .classes = kClasses, .appId = &APPID_QVPAlert, .appName = u"QVPAlert",
          .typeLib = &LIBID_QVPAlertLib, .script = kRegistration)
