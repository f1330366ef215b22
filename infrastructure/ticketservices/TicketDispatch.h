// Shared pieces of the module's COM wrappers: IDispatch over the interface's
// dispatch table, the exception guard of every method, BSTR results.
#pragma once
#include <string>
#include <string_view>
#include "com/dispatch.h"
#include "DomCalls.h"

// IDispatch members for a wrapper that implements the dual interface I.
#define TICKETS_IDISPATCH(I)                                                                        \
    HRESULT GetTypeInfoCount(UINT* n) override {                                                    \
        if (!n) return E_POINTER;                                                                   \
        *n = 1;                                                                                     \
        return S_OK;                                                                                \
    }                                                                                               \
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {                               \
        if (!out) return E_POINTER;                                                                 \
        *out = nullptr;                                                                             \
        if (index != 0) return DISP_E_BADINDEX;                                                     \
        return qv::disp::GetTypeInfo(qv::disp::table_of<I>(), out);                                 \
    }                                                                                               \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {        \
        return qv::disp::GetIDsOfNames(qv::disp::table_of<I>(), names, count, ids);                 \
    }                                                                                               \
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,        \
                   EXCEPINFO* excep, UINT* argErr) override {                                       \
        return qv::disp::Invoke(qv::disp::table_of<I>(), static_cast<I*>(this), id, flags, params, \
                                result, excep, argErr);                                             \
    }

namespace tickets {

// Runs a method body; a failure thrown inside becomes the method's HRESULT.
template <class F> HRESULT Guarded(F&& body) {
    try {
        return body();
    } catch (const dom::DomError& e) {
        return e.hr;
    } catch (HRESULT hr) {
        return FAILED(hr) ? hr : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

inline std::u16string_view View(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// A new BSTR with the text; E_OUTOFMEMORY when it cannot be allocated.
inline HRESULT ReturnText(std::u16string_view text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tickets
