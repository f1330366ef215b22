// CPComPtr: the components' smart pointer over a COM interface (the pointer
// and a flag byte that travels with it), with creation by ProgID through
// PlatformServices::CreateInstance and module self-registration.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include "com/com.h"
#include "com/object.h"

namespace PlatformServices {
// Creates the class of progId asking for iid. When the ProgID is unknown and
// modulePath is given, registers that module and resolves once more. A
// ProgID listed under HKLM "SOFTWARE\Corvanne\Tessaly\ForceToOutOfProc" (a
// string value) is created as a local server. *ppv is null on failure.
HRESULT CreateInstance(LPCOLESTR progId, LPCOLESTR modulePath, REFIID iid, void** ppv);
// Registers (or unregisters) a module: a library (".dll"/".so") through its
// DllRegisterServer / DllUnregisterServer, a program (".exe" or an executable
// file without ending) by running it with "/regserver" ("/unregserver").
HRESULT RegisterComponent(LPCOLESTR modulePath, bool doRegister);
// The registration script of a class that runs in a shared surrogate: the
// library's and the class's AppID values name appId, and both ProgIDs
// (progId and progId + ".1") are listed under ForceToOutOfProc, so
// CreateInstance makes it there.
std::u16string OutOfProcClassScript(REFGUID appId, std::u16string_view libraryFile, std::u16string_view progId);
}  // namespace PlatformServices

template <class I>
class CPComPtr {
public:
    CPComPtr() = default;
    CPComPtr(std::nullptr_t) {}
    CPComPtr(I* p) : mPtr(p) { if (mPtr) mPtr->AddRef(); }
    CPComPtr(const CPComPtr& o) : mPtr(o.mPtr), mFlag(o.mFlag) { if (mPtr) mPtr->AddRef(); }
    CPComPtr(CPComPtr&& o) noexcept : mPtr(o.mPtr), mFlag(o.mFlag) { o.mPtr = nullptr; o.mFlag = 0; }
    ~CPComPtr() { Release(); }
    CPComPtr& operator=(const CPComPtr& o) { CPComPtr(o).Swap(*this); return *this; }
    CPComPtr& operator=(CPComPtr&& o) noexcept { CPComPtr(std::move(o)).Swap(*this); return *this; }
    CPComPtr& operator=(I* p) { CPComPtr(p).Swap(*this); return *this; }
    CPComPtr& operator=(std::nullptr_t) { Release(); return *this; }

    // Releases the interface; pointer and flag become 0.
    void Release() {
        I* p = mPtr;
        mPtr = nullptr;
        mFlag = 0;
        if (p) p->Release();
    }
    I* Get() const { return mPtr; }
    I* operator->() const { return mPtr; }
    operator I*() const { return mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }
    bool operator!() const { return mPtr == nullptr; }
    // For an [out] argument: releases first.
    I** operator&() { Release(); return &mPtr; }
    I** Put() { Release(); return &mPtr; }
    void Attach(I* p) { Release(); mPtr = p; }
    I* Detach() { I* p = mPtr; mPtr = nullptr; mFlag = 0; return p; }
    uint8_t GetFlag() const { return mFlag; }
    void SetFlag(uint8_t f) { mFlag = f; }
    void Swap(CPComPtr& o) noexcept { std::swap(mPtr, o.mPtr); std::swap(mFlag, o.mFlag); }
    HRESULT CopyTo(I** out) const { if (!out) return E_POINTER; *out = mPtr; if (mPtr) mPtr->AddRef(); return S_OK; }

    // A smart pointer of I asked from any interface pointer (null in, or an
    // object without I, gives null).
    template <class Q> static CPComPtr QueryFrom(Q* p) {
        CPComPtr r;
        if (p) p->QueryInterface(QV_IID_OF(I), reinterpret_cast<void**>(&r.mPtr));
        return r;
    }
    template <class Q> HRESULT QueryInterface(CPComPtr<Q>& out) const {
        out.Release();
        if (!mPtr) return E_POINTER;
        return mPtr->QueryInterface(QV_IID_OF(Q), reinterpret_cast<void**>(out.Put()));
    }

    // PlatformServices::CreateInstance for this interface.
    HRESULT CreateInstance(LPCOLESTR progId, LPCOLESTR modulePath = nullptr) {
        Release();
        return PlatformServices::CreateInstance(progId, modulePath, QV_IID_OF(I), reinterpret_cast<void**>(&mPtr));
    }
    static HRESULT RegisterComponent(LPCOLESTR modulePath, bool doRegister) {
        return PlatformServices::RegisterComponent(modulePath, doRegister);
    }

private:
    I* mPtr = nullptr;
    uint8_t mFlag = 0;
};

namespace PlatformServices {
template <class I> HRESULT CreateInstance(CPComPtr<I>& out, LPCOLESTR progId, LPCOLESTR modulePath = nullptr) {
    return out.CreateInstance(progId, modulePath);
}
}  // namespace PlatformServices

namespace qv {
// The one way a component creates a class by ProgID: through
// PlatformServices::CreateInstance, so the out-of-process list is honoured,
// asking for iid. A success without an object is E_FAIL, and a failure
// leaves *ppv null.
inline HRESULT CreateByProgId(const char16_t* progId, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    HRESULT hr = PlatformServices::CreateInstance(progId, nullptr, iid, ppv);
    if (SUCCEEDED(hr) && !*ppv) hr = E_FAIL;
    if (FAILED(hr) && *ppv) {
        static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
    }
    return hr;
}
// The same, into a smart pointer of I (released first).
template <class I> HRESULT CreateByProgId(const char16_t* progId, ComPtr<I>& out) {
    return CreateByProgId(progId, QV_IID_OF(I), out.put_void());
}
template <class I> HRESULT CreateByProgId(const char16_t* progId, CPComPtr<I>& out) {
    return CreateByProgId(progId, QV_IID_OF(I), reinterpret_cast<void**>(out.Put()));
}
}  // namespace qv
