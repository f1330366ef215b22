// What tests of tray documents on the rig's display share: the thread's
// messages and GLib's sources pumped until a condition holds, and a value
// of the tray document's script read as text.
#pragma once
#include <glib.h>

#include <functional>
#include <string>

#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "com/owners.h"
#include "text.h"
#include "ui/ui.h"
#include "window_pump.h"

namespace tray::test {

inline bool Pump(const std::function<bool()>& done, unsigned ms) { return qv::test::PumpWindowsUntil(done, ms); }

// The script's value in the script host of a document object's loader.
inline std::string ScriptValue(IDOMFXObject* top, const std::u16string& script) {
    qv::ComPtr<IDOMFXModuleLoader> loader;
    qv::ComPtr<IScriptHost> host;
    if (top) top->get_ModuleLoader(loader.put());
    if (loader) loader->get_ScriptHost(host.put());
    qv::Variant v;
    if (!host || FAILED(host->EvaluateScript(qv::Bstr(script), qv::Bstr(u""), qv::Bstr(u""), v.put()))) return "<failed>";
    if (FAILED(VariantChangeType(&v.v, &v.v, 0, VT_BSTR))) return "<not text>";
    return qv::test::U8(v.v.bstrVal);
}

// The same for the document's own object.
inline std::string ScriptValue(IDOMFXDocument* doc, const std::u16string& script) {
    qv::ComPtr<IDOMFXObject> top;
    if (doc) doc->get_DocumentObject(top.put());
    return ScriptValue(top.get(), script);
}

// A procedure for a menu window the test subclasses: keeps the first popup
// the window is told of in gOpenedPopup and passes every message on to
// gPopupWatchedProc, the window's own.
inline HMENU gOpenedPopup = nullptr;
inline WNDPROC gPopupWatchedProc = nullptr;
inline LRESULT PopupWatch(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITMENUPOPUP && !gOpenedPopup) gOpenedPopup = reinterpret_cast<HMENU>(w);
    return CallWindowProcW(gPopupWatchedProc, h, m, w, l);
}

// The text of a menu's item at pos (up to 63 characters).
inline std::u16string MenuCaption(HMENU menu, UINT pos) {
    char16_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = reinterpret_cast<LPWSTR>(text);
    info.cch = 64;
    GetMenuItemInfoW(menu, pos, TRUE, &info);
    return text;
}

}  // namespace tray::test
