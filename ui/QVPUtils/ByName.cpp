#include "ByName.h"

namespace utils {

HRESULT ByName(IDispatch* d, const char16_t* name, WORD kind, std::vector<VARIANT> args, VARIANT* result) {
    if (!d) return E_POINTER;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = kind == DISPATCH_PROPERTYPUT;
    DISPPARAMS dp{rev.data(), isPut ? &put : nullptr, static_cast<UINT>(rev.size()), isPut ? 1u : 0u};
    return d->Invoke(id, IID_NULL, 0, kind, &dp, result, nullptr, nullptr);
}

VARIANT TextArg(const std::u16string& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

VARIANT NumberArg(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

}  // namespace utils
