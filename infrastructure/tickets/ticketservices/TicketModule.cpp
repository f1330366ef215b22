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
    {.clsid = &CLSID_XMLDataUnion, .progId = PROGID_XMLDataUnion, .viProgId = VIPROGID_XMLDataUnion,
     .description = u"XMLDataUnion Class", .threading = qv::Threading::Free, .create = &qv::GuardedCreate<CXMLDataUnion, tickets::kDataUnionErrors>,
     .flags = kFlags},
    {.clsid = &CLSID_XMLCacheMgr, .progId = PROGID_XMLCacheMgr, .viProgId = VIPROGID_XMLCacheMgr,
     .description = u"XMLCacheMgr Class", .threading = qv::Threading::Free, .create = &CXMLCacheMgr::Create,
     .flags = kFlags},
    {.clsid = &CLSID_XMLSimpleAccessor, .progId = PROGID_XMLSimpleAccessor, .viProgId = VIPROGID_XMLSimpleAccessor,
     .description = u"XMLSimpleAccessor Class", .threading = qv::Threading::Free, .create = &qv::GuardedCreate<CXMLSimpleAccessor, tickets::kAccessorErrors>,
     .flags = kFlags},
    {.clsid = &CLSID_XMLDispatcher, .progId = PROGID_XMLDispatcher, .viProgId = VIPROGID_XMLDispatcher,
     .description = u"XMLDispatcher Class", .threading = qv::Threading::Free, .create = &qv::GuardedCreate<CXMLDispatcher, tickets::kDispatcherErrors>,
     .flags = kFlags},
};

qv::ModuleLog gModuleLog{"RADIZ.TicketManager"};

}  // namespace

QV_MODULE(.name = u"qvliTickets", .classes = kClasses, .appId = &APPID_VanduTicketMgr,
          .appName = u"VanduTicketMgr", .typeLib = &LIBID_VanduTicketMgr,
          .appValues = u"      val notDllSurrogate = s ''\n"
          u"      val notRunAs = s 'Interactive User'",
          .surrogateRouting = true)
