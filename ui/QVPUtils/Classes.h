// The class factory entries of qvluUtils's classes.
#pragma once
#include "com/com.h"

namespace utils {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateBinaryFileStream, CreateShell, CreateTaskScheduler, CreateUtilities, CreateDiscovery;
}  // namespace utils
