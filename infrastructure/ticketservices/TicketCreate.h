// Creation of the module's own classes by ProgID, through the foundation
// library so the out-of-process switch is honoured.
#pragma once
#include "com/object.h"
#include "common/CPComPtr.h"

namespace tickets {

template <class I> HRESULT CreateByProgId(const char16_t* progId, qv::ComPtr<I>& out) {
    out.reset();
    HRESULT hr = PlatformServices::CreateInstance(progId, nullptr, QV_IID_OF(I), out.put_void());
    if (SUCCEEDED(hr) && !out) hr = E_FAIL;
    if (FAILED(hr)) out.reset();
    return hr;
}

}  // namespace tickets
