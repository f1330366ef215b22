// The qvliTickets module: its class table, registration, and the optional
// hosting of all its objects in one surrogate process.
#include <algorithm>
#include <mutex>
#include <string>

#include "CXMLCacheMgr.h"
#include "CXMLDataUnion.h"
#include "CXMLDispatcher.h"
#include "CXMLSimpleAccessor.h"
#include "TicketInterfaces.h"
#include "com/module.h"
#include "common/Logging.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace {

// DllGetClassObject finds the creator of a class id here, and both registration entry points read
// the same table. A class added here also needs its TICKETS_CLASS_EXTRAS line in kScript, which
// repeats the class ids as text.
const qv::ClassEntry kClasses[] = {
    {&CLSID_XMLDataUnion, u"RADIZ.XMLDataUnion.1", u"RADIZ.XMLDataUnion", u"XMLDataUnion Class", u"Free", &CXMLDataUnion::Create},
    {&CLSID_XMLCacheMgr, u"RADIZ.XMLCacheMgr.1", u"RADIZ.XMLCacheMgr", u"XMLCacheMgr Class", u"Free", &CXMLCacheMgr::Create},
    {&CLSID_XMLSimpleAccessor, u"RADIZ.XMLSimpleAccessor.1", u"RADIZ.XMLSimpleAccessor", u"XMLSimpleAccessor Class", u"Free",
     &CXMLSimpleAccessor::Create},
    {&CLSID_XMLDispatcher, u"RADIZ.XMLDispatcher.1", u"RADIZ.XMLDispatcher", u"XMLDispatcher Class", u"Free", &CXMLDispatcher::Create},
};

// What the class table does not write: the AppID (surrogate hosting stays off
// until "notDllSurrogate" is renamed), the type library reference and the
// scripting categories of every class.
#define TICKETS_CLASS_EXTRAS(clsid)                                              \
    u"    '" clsid u"'\n"                                                      \
    u"    {\n"                                                                 \
    u"      val AppID = s '{8FE59AC7-A996-4476-93F7-8B4FC8F68541}'\n"          \
    u"      ForceRemove 'Programmable'\n"                                      \
    u"      'TypeLib' = s '{426E5BB0-6EB8-4260-8897-186F27CDA5F3}'\n"          \
    u"      'Implemented Categories'\n"                                        \
    u"      {\n"                                                               \
    u"        '{7DD95801-9882-11CF-9FA9-00AA006C42C4}'\n"                      \
    u"        '{7DD95802-9882-11CF-9FA9-00AA006C42C4}'\n"                      \
    u"      }\n"                                                               \
    u"    }\n"

// In registrar script syntax NoRemove marks the AppID and CLSID keys as shared, so unregistering
// takes out the entries below them but not the keys that other software uses too. ForceRemove
// replaces an existing key, so a repeated registration leaves no stale values.
const char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"  NoRemove AppID\n"
    u"  {\n"
    u"    ForceRemove '{8FE59AC7-A996-4476-93F7-8B4FC8F68541}' = s 'VanduTicketMgr'\n"
    u"    {\n"
    u"      val notDllSurrogate = s ''\n"
    u"      val notRunAs = s 'Interactive User'\n"
    u"    }\n"
    u"    ForceRemove 'qvliTickets.DLL'\n"
    u"    {\n"
    u"      val AppID = s '{8FE59AC7-A996-4476-93F7-8B4FC8F68541}'\n"
    u"    }\n"
    u"  }\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    TICKETS_CLASS_EXTRAS(u"{AFF2AEEE-9938-419B-81EF-3AABE7D8A1F6}")
    TICKETS_CLASS_EXTRAS(u"{A0A2196D-80C8-48EC-AA04-B8F13DBE5CBD}")
    TICKETS_CLASS_EXTRAS(u"{28FF2827-0307-4244-910F-7AE205411D4A}")
    TICKETS_CLASS_EXTRAS(u"{A4FCE4E0-2B39-4B1E-A278-A23369C0560E}")
    u"  }\n"
    u"}\n";

// Has to name the same id as the AppID entry in kScript, because an administrator's hosting
// setting is looked for under that key.
const char16_t kAppIdKey[] = u"AppID\\{8FE59AC7-A996-4476-93F7-8B4FC8F68541}";
// Has to stay in upper case, because IsSurrogateProcess searches for it in an upper-cased command
// line.
const char16_t kAppIdText[] = u"{8FE59AC7-A996-4476-93F7-8B4FC8F68541}";

// The module's own use of the log, from load to unload.
struct ModuleLog {
    ModuleLog() { LogInit("RADIZ.TicketManager"); }
    ~ModuleLog() { LogEnd(); }
} gModuleLog;

// Set once: a "DllSurrogate" value under the AppID asks for one hosting process.
bool SurrogateConfigured() {
    // The registry is read on the first call and the answer kept while the module stays loaded, so
    // a changed setting is not noticed by a process already running with it.
    static std::once_flag once;
    static bool configured = false;
    std::call_once(once, [] {
        HKEY key = nullptr;
        // A key that is missing or cannot be opened leaves the answer false, and objects are then
        // created in process.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kAppIdKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
        char16_t buf[260];
        DWORD type = 0, size = sizeof(buf);
        // The value's presence and string type decide, not its text: an empty DllSurrogate counts,
        // while the script's notDllSurrogate has another name and does not. Text that does not fit
        // the 520-byte buffer makes the query fail and counts as not configured.
        if (RegQueryValueExW(key, u"DllSurrogate", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            configured = true;
        RegCloseKey(key);
    });
    return configured;
}

// COM starts its surrogate as dllhost.exe with the AppID on the command line. Both texts must be
// present, since a dllhost.exe with a different id hosts some other application.
bool IsSurrogateProcess() {
    const char16_t* cmd = GetCommandLineW();
    std::u16string upper = cmd ? std::u16string(cmd) : std::u16string();
    // Folding a to z is enough, as both search texts are plain ASCII.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; });
    return upper.find(u"DLLHOST.EXE") != std::u16string::npos && upper.find(kAppIdText, 1) != std::u16string::npos;
}

}  // namespace

QV_EXPORT HRESULT DllCanUnloadNow() { return qv::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    // Without the second test the surrogate would itself ask COM for a local server instead of
    // serving the class from its own table.
    if (SurrogateConfigured() && !IsSurrogateProcess()) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // CLSCTX_LOCAL_SERVER excludes in-process servers, so COM does not load the class from
        // this DLL into the calling process again.
        return CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, riid, ppv);
    }
    return qv::ModuleGetClassObject(kClasses, sizeof(kClasses) / sizeof(kClasses[0]), clsid, riid, ppv);
}

QV_EXPORT HRESULT DllRegisterServer() {
    return qv::ModuleRegister(kClasses, sizeof(kClasses) / sizeof(kClasses[0]), kScript,
                              reinterpret_cast<const void*>(&DllRegisterServer), true);
}

// Uses the same table, script and address as DllRegisterServer; the last argument alone selects
// removal.
QV_EXPORT HRESULT DllUnregisterServer() {
    return qv::ModuleRegister(kClasses, sizeof(kClasses) / sizeof(kClasses[0]), kScript,
                              reinterpret_cast<const void*>(&DllRegisterServer), false);
}
