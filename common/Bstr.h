// BSTRs at COM call sites: an owner for the length of a call, a view of an
// argument and the copy handed out through an [out] argument.
#pragma once
#include <string>
#include <string_view>
#include "com/com.h"

namespace qv {

// A BSTR owned for the length of a call (keeps the text's length, embedded
// zeros included).
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }
    // For an [out] argument: frees first.
    BSTR* put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::u16string str() const { return b_ ? std::u16string(b_, SysStringLen(b_)) : std::u16string(); }

private:
    BSTR b_ = nullptr;
};

// The text of a BSTR argument (a null BSTR is the empty text).
inline std::u16string_view View(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// A new BSTR with the text for an [out] argument; E_OUTOFMEMORY when it cannot be allocated.
inline HRESULT ReturnText(std::u16string_view text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv
