// The event side of the tests' fixture components: the default event source
// of a class, and an event sent to every sink of a connection point.
#pragma once
#include "com/com.h"
#include "com/connpoint.h"
#include "script/script.h"

namespace qv::test {

// IProvideClassInfo2::GetGUID of a class whose default source is events.
inline HRESULT DefaultSourceGuid(DWORD kind, const IID& events, GUID* out) {
    if (!out) return E_POINTER;
    *out = kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? events : GUID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : E_INVALIDARG;
}

// Calls member id of every sink with the count arguments (last first, as
// DISPPARAMS holds them); result, when given, ends as the last sink's answer.
inline void FireToSinks(qv::ConnectionPoint<IDispatch>& events, DISPID id, VARIANT* args, UINT count,
                        VARIANT* result = nullptr) {
    if (result) VariantInit(result);
    for (auto& sink : events.Sinks()) {
        DISPPARAMS params{args, nullptr, count, 0};
        if (result) VariantClear(result);
        sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    }
}

}  // namespace qv::test
