// The solutions manager's class factory, listed with the object model's classes.
#pragma once
#include "com/com.h"

namespace solutions {
HRESULT CreateSolutionsManager(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace solutions
