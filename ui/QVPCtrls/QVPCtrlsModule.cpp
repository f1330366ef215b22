// qvluBrowser's manifest and entry points (the archive protocol handler,
// the browser control and its environment, the browser window); registration also names the
// handler of the "qvpufile:", "qvpusam:" and "qvpuzip:" schemes.
#include "CArchiveProtocolHandler.h"
#include "Classes.h"
#include "QVPCtrls.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

// Pairs each class with the function that creates it. All of them use the apartment threading
// model, and BrowserCtrlEnv alone is marked as aggregatable. A class added to the module needs a
// row of its own here, with its create function.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ArchiveProtocolHandler, .threading = qv::Threading::Apartment, .create = &browser::CreateArchiveProtocolHandler,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_BrowserCtrlEnv, .threading = qv::Threading::Apartment, .create = &browser::CreateBrowserCtrlEnv,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_BrowserControl, .threading = qv::Threading::Apartment, .create = &browser::CreateBrowserControl,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_BrowserWindow, .threading = qv::Threading::Apartment, .create = &browser::CreateBrowserWindow,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_BrowserApplication, .threading = qv::Threading::Apartment, .create = &browser::CreateBrowserApplication,
     .flags = qv::kProgrammable | qv::kTypeLib},
    {QV_CLASS_DHTMLTabController, .threading = qv::Threading::Apartment, .create = &browser::CreateDHTMLTabController,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

// Written in the syntax of ATL's registrar scripts. There NoRemove protects a key from deletion at
// unregistration, which matters for PROTOCOLS and Handler because other programs' handlers live
// under them too. ForceRemove replaces an existing scheme key as a whole. The three schemes name
// the same handler class.
const char16_t kScript[] = uR"(
HKCR
{
    NoRemove PROTOCOLS
    {
        NoRemove Handler
        {
            ForceRemove qvpufile = s 'Tessaly File Protocol Handler'
            {
                val CLSID = s '%CLSID:ZEZOD.ArchiveProtocolHandler%'
            }
            ForceRemove qvpusam = s 'Tessaly Secured Archive Protocol Handler'
            {
                val CLSID = s '%CLSID:ZEZOD.ArchiveProtocolHandler%'
            }
            ForceRemove qvpuzip = s 'Tessaly Zip Archive Protocol Handler'
            {
                val CLSID = s '%CLSID:ZEZOD.ArchiveProtocolHandler%'
            }
        }
    }
}
)";

}  // namespace

qv::ModuleLog gModuleLog{"ZEZOD.BrowserUICore"};

// Ties the class table, the type library and the registration script together as one module.
QV_MODULE(.name = u"qvluBrowser", .classes = kClasses, .typeLib = &LIBID_QVPBrowserLib, .script = kScript)
