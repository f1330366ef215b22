// Arguments of a late-bound call, given in call order and held the way
// DISPPARAMS wants them (last first), so Params() hands the very values to
// Invoke and whatever the callee writes into them is freed here, once.
//
//   Args a;
//   a.I4(1).Text(u"x").Named({1});
//   disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, a.Params(), &result, nullptr, nullptr);
#pragma once
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include "com/com.h"

namespace qv::test {

class Args {
public:
    Args() = default;
    ~Args() {
        for (VARIANT& v : rev_) VariantClear(&v);
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    Args& Text(std::u16string_view s) {
        return Push(Init(VT_BSTR, &VARIANT::bstrVal, SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))));
    }
    // A null BSTR.
    Args& Null() { return Push(Init(VT_BSTR, &VARIANT::bstrVal, BSTR(nullptr))); }
    Args& Number(ULONG n) { return Push(Init(VT_UI4, &VARIANT::ulVal, n)); }
    Args& I4(LONG n) { return Push(Init(VT_I4, &VARIANT::lVal, n)); }
    Args& R8(double d) { return Push(Init(VT_R8, &VARIANT::dblVal, d)); }
    // Holds a reference of its own.
    Args& Object(IUnknown* p) {
        if (p) p->AddRef();
        return Push(Init(VT_UNKNOWN, &VARIANT::punkVal, p));
    }
    // An optional argument left out.
    Args& Missing() { return Push(Init(VT_ERROR, &VARIANT::scode, SCODE(DISP_E_PARAMNOTFOUND))); }
    // A reference to the caller's variable of type vt (not freed here).
    Args& Ref(VARTYPE vt, void* p) { return Push(Init(static_cast<VARTYPE>(VT_BYREF | vt), &VARIANT::byref, p)); }
    // Takes the array of element type et.
    Args& Array(SAFEARRAY* sa, VARTYPE et) { return Push(Init(static_cast<VARTYPE>(VT_ARRAY | et), &VARIANT::parray, sa)); }
    // Takes the value.
    Args& Value(VARIANT value) { return Push(value); }
    // Names the most recently added arguments, last first.
    Args& Named(std::vector<DISPID> ids) {
        names_ = std::move(ids);
        return *this;
    }

    DISPPARAMS* Params() {
        dp_ = {rev_.data(), names_.empty() ? nullptr : names_.data(), static_cast<UINT>(rev_.size()),
               static_cast<UINT>(names_.size())};
        return &dp_;
    }
    // Copies of the values in call order (still owned here).
    std::vector<VARIANT> InOrder() const { return std::vector<VARIANT>(rev_.rbegin(), rev_.rend()); }

private:
    template <class T> static VARIANT Init(VARTYPE vt, T VARIANT::*field, std::type_identity_t<T> value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        v.*field = value;
        return v;
    }
    Args& Push(VARIANT v) {
        rev_.insert(rev_.begin(), v);
        return *this;
    }
    std::vector<VARIANT> rev_;
    std::vector<DISPID> names_;
    DISPPARAMS dp_{};
};

}  // namespace qv::test
