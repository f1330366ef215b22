// The class factory entries of qvluDispatch's classes.
#pragma once
#include "com/com.h"

namespace xdh {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateStringCatalogHandler, CreateTransformHandler, CreateEntityConverter, CreateASIHandler;
}  // namespace xdh
