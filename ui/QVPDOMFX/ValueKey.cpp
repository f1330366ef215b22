#include "ValueKey.h"

#include <cstdio>

#include "com/object.h"

namespace domfx {

std::u16string IdentityKey(const VARIANT& value) {
    const VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
        qv::ComPtr<IUnknown> identity;
        IUnknown* p = v->vt == VT_DISPATCH ? v->pdispVal : v->punkVal;
        if (p) p->QueryInterface(IID_IUnknown, identity.put_void());
        char buf[40];
        int n = std::snprintf(buf, sizeof buf, "{object:%p}", static_cast<void*>(identity.get()));
        return std::u16string(buf, buf + (n > 0 ? n : 0));
    }
    VARIANT text;
    VariantInit(&text);
    std::u16string key;
    if (SUCCEEDED(VariantChangeType(&text, v, 0, VT_BSTR)) && text.bstrVal) key.assign(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return key;
}

}  // namespace domfx
