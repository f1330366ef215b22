// The qvliZivEvents manifest and entry points.
#include "ZivEventFacades.h"
#include "com/module.h"

namespace {

using namespace zivevents;

// Constructing any of these classes can throw, since the Facade constructor calls ConnectManager,
// so each is made through GuardedCreate with its own error source. A new facade needs the same
// pairing. EventAccess and TimerZIV are the entries without kAppId.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_EventManager, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CEventManager, kManagerErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
    {QV_CLASS_EventAccess, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CEventAccess, kAccessErrors>,
     .flags = qv::kTypeLib},
    {QV_CLASS_SoftwareEvent, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CSoftwareEvent, kSoftwareErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
    {QV_CLASS_TimerZIV, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CTimerZIV, kTimerErrors>,
     .flags = qv::kTypeLib},
    {QV_CLASS_ZIVTimerEx, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CZIVTimerEx, kTimerExErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
};

}  // namespace

// The table is passed whole, so a class added to kClasses needs no change here.
QV_MODULE(.name = u"qvliZivEvents", .classes = kClasses, .appId = &APPID_ZIVEventManager, .appName = u"ZIVEventManager",
          .typeLib = &LIBID_ZIVEventManagerLib)
