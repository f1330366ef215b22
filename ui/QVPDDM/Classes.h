// The class factory entries of qvluDevData's classes.
#pragma once
#include "com/com.h"

namespace ddm {
HRESULT CreateDataManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDataManagerSingleton(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace ddm
