// The colour centre's parameter container, as far as the foundation's
// GetTicketParameter uses it (Get alone). Slot order: Set, Get, Remove, Clear.
#pragma once
#include "com/com.h"

struct IICCParametersContainer : IDispatch {
    virtual HRESULT Set(BSTR key, BSTR value) = 0;
    // S_OK with a new string when the key is held; E_FAIL (value untouched) otherwise.
    virtual HRESULT Get(BSTR key, BSTR* value) = 0;
    virtual HRESULT Remove(BSTR key) = 0;
    virtual HRESULT Clear() = 0;
};
QV_DEFINE_IID(IICCParametersContainer, "5036341C-0AA6-4374-95AF-3D9AB13D4768");
