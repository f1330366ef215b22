// qvluUtils's manifest and entry points.
#include "Classes.h"
#include "QVPUtils.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_BinaryFileStream, .threading = qv::Threading::Apartment, .create = &utils::CreateBinaryFileStream,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_QVPShell, .threading = qv::Threading::Apartment, .create = &utils::CreateShell,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_QVPTaskScheduler, .threading = qv::Threading::Apartment, .create = &utils::CreateTaskScheduler,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_Utilities, .threading = qv::Threading::Apartment, .create = &utils::CreateUtilities,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_Discovery, .threading = qv::Threading::Apartment, .create = &utils::CreateDiscovery,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

}  // namespace

qv::ModuleLog gModuleLog{"ZEZOD.Utilities"};

QV_MODULE(.name = u"qvluUtils", .classes = kClasses, .appId = &APPID_qvluUtils, .appName = u"qvluUtils", .typeLib = &LIBID_QVPUtilsLib)
