// qvliEvents: the event manager's class table. Its class object is the
// component host's in every other process once the shared AppID names a
// surrogate, so every process of the user shares one set of sources.
#include "EventManager.h"
#include "common/Logging.h"

namespace {

qv::ModuleLog gModuleLog{"RADIZ.EventManagerEx"};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_EventMgr, .threading = qv::Threading::FreeLowerCase, .create = &events::CEventMgr::Create,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable | qv::kRenewClassKey},
};

}  // namespace

QV_MODULE(.name = u"qvliEvents", .classes = kClasses, .appId = &APPID_ComponentHost, .typeLib = &LIBID_EventsLib,
          .surrogateRouting = true)
