// qvwebext.so: WebKit's web process loads it. A trusted page's main world
// gets ActiveXObject, its <object classid> elements' objects and
// window.external (the application's object, reached across processes).
#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>

#include "WebExtension.h"
#include "base/strconv.h"
#include "ext-private.h"
#include "webbind/webbind.h"

namespace qv::webext {
namespace {

struct Settings {
    std::set<std::string> trusted;
    CLSID externals = GUID_NULL;
};
Settings& Config() {
    static auto* s = new Settings;
    return *s;
}

// Whether a frame's own document may have the COM world, by its URI's scheme.
bool Trusted(WebKitFrame* frame) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri) return false;
    char* scheme = g_uri_parse_scheme(uri);
    if (!scheme) return false;
    std::string s = scheme;
    g_free(scheme);
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return Config().trusted.count(s) > 0;
}

// Whether every frame above this one and the window that opened the top one
// show trusted documents; one this frame may not read counts as untrusted.
// Run before the document's own scripts, on its fresh globals.
bool SurroundingsTrusted(JSCContext* ctx) {
    std::string schemes;
    for (auto& s : Config().trusted) schemes += (schemes.empty() ? "'" : ",'") + s + ":'";
    std::string code =
        "(function (t) { function ok(w) { try { return t.indexOf(String(w.location.protocol).toLowerCase()) >= 0; }"
        " catch (e) { return false; } }"
        " for (var w = window; w.parent !== w; w = w.parent) if (!ok(w.parent)) return false;"
        " var o = window.top.opener; return !o || ok(o); })([" + schemes + "])";
    JSCValue* r = jsc_context_evaluate(ctx, code.data(), static_cast<gssize>(code.size()));
    bool ok = r && jsc_value_is_boolean(r) && jsc_value_to_boolean(r);
    if (jsc_context_get_exception(ctx)) {
        jsc_context_clear_exception(ctx);
        ok = false;
    }
    if (r) g_object_unref(r);
    return ok;
}

// The application's object for the page, or null; failures are thrown.
JSCValue* NativeExternal(GPtrArray*, gpointer data) {
    World* w = WorldOf(jsc_context_get_current());
    guint64 pageId = *static_cast<guint64*>(data);
    if (Config().externals == GUID_NULL) return jsc_value_new_null(w->ctx);
    static ComPtr<IWebViewExternals> broker;  // the page's thread only
    HRESULT hr = S_OK;
    if (!broker)
        hr = CoGetClassObject(Config().externals, CLSCTX_LOCAL_SERVER, nullptr, IID_IWebViewExternals, broker.put_void());
    ComPtr<IDispatch> ext;
    if (SUCCEEDED(hr)) hr = broker->External(pageId, ext.put());
    if (hr == RPC_E_DISCONNECTED) broker = nullptr;
    if (FAILED(hr)) {
        ThrowCom(w, hr, nullptr);
        return jsc_value_new_undefined(w->ctx);
    }
    return WrapObject(w, ext.get());
}

// The pages' data binding, run before the document's own scripts; it waits
// for the elements it binds.
void InjectBindingScript(JSCContext* ctx) {
    std::string_view script = qv::webbind::Script();
    if (JSCValue* done = jsc_context_evaluate_with_source_uri(ctx, script.data(), static_cast<gssize>(script.size()),
                                                                 "qv-binding.js", 1))
        g_object_unref(done);
    if (JSCException* e = jsc_context_get_exception(ctx)) {
        g_warning("the data-binding script failed: %s", jsc_exception_get_message(e));
        jsc_context_clear_exception(ctx);
    }
}

void FreePageId(gpointer p) { delete static_cast<guint64*>(p); }

constexpr char kContextKey[] = "qv-webext-context";

// The frame's document is gone (another replaced it, or the frame itself
// went): what its scripts held of ours goes with it.
void ReleaseContext(gpointer p) {
    auto* ctx = static_cast<JSCContext*>(p);
    if (World* w = WorldOf(ctx)) CloseWorld(w);
    g_object_unref(ctx);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (world != webkit_script_world_get_default()) return;
    JSCContext* ctx = Trusted(frame) ? webkit_frame_get_js_context_for_script_world(frame, world) : nullptr;
    if (ctx && !SurroundingsTrusted(ctx)) g_clear_object(&ctx);
    if (!ctx) {
        g_object_set_data(G_OBJECT(frame), kContextKey, nullptr);
        return;
    }
    // The same document's window cleared again keeps its world.
    if (g_object_get_data(G_OBJECT(frame), kContextKey) == ctx) g_object_unref(g_object_steal_data(G_OBJECT(frame), kContextKey));
    World* w = MakeWorld(ctx);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The C API's handle of the same context: members' calls use it, as it
    // makes no object per value.
    w->js = webkit_frame_get_javascript_context_for_script_world(frame, world);
#pragma GCC diagnostic pop
    JSCValue* natives = MakeObjectNatives(w);
    JSCValue* external = jsc_value_new_function_variadic(ctx, "external", G_CALLBACK(NativeExternal),
                                                         new guint64(webkit_web_page_get_id(page)), FreePageId, JSC_TYPE_VALUE);
    const std::string_view glueText = ObjectGlue();
    JSCValue* glue = jsc_context_evaluate(ctx, glueText.data(), static_cast<gssize>(glueText.size()));
    JSCValue* r = jsc_value_function_call(glue, JSC_TYPE_VALUE, natives, JSC_TYPE_VALUE, external, G_TYPE_NONE);
    if (JSCException* e = jsc_context_get_exception(ctx)) {
        g_warning("qvwebext: %s", jsc_exception_get_message(e));
        jsc_context_clear_exception(ctx);
    }
    if (r) g_object_unref(r);
    g_object_unref(glue);
    g_object_unref(external);
    g_object_unref(natives);
    InjectBindingScript(ctx);
    // The context (and with it our classes and world) lives while the frame
    // shows this document: the next document's context replaces it and
    // closes this one's world.
    g_object_set_data_full(G_OBJECT(frame), kContextKey, ctx, ReleaseContext);
}

}  // namespace
}  // namespace qv::webext

// The initialization data: (trusted schemes, the application's externals
// class id or "").
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, GVariant* data) {
    using namespace qv::webext;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(ass)"))) {
        GVariantIter* it = nullptr;
        const char* clsid = nullptr;
        g_variant_get(data, "(as&s)", &it, &clsid);
        const char* s;
        while (g_variant_iter_next(it, "&s", &s)) Config().trusted.insert(s);
        g_variant_iter_free(it);
        if (clsid && *clsid) CLSIDFromString(qv::ToUtf16(clsid).c_str(), &Config().externals);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), nullptr);
}
