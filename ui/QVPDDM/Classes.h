// The class factory entries of qvluDevData's classes.
#pragma once
#include "com/com.h"

namespace ddm {
HRESULT CreateArchiveFragmentClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateElementProxy(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateElementCollection(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateElement(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDeviceManagerClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateXDMManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDataManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDataManagerSingleton(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCurrentViewClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDevicesClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace ddm
