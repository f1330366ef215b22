// A component library's manifest and its four entry points. One table per
// module lists its classes; it drives DllGetClassObject, DllCanUnloadNow and
// registration, and every GUID is written only where the declaration file
// defines it:
//
//   const qv::ClassEntry kClasses[] = {
//       {QV_CLASS_Foo, .threading = qv::Threading::Both, .create = &CFoo::CreateInstance,
//        .flags = qv::kProgrammable | qv::kTypeLib},  // QV_CLASS_Foo: .clsid, .progId, .viProgId, .description
//   };
//   QV_MODULE(.name = u"qvliFoo", .classes = kClasses, .appId = &APPID_Foo, .appName = u"Foo", .typeLib = &LIBID_Foo)
#pragma once
#include <map>
#include <mutex>
#include <span>
#include <string>
#include "com/object.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace qv {

typedef HRESULT (*CreateFn)(IUnknown* outer, REFIID riid, void** ppv);

// What registration writes for a class beyond its standard keys, and how
// its class object behaves.
enum ClassFlags : unsigned {
    kAppId = 0x1,          // "AppID" value naming the module's AppID
    kProgrammable = 0x2,   // "Programmable" key
    kTypeLib = 0x4,        // "TypeLib" key naming the module's type library
    kScriptable = 0x8,     // implemented categories: safe for scripting and for initialising
    kAggregatable = 0x10,  // the class object passes an outer unknown on (otherwise CLASS_E_NOAGGREGATION)
    kSingleton = 0x20,     // one object per process, handed to every creator
    kRenewClassKey = 0x40, // registering rewrites the class's key from scratch (stale subkeys go)
    kByValue = 0x80,       // "MarshalByValue" key: the class may be made by unmarshaling a copy
                           // (the allow-list com/remote.h's by-value marshaling checks)
};

// The "ThreadingModel" value a class registers. FreeLowerCase is Free in
// the spelling the merge library has always registered ("free"). None writes
// no value (empty text): the class lives in its process's main apartment.
enum class Threading : unsigned char { Apartment = 1, Free, Both, FreeLowerCase, None };

// The registered text of a model; null for a value outside the enumeration.
constexpr const char16_t* ThreadingText(Threading t) {
    switch (t) {
    case Threading::Apartment: return u"Apartment";
    case Threading::Free: return u"Free";
    case Threading::Both: return u"Both";
    case Threading::FreeLowerCase: return u"free";
    case Threading::None: return u"";
    }
    return nullptr;
}

struct ClassEntry {
    const CLSID* clsid;
    const char16_t* progId;       // versioned ProgID, "RADIZ.XMLDataUnion.1"
    const char16_t* viProgId;     // version-independent ProgID, "RADIZ.XMLDataUnion"
    const char16_t* description;  // "XMLDataUnion Class"
    Threading threading;
    CreateFn create;              // the class's CreateInstance; the factory catches what it throws
    unsigned flags = 0;           // ClassFlags
    void (*init)() = nullptr;     // runs once, before the first object of the class is made
};

struct ModuleInfo {
    const char16_t* name;                  // the library's name: its AppID link key is "<name>.DLL"
    std::span<const ClassEntry> classes;
    const GUID* appId = nullptr;           // what kAppId classes and the "<name>.DLL" link name
    const char16_t* appName = nullptr;     // the AppID key's default value; null: the key belongs to
                                           // another installation (a shared host's AppID) and is not written
    const GUID* typeLib = nullptr;         // what kTypeLib classes name
    const char16_t* appValues = nullptr;   // registration script lines inside the AppID key
    // More registration, run after the generated part. It sees %MODULE% (the
    // module's path), %APPID%, %LIBID% and %CLSID:<version-independent ProgID>% of each class.
    const char16_t* script = nullptr;
    // The classes are served by the AppID's surrogate once "DllSurrogate"
    // names one, also when asked for in process.
    bool surrogateRouting = false;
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

// Registers (or removes) every class of the manifest with what its flags
// ask, then runs the module's script.
HRESULT ModuleRegister(const ModuleInfo& module, const void* moduleAddress, bool doRegister);

// True when the module's AppID asks for a surrogate ("DllSurrogate") and this
// process is not it: the class objects are then asked of the surrogate.
bool RoutesToSurrogate(const GUID& appId);

// Class object for one entry; holds a module lock while it lives.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
public:
    explicit ClassFactory(const ClassEntry& entry) : entry_(entry) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override {
        if (lock) ++ModuleLockCount(); else --ModuleLockCount();
        return S_OK;
    }

private:
    ~ClassFactory() = default;
    const ClassEntry& entry_;
};

namespace detail {
// Per-class state of this module: the init once-flag and the singleton.
struct ClassState {
    std::once_flag init;
    std::mutex lock;
    IUnknown* single = nullptr;  // kept for the life of the process
};
inline ClassState& StateOf(const ClassEntry& e) {
    static std::mutex m;
    static auto* states = new std::map<const ClassEntry*, ClassState>();  // outlives every object
    std::lock_guard<std::mutex> g(m);
    return (*states)[&e];
}

// Runs a class's creation function; a constructor's failure becomes the
// result, as at every method boundary: a ResultError its code, lack of
// memory E_OUTOFMEMORY, anything else E_FAIL.
inline HRESULT CreateCatching(CreateFn create, IUnknown* outer, REFIID riid, void** ppv) noexcept {
    try {
        return create(outer, riid, ppv);
    } catch (const ResultError& e) {
        *ppv = nullptr;
        return FAILED(e.result()) ? e.result() : E_FAIL;
    } catch (const std::bad_alloc&) {
        *ppv = nullptr;
        return E_OUTOFMEMORY;
    } catch (...) {
        *ppv = nullptr;
        return E_FAIL;
    }
}
}  // namespace detail

inline HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !(entry_.flags & kAggregatable)) return CLASS_E_NOAGGREGATION;
    detail::ClassState& st = detail::StateOf(entry_);
    if (entry_.init) std::call_once(st.init, entry_.init);
    if (!(entry_.flags & kSingleton)) return detail::CreateCatching(entry_.create, outer, riid, ppv);
    if (outer) return CLASS_E_NOAGGREGATION;
    std::lock_guard<std::mutex> g(st.lock);
    if (!st.single) {
        HRESULT hr = detail::CreateCatching(entry_.create, nullptr, IID_IUnknown, reinterpret_cast<void**>(&st.single));
        if (FAILED(hr)) return hr;
        --ModuleLockCount();  // a process-long singleton must not keep the module from reporting idle
    }
    return st.single->QueryInterface(riid, ppv);
}

inline HRESULT ModuleGetClassObject(const ModuleInfo& module, REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry& e : module.classes)
        if (*e.clsid == clsid) {
            if (module.surrogateRouting && module.appId && RoutesToSurrogate(*module.appId))
                return CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, riid, ppv);
            return ComObjectBase<ClassFactory, false, IClassFactory>::CreateInstance(nullptr, riid, ppv, e);
        }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qv

#define QV_MODULE(...)                                                                    \
    namespace {                                                                           \
    const qv::ModuleInfo qvModuleInfo{__VA_ARGS__};                                       \
    }                                                                                     \
    QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {       \
        return qv::ModuleGetClassObject(qvModuleInfo, clsid, riid, ppv);                  \
    }                                                                                     \
    QV_EXPORT HRESULT DllCanUnloadNow() { return qv::ModuleLockCount() == 0 ? S_OK : S_FALSE; } \
    QV_EXPORT HRESULT DllRegisterServer() {                                               \
        return qv::ModuleRegister(qvModuleInfo, reinterpret_cast<const void*>(&DllRegisterServer), true); \
    }                                                                                     \
    QV_EXPORT HRESULT DllUnregisterServer() {                                             \
        return qv::ModuleRegister(qvModuleInfo, reinterpret_cast<const void*>(&DllRegisterServer), false); \
    }
