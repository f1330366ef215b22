// The class factory entries of the browser control, its environment and the browser window.
#pragma once
#include "com/com.h"

namespace browser {
HRESULT CreateBrowserCtrlEnv(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBrowserControl(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBrowserWindow(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBrowserApplication(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace browser

// The tab controller of tabbed dialogs.
namespace browser {
HRESULT CreateDHTMLTabController(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace browser
