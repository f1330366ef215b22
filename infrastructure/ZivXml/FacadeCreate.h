// Creation of a facade: construct, open its logger and inner object (Init),
// then hand out the asked interface; a failed Init fails the creation.
#pragma once
#include <new>
#include "com/object.h"

namespace zivxml {

template <class C> HRESULT CreateFacade(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    C* obj = new (std::nothrow) C();
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    HRESULT hr = obj->Init();
    if (SUCCEEDED(hr)) hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
}

}  // namespace zivxml
