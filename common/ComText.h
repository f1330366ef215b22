// Text arguments and results of COM methods: the view of a BSTR argument
// and the copy handed out through an [out] argument. (The BSTR owner is
// qv::Bstr in com/owners.h.)
#pragma once
#include <new>
#include <string_view>
#include "com/com.h"
#include "com/owners.h"

namespace qv {

// The text of a BSTR argument (a null BSTR is the empty text).
inline std::u16string_view View(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// A new BSTR with the text for an [out] argument; E_OUTOFMEMORY when it cannot be allocated.
inline HRESULT ReturnText(std::u16string_view text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A plain value for an [out] argument; ifNull (E_POINTER, or the member's
// own code) when there is no place for it.
template <class T, class V> HRESULT ReturnValue(const V& value, T* out, HRESULT ifNull = E_POINTER) {
    if (!out) return ifNull;
    *out = value;
    return S_OK;
}

// An owned BSTR with the text for an [in] argument; throws std::bad_alloc
// when it cannot be allocated.
inline Bstr MakeBstr(std::u16string_view text) {
    Bstr b(text);
    if (b.null()) throw std::bad_alloc();
    return b;
}

}  // namespace qv
