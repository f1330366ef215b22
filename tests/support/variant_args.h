// VARIANTs for a call's arguments: a text the caller clears, numbers, and an
// object borrowed from the caller (no reference of its own).
#pragma once
#include <initializer_list>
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

// A vector of VARIANTs holding the numbers as VT_I4.
inline SAFEARRAY* NumberArray(std::initializer_list<LONG> numbers) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(numbers.size()));
    LONG i = 0;
    for (LONG n : numbers) {
        VARIANT v = LongArg(n);
        SafeArrayPutElement(sa, &i, &v);
        ++i;
    }
    return sa;
}

// The name of a VARIANT's type, as the fixture components hand it back to
// the pages and scripts that passed it.
inline const char16_t* VariantKind(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return u"empty";
    case VT_NULL: return u"null";
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? u"bool:true" : u"bool:false";
    case VT_I4: return u"i4";
    case VT_R8: return u"r8";
    case VT_BSTR: return u"bstr";
    case VT_DISPATCH: return u"dispatch";
    case VT_UNKNOWN: return u"unknown";
    case VT_DATE: return u"date";
    case VT_ERROR: return v.scode == DISP_E_PARAMNOTFOUND ? u"missing" : u"error";
    default: return v.vt & VT_ARRAY ? u"array" : u"other";
    }
}

}  // namespace qv::test
