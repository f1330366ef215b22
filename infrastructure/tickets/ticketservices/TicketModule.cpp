// The qvliTickets module: its manifest. Registration adds to each class the
// module's AppID (surrogate hosting stays off until "notDllSurrogate" is
// renamed), the type library and the scripting categories.
#include "CXMLCacheMgr.h"
#include "CXMLDataUnion.h"
#include "CXMLDispatcher.h"
#include "CXMLSimpleAccessor.h"
#include "TicketInterfaces.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kScriptable;

const qv::ClassEntry kClasses[] = {
    {&CLSID_XMLDataUnion, u"RADIZ.XMLDataUnion.1", u"RADIZ.XMLDataUnion", u"XMLDataUnion Class", u"Free", &CXMLDataUnion::Create,
     kFlags},
    {&CLSID_XMLCacheMgr, u"RADIZ.XMLCacheMgr.1", u"RADIZ.XMLCacheMgr", u"XMLCacheMgr Class", u"Free", &CXMLCacheMgr::Create, kFlags},
    {&CLSID_XMLSimpleAccessor, u"RADIZ.XMLSimpleAccessor.1", u"RADIZ.XMLSimpleAccessor", u"XMLSimpleAccessor Class", u"Free",
     &CXMLSimpleAccessor::Create, kFlags},
    {&CLSID_XMLDispatcher, u"RADIZ.XMLDispatcher.1", u"RADIZ.XMLDispatcher", u"XMLDispatcher Class", u"Free", &CXMLDispatcher::Create,
     kFlags},
};

const qv::ModuleInfo kModule{u"qvliTickets", kClasses, &APPID_VanduTicketMgr, u"VanduTicketMgr", &LIBID_VanduTicketMgr,
                             u"      val notDllSurrogate = s ''\n"
                             u"      val notRunAs = s 'Interactive User'",
                             nullptr, true};

qv::ModuleLog gModuleLog{"RADIZ.TicketManager"};

}  // namespace

QV_MODULE(kModule)
