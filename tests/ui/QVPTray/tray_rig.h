// What the tray's tests on the rig's display share: the thread's messages
// and GLib's sources pumped until a condition holds, and a value of the
// tray document's script read as text.
#pragma once
#include <glib.h>

#include <functional>
#include <string>

#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "com/owners.h"
#include "text.h"
#include "ui/ui.h"

namespace tray::test {

inline bool Pump(const std::function<bool()>& done, unsigned ms) {
    for (unsigned waited = 0;; waited += 5) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        if (waited >= ms) return false;
        g_usleep(5000);
    }
}

// The script's value in the script host of the document's loader.
inline std::string ScriptValue(IDOMFXDocument* doc, const std::u16string& script) {
    qv::ComPtr<IDOMFXObject> top;
    if (doc) doc->get_DocumentObject(top.put());
    qv::ComPtr<IDOMFXModuleLoader> loader;
    qv::ComPtr<IScriptHost> host;
    if (top) top->get_ModuleLoader(loader.put());
    if (loader) loader->get_ScriptHost(host.put());
    qv::Variant v;
    if (!host || FAILED(host->EvaluateScript(qv::Bstr(script), qv::Bstr(u""), qv::Bstr(u""), v.put()))) return "<failed>";
    if (FAILED(VariantChangeType(&v.v, &v.v, 0, VT_BSTR))) return "<not text>";
    return qv::test::U8(v.v.bstrVal);
}

}  // namespace tray::test
