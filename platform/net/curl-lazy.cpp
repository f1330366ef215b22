/*
 * Loads libcurl at the first call and hands out a table of its functions. Load opens the library,
 * fills the table through Bind and runs the global setup only once every name is found. LazyCurl
 * keeps that single result for the life of the process, so a failed load is not tried again.
 */
#include "net/curl-lazy.h"

#include <dlfcn.h>

namespace qv::net {
namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& to) {
    to = reinterpret_cast<F>(dlsym(lib, name));
    return to != nullptr;
}

struct Loaded {
    CurlApi api{};
    bool ok = false;
    std::string why;
};

Loaded Load() {
    Loaded l;
    CurlApi& c = l.api;
    CURLcode (*globalInit)(long flags) = nullptr;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    l.ok = lib && Bind(lib, "curl_global_init", globalInit) && Bind(lib, "curl_easy_init", c.easyInit) &&
           Bind(lib, "curl_easy_cleanup", c.easyCleanup) && Bind(lib, "curl_easy_reset", c.easyReset) &&
           Bind(lib, "curl_easy_setopt", c.easySetopt) && Bind(lib, "curl_easy_perform", c.easyPerform) &&
           Bind(lib, "curl_easy_getinfo", c.easyGetinfo) && Bind(lib, "curl_easy_strerror", c.easyStrerror) &&
           Bind(lib, "curl_slist_append", c.slistAppend) && Bind(lib, "curl_slist_free_all", c.slistFreeAll);
    if (!l.ok) {
        const char* why = dlerror();
        l.why = why ? why : "a function of the transfer library is missing";
        return l;
    }
    globalInit(CURL_GLOBAL_DEFAULT);
    return l;
}

}  // namespace

const CurlApi* LazyCurl(std::string* why) {
    // A static local is initialised once even when several threads arrive together, so the global
    // setup cannot run twice.
    static const Loaded loaded = Load();
    if (!loaded.ok && why) *why = loaded.why;
    return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace qv::net
