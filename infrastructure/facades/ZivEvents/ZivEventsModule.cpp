// The qvliZivEvents manifest and entry points.
#include "ZivEventFacades.h"
#include "com/module.h"

namespace {

using namespace zivevents;

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_EventManager, .progId = PROGID_EventManager, .viProgId = VIPROGID_EventManager,
     .description = u"EventManager Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CEventManager, kManagerErrors>, .flags = qv::kAppId | qv::kTypeLib},
    {.clsid = &CLSID_EventAccess, .progId = PROGID_EventAccess, .viProgId = VIPROGID_EventAccess,
     .description = u"EventAccess Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CEventAccess, kAccessErrors>, .flags = qv::kTypeLib},
    {.clsid = &CLSID_SoftwareEvent, .progId = PROGID_SoftwareEvent, .viProgId = VIPROGID_SoftwareEvent,
     .description = u"SoftwareEventMgr Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CSoftwareEvent, kSoftwareErrors>, .flags = qv::kAppId | qv::kTypeLib},
    {.clsid = &CLSID_TimerZIV, .progId = PROGID_TimerZIV, .viProgId = VIPROGID_TimerZIV, .description = u"TimerZIV Class",
     .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CTimerZIV, kTimerErrors>, .flags = qv::kTypeLib},
    {.clsid = &CLSID_ZIVTimerEx, .progId = PROGID_ZIVTimerEx, .viProgId = VIPROGID_ZIVTimerEx,
     .description = u"ZIVTimerEx Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CZIVTimerEx, kTimerExErrors>, .flags = qv::kAppId | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliZivEvents", .classes = kClasses, .appId = &APPID_ZIVEventManager, .appName = u"ZIVEventManager",
          .typeLib = &LIBID_ZIVEventManagerLib)
