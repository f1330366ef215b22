// Members called by name through IDispatch, as a script calls them: the
// arguments given in call order and held the way DISPPARAMS wants them
// (last first), so Params() hands the very values to Invoke and whatever the
// callee writes into them is freed here, once.
//
//   qv::Args a;
//   a.Text(u"x").I4(1);
//   HRESULT hr = qv::CallByName(disp, u"Method", a, DISPATCH_METHOD, result.put());
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"
#include "com/owners.h"

namespace qv {

class Args {
public:
    Args() = default;
    ~Args() {
        for (VARIANT& v : rev_) VariantClear(&v);
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    Args& Text(std::u16string_view s) { return Add(Variant(s)); }
    // A null BSTR.
    Args& Null() { return Add(Variant::Of(VT_BSTR, &VARIANT::bstrVal, BSTR(nullptr))); }
    Args& Number(ULONG n) { return Add(Variant::UI4(n)); }
    Args& I4(LONG n) { return Add(Variant::I4(n)); }
    Args& UI8(ULONGLONG n) { return Add(Variant::UI8(n)); }
    Args& R8(double d) { return Add(Variant::Of(VT_R8, &VARIANT::dblVal, d)); }
    Args& Bool(bool b) { return Add(Variant::Bool(b)); }
    // Interfaces are held with a reference of their own.
    Args& Object(IUnknown* p) { return Add(Variant::Unknown(p)); }
    Args& Dispatch(IDispatch* p) { return Add(Variant::Dispatch(p)); }
    // An optional argument left out.
    Args& Missing() { return Add(Variant::Of(VT_ERROR, &VARIANT::scode, SCODE(DISP_E_PARAMNOTFOUND))); }
    // A reference to the caller's variable of type vt (not freed here).
    Args& Ref(VARTYPE vt, void* p) { return Add(Variant::Of(static_cast<VARTYPE>(VT_BYREF | vt), &VARIANT::byref, p)); }
    // Takes the array of element type et.
    Args& Array(SAFEARRAY* sa, VARTYPE et) {
        return Add(Variant::Of(static_cast<VARTYPE>(VT_ARRAY | et), &VARIANT::parray, sa));
    }
    // Takes the value.
    Args& Value(VARIANT value) {
        rev_.insert(rev_.begin(), value);
        return *this;
    }
    Args& Add(Variant value) { return Value(value.detach()); }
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
    std::vector<VARIANT> rev_;
    std::vector<DISPID> names_;
    DISPPARAMS dp_{};
};

// What a member that failed with an exception reported.
struct CallException {
    HRESULT code = S_OK;
    std::u16string source;
    std::u16string description;
};

// Looks name up on d and invokes it as flags says (DISPATCH_METHOD,
// _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF; a put's value is its last
// argument). Without result a method's or get's result is dropped and a put
// gets none. Answers Invoke's code; with exception, a member that fails
// with one answers DISP_E_EXCEPTION and its code and texts go there (without
// it the member answers its own code, and its error object stays set).
HRESULT CallByName(IDispatch* d, const char16_t* name, DISPPARAMS params, WORD flags = DISPATCH_METHOD,
                   VARIANT* result = nullptr, CallException* exception = nullptr);
inline HRESULT CallByName(IDispatch* d, const char16_t* name, Args& args, WORD flags = DISPATCH_METHOD,
                          VARIANT* result = nullptr, CallException* exception = nullptr) {
    return CallByName(d, name, *args.Params(), flags, result, exception);
}
inline HRESULT CallByName(IDispatch* d, const char16_t* name, Args&& args = Args(), WORD flags = DISPATCH_METHOD,
                          VARIANT* result = nullptr, CallException* exception = nullptr) {
    return CallByName(d, name, args, flags, result, exception);
}

}  // namespace qv
