// Proxies: the interface registry, the proxy managers of the peer's objects
// and the calls their proxies make.
#include "com/rpc/session-private.h"

#include <cstring>
#include <map>
#include <shared_mutex>

namespace qv::rpc {

namespace {

// ---- interface registry ------------------------------------------------------
std::shared_mutex& RegistryLock() {
    static auto* m = new std::shared_mutex;
    return *m;
}
std::map<GUID, const InterfaceInfo*>& Registry() {
    static auto* r = new std::map<GUID, const InterfaceInfo*>;
    return *r;
}

}  // namespace

IUnknown* AsDeclared(IUnknown* p, REFIID iid) {
    if (!p) return nullptr;
    IUnknown* q = nullptr;
    if (FAILED(p->QueryInterface(iid, reinterpret_cast<void**>(&q)))) q = nullptr;
    p->Release();
    return q;
}

void RegisterInterface(const InterfaceInfo& info) {
    std::unique_lock<std::shared_mutex> l(RegistryLock());
    Registry().emplace(*info.iid, &info);
}

const InterfaceInfo* FindInterface(const IID& iid) {
    std::shared_lock<std::shared_mutex> l(RegistryLock());
    auto it = Registry().find(iid);
    return it == Registry().end() ? nullptr : it->second;
}

namespace {

// Sets the caller's error object from an answer.
void GetErrorInfoFrom(Reader& r) {
    if (!r.U8()) return;
    GUID g = r.Guid();
    BSTR src = r.Bstr(), desc = nullptr, help = nullptr;
    try {
        desc = r.Bstr();
        help = r.Bstr();
    } catch (...) {
        SysFreeString(src);
        SysFreeString(desc);
        throw;
    }
    DWORD ctx = r.U32();
    ICreateErrorInfo* cei = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&cei))) {
        cei->SetGUID(g);
        cei->SetSource(src ? src : const_cast<LPOLESTR>(u""));
        cei->SetDescription(desc ? desc : const_cast<LPOLESTR>(u""));
        cei->SetHelpFile(help ? help : const_cast<LPOLESTR>(u""));
        cei->SetHelpContext(ctx);
        IErrorInfo* ei = nullptr;
        if (SUCCEEDED(cei->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei)))) {
            SetErrorInfo(0, ei);
            ei->Release();
        }
        cei->Release();
    }
    SysFreeString(src);
    SysFreeString(desc);
    SysFreeString(help);
}

// The head of a request: the object, its interface, the slot called and
// which out-arguments the caller passed as null.
void PutRequestHead(Writer& w, uint64_t oid, REFIID iid, uint16_t slot, uint32_t nulls = 0) {
    w.U64(oid);
    w.Guid(iid);
    w.U16(slot);
    w.U32(nulls);
}

// Sends a request and reads its answer: the code, then (when the callee sent
// them) the values `read` takes, given the code, then the error object. A malformed answer
// ends the channel.
template <class Read> HRESULT Exchange(Channel& ch, Writer& w, Read&& read) {
    std::vector<uint8_t> reply;
    HRESULT hr = ch.Call(w, kRequest, &reply);
    if (FAILED(hr)) return hr;
    try {
        Reader r(reply.data(), reply.size());
        hr = static_cast<HRESULT>(r.U32());
        if (r.U8()) read(r, hr);
        GetErrorInfoFrom(r);
    } catch (const WireError&) {
        ch.Shutdown();
        return RPC_E_DISCONNECTED;
    }
    return hr;
}

}  // namespace

// ---- ProxyManager -----------------------------------------------------------------
ProxyManager::~ProxyManager() {
    for (auto& [iid, p] : proxies_) delete p;
}

HRESULT ProxyManager::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == kIidProxyManager) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = proxies_.find(riid);
        if (it != proxies_.end()) {
            IUnknown* p = it->second->RpcInterface();
            p->AddRef();
            *ppv = p;
            return S_OK;
        }
    }
    if (!FindInterface(riid)) return E_NOINTERFACE;
    HRESULT hr;
    auto ch = session_->ChannelForCall(&hr);
    if (!ch) return hr;
    Writer w;
    PutRequestHead(w, oid_, riid, 0);
    std::vector<uint8_t> reply;
    hr = ch->Call(w, kRequest, &reply);
    if (FAILED(hr)) return hr;
    try {
        Reader r(reply.data(), reply.size());
        hr = static_cast<HRESULT>(r.U32());
        r.U8();
    } catch (const WireError&) {
        ch->Shutdown();
        return RPC_E_DISCONNECTED;
    }
    if (FAILED(hr)) return hr;
    IUnknown* p = ProxyFor(riid);
    if (!p) return E_NOINTERFACE;
    *ppv = p;
    return S_OK;
}

IUnknown* ProxyManager::ProxyFor(const IID& iid) {
    if (iid == IID_IUnknown) {
        AddRef();
        return this;
    }
    const InterfaceInfo* info = FindInterface(iid);
    if (!info) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    auto it = proxies_.find(iid);
    if (it == proxies_.end()) it = proxies_.emplace(iid, info->make(this)).first;
    IUnknown* p = it->second->RpcInterface();
    p->AddRef();
    return p;
}

ULONG ProxyManager::Release() {
    Session& s = *session_;
    long n;
    uint32_t rr = 0;
    {
        std::lock_guard<std::mutex> l(s.mu_);
        n = --refs_;
        if (n == 0) {
            auto it = s.imports_.find(oid_);
            if (it != s.imports_.end() && it->second == this) s.imports_.erase(it);
            rr = remoteRefs;
        }
    }
    if (n == 0) {
        s.DropImport(this, rr);
        delete this;
    }
    return static_cast<ULONG>(n);
}

// ---- ProxyCore ------------------------------------------------------------------------
namespace {

void InitOut(const Arg& a, void* p) {
    if (a.vt == VT_VARIANT) VariantInit(static_cast<VARIANT*>(p));
    else if (a.vt == VT_BSTR || IsItfVt(a.vt) || (a.vt & VT_ARRAY)) *static_cast<void**>(p) = nullptr;
    else if (a.vt == VT_CLSID) std::memset(p, 0, sizeof(GUID));
    else if (size_t n = ScalarSize(a.vt)) std::memset(p, 0, n);
}

VARIANT ViewOf(const Arg& a, void* p) {
    VARIANT v;
    VariantInit(&v);
    if (a.vt == VT_VARIANT) return *static_cast<VARIANT*>(p);
    v.vt = a.vt;
    if (a.vt == VT_BSTR) v.bstrVal = *static_cast<BSTR*>(p);
    else if (IsItfVt(a.vt)) v.punkVal = *static_cast<IUnknown**>(p);
    else if (a.vt & VT_ARRAY) v.parray = *static_cast<SAFEARRAY**>(p);
    else std::memcpy(&v.llVal, p, ScalarSize(a.vt));
    return v;
}

// The value of an integer argument (argv entry p of parameter a).
int64_t IntegerAt(const Arg& a, const void* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = a.vt;
    if (size_t n = ScalarSize(a.vt); n && n <= sizeof v.llVal) std::memcpy(&v.llVal, p, n);
    else v.vt = VT_EMPTY;
    return IntegerOf(v);
}

// Copies the bytes of an answer into the caller's n-byte buffer: more than
// the buffer holds is a malformed answer.
void StoreBytes(void* p, int64_t n, VARIANT& v) {
    struct Clear {
        VARIANT& v;
        ~Clear() { VariantClear(&v); }
    } clear{v};
    if (!(v.vt & VT_ARRAY) || !v.parray) return;
    if (v.vt != (VT_ARRAY | VT_UI1) || v.parray->cDims != 1) throw WireError{"answer of the wrong type"};
    size_t got = v.parray->rgsabound[0].cElements;
    if (!p || static_cast<uint64_t>(n) < got) throw WireError{"answer larger than the buffer"};
    if (got) std::memcpy(p, v.parray->pvData, got);
}

// Moves a value from the answer into the caller's storage, freeing what an
// [in, out] value held before.
void StoreOut(const Arg& a, void* p, VARIANT& v) {
    if (!p) {
        VariantClear(&v);
        return;
    }
    if (a.vt == VT_VARIANT) {
        if (a.dir & kIn) VariantClear(static_cast<VARIANT*>(p));
        *static_cast<VARIANT*>(p) = v;
        VariantInit(&v);
        return;
    }
    if (a.vt & VT_ARRAY) {
        if (v.vt != VT_EMPTY && !(v.vt & VT_ARRAY)) { VariantClear(&v); return; }
        auto* slot = static_cast<SAFEARRAY**>(p);
        if ((a.dir & kIn) && *slot) SafeArrayDestroy(*slot);
        *slot = v.vt == VT_EMPTY ? nullptr : v.parray;
        VariantInit(&v);
        return;
    }
    if (IsItfVt(a.vt)) {
        if (!IsItfVt(v.vt)) { VariantClear(&v); return; }
        auto* slot = static_cast<IUnknown**>(p);
        if ((a.dir & kIn) && *slot) (*slot)->Release();
        *slot = v.punkVal;
        VariantInit(&v);
        return;
    }
    if (a.vt == VT_CLSID) {
        if (v.vt == VT_BSTR && v.bstrVal && SysStringByteLen(v.bstrVal) == sizeof(GUID)) std::memcpy(p, v.bstrVal, sizeof(GUID));
        VariantClear(&v);
        return;
    }
    if (v.vt != a.vt) { VariantClear(&v); return; }
    if (a.vt == VT_BSTR) {
        auto* slot = static_cast<BSTR*>(p);
        if (a.dir & kIn) SysFreeString(*slot);
        *slot = v.bstrVal;
        VariantInit(&v);
        return;
    }
    std::memcpy(p, &v.llVal, ScalarSize(a.vt));
}

}  // namespace

HRESULT ProxyCore::RpcQueryInterface(REFIID riid, void** ppv) { return rpcManager_->QueryInterface(riid, ppv); }
ULONG ProxyCore::RpcAddRef() { return rpcManager_->AddRef(); }
ULONG ProxyCore::RpcRelease() { return rpcManager_->Release(); }

namespace {

// A request: its head and the [in] values of argv (sizes: of byte buffers).
HRESULT PutRequest(Writer& w, Session* s, uint64_t oid, REFIID iid, const Method& m, void** argv, const int64_t* sizes,
                   uint32_t nulls) {
    PutRequestHead(w, oid, iid, static_cast<uint16_t>(m.slot), nulls);
    ExportLog log;
    for (size_t i = 0; i < m.count; ++i) {
        const Arg& a = m.args[i];
        if (!(a.dir & kIn)) continue;
        if (a.dir & kBytes) {
            PutBytes(w, argv[i], argv[i] ? static_cast<size_t>(sizes[i]) : 0);
            continue;
        }
        if (!argv[i]) {
            log.Undo();
            return E_POINTER;
        }
        VARIANT v = ViewOf(a, argv[i]);
        BSTR guid = nullptr;  // an IID goes as its 16 bytes
        if (a.vt == VT_CLSID) {
            guid = SysAllocStringByteLen(static_cast<const char*>(argv[i]), sizeof(GUID));
            if (!guid) {
                log.Undo();
                return E_OUTOFMEMORY;
            }
            v.vt = VT_BSTR;
            v.bstrVal = guid;
        }
        // The caller's values stay as they are until the frame is sent.
        w.Borrow(!guid);
        HRESULT hr = PutVariant(w, v, s, IsItfVt(a.vt) ? a.iid : nullptr);
        w.Borrow(false);
        SysFreeString(guid);
        if (FAILED(hr)) {
            log.Undo();
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT StartCall(IUnknown* itf, REFIID iid, short slot, void** argv, CallDone done) {
    if (!itf || !argv || !done) return E_INVALIDARG;
    IUnknown* found = nullptr;
    if (FAILED(itf->QueryInterface(kIidProxyManager, reinterpret_cast<void**>(&found))) || !found) return E_NOINTERFACE;
    ComPtr<ProxyManager> pm;
    pm.attach(static_cast<ProxyManager*>(found));
    const InterfaceInfo* info = FindInterface(iid);
    if (!info || slot < info->firstSlot || static_cast<size_t>(slot - info->firstSlot) >= info->count) return E_INVALIDARG;
    const Method& m = info->methods[slot - info->firstSlot];
    if (m.slot != slot) return E_INVALIDARG;
    uint32_t nulls = 0;  // no [out] value comes back
    for (size_t i = 0; i < m.count; ++i) {
        const Arg& a = m.args[i];
        if ((a.dir & kBytes) || ((a.dir & kIn) && (a.dir & kOut)) || i >= 32) return E_NOTIMPL;
        if (a.dir & kOut) nulls |= 1u << i;
    }
    std::shared_ptr<Session> s = pm->sessionRef();
    HRESULT hr;
    auto ch = s->ChannelForCall(&hr);
    if (!ch) return hr;
    if (!ch->multiplexed()) return E_NOTIMPL;  // its answer is read only by a caller waiting for it
    Writer w;
    hr = PutRequest(w, s.get(), pm->oid(), iid, m, argv, nullptr, nulls);
    if (FAILED(hr)) return hr;
    std::weak_ptr<Channel> weak = ch;
    bool sent = ch->Start(w, kRequest, [s, weak, &m, done = std::move(done)](std::vector<uint8_t>* reply) {
        if (!reply) return done(RPC_E_DISCONNECTED);
        HRESULT result;
        try {
            Reader r(reply->data(), reply->size());
            result = static_cast<HRESULT>(r.U32());
            if (r.U8()) {
                VariantVector dropped(m.count);  // nothing was asked back: what came is let go
                for (size_t i = 0; i < m.count; ++i)
                    if (m.args[i].dir & kOut) GetVariant(r, &dropped.v[i], s.get());
            }
            // The error object is the caller's, on a thread this is not.
        } catch (const WireError&) {
            if (auto c = weak.lock()) c->Shutdown();
            result = RPC_E_DISCONNECTED;
        }
        done(result);
    });
    return sent ? S_OK : RPC_E_DISCONNECTED;
}

HRESULT ProxyCore::RpcCall(const Method& m, void** argv) {
    uint32_t nulls = 0;
    // The sizes of byte buffers as the call starts: the caller's buffers hold that much.
    int64_t sizes[32];
    for (size_t i = 0; i < m.count; ++i) {
        const Arg& a = m.args[i];
        if (a.dir & kBytes) {
            if (i >= 32 || a.size < 0 || static_cast<size_t>(a.size) >= m.count || !argv[a.size]) return E_INVALIDARG;
            sizes[i] = IntegerAt(m.args[a.size], argv[a.size]);
            if (argv[i] && (sizes[i] < 0 || sizes[i] > static_cast<int64_t>(kMaxMessage - 4096))) return E_INVALIDARG;
        }
        if (!(a.dir & kOut)) continue;
        if (!argv[i]) nulls |= i < 32 ? (1u << i) : 0;
        else if (!(a.dir & kIn) && !(a.dir & kBytes)) InitOut(a, argv[i]);
    }
    Session* s = rpcManager_->session();
    HRESULT hr;
    auto ch = s->ChannelForCall(&hr);
    if (!ch) return hr;
    Writer w;
    hr = PutRequest(w, s, rpcManager_->oid(), rpcIid_, m, argv, sizes, nulls);
    if (FAILED(hr)) return hr;
    HRESULT refused = S_OK;
    hr = Exchange(*ch, w, [&](Reader& r, HRESULT) {
        VariantVector got(m.count);
        for (size_t i = 0; i < m.count; ++i)
            if (m.args[i].dir & kOut) GetVariant(r, &got.v[i], s);
        // An interface the object lacks fails the call: no out value is kept.
        for (size_t i = 0; i < m.count; ++i) {
            const Arg& a = m.args[i];
            if ((a.dir & kOut) && !(a.dir & kBytes) && IsItfVt(a.vt) && !AsDeclared(got.v[i], a)) refused = E_NOINTERFACE;
        }
        if (FAILED(refused)) return;
        for (size_t i = 0; i < m.count; ++i) {
            const Arg& a = m.args[i];
            if (!(a.dir & kOut)) continue;
            if (a.dir & kBytes) StoreBytes(argv[i], sizes[i], got.v[i]);
            else StoreOut(a, argv[i], got.v[i]);
        }
    });
    return FAILED(refused) ? refused : hr;
}

HRESULT ProxyCore::RpcGetTypeInfoCount(UINT* n) {
    if (!n) return E_POINTER;
    *n = 0;
    Session* s = rpcManager_->session();
    HRESULT hr;
    auto ch = s->ChannelForCall(&hr);
    if (!ch) return hr;
    Writer w;
    PutRequestHead(w, rpcManager_->oid(), rpcIid_, 3);
    return Exchange(*ch, w, [&](Reader& r, HRESULT) { *n = r.U32(); });
}

HRESULT ProxyCore::RpcGetIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    Session* s = rpcManager_->session();
    HRESULT hr;
    auto ch = s->ChannelForCall(&hr);
    if (!ch) return hr;
    Writer w;
    PutRequestHead(w, rpcManager_->oid(), rpcIid_, 5);
    w.U32(lcid);
    w.U32(count);
    for (UINT i = 0; i < count; ++i) {
        if (!names[i]) return E_INVALIDARG;
        w.Text(names[i]);
    }
    return Exchange(*ch, w, [&](Reader& r, HRESULT) {
        for (UINT i = 0; i < count; ++i) ids[i] = static_cast<DISPID>(r.U32());
    });
}

HRESULT ProxyCore::RpcInvoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    if (params->cNamedArgs && !params->rgdispidNamedArgs) return E_INVALIDARG;
    if (result) VariantInit(result);
    if (excep) std::memset(excep, 0, sizeof *excep);
    Session* s = rpcManager_->session();
    HRESULT hr;
    auto ch = s->ChannelForCall(&hr);
    if (!ch) return hr;
    Writer w;
    PutRequestHead(w, rpcManager_->oid(), rpcIid_, 6);
    w.U32(static_cast<uint32_t>(id));
    w.U32(lcid);
    w.U16(flags);
    w.U32(params->cArgs);
    w.U32(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i) w.U32(static_cast<uint32_t>(params->rgdispidNamedArgs[i]));
    {
        ExportLog log;
        for (UINT i = 0; i < params->cArgs; ++i) {
            const VARIANT& a = params->rgvarg[i];
            bool byref = (a.vt & VT_BYREF) != 0;
            w.U8(byref);
            if (byref) w.U16(a.vt);
            w.Borrow(true);
            hr = PutVariant(w, a, s);
            w.Borrow(false);
            if (FAILED(hr)) {
                log.Undo();
                if (argErr) *argErr = i;
                return hr;
            }
        }
    }
    w.U8(result != nullptr);
    return Exchange(*ch, w, [&](Reader& r, HRESULT code) {
        if (result) GetVariant(r, result, s);
        for (UINT i = 0; i < params->cArgs; ++i) {
            VARIANT& a = params->rgvarg[i];
            if (!(a.vt & VT_BYREF)) continue;
            VARIANT v;
            VariantInit(&v);
            GetVariant(r, &v, s);
            VARTYPE t = a.vt & ~VT_BYREF;
            if (t == VT_VARIANT) {
                VariantClear(a.pvarVal);
                *a.pvarVal = v;
                continue;
            }
            Arg as{t, static_cast<uint8_t>(kIn | kOut), nullptr};
            if (t & VT_ARRAY) as.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
            if (v.vt != t && !(t & VT_ARRAY) && !IsItfVt(t) && FAILED(VariantChangeType(&v, &v, 0, t))) {
                VariantClear(&v);
                continue;
            }
            StoreOut(as, a.byref, v);
            VariantClear(&v);
        }
        if (code == DISP_E_EXCEPTION) {
            EXCEPINFO ex;
            std::memset(&ex, 0, sizeof ex);
            ex.wCode = r.U16();
            ex.bstrSource = r.Bstr();
            ex.bstrDescription = r.Bstr();
            ex.bstrHelpFile = r.Bstr();
            ex.dwHelpContext = r.U32();
            ex.scode = static_cast<SCODE>(r.U32());
            if (excep) *excep = ex;
            else {
                SysFreeString(ex.bstrSource);
                SysFreeString(ex.bstrDescription);
                SysFreeString(ex.bstrHelpFile);
            }
        }
        UINT ae = r.U32();
        if (argErr) *argErr = ae;
    });
}

// ---- built-in interfaces ---------------------------------------------------------------
namespace {

class DispatchOnlyProxy final : public UnknownProxy<IDispatch> {
public:
    using UnknownProxy::UnknownProxy;
    HRESULT GetTypeInfoCount(UINT* n) override { return RpcGetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return RpcGetIDsOfNames(names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        return RpcInvoke(id, lcid, flags, params, result, excep, argErr);
    }
};

class ClassFactoryProxy final : public UnknownProxy<IClassFactory> {
public:
    using UnknownProxy::UnknownProxy;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        std::vector<uint8_t> reply;
        HRESULT hr = Send(3, [&](Writer& w) { w.Guid(riid); }, &reply);
        if (FAILED(hr)) return hr;
        Session* s = rpcManager_->session();
        try {
            Reader r(reply.data(), reply.size());
            hr = static_cast<HRESULT>(r.U32());
            IUnknown* p = r.U8() ? qv::rpc::AsDeclared(s->Get(r), riid) : nullptr;
            GetErrorInfoFrom(r);
            if (SUCCEEDED(hr) && !p) hr = E_NOINTERFACE;
            if (FAILED(hr) && p) p->Release(), p = nullptr;
            *ppv = p;
        } catch (const WireError&) {
            return RPC_E_DISCONNECTED;
        }
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        std::vector<uint8_t> reply;
        HRESULT hr = Send(4, [&](Writer& w) { w.U32(static_cast<uint32_t>(lock)); }, &reply);
        if (FAILED(hr)) return hr;
        try {
            Reader r(reply.data(), reply.size());
            return static_cast<HRESULT>(r.U32());
        } catch (const WireError&) {
            return RPC_E_DISCONNECTED;
        }
    }

private:
    template <class F> HRESULT Send(short slot, F&& args, std::vector<uint8_t>* reply) {
        Session* s = rpcManager_->session();
        HRESULT hr;
        auto ch = s->ChannelForCall(&hr);
        if (!ch) return hr;
        Writer w;
        PutRequestHead(w, rpcManager_->oid(), rpcIid_, static_cast<uint16_t>(slot));
        args(w);
        return ch->Call(w, kRequest, reply);
    }
};

ProxyCore* MakeDispatch(ProxyManager* m) { return new DispatchOnlyProxy(m); }
ProxyCore* MakeFactory(ProxyManager* m) { return new ClassFactoryProxy(m); }
const InterfaceInfo kDispatchInfo{&IID_IDispatch, u"IDispatch", nullptr, 0, 3, true, &MakeDispatch};
const InterfaceInfo kFactoryInfo{&IID_IClassFactory, u"IClassFactory", nullptr, 0, 3, false, &MakeFactory};
Registration gDispatchReg(kDispatchInfo);
Registration gFactoryReg(kFactoryInfo);

}  // namespace

}  // namespace qv::rpc
