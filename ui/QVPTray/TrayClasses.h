// The class factory entries of qvluTray's classes.
#pragma once
#include "com/com.h"

namespace tray {
HRESULT CreateImageClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMenuItemClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMenuClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateModuleClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateTaskTrayIconClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateRollupClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace tray
namespace tray {
HRESULT CreateServiceRequestClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace tray
namespace tray {
HRESULT CreateTaskTrayApplicationClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace tray
