// The class factory entries of qvluDevData's classes.
#pragma once
#include "com/com.h"

namespace ddm {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateArchiveFragmentClass, CreateElementProxy, CreateElementCollection, CreateElement,
    CreateDeviceManagerClass, CreateXDMManager, CreateDataManager, CreateDataManagerSingleton, CreateCurrentViewClass,
    CreateDevicesClass;
}  // namespace ddm
