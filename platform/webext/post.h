// Work handed to the thread running the default main context (the UI
// thread, the page's thread). Never run on the calling thread, even when no
// thread owns the context at that moment (g_main_context_invoke would).
#pragma once
#include <glib.h>

namespace qv::webext {

inline void PostToMainContext(GSourceFunc f, gpointer data, GDestroyNotify destroy) {
    GSource* s = g_idle_source_new();
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_callback(s, f, data, destroy);
    g_source_attach(s, g_main_context_default());
    g_source_unref(s);
}

}  // namespace qv::webext
