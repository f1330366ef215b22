// VARIANTs for a call's arguments: a text the caller clears, numbers, and an
// object borrowed from the caller (no reference of its own).
#pragma once
#include "com/com.h"

namespace qv::test {

inline VARIANT EmptyArg() {
    VARIANT v;
    VariantInit(&v);
    return v;
}
inline VARIANT TextArg(const char16_t* s) {
    VARIANT v = EmptyArg();
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}
inline VARIANT LongArg(LONG n) {
    VARIANT v = EmptyArg();
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
inline VARIANT BoolArg(bool b) {
    VARIANT v = EmptyArg();
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
inline VARIANT BorrowedArg(IUnknown* p) {
    VARIANT v = EmptyArg();
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    return v;
}

}  // namespace qv::test
