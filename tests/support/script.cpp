#include "script.h"
#include <algorithm>
#include <cstring>
#include "base/strconv.h"

namespace qv::test {

HRESULT ScriptCall(IUnknown* obj, const char16_t* name, std::vector<VARIANT> args, VARIANT* result, WORD kind) {
    qv::ComPtr<IDispatch> d;
    HRESULT hr = obj->QueryInterface(IID_IDispatch, d.put_void());
    if (FAILED(hr)) return hr;
    return ScriptCallOn(d.get(), name, std::move(args), result, kind);
}

HRESULT ScriptCallOn(IDispatch* d, const char16_t* name, std::vector<VARIANT> args, VARIANT* result, WORD kind,
                     ScriptFailure* failure) {
    if (failure) *failure = {};
    std::reverse(args.begin(), args.end());
    qv::CallException ex;
    HRESULT hr = qv::CallByName(d, name, DISPPARAMS{args.data(), nullptr, static_cast<UINT>(args.size()), 0}, kind, result, &ex);
    if (hr == DISP_E_EXCEPTION) {
        hr = ex.code;
        if (failure) *failure = {ex.source, ex.description};
    }
    return hr;
}

VARIANT VarI4(LONG v) {
    VARIANT r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT VarText(const std::string& utf8) {
    VARIANT r;
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(qv::ToUtf16(utf8).c_str());
    return r;
}

VARIANT VarArray(SAFEARRAY* sa) {
    VARIANT r;
    VARTYPE et = VT_UI1;
    SafeArrayGetVartype(sa, &et);
    r.vt = static_cast<VARTYPE>(VT_ARRAY | et);
    r.parray = sa;
    return r;
}

VARIANT VarRef(VARIANT* target) {
    VARIANT r;
    r.vt = VT_BYREF | VT_VARIANT;
    r.pvarVal = target;
    return r;
}

VARIANT VarRef(LONG* target) {
    VARIANT r;
    r.vt = VT_BYREF | VT_I4;
    r.plVal = target;
    return r;
}

SAFEARRAY* ByteArray(const std::string& bytes) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (sa && !bytes.empty()) std::memcpy(sa->pvData, bytes.data(), bytes.size());
    return sa;
}

std::string BytesIn(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return "<not a byte array>";
    return std::string(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements);
}

}  // namespace qv::test
