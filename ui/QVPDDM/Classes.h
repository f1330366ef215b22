// The class factory entries of qvluDevData's classes.
#pragma once
#include "com/com.h"

namespace ddm {
HRESULT CreateArchiveFragmentClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCurrentViewClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace ddm
