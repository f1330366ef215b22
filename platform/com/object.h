// Building blocks of COM classes: the smart pointer, the IUnknown base that
// takes the implemented interfaces, and the per-module object count.
#pragma once
#include <atomic>
#include <new>
#include <type_traits>
#include <utility>
#include "com/com.h"

namespace qv {

// The interface I extends, for QueryInterface on derived interfaces
// (QV_INTERFACE_BASE(IXMLDOMElement, IXMLDOMNode)). IDispatch and IUnknown
// need no entry.
template <class I> struct interface_base { using type = void; };
#define QV_INTERFACE_BASE(I, Base) \
    template <> struct qv::interface_base<I> { using type = Base; }
}  // namespace qv
QV_INTERFACE_BASE(IStream, ISequentialStream);
namespace qv {

// Smart pointer. put() releases and hands out the address for an [out]
// argument; As() asks for another interface.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) : p_(o.get()) { if (p_) p_->AddRef(); }
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) { ComPtr(o).swap(*this); return *this; }
    ComPtr& operator=(ComPtr&& o) noexcept { ComPtr(std::move(o)).swap(*this); return *this; }
    ComPtr& operator=(T* p) { ComPtr(p).swap(*this); return *this; }
    ComPtr& operator=(std::nullptr_t) { reset(); return *this; }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() { reset(); return &p_; }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* detach() { T* p = p_; p_ = nullptr; return p; }
    void attach(T* p) { reset(); p_ = p; }
    void reset() { if (p_) { T* p = p_; p_ = nullptr; p->Release(); } }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    // Copies into an [out] argument with a reference of its own.
    HRESULT CopyTo(T** out) const { if (!out) return E_POINTER; *out = p_; if (p_) p_->AddRef(); return S_OK; }
    template <class Q> HRESULT As(ComPtr<Q>& out) const {
        if (!p_) { out.reset(); return E_POINTER; }
        return p_->QueryInterface(QV_IID_OF(Q), out.put_void());
    }
    template <class Q> ComPtr<Q> As() const { ComPtr<Q> q; As(q); return q; }
    // Creates an instance by class id or ProgID.
    HRESULT CoCreateInstance(REFCLSID clsid, DWORD ctx = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER) {
        return ::CoCreateInstance(clsid, nullptr, ctx, QV_IID_OF(T), put_void());
    }
    HRESULT CoCreateInstance(LPCOLESTR progId, DWORD ctx = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER) {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(progId, &clsid);
        if (FAILED(hr)) { reset(); return hr; }
        return CoCreateInstance(clsid, ctx);
    }
    bool operator==(const ComPtr& o) const { return p_ == o.p_; }
    bool operator==(const T* o) const { return p_ == o; }

private:
    T* p_ = nullptr;
};

// Live objects and server locks of the module this header is compiled into
// (hidden symbols give each module its own count).
inline std::atomic<long>& ModuleLockCount() {
    static std::atomic<long> count{0};
    return count;
}

namespace detail {
template <class I> bool answers(REFIID riid) {
    if (riid == QV_IID_OF(I)) return true;
    using B = typename interface_base<I>::type;
    if constexpr (!std::is_void_v<B>) return answers<B>(riid);
    return false;
}
template <class Self, class I, class... Rest> void* find(Self* self, REFIID riid) {
    if (answers<I>(riid)) return static_cast<I*>(self);
    if constexpr (sizeof...(Rest) > 0) return find<Self, Rest...>(self, riid);
    return nullptr;
}
template <class Self, class I, class... Rest> void* find_dispatch(Self* self) {
    if constexpr (std::is_base_of_v<IDispatch, I>) return static_cast<IDispatch*>(static_cast<I*>(self));
    else if constexpr (sizeof...(Rest) > 0) return find_dispatch<Self, Rest...>(self);
    else return nullptr;
}
template <class I, class... Rest> struct first { using type = I; };
}  // namespace detail

// IUnknown for a class that implements Itfs... (each derived from IUnknown).
// The object lives until its last Release. Derived may override
// QueryInterfaceExtra for interfaces it hands out from members.
template <class Derived, class... Itfs> class ComObject : public Itfs... {
public:
    ComObject() { ++ModuleLockCount(); }
    virtual ~ComObject() { --ModuleLockCount(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        void* p = nullptr;
        if (riid == IID_IUnknown) p = identity();
        else if ((p = detail::find<ComObject, Itfs...>(this, riid)) == nullptr) {
            if (riid == IID_IDispatch) p = detail::find_dispatch<ComObject, Itfs...>(this);
            if (!p) {
                HRESULT hr = static_cast<Derived*>(this)->QueryInterfaceExtra(riid, &p);
                if (FAILED(hr)) { *ppv = nullptr; return hr; }
                *ppv = p;
                return hr;  // QueryInterfaceExtra adds its own reference
            }
        }
        *ppv = p;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        long n = --refs_;
        if (n == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(n);
    }
    HRESULT QueryInterfaceExtra(REFIID, void** ppv) { *ppv = nullptr; return E_NOINTERFACE; }

    IUnknown* identity() { return static_cast<typename detail::first<Itfs...>::type*>(this); }

    // Makes a new object and asks it for riid (the class factory's work).
    template <class... Args> static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Derived* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
        if (!obj) return E_OUTOFMEMORY;
        obj->AddRef();
        HRESULT hr = obj->QueryInterface(riid, ppv);
        obj->Release();
        return hr;
    }
    // Makes a new object held by a smart pointer of interface I.
    template <class I, class... Args> static ComPtr<I> Make(Args&&... args) {
        Derived* obj = new Derived(std::forward<Args>(args)...);
        ComPtr<I> p(static_cast<I*>(obj));
        return p;
    }

protected:
    std::atomic<long> refs_{0};
};

}  // namespace qv
