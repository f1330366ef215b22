// The class factory entries of qvluUtils's classes.
#pragma once
#include "com/com.h"

namespace utils {
HRESULT CreateBinaryFileStream(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateShell(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateTaskScheduler(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateUtilities(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDiscovery(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace utils
