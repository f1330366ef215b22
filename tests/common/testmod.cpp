// A component module for the creation tests. QVTEST_REG_MODE chooses what
// its DllRegisterServer does: "ok" (default) registers the class, "empty"
// succeeds without registering, "fail" returns E_FAIL, "throw" throws.
// Every call appends a line to $QV_ROOT/testmod.calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include "com/module.h"

// The id is defined once and the class table refers to it by address, so creation and registration
// work from the same value.
QV_DEFINE_GUID(CLSID_CommonThing, "5A4D2E10-8B1C-4E77-9A51-3C0D6E2F7B90");

namespace {

// The private destructor keeps other code from deleting an object directly or placing one on the
// stack.
class CommonThing final : public qv::ComObject<CommonThing, IUnknown> {
private:
    ~CommonThing() override = default;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_CommonThing, .progId = u"QVTest.CommonThing.1", .viProgId = u"QVTest.CommonThing",
     .description = u"CommonThing Class", .threading = qv::Threading::Both, .create = &CommonThing::CreateInstance},
};

// One description serves the three entry points that need it, so the classes registered are the
// ones that can be created.
const qv::ModuleInfo kModule{.name = u"testmod", .classes = kClasses};

// Without QV_ROOT, or if the file cannot be opened, the call goes unrecorded. Opening for append
// and closing each time adds to earlier lines and leaves each one readable at once.
void Note(const char* what) {
    const char* root = std::getenv("QV_ROOT");
    if (!root) return;
    std::string path = std::string(root) + "/testmod.calls";
    if (FILE* f = std::fopen(path.c_str(), "a")) { std::fprintf(f, "%s\n", what); std::fclose(f); }
}

}  // namespace

QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return qv::ModuleGetClassObject(kModule, clsid, riid, ppv);
}
// Answers that the module is still in use, whatever objects exist.
QV_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
QV_EXPORT HRESULT DllRegisterServer() {
    // Read on each call, so the mode can change between calls. Unset means "ok", and a value not
    // listed below registers too.
    const char* mode = std::getenv("QVTEST_REG_MODE");
    std::string m = mode ? mode : "ok";
    // Noted before the mode is acted on, so a failing or throwing call leaves its line as well.
    Note(("register " + m).c_str());
    if (m == "empty") return S_OK;
    if (m == "fail") return E_FAIL;
    if (m == "throw") throw std::runtime_error("registration blew up");
    return qv::ModuleRegister(kModule, reinterpret_cast<const void*>(&DllRegisterServer), true);
}
// Ignores the mode. It passes the same address within this module as registration does; just the
// last argument differs.
QV_EXPORT HRESULT DllUnregisterServer() {
    Note("unregister");
    return qv::ModuleRegister(kModule, reinterpret_cast<const void*>(&DllRegisterServer), false);
}
