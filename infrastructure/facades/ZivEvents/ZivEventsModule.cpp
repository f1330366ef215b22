// The qvliZivEvents manifest and entry points.
#include "ZivEventFacades.h"
#include "com/module.h"

namespace {

using namespace zivevents;

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_EventManager, .progId = u"RADIZ.ZIVEventManager.1", .viProgId = u"RADIZ.ZIVEventManager",
     .description = u"EventManager Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CEventManager, kManagerErrors>, .flags = qv::kAppId | qv::kTypeLib},
    {.clsid = &CLSID_EventAccess, .progId = u"RADIZ.ZIVEventAccess.1", .viProgId = u"RADIZ.ZIVEventAccess",
     .description = u"EventAccess Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CEventAccess, kAccessErrors>, .flags = qv::kTypeLib},
    {.clsid = &CLSID_SoftwareEvent, .progId = u"RADIZ.ZIVSoftwareEventMgr.1", .viProgId = u"RADIZ.ZIVSoftwareEventMgr",
     .description = u"SoftwareEventMgr Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CSoftwareEvent, kSoftwareErrors>, .flags = qv::kAppId | qv::kTypeLib},
    {.clsid = &CLSID_TimerZIV, .progId = u"RADIZ.ZIVTimer.1", .viProgId = u"RADIZ.ZIVTimer", .description = u"TimerZIV Class",
     .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CTimerZIV, kTimerErrors>, .flags = qv::kTypeLib},
    {.clsid = &CLSID_ZIVTimerEx, .progId = u"RADIZ.ZIVTimerEx.1", .viProgId = u"RADIZ.ZIVTimerEx",
     .description = u"ZIVTimerEx Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CZIVTimerEx, kTimerExErrors>, .flags = qv::kAppId | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliZivEvents", .classes = kClasses, .appId = &APPID_ZIVEventManager, .appName = u"ZIVEventManager",
          .typeLib = &LIBID_ZIVEventManagerLib)
