// The class factory entries of qvluTray's classes.
#pragma once
#include "com/com.h"

namespace tray {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateImageClass, CreateMenuItemClass, CreateMenuClass, CreateModuleClass, CreateTaskTrayIconClass,
    CreateRollupClass, CreateServiceRequestClass, CreateTaskTrayApplicationClass;
}  // namespace tray
