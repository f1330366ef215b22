// The qvliTickets module: its manifest. Registration adds to each class the
// module's AppID (surrogate hosting stays off until "notDllSurrogate" is
// renamed), the type library and the scripting categories.
#include "CXMLCacheMgr.h"
#include "CXMLDataUnion.h"
#include "CXMLDispatcher.h"
#include "CXMLSimpleAccessor.h"
#include "TicketErrors.h"
#include "TicketInterfaces.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kScriptable;

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_XMLDataUnion, .threading = qv::Threading::Free, .create = &qv::GuardedCreate<CXMLDataUnion, tickets::kDataUnionErrors>,
     .flags = kFlags},
    {QV_CLASS_XMLCacheMgr, .threading = qv::Threading::Free, .create = &CXMLCacheMgr::Create, .flags = kFlags},
    {QV_CLASS_XMLSimpleAccessor, .threading = qv::Threading::Free,
     .create = &qv::GuardedCreate<CXMLSimpleAccessor, tickets::kAccessorErrors>, .flags = kFlags},
    {QV_CLASS_XMLDispatcher, .threading = qv::Threading::Free, .create = &qv::GuardedCreate<CXMLDispatcher, tickets::kDispatcherErrors>,
     .flags = kFlags},
};

qv::ModuleLog gModuleLog{"RADIZ.TicketManager"};

}  // namespace

QV_MODULE(.name = u"qvliTickets", .classes = kClasses, .appId = &APPID_VanduTicketMgr,
          .appName = u"VanduTicketMgr", .typeLib = &LIBID_VanduTicketMgr,
          .appValues = u"      val notDllSurrogate = s ''\n"
          u"      val notRunAs = s 'Interactive User'",
          .surrogateRouting = true)
