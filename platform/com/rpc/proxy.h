// What the generated proxies and stubs (<stem>_proxy.cpp, written by
// tools/qvidl/qvidl.py from the declarations) build on. A proxy forwards
// each member to the object's process; a stub calls the member there.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include "com/dispatch.h"
#include "com/remote.h"

namespace qv::rpc {

// kBytes: a byte buffer (BYTE*, vt VT_UI1) whose length is parameter
// size; of an [out] one only the first length bytes (parameter length, or
// all without one) travel back.
enum ArgDir : uint8_t { kIn = 1, kOut = 2, kBytes = 4 };

// One parameter: its base type (VT_UNKNOWN / VT_DISPATCH with the interface
// for interface pointers, VT_ARRAY | VT_VARIANT for SAFEARRAY*, VT_CLSID for
// an IID, which travels as a BSTR of its 16 bytes) and direction.
struct Arg {
    VARTYPE vt;
    uint8_t dir;
    const IID* iid;
    int8_t size = -1;    // byte buffers: the parameters holding their size
    int8_t length = -1;  // and their meant length
};

// The buffer a stub passes for a byte-buffer argument (null when the caller passed null).
inline BYTE* BytesOf(const VARIANT& v) {
    static BYTE none;
    if (!(v.vt & VT_ARRAY) || !v.parray) return nullptr;
    return v.parray->pvData ? static_cast<BYTE*>(v.parray->pvData) : &none;
}

// Calls the member on itf with one VARIANT per parameter (as the member
// tables' thunks do); an [out] parameter whose bit is set in nullOuts is
// passed as a null pointer.
typedef HRESULT (*StubFn)(void* itf, VARIANT* args, uint32_t nullOuts);

struct Method {
    short slot;
    uint8_t count;
    const Arg* args;
    StubFn stub;
};

class ProxyManager;
class ProxyCore;
typedef ProxyCore* (*MakeProxyFn)(ProxyManager* manager);

struct InterfaceInfo {
    const IID* iid;
    const char16_t* name;
    const Method* methods;  // every member of the interface and its bases, in slot order
    size_t count;
    short firstSlot;        // the slot of methods[0]
    bool dispatch;          // IDispatch-based: slots 3-6 are IDispatch's own
    MakeProxyFn make;
};

// Makes an interface known to this process's proxies and stubs.
void RegisterInterface(const InterfaceInfo& info);
struct Registration {
    explicit Registration(const InterfaceInfo& info) { RegisterInterface(info); }
};

// The part of every interface proxy that talks to the manager and the wire.
class ProxyCore {
public:
    ProxyCore(ProxyManager* manager, const IID& iid) : rpcManager_(manager), rpcIid_(iid) {}
    virtual ~ProxyCore() = default;
    virtual IUnknown* RpcInterface() = 0;
    ProxyCore(const ProxyCore&) = delete;
    ProxyCore& operator=(const ProxyCore&) = delete;

protected:
    // argv[i] points at parameter i's value: the argument itself for [in]
    // ones, the caller's pointer for [out] and [in, out] ones.
    HRESULT RpcCall(const Method& m, void** argv);
    HRESULT RpcQueryInterface(REFIID riid, void** ppv);
    ULONG RpcAddRef();
    ULONG RpcRelease();
    HRESULT RpcGetTypeInfoCount(UINT* n);
    HRESULT RpcGetIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
    HRESULT RpcInvoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

    ProxyManager* rpcManager_;
    IID rpcIid_;
};

template <class I> class UnknownProxy : public I, public ProxyCore {
public:
    explicit UnknownProxy(ProxyManager* m) : ProxyCore(m, QV_IID_OF(I)) {}
    IUnknown* RpcInterface() override { return static_cast<I*>(this); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return RpcQueryInterface(riid, ppv); }
    ULONG AddRef() override { return RpcAddRef(); }
    ULONG Release() override { return RpcRelease(); }
};

// Dual interfaces: names and calls by DISPID go to the object; type
// information comes from the interface's own table.
template <class I> class DispatchProxy : public UnknownProxy<I> {
public:
    using UnknownProxy<I>::UnknownProxy;
    HRESULT GetTypeInfoCount(UINT* n) override { return this->RpcGetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return disp::GetTypeInfo(disp::table_of<I>(), out);
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return this->RpcGetIDsOfNames(names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        return this->RpcInvoke(id, lcid, flags, params, result, excep, argErr);
    }
};

}  // namespace qv::rpc
