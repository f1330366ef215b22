// Owners of a BSTR and of a VARIANT for the length of a scope. A failed
// allocation leaves the owner null; callers that must not go on check null().
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include "base/strconv.h"
#include "com/com.h"

namespace qv {

class Bstr {
public:
    Bstr() = default;
    Bstr(const char16_t* s) : b_(s ? SysAllocString(s) : nullptr) {}
    Bstr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    Bstr(const std::u16string& s) : Bstr(std::u16string_view(s)) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    Bstr& operator=(Bstr&& o) noexcept { std::swap(b_, o.b_); return *this; }
    operator BSTR() const { return b_; }
    BSTR get() const { return b_; }
    // Frees the text and hands out the slot for an [out] argument.
    BSTR* put() { SysFreeString(b_); b_ = nullptr; return &b_; }
    BSTR detach() { BSTR b = b_; b_ = nullptr; return b; }
    bool null() const { return b_ == nullptr; }
    std::u16string_view view() const { return b_ ? std::u16string_view(b_, SysStringLen(b_)) : std::u16string_view(); }
    std::u16string str() const { return std::u16string(view()); }
    std::string utf8() const { return ToUtf8(view()); }

private:
    BSTR b_ = nullptr;
};

struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    // A string value (VT_BSTR); null text when it cannot be allocated.
    explicit Variant(std::u16string_view s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& o) noexcept : v(o.v) { VariantInit(&o.v); }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            VariantClear(&v);
            v = o.v;
            VariantInit(&o.v);
        }
        return *this;
    }

    // Values of the other kinds; an interface is held with a reference of
    // its own.
    static Variant I4(LONG n) { return Of(VT_I4, &VARIANT::lVal, n); }
    static Variant UI4(ULONG n) { return Of(VT_UI4, &VARIANT::ulVal, n); }
    static Variant UI8(ULONGLONG n) { return Of(VT_UI8, &VARIANT::ullVal, n); }
    static Variant Bool(bool b) { return Of(VT_BOOL, &VARIANT::boolVal, b ? VARIANT_TRUE : VARIANT_FALSE); }
    static Variant Unknown(IUnknown* p) {
        if (p) p->AddRef();
        return Of(VT_UNKNOWN, &VARIANT::punkVal, p);
    }
    static Variant Dispatch(IDispatch* p) {
        if (p) p->AddRef();
        return Of(VT_DISPATCH, &VARIANT::pdispVal, p);
    }
    // vt with the value in its field, taken as it is.
    template <class T> static Variant Of(VARTYPE vt, T VARIANT::*field, std::type_identity_t<T> value) {
        Variant r;
        r.v.vt = vt;
        r.v.*field = value;
        return r;
    }

    // Clears the value and hands out the slot for an [out] argument.
    VARIANT* put() { VariantClear(&v); return &v; }
    // Hands the value to the caller, who clears it.
    VARIANT detach() {
        VARIANT r = v;
        VariantInit(&v);
        return r;
    }
};

}  // namespace qv
