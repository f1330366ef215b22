// qvwebhost: the extension's folder and data for a web context, and the
// application's object server that pages' window.external calls reach.
// Every call from a page is carried to the UI thread's main loop and waited
// for on the object server's own thread: the UI thread never waits on a page.
#include "host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "WebExtension.h"
#include "post.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/remote.h"
#include "registry/registry.h"

namespace qv::webext {
namespace {

std::u16string GuidText(const GUID& g) {
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

// Runs f on the UI thread (the default main context's) and waits for it.
void OnUiThread(const std::function<void()>& f) {
    if (g_main_context_is_owner(g_main_context_default())) {
        f();
        return;
    }
    struct Job {
        const std::function<void()>* f;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    } job{&f, {}, {}, false};
    PostToMainContext([](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        (*j->f)();
        std::lock_guard<std::mutex> l(j->mu);
        j->done = true;
        j->cv.notify_one();
        return G_SOURCE_REMOVE;
    }, &job, nullptr);
    std::unique_lock<std::mutex> l(job.mu);
    job.cv.wait(l, [&] { return job.done; });
}

// The application's object as a page reaches it: every call runs on the UI thread.
class UiDispatch final : public ComObject<UiDispatch, IDispatch> {
public:
    explicit UiDispatch(IDispatch* inner) : inner_(inner) {}
    HRESULT GetTypeInfoCount(UINT* n) override {
        HRESULT hr;
        OnUiThread([&] { hr = inner_->GetTypeInfoCount(n); });
        return hr;
    }
    HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** out) override {
        // Type information stays in this process; callers ask by name.
        if (out) *out = nullptr;
        (void)i;
        (void)lcid;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        HRESULT hr;
        OnUiThread([&] { hr = inner_->GetIDsOfNames(riid, names, count, lcid, ids); });
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* ei, UINT* argErr) override {
        HRESULT hr;
        OnUiThread([&] { hr = inner_->Invoke(id, riid, lcid, flags, params, result, ei, argErr); });
        return hr;
    }

private:
    ~UiDispatch() override {
        IDispatch* p = inner_.detach();
        PostToMainContext([](gpointer d) -> gboolean {
            static_cast<IDispatch*>(d)->Release();
            return G_SOURCE_REMOVE;
        }, p, nullptr);
    }
    ComPtr<IDispatch> inner_;
};

const char kExternalKey[] = "qv-webext-external";

// The views SetExternal was called for (UI thread only).
std::set<WebKitWebView*>& Views() {
    static auto* v = new std::set<WebKitWebView*>;
    return *v;
}

void ViewGone(gpointer, GObject* view) { Views().erase(reinterpret_cast<WebKitWebView*>(view)); }

class Externals final : public ComObject<Externals, IWebViewExternals> {
public:
    HRESULT External(ULONGLONG pageId, IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComPtr<IDispatch> found;
        OnUiThread([&] {
            for (WebKitWebView* v : Views())
                if (webkit_web_view_get_page_id(v) == pageId)
                    found = static_cast<IDispatch*>(g_object_get_data(G_OBJECT(v), kExternalKey));
        });
        if (!found) return S_OK;
        *out = UiDispatch::Make<IDispatch>(found.get()).detach();
        return S_OK;
    }

private:
    ~Externals() override = default;
};

std::string SelfFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SelfFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The application's object server: a class of its own id under an AppID
// of its own, so its socket is this process's. One per object-server
// folder and registry (a test's root moves both).
std::string Where() {
    const char* root = getenv("QV_ROOT");
    const char* run = getenv("XDG_RUNTIME_DIR");
    return std::string(root ? root : "") + "\n" + (run ? run : "");
}

std::string ExternalsClass() {
    static std::mutex mu;
    static auto* made = new std::map<std::string, std::string>;
    std::lock_guard<std::mutex> l(mu);
    std::string where = Where();
    auto it = made->find(where);
    if (it != made->end()) return it->second;
    CLSID clsid;
    GUID appId;
    if (FAILED(CoCreateGuid(&clsid)) || FAILED(CoCreateGuid(&appId))) return std::string();
    std::u16string key = u"CLSID\\" + GuidText(clsid);
    std::u16string app = GuidText(appId);
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return std::string();
    RegSetValueExW(h, u"AppID", 0, REG_SZ, reinterpret_cast<const BYTE*>(app.c_str()), static_cast<DWORD>((app.size() + 1) * 2));
    RegCloseKey(h);
    auto obj = Externals::Make<IUnknown>();
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(clsid, obj.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        return std::string();
    }
    obj.detach();  // the runtime's for the process's life
    // Gone with the process, from the registry it was written to (a test's
    // root may be gone by then).
    static auto* keys = new std::vector<std::pair<std::string, std::u16string>>;
    if (keys->empty())
        std::atexit([] {
            for (auto& [at, k] : *keys)
                if (at == Where()) RegDeleteTreeW(HKEY_CLASSES_ROOT, k.c_str());
        });
    keys->emplace_back(where, key);
    return (*made)[where] = ToUtf8(GuidText(clsid));
}

constexpr char kSchemesKey[] = "qv-webext-schemes";
constexpr char kClassKey[] = "qv-webext-class";

// What the context's next web process is told: the trusted schemes and the
// application's object server here (a test's root may have moved since the
// last one). False without an object server.
bool SetInitData(WebKitWebContext* context) {
    auto* schemes = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(context), kSchemesKey));
    if (!schemes) return false;
    std::string clsid = ExternalsClass();
    if (clsid.empty()) return false;
    auto* told = static_cast<std::string*>(g_object_get_data(G_OBJECT(context), kClassKey));
    if (told && *told == clsid) return true;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (auto& s : *schemes) g_variant_builder_add(&list, "s", s.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new("(ass)", &list, clsid.c_str()));
    g_object_set_data_full(G_OBJECT(context), kClassKey, new std::string(clsid),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    return true;
}

void AddSandboxPath(WebKitWebContext* context, const std::string& path, bool readOnly) {
    if (!path.empty() && access(path.c_str(), F_OK) == 0) webkit_web_context_add_path_to_sandbox(context, path.c_str(), readOnly);
}

}  // namespace

bool Configure(WebKitWebContext* context, const Options& options) {
    std::string self = SelfFolder();
    std::string folder = options.extensionsFolder.empty() ? self + "/webext" : options.extensionsFolder;
    if (access((folder + "/qvwebext.so").c_str(), R_OK) != 0) return false;
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    g_object_set_data_full(G_OBJECT(context), kSchemesKey, new std::vector<std::string>(options.trustedSchemes),
                           [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    if (!SetInitData(context)) return false;
    // A sandboxed web process sees only what is named here: the modules,
    // the registry and data below QV_ROOT (or the user's folders), and the
    // object servers' sockets.
    AddSandboxPath(context, self, true);
    AddSandboxPath(context, folder, true);
    if (const char* root = getenv("QV_ROOT"); root && *root) {
        AddSandboxPath(context, root, false);
    } else {
        const char* home = getenv("HOME");
        const char* config = getenv("XDG_CONFIG_HOME");
        const char* data = getenv("XDG_DATA_HOME");
        AddSandboxPath(context, config && *config ? config : home ? std::string(home) + "/.config" : "", false);
        AddSandboxPath(context, data && *data ? data : home ? std::string(home) + "/.local/share" : "", false);
    }
    AddSandboxPath(context, rpc::ServerFolder(), false);
    return true;
}

void SetExternal(WebKitWebView* view, IDispatch* external) {
    if (!view) return;
    if (external) SetInitData(webkit_web_view_get_context(view));
    if (external) external->AddRef();
    g_object_set_data_full(G_OBJECT(view), kExternalKey, external,
                           [](gpointer p) { if (p) static_cast<IDispatch*>(p)->Release(); });
    if (Views().insert(view).second) g_object_weak_ref(G_OBJECT(view), ViewGone, nullptr);
}

}  // namespace qv::webext
