// The class factory entries of the browser control, its environment, the browser window and the tab controller.
#pragma once
#include "QVPCtrls.h"
#include "com/com.h"
#include "com/object.h"
#include "ui/ui.h"

namespace browser {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateBrowserCtrlEnv, CreateBrowserControl, CreateBrowserWindow, CreateBrowserApplication,
    CreateDHTMLTabController;
// A new browser control by its ProgID, activated in the host window.
HRESULT CreateActiveControl(HWND host, qv::ComPtr<IBrowserControl>& control);
}  // namespace browser
