// The class factory entries of the browser control, its environment and the browser window.
#pragma once
#include "com/com.h"

namespace browser {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateBrowserCtrlEnv, CreateBrowserControl, CreateBrowserWindow, CreateBrowserApplication,
    CreateDHTMLTabController;
}  // namespace browser
