// qvwebfloor: the benchmark's floor in the web process, beside qvwebext.so:
// a page's native JavaScriptCore function calling the fixture widget's Add
// straight through its interface, as qvFloor.Add(a, b).
#include <webkit2/webkit-web-extension.h>

#include "com/object.h"
#include "webext_fixture.h"

namespace {

IWebExtWidget* gWidget = nullptr;

int FloorAdd(int a, int b, gpointer) {
    LONG sum = 0;
    gWidget->Add(a, b, &sum);
    return sum;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!gWidget || world != webkit_script_world_get_default()) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* floor = jsc_value_new_object(ctx, nullptr, nullptr);
    JSCValue* add = jsc_value_new_function(ctx, "Add", G_CALLBACK(FloorAdd), nullptr, nullptr, G_TYPE_INT, 2, G_TYPE_INT, G_TYPE_INT);
    jsc_value_object_set_property(floor, "Add", add);
    jsc_context_set_value(ctx, "qvFloor", floor);
    g_object_unref(add);
    g_object_unref(floor);
    g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, GVariant*) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoCreateInstance(CLSID_QvWebExtWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IWebExtWidget, reinterpret_cast<void**>(&gWidget));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), nullptr);
}
