// What a user-interface class with events answers for its outgoing
// interface (IProvideClassInfo2::GetGUID).
#pragma once
#include "ActiveScript.h"
#include "com/com.h"
#include "com/dispatch.h"

namespace qv::ui {
// The default source's IID for that kind, otherKind (and GUID_NULL) for any other.
inline HRESULT DefaultSourceGuid(DWORD kind, GUID* out, const IID& events, HRESULT otherKind = E_INVALIDARG) {
    if (!out) return E_POINTER;
    *out = kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? events : GUID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : otherKind;
}

// The type information of a class whose interface is Main and whose default
// source is Events: `const qv::disp::ClassDesc kClass{u"Foo", CLSID_Foo, qv::ui::EventClassTypes<IFoo, _IFooEvents>};`
template <class Main, class Events>
inline constexpr qv::disp::ImplType EventClassTypes[] = {
    {&qv::disp::table_of<Main>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<Events>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
}  // namespace qv::ui
