// The class factory entries of qvluDispatch's classes.
#pragma once
#include "com/com.h"

namespace xdh {
HRESULT CreateStringCatalogHandler(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateTransformHandler(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateEntityConverter(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateASIHandler(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace xdh
