// What a user-interface class with events answers for its outgoing
// interface (IProvideClassInfo2::GetGUID).
#pragma once
#include "ActiveScript.h"
#include "com/com.h"

namespace qv::ui {
// The default source's IID for that kind, otherKind (and GUID_NULL) for any other.
inline HRESULT DefaultSourceGuid(DWORD kind, GUID* out, const IID& events, HRESULT otherKind = E_INVALIDARG) {
    if (!out) return E_POINTER;
    *out = kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? events : GUID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : otherKind;
}
}  // namespace qv::ui
