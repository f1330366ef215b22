// The view of qvweb reached through a table that qvweb.so gives, loaded on
// the first call: a module that shows pages only on demand (the browser
// control's module, which also serves the archive schemes every process
// reads its documents through) does not load WebKit before its first view.
#pragma once
#include <dlfcn.h>

#include <cstdio>

#include <memory>
#include <string>

#include "web/web.h"

namespace qv::web {

struct Api {
    View* (*make)(GtkContainer* parent, const Options& options);
    void (*destroy)(View* view);
    void (*navigate)(View* view, const std::string& url);
    void (*stop)(View* view);
    void (*reload)(View* view, unsigned level);
    std::string (*url)(const View* view);
    void (*execScript)(View* view, const std::string& code, View::ScriptDone done);
    void (*print)(View* view, const PrintJob& job, View::PrintDone done);
    void (*close)(View* view);
    void (*setExternal)(View* view, IDispatch* external);
    bool (*printerExists)(const std::string& name);
    bool (*blockedByDefault)(const KeyPress& key);
};

// The table of qvweb.so in the caller's folder, loaded on the first call;
// null (with the reason on stderr) when it cannot be loaded. Inline, so
// that it lives in the calling module.
inline const Api* LazyApi() {
    static const Api* api = [] () -> const Api* {
        Dl_info self{};
        std::string path = "qvweb.so";
        if (dladdr(reinterpret_cast<void*>(&LazyApi), &self) && self.dli_fname) {
            std::string module = self.dli_fname;
            size_t slash = module.rfind('/');
            if (slash != std::string::npos) path = module.substr(0, slash + 1) + path;
        }
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = lib ? reinterpret_cast<const Api* (*)()>(dlsym(lib, "qv_web_api")) : nullptr;
        if (!get) {
            const char* why = dlerror();
            fprintf(stderr, "qvweb: %s\n", why ? why : "no table");
            return nullptr;
        }
        return get();
    }();
    return api;
}

struct LazyViewDelete {
    void operator()(View* v) const { LazyApi()->destroy(v); }
};
// A view made through LazyApi.
using LazyView = std::unique_ptr<View, LazyViewDelete>;

}  // namespace qv::web
