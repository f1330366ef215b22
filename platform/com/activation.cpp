// Activation: ProgID and class id lookups in HKEY_CLASSES_ROOT, in-process
// servers loaded from InprocServer32 (modules are never unloaded), and the
// table of class objects registered by this process.
//
// Lookups are cached per process (class id -> module entry point, ProgID ->
// class id) against the registry's stamp: any commit to the registry, by any
// process, or another registry folder drops the cache before its next use.
#include <pthread.h>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include "base/strconv.h"
#include "com/com.h"
#include "com/runtime.h"
#include "com/rpc/session.h"
#include "fs/fs.h"
#include "registry/registry.h"
#include "registry/stamp.h"

namespace {

struct Module {
    HMODULE handle;
    PFN_DllGetClassObject getClassObject;
    PFN_DllCanUnloadNow canUnloadNow;
};

struct RegisteredClass {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
    DWORD ctx;
    DWORD flags;
    bool used;
};

std::u16string guidText(REFGUID g) {
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

// Reads the default (or named) string value of HKCR\sub.
LONG readString(const std::u16string& sub, const char16_t* name, std::u16string* out) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, cb = 0;
    rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &cb);
    if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS) {
        std::u16string buf(cb / sizeof(char16_t) + 1, u'\0');
        DWORD cb2 = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb2);
        if (rc == ERROR_SUCCESS) {
            buf.resize(cb2 / sizeof(char16_t));
            while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
            *out = std::move(buf);
        }
    }
    RegCloseKey(key);
    return rc;
}

class Runtime {
public:
    static Runtime& get() {
        static Runtime* r = [] {
            auto* rt = new Runtime;  // lives for the process, as loaded modules do
            // The caches are held across fork, so that the child never
            // inherits them half changed by another thread.
            pthread_atfork([] { get().cacheMutex_.lock(); }, [] { get().cacheMutex_.unlock(); },
                           [] { get().afterFork(); });
            return rt;
        }();
        return *r;
    }

    // In a forked child only this thread runs: fresh locks, no cache.
    void afterFork() {
        new (&tableMutex_) std::mutex;
        new (&loadMutex_) std::recursive_mutex;
        new (&cacheMutex_) std::mutex;
        classCache_.clear();
        progIdCache_.clear();
        cacheValid_ = false;
    }

    // ---- registered class objects ----
    HRESULT registerObject(REFCLSID clsid, IUnknown* unk, DWORD ctx, DWORD flags, DWORD* cookie) {
        std::lock_guard<std::mutex> l(tableMutex_);
        unk->AddRef();
        DWORD c = nextCookie_++;
        registered_.push_back({c, clsid, unk, ctx, flags, false});
        registeredCount_.store(registered_.size(), std::memory_order_release);
        *cookie = c;
        return S_OK;
    }
    HRESULT revokeObject(DWORD cookie) {
        IUnknown* obj = nullptr;
        {
            std::lock_guard<std::mutex> l(tableMutex_);
            for (auto it = registered_.begin(); it != registered_.end(); ++it)
                if (it->cookie == cookie) {
                    obj = it->object;
                    registered_.erase(it);
                    registeredCount_.store(registered_.size(), std::memory_order_release);
                    break;
                }
        }
        if (!obj) return E_INVALIDARG;
        obj->Release();
        return S_OK;
    }
    // The registered object for clsid and ctx, with a reference, or null.
    IUnknown* findRegistered(REFCLSID clsid, DWORD ctx) {
        if (registeredCount_.load(std::memory_order_acquire) == 0) return nullptr;  // the usual case, without the lock
        std::lock_guard<std::mutex> l(tableMutex_);
        for (RegisteredClass& r : registered_) {
            if (r.clsid != clsid || !(r.ctx & ctx)) continue;
            if ((r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE | REGCLS_SURROGATE)) == 0 && r.used) continue;
            r.used = true;
            r.object->AddRef();
            return r.object;
        }
        return nullptr;
    }

    // ---- in-process servers ----
    HRESULT inprocEntry(REFCLSID clsid, PFN_DllGetClassObject* fn) {
        qv::reg::Stamp stamp;
        const bool stamped = qv::reg::ReadStamp(&stamp);
        if (stamped) {
            std::lock_guard<std::mutex> l(cacheMutex_);
            refreshCache(stamp);
            auto it = classCache_.find(clsid);
            if (it != classCache_.end()) {
                *fn = it->second->getClassObject;
                return S_OK;
            }
        }
        std::u16string clsidKey = u"CLSID\\" + guidText(clsid);
        std::u16string path;
        if (readString(clsidKey + u"\\InprocServer32", nullptr, &path) != ERROR_SUCCESS || path.empty())
            return REGDB_E_CLASSNOTREG;
        Module* m = nullptr;
        HRESULT hr = load(path, &m);
        if (FAILED(hr)) return hr;
        if (stamped && unchangedSince(stamp)) {
            std::lock_guard<std::mutex> l(cacheMutex_);
            if (cacheValid_ && cacheStamp_ == stamp) classCache_[clsid] = m;
        }
        *fn = m->getClassObject;
        return S_OK;
    }

    HRESULT progIdToClsid(LPCOLESTR progId, CLSID* out) {
        std::u16string id(progId);
        std::u16string lower = qv::LowerAscii(id);
        qv::reg::Stamp stamp;
        const bool stamped = qv::reg::ReadStamp(&stamp);
        if (stamped) {
            std::lock_guard<std::mutex> l(cacheMutex_);
            refreshCache(stamp);
            auto it = progIdCache_.find(lower);
            if (it != progIdCache_.end()) {
                *out = it->second;
                return S_OK;
            }
        }
        std::u16string text;
        CLSID c;
        bool found = readString(id + u"\\CLSID", nullptr, &text) == ERROR_SUCCESS && SUCCEEDED(IIDFromString(text.c_str(), &c));
        if (!found) {
            // A version-independent ProgID without a CLSID of its own names its current version.
            std::u16string cur;
            if (readString(id + u"\\CurVer", nullptr, &cur) == ERROR_SUCCESS && !cur.empty() && cur.find(u'\\') == std::u16string::npos)
                found = readString(cur + u"\\CLSID", nullptr, &text) == ERROR_SUCCESS && SUCCEEDED(IIDFromString(text.c_str(), &c));
        }
        if (!found) return CO_E_CLASSSTRING;
        if (stamped && unchangedSince(stamp)) {
            std::lock_guard<std::mutex> l(cacheMutex_);
            if (cacheValid_ && cacheStamp_ == stamp) progIdCache_[lower] = c;
        }
        *out = c;
        return S_OK;
    }

    void dropCache() {
        std::lock_guard<std::mutex> l(cacheMutex_);
        classCache_.clear();
        progIdCache_.clear();
    }

    void freeUnused() {
        std::vector<Module*> mods;
        {
            std::lock_guard<std::recursive_mutex> l(loadMutex_);
            for (auto& [path, m] : modules_) mods.push_back(m);
        }
        // Modules stay loaded: code of theirs may still run on other threads.
        for (Module* m : mods)
            if (m->canUnloadNow) m->canUnloadNow();
    }

private:
    HRESULT load(const std::u16string& path, Module** out) {
        std::lock_guard<std::recursive_mutex> l(loadMutex_);
        auto it = modules_.find(path);
        if (it != modules_.end()) {
            *out = it->second;
            return S_OK;
        }
        HMODULE h = LoadLibraryW(path.c_str());
        if (!h) return CO_E_DLLNOTFOUND;
        auto get = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(h, "DllGetClassObject"));
        if (!get) return CO_E_ERRORINDLL;
        auto* m = new Module{h, get, reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(h, "DllCanUnloadNow"))};
        modules_[path] = m;
        *out = m;
        return S_OK;
    }

    // Under cacheMutex_: drops the caches when the registry changed since they were filled.
    void refreshCache(const qv::reg::Stamp& now) {
        if (cacheValid_ && cacheStamp_ == now) return;
        classCache_.clear();
        progIdCache_.clear();
        cacheStamp_ = now;
        cacheValid_ = true;
    }

    // An answer read after before was taken may be kept only when nothing changed meanwhile.
    static bool unchangedSince(const qv::reg::Stamp& before) {
        qv::reg::Stamp after;
        return qv::reg::ReadStamp(&after) && after == before;
    }

    std::mutex tableMutex_;
    std::vector<RegisteredClass> registered_;
    std::atomic<size_t> registeredCount_{0};
    DWORD nextCookie_ = 1;

    std::recursive_mutex loadMutex_;  // a module's initialisers may create objects
    std::map<std::u16string, Module*> modules_;

    std::mutex cacheMutex_;
    std::map<CLSID, Module*> classCache_;
    std::map<std::u16string, CLSID> progIdCache_;
    qv::reg::Stamp cacheStamp_;
    bool cacheValid_ = false;
};

}  // namespace

void qv::com_internal::DropActivationCache() { Runtime::get().dropCache(); }
IUnknown* qv::com_internal::FindLocalClassObject(REFCLSID clsid) { return Runtime::get().findRegistered(clsid, CLSCTX_LOCAL_SERVER); }

extern "C" {

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = GUID_NULL;
    std::u16string_view id(progId);
    // A ProgID is one key name; anything else cannot name a class.
    if (id.empty() || id.size() > 255 || id.find(u'\\') != std::u16string_view::npos) return CO_E_CLASSSTRING;
    return Runtime::get().progIdToClsid(progId, clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    std::u16string key = u"CLSID\\" + guidText(clsid);
    std::u16string text;
    if (readString(key + u"\\ProgID", nullptr, &text) != ERROR_SUCCESS || text.empty()) return REGDB_E_CLASSNOTREG;
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(out, text.c_str(), text.size() + 1);
    *progId = out;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (qv::com_internal::BuiltInClassObject(clsid, riid, ppv) != CLASS_E_CLASSNOTAVAILABLE) return *ppv ? S_OK : E_NOINTERFACE;
    Runtime& rt = Runtime::get();
    if (IUnknown* obj = rt.findRegistered(clsid, ctx)) {
        HRESULT hr = obj->QueryInterface(riid, ppv);
        obj->Release();
        return hr;
    }
    if (ctx & CLSCTX_INPROC_SERVER) {
        PFN_DllGetClassObject fn = nullptr;
        HRESULT hr = rt.inprocEntry(clsid, &fn);
        if (SUCCEEDED(hr)) {
            hr = fn(clsid, riid, ppv);
            if (FAILED(hr)) *ppv = nullptr;
            return hr;
        }
        if (hr != REGDB_E_CLASSNOTREG || !(ctx & CLSCTX_LOCAL_SERVER)) return hr;
    }
    // Out of process: the server of the class's AppID, started when none runs.
    if (ctx & CLSCTX_LOCAL_SERVER) return qv::rpc::RemoteClassObject(clsid, riid, ppv);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, ctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (!factory) return E_NOINTERFACE;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() { Runtime::get().freeUnused(); }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* unk, DWORD ctx, DWORD flags, DWORD* cookie) {
    if (!unk || !cookie) return E_INVALIDARG;
    *cookie = 0;
    HRESULT hr = Runtime::get().registerObject(clsid, unk, ctx, flags, cookie);
    // A local server answers other processes on its AppID's socket from now on;
    // one that cannot is not registered.
    if (SUCCEEDED(hr) && (ctx & CLSCTX_LOCAL_SERVER)) {
        HRESULT served = qv::rpc::ServeClass(clsid);
        if (FAILED(served)) {
            Runtime::get().revokeObject(*cookie);
            *cookie = 0;
            return served;
        }
    }
    return hr;
}

HRESULT CoRevokeClassObject(DWORD cookie) { return Runtime::get().revokeObject(cookie); }

}  // extern "C"
