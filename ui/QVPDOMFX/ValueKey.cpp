/*
 * Builds one string key per VARIANT by two routes: interface values by pointer, everything else by
 * conversion to a string.
 */
#include "ValueKey.h"

#include <cstdio>

#include "com/object.h"
#include "com/owners.h"

namespace domfx {

std::u16string IdentityKey(const VARIANT& value) {
    const VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
        qv::ComPtr<IUnknown> identity;
        IUnknown* p = v->vt == VT_DISPATCH ? v->pdispVal : v->punkVal;
        // A null pointer skips the query, so nulls of both interface types share one key.
        if (p) p->QueryInterface(IID_IUnknown, identity.put_void());
        char buf[40];
        int n = std::snprintf(buf, sizeof buf, "{object:%p}", static_cast<void*>(identity.get()));
        return std::u16string(buf, buf + (n > 0 ? n : 0));
    }
    qv::Variant text;
    std::u16string key;
    // A failed conversion leaves the key empty, the same as empty text.
    if (SUCCEEDED(VariantChangeType(text.put(), v, 0, VT_BSTR)) && text.v.bstrVal) key.assign(text.v.bstrVal, SysStringLen(text.v.bstrVal));
    return key;
}

}  // namespace domfx
