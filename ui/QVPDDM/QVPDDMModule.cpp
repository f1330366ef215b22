// qvluDevData's manifest and entry points; each class joins the table as it is built.
#include "Classes.h"
#include "QVPDDM.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DSOArchiveFragment, .threading = qv::Threading::Apartment, .create = &ddm::CreateArchiveFragmentClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DSOXMLElementProxy, .threading = qv::Threading::Apartment, .create = &ddm::CreateElementProxy,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_DSOXMLElementCollection, .threading = qv::Threading::Apartment, .create = &ddm::CreateElementCollection,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_DSOXMLElement, .threading = qv::Threading::Apartment, .create = &ddm::CreateElement,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DeviceManager, .threading = qv::Threading::Apartment, .create = &ddm::CreateDeviceManagerClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_XDMManager, .threading = qv::Threading::Apartment, .create = &ddm::CreateXDMManager,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DataManager, .threading = qv::Threading::Apartment, .create = &ddm::CreateDataManager,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DataManagerSingleton, .threading = qv::Threading::Apartment, .create = &ddm::CreateDataManagerSingleton,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
    {QV_CLASS_DSOCurrentView, .threading = qv::Threading::Apartment, .create = &ddm::CreateCurrentViewClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DSODevices, .threading = qv::Threading::Apartment, .create = &ddm::CreateDevicesClass,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

qv::ModuleLog gModuleLog{"ZEZOD.DeviceDataManager"};

QV_MODULE(.name = u"qvluDevData", .classes = kClasses, .appId = &APPID_QVPDDM, .appName = u"QVPDDM",
          .typeLib = &LIBID_QVPDDMLib)
