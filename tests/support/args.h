// Arguments of a late-bound call, given in call order and held the way
// DISPPARAMS wants them (last first), so Params() hands the very values to
// Invoke and whatever the callee writes into them is freed here, once.
//
//   Args a;
//   a.I4(1).Text(u"x").Named({1});
//   disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, a.Params(), &result, nullptr, nullptr);
#pragma once
#include <string_view>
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
    Args(Args&& o) noexcept : rev_(std::move(o.rev_)), names_(std::move(o.names_)) { o.rev_.clear(); }

    Args& Text(std::u16string_view s) {
        VARIANT v = Init(VT_BSTR);
        v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return Push(v);
    }
    // A null BSTR.
    Args& Null() {
        VARIANT v = Init(VT_BSTR);
        v.bstrVal = nullptr;
        return Push(v);
    }
    Args& Number(ULONG n) {
        VARIANT v = Init(VT_UI4);
        v.ulVal = n;
        return Push(v);
    }
    Args& I4(LONG n) {
        VARIANT v = Init(VT_I4);
        v.lVal = n;
        return Push(v);
    }
    Args& R8(double d) {
        VARIANT v = Init(VT_R8);
        v.dblVal = d;
        return Push(v);
    }
    // Holds a reference of its own.
    Args& Object(IUnknown* p) {
        VARIANT v = Init(VT_UNKNOWN);
        v.punkVal = p;
        if (p) p->AddRef();
        return Push(v);
    }
    // An optional argument left out.
    Args& Missing() {
        VARIANT v = Init(VT_ERROR);
        v.scode = DISP_E_PARAMNOTFOUND;
        return Push(v);
    }
    // A reference to the caller's variable of type vt (not freed here).
    Args& Ref(VARTYPE vt, void* p) {
        VARIANT v = Init(static_cast<VARTYPE>(VT_BYREF | vt));
        v.byref = p;
        return Push(v);
    }
    // Takes the array of element type et.
    Args& Array(SAFEARRAY* sa, VARTYPE et) {
        VARIANT v = Init(static_cast<VARTYPE>(VT_ARRAY | et));
        v.parray = sa;
        return Push(v);
    }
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
    static VARIANT Init(VARTYPE vt) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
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
