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
// QueryInterfaceExtra for interfaces it hands out from members. A class
// keeps its destructor private or protected (only Release deletes it);
// one with a public destructor does not compile. The base needs no friend
// declaration, so a class head names its interfaces once:
//
//   class CFoo final : public qv::ComObject<CFoo, qv::DispatchImpl<CFoo, IFoo>, ISupportErrorInfo> {
//   public:
//       QV_DECL_IFoo
//   private:
//       ~CFoo() override = default;
//   };
//
// With Aggregatable, an outer object may own the new one: its interfaces
// then delegate IUnknown to the outer object, which holds the inner
// unknown that CreateInstance hands back.
template <class Derived, bool Aggregatable, class... Itfs> class ComObjectBase : public Itfs... {
public:
    ComObjectBase(const ComObjectBase&) = delete;
    ComObjectBase& operator=(const ComObjectBase&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if constexpr (Aggregatable)
            if (agg_.outer) return agg_.outer->QueryInterface(riid, ppv);
        return InnerQueryInterface(riid, ppv);
    }
    ULONG AddRef() override {
        if constexpr (Aggregatable)
            if (agg_.outer) return agg_.outer->AddRef();
        return static_cast<ULONG>(++refs_);
    }
    ULONG Release() override {
        if constexpr (Aggregatable)
            if (agg_.outer) return agg_.outer->Release();
        return InnerRelease();
    }
    HRESULT QueryInterfaceExtra(REFIID, void** ppv) { *ppv = nullptr; return E_NOINTERFACE; }

    IUnknown* identity() {
        if constexpr (Aggregatable)
            if (agg_.outer) return static_cast<IUnknown*>(&agg_);
        return static_cast<typename detail::first<Itfs...>::type*>(this);
    }

    // Makes a new object and asks it for riid (the class factory's work).
    // An aggregated object must be asked for IID_IUnknown.
    template <class... Args> static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && (!Aggregatable || riid != IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        Derived* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
        if (!obj) return E_OUTOFMEMORY;
        if constexpr (Aggregatable) {
            if (outer) {
                obj->agg_.self = obj;
                obj->agg_.outer = outer;
                ++obj->refs_;
                *ppv = static_cast<IUnknown*>(&obj->agg_);
                return S_OK;
            }
        }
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
    ComObjectBase() { ++ModuleLockCount(); }
    virtual ~ComObjectBase() { --ModuleLockCount(); }
    std::atomic<long> refs_{0};

private:
    HRESULT InnerQueryInterface(REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        void* p = nullptr;
        if (riid == IID_IUnknown) p = identity();
        else if ((p = detail::find<ComObjectBase, Itfs...>(this, riid)) == nullptr) {
            if (riid == IID_IDispatch) p = detail::find_dispatch<ComObjectBase, Itfs...>(this);
            if (!p) {
                HRESULT hr = static_cast<Derived*>(this)->QueryInterfaceExtra(riid, &p);
                if (FAILED(hr)) { *ppv = nullptr; return hr; }
                *ppv = p;
                return hr;  // QueryInterfaceExtra adds its own reference
            }
        }
        *ppv = p;
        static_cast<IUnknown*>(p)->AddRef();  // through the interface, so an aggregated object counts on its outer
        return S_OK;
    }
    ULONG InnerRelease() {
        static_assert(!std::is_destructible_v<Derived>, "COM classes keep their destructor private or protected");
        long n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    struct Empty {};
    // The object's own unknown while it is aggregated.
    struct Inner final : IUnknown {
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown) { *ppv = static_cast<IUnknown*>(this); AddRef(); return S_OK; }
            return self->InnerQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return static_cast<ULONG>(++self->refs_); }
        ULONG Release() override { return self->InnerRelease(); }
        ComObjectBase* self = nullptr;
        IUnknown* outer = nullptr;
    };
    [[no_unique_address]] std::conditional_t<Aggregatable, Inner, Empty> agg_;
};

template <class Derived, class... Itfs> using ComObject = ComObjectBase<Derived, false, Itfs...>;
template <class Derived, class... Itfs> using AggregatableComObject = ComObjectBase<Derived, true, Itfs...>;

}  // namespace qv
