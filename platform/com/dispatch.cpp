// The dispatch engine: GetIDsOfNames and Invoke over a member table.
#include <cstring>
#include <vector>
#include "com/dispatch.h"

namespace qv::disp {
namespace {

char16_t fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

bool sameName(const char16_t* a, const char16_t* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    return *a == *b;
}

// A few slots on the stack, more on the heap.
template <class T, size_t N> class Small {
public:
    explicit Small(size_t n) : n_(n) {
        if (n > N) heap_.resize(n);
        p_ = n > N ? heap_.data() : local_;
    }
    T& operator[](size_t i) { return p_[i]; }
    T* data() { return p_; }
    size_t size() const { return n_; }

private:
    T local_[N];
    std::vector<T> heap_;
    T* p_;
    size_t n_;
};

bool isMissingMarker(const VARIANT* a) { return a->vt == VT_ERROR && a->scode == DISP_E_PARAMNOTFOUND; }
bool isInterfaceVt(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// The value a missing optional parameter takes.
HRESULT defaultFor(const Param& p, VARIANT* slot) {
    VariantInit(slot);
    if (p.defaultValue) {
        VARIANT text;
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(p.defaultValue);
        if (!text.bstrVal) return E_OUTOFMEMORY;
        HRESULT hr = p.vt == VT_VARIANT ? VariantCopy(slot, &text) : VariantChangeType(slot, &text, 0, p.vt);
        VariantClear(&text);
        return hr;
    }
    if (p.vt == VT_VARIANT) {
        slot->vt = VT_ERROR;
        slot->scode = DISP_E_PARAMNOTFOUND;
    } else {
        slot->vt = p.vt;
    }
    return S_OK;
}

// The [in] value of one argument, converted to the parameter's type.
HRESULT convertIn(const Param& p, const IID& iid, const VARIANT* a, VARIANT* slot) {
    VariantInit(slot);
    HRESULT hr;
    if (p.vt == VT_VARIANT) return VariantCopyInd(slot, a);
    if (p.vt & VT_ARRAY) {
        // A VARIANT holding the array stands for the array.
        if (a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal) a = a->pvarVal;
        VARTYPE t = a->vt & ~VT_BYREF;
        if (!(t & VT_ARRAY)) {
            if (t == VT_EMPTY || t == VT_NULL) { slot->vt = p.vt; return S_OK; }
            return DISP_E_TYPEMISMATCH;
        }
        hr = VariantCopyInd(slot, a);
        return hr;
    }
    if (isInterfaceVt(p.vt)) {
        VARTYPE t = a->vt & ~VT_BYREF;
        if (t == VT_EMPTY || t == VT_NULL) {
            slot->vt = p.vt;
            slot->punkVal = nullptr;
            return S_OK;
        }
        VARIANT conv;
        VariantInit(&conv);
        hr = VariantChangeType(&conv, a, 0, p.vt);
        if (FAILED(hr)) return hr;
        if (iid != GUID_NULL && conv.punkVal) {
            IUnknown* q = nullptr;
            hr = conv.punkVal->QueryInterface(iid, reinterpret_cast<void**>(&q));
            VariantClear(&conv);
            if (FAILED(hr) || !q) return DISP_E_TYPEMISMATCH;
            slot->vt = p.vt;
            slot->punkVal = q;
            return S_OK;
        }
        *slot = conv;
        return S_OK;
    }
    return VariantChangeType(slot, a, 0, p.vt);
}

// Stores an [out] value into the caller's by-reference argument.
HRESULT writeBack(VARIANT* a, VARIANT* slot) {
    VARTYPE t = a->vt & ~VT_BYREF;
    if (!a->byref) return S_OK;
    if (t == VT_VARIANT) {
        VARIANT* target = a->pvarVal;
        if (target->vt & VT_BYREF) return writeBack(target, slot);
        VariantClear(target);
        *target = *slot;
        VariantInit(slot);
        return S_OK;
    }
    VARIANT conv;
    VariantInit(&conv);
    if (slot->vt == t) {
        conv = *slot;
        VariantInit(slot);
    } else {
        HRESULT hr = VariantChangeType(&conv, slot, 0, t);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    }
    if (t & VT_ARRAY) {
        if (*a->pparray) SafeArrayDestroy(*a->pparray);
        *a->pparray = conv.parray;
        return S_OK;
    }
    switch (t) {
    case VT_BSTR: SysFreeString(*a->pbstrVal); *a->pbstrVal = conv.bstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH:
        if (*a->ppunkVal) (*a->ppunkVal)->Release();
        *a->ppunkVal = conv.punkVal;
        break;
    case VT_I1: case VT_UI1: *a->pbVal = conv.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *a->piVal = conv.iVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: *a->plVal = conv.lVal; break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: *a->pllVal = conv.llVal; break;
    default: VariantClear(&conv); return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// A failed member's ExceptionInfo text becomes the description of the
// thread's error object (made when the member left none), which by-name
// callers read: they get no [out] values from a failed call.
void reportExceptionInfo(const InterfaceDesc& desc, const VARIANT& info) {
    if (info.vt != VT_BSTR || SysStringLen(info.bstrVal) == 0) return;
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) return;
    IErrorInfo* left = nullptr;
    BSTR source = nullptr;
    GUID guid = desc.iid;
    if (GetErrorInfo(0, &left) == S_OK && left) {
        left->GetSource(&source);
        left->GetGUID(&guid);
        left->Release();
    }
    create->SetGUID(guid);
    create->SetSource(SysStringLen(source) ? source : const_cast<LPOLESTR>(desc.name));
    create->SetDescription(info.bstrVal);
    SysFreeString(source);
    IErrorInfo* made = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&made))) && made) {
        SetErrorInfo(0, made);
        made->Release();
    }
    create->Release();
}

void fillException(EXCEPINFO* excep, HRESULT hr) {
    std::memset(excep, 0, sizeof *excep);
    excep->scode = hr;
    IErrorInfo* ei = nullptr;
    if (GetErrorInfo(0, &ei) == S_OK && ei) {
        ei->GetSource(&excep->bstrSource);
        ei->GetDescription(&excep->bstrDescription);
        ei->GetHelpFile(&excep->bstrHelpFile);
        ei->GetHelpContext(&excep->dwHelpContext);
        ei->Release();
    }
}

}  // namespace

// The byte buffer's pointer when a count of 0 leaves the array without data.
static BYTE gNoBytes;

HRESULT InBytes(VARIANT& v, LONGLONG n, BYTE** data) {
    *data = nullptr;
    if (n < 0) return E_INVALIDARG;
    SAFEARRAY* sa = (v.vt & VT_ARRAY) ? ((v.vt & VT_BYREF) ? *v.pparray : v.parray) : nullptr;
    if (!sa) return S_OK;
    VARTYPE et = VT_EMPTY;
    if (sa->cDims != 1 || FAILED(SafeArrayGetVartype(sa, &et)) || (et != VT_UI1 && et != VT_I1)) return DISP_E_TYPEMISMATCH;
    if (static_cast<ULONGLONG>(n) > sa->rgsabound[0].cElements) return E_INVALIDARG;
    *data = sa->pvData ? static_cast<BYTE*>(sa->pvData) : &gNoBytes;
    return S_OK;
}

HRESULT OutBytes(VARIANT& v, LONGLONG n, BYTE** data) {
    *data = nullptr;
    if (n < 0 || n > 0xFFFFFFFFLL) return E_INVALIDARG;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (!sa) return E_OUTOFMEMORY;
    VariantClear(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = sa;
    *data = sa->pvData ? static_cast<BYTE*>(sa->pvData) : &gNoBytes;
    return S_OK;
}

void TrimBytes(VARIANT& v, LONGLONG n) {
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return;
    SAFEARRAYBOUND b = v.parray->rgsabound[0];
    if (n < 0) n = 0;
    if (static_cast<ULONGLONG>(n) >= b.cElements) return;
    b.cElements = static_cast<ULONG>(n);
    SafeArrayRedim(v.parray, &b);
}

const Member* FindMember(const InterfaceDesc& desc, DISPID id, WORD kind) {
    for (const InterfaceDesc* d = &desc; d; d = d->base())
        for (const Member& m : d->members)
            if (m.id == id && (m.kind & kind)) return &m;
    return nullptr;
}

HRESULT GetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_INVALIDARG;
    if (count == 0) return S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const Member* found = nullptr;
    for (const InterfaceDesc* d = &desc; d && !found; d = d->base())
        for (const Member& m : d->members)
            if (sameName(m.name, names[0])) { found = &m; break; }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        // Parameter names of any member under this id (a property's get and put).
        for (const InterfaceDesc* d = &desc; d && ids[i] == DISPID_UNKNOWN; d = d->base())
            for (const Member& m : d->members) {
                if (m.id != found->id) continue;
                for (size_t k = 0; k < m.params.size(); ++k)
                    if (sameName(m.params[k].name, names[i])) {
                        ids[i] = static_cast<DISPID>(k);
                        break;
                    }
                if (ids[i] != DISPID_UNKNOWN) break;
            }
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT Invoke(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    if (!params) return E_INVALIDARG;
    WORD kinds = flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    const Member* m = FindMember(desc, id, kinds);
    if (!m) return DISP_E_MEMBERNOTFOUND;

    const std::span<const Param> ps = m->params;
    const size_t n = ps.size();
    const UINT cArgs = params->cArgs, cNamed = params->cNamedArgs;
    if (cNamed > cArgs || (cArgs && !params->rgvarg) || (cNamed && !params->rgdispidNamedArgs)) return E_INVALIDARG;
    const UINT positional = cArgs - cNamed;
    bool hasRet = n && (ps.back().flags & PARAMFLAG_FRETVAL);
    if (hasRet && m->retvalAsArgument) {
        // The whole argument list: the return value comes back through its argument.
        bool passed = positional == n;
        for (UINT k = 0; k < cNamed && !passed; ++k) passed = params->rgdispidNamedArgs[k] == static_cast<DISPID>(n - 1);
        hasRet = !passed;
    }
    const size_t nArgs = hasRet ? n - 1 : n;
    if (positional > nArgs || (m->exactCount && cArgs != nArgs)) return DISP_E_BADPARAMCOUNT;

    // Which rgvarg entry feeds each parameter (rgvarg holds the arguments last first).
    Small<int, 12> src(nArgs);
    for (size_t i = 0; i < nArgs; ++i) src[i] = -1;
    for (UINT i = 0; i < positional; ++i) src[i] = static_cast<int>(cArgs - 1 - i);
    for (UINT k = 0; k < cNamed; ++k) {
        DISPID d = params->rgdispidNamedArgs[k];
        size_t idx;
        if (d == DISPID_PROPERTYPUT && (m->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && nArgs) idx = nArgs - 1;
        else if (d >= 0 && static_cast<size_t>(d) < nArgs) idx = static_cast<size_t>(d);
        else {
            if (argErr) *argErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
        if (src[idx] != -1) {
            if (argErr) *argErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
        src[idx] = static_cast<int>(k);
    }

    Small<VARIANT, 12> slots(n);
    // A borrowed slot shares the caller's value ([in] arguments of the exact
    // type): the callee must not free it, and neither may we.
    Small<char, 12> borrowed(n);
    for (size_t i = 0; i < n; ++i) {
        VariantInit(&slots[i]);
        borrowed[i] = false;
    }
    auto clearAll = [&] {
        for (size_t i = 0; i < n; ++i) {
            if (borrowed[i]) VariantInit(&slots[i]);
            else VariantClear(&slots[i]);
        }
    };

    for (size_t i = 0; i < nArgs; ++i) {
        const Param& p = ps[i];
        const bool in = p.flags & PARAMFLAG_FIN;
        const bool out = p.flags & PARAMFLAG_FOUT;
        VARIANT* a = src[i] >= 0 ? &params->rgvarg[src[i]] : nullptr;
        bool missing = !a;
        if (a && isMissingMarker(a) && (p.vt != VT_VARIANT || (p.flags & PARAMFLAG_FOPT))) missing = true;
        if (missing) {
            if (!(p.flags & PARAMFLAG_FOPT)) {
                clearAll();
                return DISP_E_PARAMNOTOPTIONAL;
            }
            HRESULT hr = defaultFor(p, &slots[i]);
            if (FAILED(hr)) {
                clearAll();
                return DISP_E_TYPEMISMATCH;
            }
            continue;
        }
        if (out && !in) {
            slots[i].vt = p.vt == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : p.vt;
            continue;
        }
        const IID& iid = p.iid ? *p.iid : GUID_NULL;
        if (!out && !(a->vt & VT_BYREF) &&
            (p.vt == VT_VARIANT || ((p.vt & VT_ARRAY) && (a->vt & VT_ARRAY)) || (a->vt == p.vt && (!isInterfaceVt(p.vt) || iid == GUID_NULL)))) {
            slots[i] = *a;
            borrowed[i] = true;
            continue;
        }
        HRESULT hr = convertIn(p, iid, a, &slots[i]);
        if (FAILED(hr)) {
            if (argErr) *argErr = static_cast<UINT>(src[i]);
            clearAll();
            return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
        }
    }
    if (hasRet) slots[nArgs].vt = ps[nArgs].vt == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : ps[nArgs].vt;

    HRESULT hr = m->call(itf, slots.data());

    if (FAILED(hr)) {
        if (m->exceptionInfo >= 0 && static_cast<size_t>(m->exceptionInfo) < n) {
            const size_t k = static_cast<size_t>(m->exceptionInfo);
            reportExceptionInfo(desc, slots[k]);
            // Passed by reference, the text comes back there too.
            if (k < nArgs && src[k] >= 0 && (params->rgvarg[src[k]].vt & VT_BYREF))
                writeBack(&params->rgvarg[src[k]], &slots[k]);
        }
        clearAll();
        if (excep) {
            fillException(excep, hr);
            return DISP_E_EXCEPTION;
        }
        return hr;
    }
    HRESULT wb = S_OK;
    for (size_t i = 0; i < nArgs; ++i) {
        if (!(ps[i].flags & PARAMFLAG_FOUT) || src[i] < 0) continue;
        VARIANT* a = &params->rgvarg[src[i]];
        if (!(a->vt & VT_BYREF)) continue;  // passed by value: the caller does not want it back
        HRESULT r = writeBack(a, &slots[i]);
        if (FAILED(r) && SUCCEEDED(wb)) {
            wb = r;
            if (argErr) *argErr = static_cast<UINT>(src[i]);
        }
    }
    if (hasRet && result) {
        VARIANT& r = slots[nArgs];
        if ((r.vt & VT_ARRAY) && r.parray) {
            VARTYPE et;
            if (SUCCEEDED(SafeArrayGetVartype(r.parray, &et))) r.vt = static_cast<VARTYPE>(VT_ARRAY | et);
        }
        *result = r;
        VariantInit(&r);
    }
    clearAll();
    return FAILED(wb) ? wb : hr;
}

}  // namespace qv::disp
