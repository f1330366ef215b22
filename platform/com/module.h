// A component library's class table and its four entry points. One table
// per module serves DllGetClassObject and, with the module's registration
// script, DllRegisterServer / DllUnregisterServer:
//
//   static const qv::ClassEntry kClasses[] = {
//       {&CLSID_Foo, u"X.Foo.1", u"X.Foo", u"Foo Class", u"Both", &CFoo::CreateInstance},
//   };
//   static const char16_t kScript[] = u"HKCR { ... %MODULE% ... }";   // or nullptr
//   QV_MODULE(kClasses, kScript)
#pragma once
#include <map>
#include <string>
#include "com/object.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace qv {

typedef HRESULT (*CreateFn)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
    const CLSID* clsid;
    const char16_t* progId;          // versioned ProgID, "RADIZ.XMLDataUnion.1"
    const char16_t* viProgId;        // version-independent ProgID, "RADIZ.XMLDataUnion"
    const char16_t* description;     // "XMLDataUnion Class"
    const char16_t* threadingModel;  // "Apartment", "Free" or "Both"
    CreateFn create;
};

// Runs a registration script: key blocks under HKCR, HKLM, HKCU
// ("HKEY_CLASSES_ROOT"... also accepted), "val" values, 's' and 'd' values,
// ForceRemove, NoRemove, Delete; "%NAME%" is replaced from the map.
// Registering creates what the script names; unregistering removes the
// keys it created, except NoRemove ones (their children are still visited).
HRESULT RunRegistrationScript(const char16_t* script, bool doRegister,
                              const std::map<std::u16string, std::u16string>& replacements);

// Writes the standard entries of one class (CLSID key with its description,
// InprocServer32 with path and ThreadingModel, ProgID, VersionIndependentProgID,
// and the two ProgID keys with CLSID and CurVer) or removes them.
HRESULT RegisterClassEntry(const ClassEntry& entry, const std::u16string& modulePath, bool doRegister);

// The full path of the module that contains address (UTF-16).
std::u16string ModulePathOf(const void* address);

// Class object for one entry; holds a module lock while it lives.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
public:
    explicit ClassFactory(CreateFn fn) : fn_(fn) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override { return fn_(outer, riid, ppv); }
    HRESULT LockServer(BOOL lock) override {
        if (lock) ++ModuleLockCount(); else --ModuleLockCount();
        return S_OK;
    }
private:
    CreateFn fn_;
};

inline HRESULT ModuleGetClassObject(const ClassEntry* classes, size_t count, REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (*classes[i].clsid == clsid)
            return ComObject<ClassFactory, IClassFactory>::CreateInstance(nullptr, riid, ppv, classes[i].create);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Registers (or removes) every class of the table, then runs the script.
// The script sees %MODULE% as the module's own path.
HRESULT ModuleRegister(const ClassEntry* classes, size_t count, const char16_t* script, const void* moduleAddress, bool doRegister);

}  // namespace qv

#define QV_MODULE(classes, script)                                                        \
    QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {       \
        return qv::ModuleGetClassObject(classes, sizeof(classes) / sizeof(classes[0]), clsid, riid, ppv); \
    }                                                                                     \
    QV_EXPORT HRESULT DllCanUnloadNow() { return qv::ModuleLockCount() == 0 ? S_OK : S_FALSE; } \
    QV_EXPORT HRESULT DllRegisterServer() {                                               \
        return qv::ModuleRegister(classes, sizeof(classes) / sizeof(classes[0]), script,  \
                                  reinterpret_cast<const void*>(&DllRegisterServer), true); \
    }                                                                                     \
    QV_EXPORT HRESULT DllUnregisterServer() {                                             \
        return qv::ModuleRegister(classes, sizeof(classes) / sizeof(classes[0]), script,  \
                                  reinterpret_cast<const void*>(&DllRegisterServer), false); \
    }
