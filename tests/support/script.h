// Late-bound calls as a page script makes them: a member by name through
// IDispatch, arguments given in call order, and the VARIANTs scripts pass.
#pragma once
#include <string>
#include <vector>
#include "com/object.h"

namespace qv::test {

// Arguments in call order; they are not freed. A member that fails with
// an exception answers its own code.
HRESULT ScriptCall(IUnknown* obj, const char16_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr,
                   WORD kind = DISPATCH_METHOD);

VARIANT VarI4(LONG v);
// A new BSTR of UTF-8 text; the caller clears it.
VARIANT VarText(const std::string& utf8);
// VT_ARRAY of the array's own element type.
VARIANT VarArray(SAFEARRAY* sa);
VARIANT VarRef(VARIANT* target);
VARIANT VarRef(LONG* target);
// A new one-dimensional byte array.
SAFEARRAY* ByteArray(const std::string& bytes);
// The bytes of a VT_ARRAY|VT_UI1 value.
std::string BytesIn(const VARIANT& v);

}  // namespace qv::test
