// Members of objects this module holds no declaration of (the module
// loader, the data manager), called by name through IDispatch.
#pragma once
#include <string>
#include <vector>
#include "com/com.h"

namespace utils {

// args in call order (not freed here); a put passes them as the value.
HRESULT ByName(IDispatch* d, const char16_t* name, WORD kind, std::vector<VARIANT> args, VARIANT* result);
// A VARIANT owning a copy of the text.
VARIANT TextArg(const std::u16string& s);
VARIANT NumberArg(LONG n);

}  // namespace utils
