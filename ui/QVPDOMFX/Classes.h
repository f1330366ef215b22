// The class factory entries of qvluObjects' classes.
#pragma once
#include <string>
#include "com/com.h"

namespace domfx {
HRESULT CreateObjectCollectionClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateModuleLoaderClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFileProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateObjectMapClass(IUnknown* outer, REFIID riid, void** ppv);
// The key a value is kept under among the values of one id in an object map.
std::u16string IdentityKey(const VARIANT& value);
}  // namespace domfx
