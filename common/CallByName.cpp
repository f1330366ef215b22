/*
 * Each call resolves the name afresh, then invokes the DISPID with the argument and result places
 * adjusted to the flags.
 */
#include "CallByName.h"

#include "ComText.h"

namespace qv {

HRESULT CallByName(IDispatch* d, const char16_t* name, DISPPARAMS params, WORD flags, VARIANT* result,
                   CallException* exception) {
    if (!d) return E_POINTER;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    Variant dropped;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // Invoke expects a put's value as a named argument with this id. params is a copy, so the
        // caller's struct stays unchanged.
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    } else if (!result) {
        result = dropped.put();
    }
    if (!exception) return d->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
    EXCEPINFO ex{};
    hr = d->Invoke(id, IID_NULL, 0, flags, &params, result, &ex, nullptr);
    if (hr == DISP_E_EXCEPTION) {
        // A callee may defer filling in its texts, so this must run before they are copied and
        // freed.
        if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
        *exception = {ex.scode, std::u16string(View(ex.bstrSource)), std::u16string(View(ex.bstrDescription))};
    }
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return hr;
}

}  // namespace qv
