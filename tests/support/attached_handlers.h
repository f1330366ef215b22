// The members attachEvent, detachEvent, Raise and IsAttached of a tests'
// fixture object: script functions kept by event name in the container the
// user-interface classes use, so a test sees what those classes see.
#pragma once
#include <string>
#include "EventHandlerDispContainer.h"
#include "com/com.h"

namespace qv::test {

class AttachedHandlers {
public:
    HRESULT Attach(BSTR event, IDispatch* fn) { return handlers_.AttachEvent(Name(event), fn); }
    HRESULT Detach(BSTR event, IDispatch* fn) { return handlers_.DetachEvent(Name(event), fn); }
    // Calls every function attached to the event once, without arguments.
    HRESULT Raise(BSTR event) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        handlers_.FireEvent(DISPID_VALUE, &none, nullptr, Name(event), {});
        return S_OK;
    }
    HRESULT IsAttached(BSTR event, const VARIANT& v, VARIANT_BOOL* attached) {
        *attached = VARIANT_FALSE;
        qv::ComPtr<IUnknown> id = Identity(v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN ? v.punkVal : nullptr);
        for (const auto& h : handlers_.Handlers(Name(event)))
            if (id && Identity(h.get()) == id) *attached = VARIANT_TRUE;
        return S_OK;
    }

private:
    static std::u16string Name(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
    static qv::ComPtr<IUnknown> Identity(IUnknown* p) {
        qv::ComPtr<IUnknown> u;
        if (p) p->QueryInterface(IID_IUnknown, u.put_void());
        return u;
    }
    CEventHandlerDispContainer handlers_;
};

}  // namespace qv::test
