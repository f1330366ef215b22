// The class factory entries of qvluDevData's classes.
#pragma once
#include "com/com.h"

namespace ddm {
HRESULT CreateDeviceManagerClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace ddm
