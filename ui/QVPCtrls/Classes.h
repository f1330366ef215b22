// The class factory entries of the browser control, its environment and the browser window.
#pragma once
#include "QVPCtrls.h"
#include "com/com.h"
#include "com/object.h"
#include "ui/ui.h"

namespace browser {
HRESULT CreateBrowserCtrlEnv(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBrowserControl(IUnknown* outer, REFIID riid, void** ppv);
// A new browser control by its ProgID, activated in the host window.
HRESULT CreateActiveControl(HWND host, qv::ComPtr<IBrowserControl>& control);
HRESULT CreateBrowserWindow(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBrowserApplication(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace browser

// The tab controller of tabbed dialogs.
namespace browser {
HRESULT CreateDHTMLTabController(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace browser
