// Sessions, channels, proxies and stubs of cross-process calls.
#include "com/rpc/session.h"

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace qv::rpc {

// Answers the proxy managers of this process (never crosses the wire).
QV_DEFINE_GUID(kIidProxyManager, "8D1E5B0A-6F4C-4D2B-9E77-3C0A1F2B4D11");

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

// ---- this thread's calls -----------------------------------------------------
struct CallFrame {
    Channel* ch;
    DWORD callerPid;
    CallFrame* prev;
};
thread_local CallFrame* tFrame = nullptr;
struct FrameScope {
    CallFrame f;
    FrameScope(Channel* ch, DWORD pid) : f{ch, pid, tFrame} { tFrame = &f; }
    ~FrameScope() { tFrame = f.prev; }
};

// References written while one message is written (oids exported, proxies
// held for the peer), given back when it cannot go.
struct ExportLog;
thread_local ExportLog* tExportLog = nullptr;
struct ExportLog {
    std::vector<std::pair<Session*, uint64_t>> oids, pins;
    ExportLog* prev;
    ExportLog() : prev(tExportLog) { tExportLog = this; }
    ~ExportLog() { tExportLog = prev; }
    void Undo() {
        for (auto& [s, oid] : oids) s->Unexport(oid, 1);
        for (auto& [s, oid] : pins) s->Unpin(oid, 1);
        oids.clear();
        pins.clear();
    }
};

// The client channels of this thread, one per session; closed when the thread ends.
struct ThreadChannels {
    std::map<Session*, std::shared_ptr<Channel>> byPeer;
    ~ThreadChannels() {
        for (auto& [s, ch] : byPeer) ch->Shutdown();
    }
};
thread_local ThreadChannels tChannels;

struct VariantVector {
    std::vector<VARIANT> v;
    explicit VariantVector(size_t n) : v(n) {
        for (auto& x : v) VariantInit(&x);
    }
    ~VariantVector() {
        for (auto& x : v) VariantClear(&x);
    }
};

bool IsItfVt(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// An interface value as its parameter's declared interface; false (the
// value then null) when the object has none such.
bool AsDeclared(VARIANT& v, const Arg& a) {
    if (!a.iid || !IsItfVt(v.vt) || !v.punkVal) return true;
    v.punkVal = qv::rpc::AsDeclared(v.punkVal, *a.iid);
    return v.punkVal != nullptr;
}

// Writes the thread's error object after a call.
void PutErrorInfo(Writer& w) {
    IErrorInfo* ei = nullptr;
    if (GetErrorInfo(0, &ei) != S_OK || !ei) {
        w.U8(0);
        return;
    }
    GUID g = GUID_NULL;
    BSTR src = nullptr, desc = nullptr, help = nullptr;
    DWORD ctx = 0;
    ei->GetGUID(&g);
    ei->GetSource(&src);
    ei->GetDescription(&desc);
    ei->GetHelpFile(&help);
    ei->GetHelpContext(&ctx);
    ei->Release();
    w.U8(1);
    w.Guid(g);
    w.Bstr(src);
    w.Bstr(desc);
    w.Bstr(help);
    w.U32(ctx);
    SysFreeString(src);
    SysFreeString(desc);
    SysFreeString(help);
}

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

// ---- stubs ---------------------------------------------------------------------
void StubMethod(Session& s, IUnknown* itf, const Method& m, uint32_t nulls, Reader& r, Writer& out) {
    VariantVector a(m.count);
    for (size_t i = 0; i < m.count; ++i) {
        const Arg& arg = m.args[i];
        VARIANT& v = a.v[i];
        if (arg.dir & kBytes) {
            if (arg.size < 0 || static_cast<size_t>(arg.size) >= m.count || arg.length >= static_cast<int>(m.count))
                throw WireError{"bad byte buffer declaration"};
            if (arg.dir & kIn) {
                GetVariant(r, &v, &s);
                if ((v.vt & VT_ARRAY) && !v.parray) v.vt = VT_EMPTY;  // the caller passed null
                if (v.vt != VT_EMPTY && (v.vt != (VT_ARRAY | VT_UI1) || v.parray->cDims != 1))
                    throw WireError{"argument of the wrong type"};
            }
            continue;
        }
        if (arg.dir & kIn) {
            GetVariant(r, &v, &s);
            if (arg.vt == VT_VARIANT) continue;
            if (arg.vt == VT_CLSID) {
                if (v.vt != VT_BSTR || !v.bstrVal || SysStringByteLen(v.bstrVal) != sizeof(GUID)) throw WireError{"bad interface identifier"};
                continue;
            }
            if (arg.vt & VT_ARRAY) {
                if (v.vt == VT_EMPTY) v.vt = arg.vt, v.parray = nullptr;
                else if (!(v.vt & VT_ARRAY)) throw WireError{"argument of the wrong type"};
            } else if (IsItfVt(arg.vt)) {
                if (!IsItfVt(v.vt)) throw WireError{"argument of the wrong type"};
                v.vt = arg.vt;
                if (!AsDeclared(v, arg)) throw static_cast<HRESULT>(E_NOINTERFACE);
            } else if (v.vt != arg.vt) {
                throw WireError{"argument of the wrong type"};
            }
        } else {
            v.vt = arg.vt == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : arg.vt == VT_CLSID ? static_cast<VARTYPE>(VT_BSTR) : arg.vt;
            v.llVal = 0;
        }
    }
    if (!r.done()) throw WireError{"arguments left over"};
    // Byte buffers against their sizes: an [in] one must hold its size, an
    // [out] one is made here and must fit an answer.
    for (size_t i = 0; i < m.count; ++i) {
        const Arg& arg = m.args[i];
        if (!(arg.dir & kBytes)) continue;
        VARIANT& v = a.v[i];
        int64_t n = IntegerOf(a.v[arg.size]);
        bool bad = n < 0;
        if (arg.dir & kIn) {
            bad = bad || (v.parray && static_cast<uint64_t>(n) > v.parray->rgsabound[0].cElements);
        } else if (!(i < 32 && (nulls & (1u << i)))) {
            bad = bad || n > static_cast<int64_t>(kMaxMessage - 4096);
            if (!bad) {
                v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
                if (!v.parray) throw static_cast<HRESULT>(E_OUTOFMEMORY);
                v.vt = VT_ARRAY | VT_UI1;
            }
        }
        if (bad) throw static_cast<HRESULT>(E_INVALIDARG);
    }
    HRESULT hr = m.stub(itf, a.v.data(), nulls);
    out.U32(static_cast<uint32_t>(hr));
    out.U8(1);
    for (size_t i = 0; i < m.count; ++i) {
        const Arg& arg = m.args[i];
        if (!(arg.dir & kOut)) continue;
        if (arg.dir & kBytes) {
            // Only the meant bytes go back, never more than the buffer.
            SAFEARRAY* sa = a.v[i].parray;
            size_t cap = sa ? sa->rgsabound[0].cElements : 0;
            int64_t len = arg.length >= 0 ? IntegerOf(a.v[arg.length]) : static_cast<int64_t>(cap);
            size_t keep = len <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(len), cap);
            static const BYTE none = 0;
            PutBytes(out, sa ? (sa->pvData ? sa->pvData : &none) : nullptr, keep);
            continue;
        }
        HRESULT put = PutVariant(out, a.v[i], &s, IsItfVt(arg.vt) ? arg.iid : nullptr);
        if (FAILED(put)) throw put;
    }
}

void StubDispatch(Session& s, IDispatch* d, short slot, Reader& r, Writer& out) {
    if (slot == 3) {
        UINT n = 0;
        HRESULT hr = d->GetTypeInfoCount(&n);
        out.U32(static_cast<uint32_t>(hr));
        out.U8(1);
        out.U32(n);
        return;
    }
    if (slot == 4) {
        out.U32(static_cast<uint32_t>(E_NOTIMPL));
        out.U8(0);
        return;
    }
    if (slot == 5) {
        LCID lcid = r.U32();
        uint32_t count = r.U32();
        if (count == 0 || count > 4096 || count > r.left() / 4) throw WireError{"bad name count"};
        std::vector<BSTR> names;
        struct Free {
            std::vector<BSTR>& n;
            ~Free() { for (BSTR b : n) SysFreeString(b); }
        } free{names};
        for (uint32_t i = 0; i < count; ++i) {
            names.push_back(r.Bstr());
            if (!names.back()) throw WireError{"null name"};
        }
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        HRESULT hr = d->GetIDsOfNames(IID_NULL, names.data(), count, lcid, ids.data());
        out.U32(static_cast<uint32_t>(hr));
        out.U8(1);
        for (DISPID id : ids) out.U32(static_cast<uint32_t>(id));
        return;
    }
    DISPID id = static_cast<DISPID>(r.U32());
    LCID lcid = r.U32();
    WORD flags = r.U16();
    uint32_t cArgs = r.U32(), cNamed = r.U32();
    if (cArgs > 4096 || cNamed > cArgs || cArgs > r.left() / 3) throw WireError{"bad argument count"};
    std::vector<DISPID> named(cNamed);
    for (auto& n : named) n = static_cast<DISPID>(r.U32());
    VariantVector store(cArgs);
    std::vector<VARIANT> args(cArgs);
    std::vector<bool> byref(cArgs);
    for (uint32_t i = 0; i < cArgs; ++i) {
        byref[i] = r.U8() != 0;
        VARTYPE orig = byref[i] ? r.U16() : 0;
        GetVariant(r, &store.v[i], &s);
        VARIANT& st = store.v[i];
        if (!byref[i]) {
            args[i] = st;
        } else if (orig == (VT_BYREF | VT_VARIANT) || st.vt != (orig & ~VT_BYREF)) {
            args[i].vt = VT_BYREF | VT_VARIANT;
            args[i].pvarVal = &st;
        } else {
            args[i].vt = static_cast<VARTYPE>(VT_BYREF | st.vt);
            args[i].byref = &st.llVal;
        }
    }
    bool want = r.U8() != 0;
    if (!r.done()) throw WireError{"arguments left over"};
    DISPPARAMS dp{args.data(), named.data(), cArgs, cNamed};
    VariantVector result(1);
    EXCEPINFO ex;
    std::memset(&ex, 0, sizeof ex);
    UINT argErr = 0;
    HRESULT hr = d->Invoke(id, IID_NULL, lcid, flags, &dp, want ? &result.v[0] : nullptr, &ex, &argErr);
    // By-value arguments are the callee's to read, not to keep: store owns them.
    out.U32(static_cast<uint32_t>(hr));
    out.U8(1);
    HRESULT put = S_OK;
    if (want) put = PutVariant(out, result.v[0], &s);
    for (uint32_t i = 0; i < cArgs && SUCCEEDED(put); ++i)
        if (byref[i]) put = PutVariant(out, store.v[i], &s);
    if (hr == DISP_E_EXCEPTION) {
        if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
        out.U16(ex.wCode);
        out.Bstr(ex.bstrSource);
        out.Bstr(ex.bstrDescription);
        out.Bstr(ex.bstrHelpFile);
        out.U32(ex.dwHelpContext);
        out.U32(static_cast<uint32_t>(ex.scode));
    }
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    out.U32(argErr);
    if (FAILED(put)) throw put;
}

void StubClassFactory(Session& s, IClassFactory* f, short slot, Reader& r, Writer& out) {
    if (slot == 3) {
        GUID iid = r.Guid();
        if (!r.done()) throw WireError{"arguments left over"};
        IUnknown* obj = nullptr;
        HRESULT hr = f->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&obj));
        out.U32(static_cast<uint32_t>(hr));
        out.U8(1);
        HRESULT put = s.Put(out, SUCCEEDED(hr) ? obj : nullptr, iid);
        if (obj) obj->Release();
        if (FAILED(put)) throw put;
        return;
    }
    if (slot == 4) {
        BOOL lock = static_cast<BOOL>(r.U32());
        HRESULT hr = f->LockServer(lock);
        out.U32(static_cast<uint32_t>(hr));
        out.U8(0);
        return;
    }
    out.U32(static_cast<uint32_t>(E_NOTIMPL));
    out.U8(0);
}

// False: the message was malformed (the connection is then closed).
bool ServeRequest(Channel& ch, const FrameHeader& h, std::vector<uint8_t>& body) {
    Session& s = *ch.session();
    Reader r(body.data(), body.size());
    Writer out;
    ExportLog log;
    try {
        uint64_t oid = r.U64();
        GUID iid = r.Guid();
        short slot = static_cast<short>(r.U16());
        uint32_t nulls = r.U32();
        FrameScope frame(&ch, static_cast<DWORD>(s.peerPid()));
        SetErrorInfo(0, nullptr);
        try {
            if (slot == 0) {
                IUnknown* itf = s.Exported(oid, iid, true);
                out.U32(static_cast<uint32_t>(itf ? S_OK : E_NOINTERFACE));
                out.U8(0);
                if (itf) itf->Release();
            } else {
                IUnknown* itf = s.Exported(oid, iid, false);
                const InterfaceInfo* info = FindInterface(iid);
                if (!itf) {
                    out.U32(static_cast<uint32_t>(CO_E_OBJNOTCONNECTED));
                    out.U8(0);
                } else {
                    struct Rel {
                        IUnknown* p;
                        ~Rel() { p->Release(); }
                    } rel{itf};
                    if (iid == IID_IClassFactory) {
                        StubClassFactory(s, static_cast<IClassFactory*>(itf), slot, r, out);
                    } else if ((iid == IID_IDispatch || (info && info->dispatch)) && slot >= 3 && slot <= 6) {
                        StubDispatch(s, static_cast<IDispatch*>(itf), slot, r, out);
                    } else if (info && slot >= info->firstSlot && static_cast<size_t>(slot - info->firstSlot) < info->count &&
                               info->methods[slot - info->firstSlot].slot == slot) {
                        StubMethod(s, itf, info->methods[slot - info->firstSlot], nulls, r, out);
                    } else {
                        out.U32(static_cast<uint32_t>(RPC_E_SERVERFAULT));
                        out.U8(0);
                    }
                }
            }
        } catch (HRESULT put) {
            // An argument of another interface or an out value that cannot
            // travel: the call fails as a whole.
            log.Undo();
            out = Writer();
            out.U32(static_cast<uint32_t>(put));
            out.U8(0);
        }
        PutErrorInfo(out);
        if (out.bodySize() > kMaxMessage) {
            // An answer the caller would refuse: the call fails instead.
            log.Undo();
            out = Writer();
            out.U32(static_cast<uint32_t>(E_OUTOFMEMORY));
            out.U8(0);
            out.U8(0);
        }
    } catch (const WireError&) {
        log.Undo();
        return false;
    }
    // The answer carries the caller's id; a peer gone meanwhile only fails the send.
    out.Finish(kReply, h.callId);
    ch.Post(out, kReply);
    return true;
}

// (oid, count) pairs handed to take: references given back (released) or taken.
bool ServeRefs(Session& s, std::vector<uint8_t>& body, void (Session::*take)(uint64_t, int64_t)) {
    Reader r(body.data(), body.size());
    try {
        uint32_t n = r.U32();
        if (n > r.left() / 12) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t oid = r.U64();
            uint32_t refs = r.U32();
            (s.*take)(oid, refs);
        }
    } catch (const WireError&) {
        return false;
    }
    return true;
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

thread_local Session* tMarshalTarget = nullptr;

DWORD CallerProcessId() { return tFrame ? tFrame->callerPid : static_cast<DWORD>(getpid()); }

// ---- Channel ----------------------------------------------------------------------
Channel::~Channel() {
    if (fd_ >= 0) ::close(fd_);
}

bool Channel::Send(Writer& w) {
    std::lock_guard<std::mutex> l(sendMu_);
    return !closed_.load() && SendAll(fd_, w.data(), w.size());
}

bool Channel::Post(Writer& w, uint8_t kind) {
    if (kind != kReply) w.Finish(kind, 0);
    if (Send(w)) return true;
    return false;
}

void Channel::Shutdown() {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [id, p] : pending_) p->cv.notify_one();
}

namespace {
// Requests served at once on threads of their own, over all connections of
// this process; beyond it a request fails at once.
constexpr int kMaxDispatchThreads = 128;
std::atomic<int> gDispatching{0};

// The next frame; false at the end of the connection or on a malformed one.
bool NextFrame(FrameReader& reader, FrameHeader* h, std::vector<uint8_t>* body) {
    try {
        return reader.Next(h, body);
    } catch (const WireError&) {
        return false;
    }
}
}  // namespace

HRESULT Channel::Call(Writer& w, uint8_t kind, std::vector<uint8_t>* reply) {
    if (closed_.load()) return RPC_E_DISCONNECTED;
    // The peer would close the connection on it: refused here, the connection stays.
    if (w.bodySize() > kMaxMessage) return E_OUTOFMEMORY;
    uint32_t id = nextId_++;
    w.Finish(kind, id);
    if (mux_) {
        Pending p;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (closed_.load()) return RPC_E_DISCONNECTED;
            pending_[id] = &p;
        }
        bool sent = Send(w);
        std::unique_lock<std::mutex> l(mu_);
        if (sent) p.cv.wait(l, [&] { return p.done || closed_.load(); });
        pending_.erase(id);
        if (!p.done) return RPC_E_DISCONNECTED;
        *reply = std::move(p.body);
        return S_OK;
    }
    if (!Send(w)) {
        Shutdown();
        return RPC_E_DISCONNECTED;
    }
    for (;;) {
        FrameHeader h;
        std::vector<uint8_t> body;
        if (!NextFrame(reader_, &h, &body)) break;
        if (h.kind == kReply) {
            if (h.callId != id) break;
            *reply = std::move(body);
            return S_OK;
        }
        if (!Dispatch(h, body)) break;
    }
    Shutdown();
    return RPC_E_DISCONNECTED;
}

bool Channel::Dispatch(const FrameHeader& h, std::vector<uint8_t>& body) {
    switch (h.kind) {
    case kRequest:
        if (mux_) {
            if (gDispatching.fetch_add(1) < kMaxDispatchThreads) {
                try {
                    std::thread([self = shared_from_this(), h, b = std::move(body)]() mutable {
                        if (!ServeRequest(*self, h, b)) self->Shutdown();
                        --gDispatching;
                    }).detach();
                    return true;
                } catch (const std::system_error&) {
                }
            }
            --gDispatching;
            // Too busy (or no thread to be had): this call fails, the connection stays.
            Writer out;
            out.U32(static_cast<uint32_t>(E_OUTOFMEMORY));
            out.U8(0);
            out.U8(0);
            out.Finish(kReply, h.callId);
            Post(out, kReply);
            return true;
        }
        return ServeRequest(*this, h, body);
    case kRelease:
        return ServeRefs(*session_, body, &Session::Unexport);
    case kTaken:
        return ServeRefs(*session_, body, &Session::Unpin);
    case kActivate:
        return session_->server() && ServeActivate(*this, h, body);
    default:
        return false;
    }
}

void Channel::Serve() {
    for (;;) {
        FrameHeader h;
        std::vector<uint8_t> body;
        if (!NextFrame(reader_, &h, &body)) break;
        if (h.kind == kReply) {
            if (!mux_) break;
            std::lock_guard<std::mutex> l(mu_);
            auto it = pending_.find(h.callId);
            if (it == pending_.end()) break;  // an answer to nothing asked
            it->second->body = std::move(body);
            it->second->done = true;
            it->second->cv.notify_one();
            continue;
        }
        if (!Dispatch(h, body)) break;
    }
    Shutdown();
    if (session_->main().get() == this) session_->End();
}

// ---- Session ----------------------------------------------------------------------
Session::~Session() = default;

void Session::SetToken(const uint8_t* t) { std::memcpy(token_, t, sizeof token_); }

void Session::AddChannel(const std::shared_ptr<Channel>& ch) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = channels_.begin(); it != channels_.end();) it = it->expired() ? channels_.erase(it) : std::next(it);
    channels_.push_back(ch);
}

size_t Session::ChannelCount() {
    std::lock_guard<std::mutex> l(mu_);
    size_t n = 0;
    for (auto& w : channels_) n += !w.expired();
    return n;
}


std::shared_ptr<Channel> Session::ChannelForCall(HRESULT* hr) {
    *hr = S_OK;
    if (!alive_.load()) {
        *hr = RPC_E_DISCONNECTED;
        return nullptr;
    }
    for (CallFrame* f = tFrame; f; f = f->prev)
        if (f->ch->session() == this) return f->ch->shared_from_this();
    if (server_) {
        auto m = main();
        if (!m) *hr = RPC_E_DISCONNECTED;
        return m;
    }
    auto& mine = tChannels.byPeer;
    for (auto it = mine.begin(); it != mine.end();) {
        if (!it->first->alive()) {
            it->second->Shutdown();
            it = mine.erase(it);
        } else {
            ++it;
        }
    }
    auto it = mine.find(this);
    if (it != mine.end()) return it->second;
    int fd = ConnectChannel(path, token_, nullptr, nullptr);
    if (fd < 0) {
        *hr = RPC_E_DISCONNECTED;
        return nullptr;
    }
    auto ch = std::make_shared<Channel>(fd, shared_from_this(), false);
    AddChannel(ch);
    mine[this] = ch;
    return ch;
}

HRESULT Session::Put(Writer& w, IUnknown* p, const IID& iid) {
    if (!p) {
        w.U8(0);
        return S_OK;
    }
    // A proxy of the peer's own object goes home as the peer's reference.
    ProxyManager* pm = nullptr;
    if (SUCCEEDED(p->QueryInterface(kIidProxyManager, reinterpret_cast<void**>(&pm))) && pm) {
        if (pm->session() == this) {
            // The proxy stays until the peer has taken the reference (kind 3).
            uint64_t oid = pm->oid();
            if (!Pin(pm)) {
                pm->Release();
                return RPC_E_DISCONNECTED;
            }
            if (tExportLog) tExportLog->pins.emplace_back(this, oid);
            w.U8(3);
            w.U64(oid);
            w.Guid(iid);
            return S_OK;
        }
        pm->Release();
    }
    // An object that marshals itself writes a standard reference (of
    // whatever object it chooses) through CoMarshalInterface.
    IMarshal* m = nullptr;
    if (SUCCEEDED(p->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m))) && m) {
        CLSID cls = GUID_NULL;
        HRESULT hr = m->GetUnmarshalClass(iid, p, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &cls);
        if (SUCCEEDED(hr) && cls == CLSID_StdMarshal) {
            IStream* stm = SHCreateMemStream(nullptr, 0);
            if (!stm) {
                m->Release();
                return E_OUTOFMEMORY;
            }
            Session* prev = tMarshalTarget;
            tMarshalTarget = this;
            hr = m->MarshalInterface(stm, iid, p, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
            tMarshalTarget = prev;
            if (SUCCEEDED(hr)) {
                LARGE_INTEGER zero{};
                ULARGE_INTEGER end{};
                stm->Seek(zero, STREAM_SEEK_CUR, &end);
                stm->Seek(zero, STREAM_SEEK_SET, nullptr);
                std::vector<uint8_t> bytes(static_cast<size_t>(end.QuadPart));
                ULONG got = 0;
                stm->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
                if (got == 25 && (bytes[0] == 1 || bytes[0] == 2)) w.Raw(bytes.data(), got);
                else hr = E_UNEXPECTED;
            }
            stm->Release();
            m->Release();
            return hr;
        }
        m->Release();
    }
    return Export(w, p, iid);
}

HRESULT Session::Export(Writer& w, IUnknown* p, const IID& iid) {
    if (!alive_.load()) return RPC_E_DISCONNECTED;
    // No proxy for it on the other side: the reference would arrive as nothing.
    if (iid != IID_IUnknown && !FindInterface(iid)) return REGDB_E_IIDNOTREG;
    IUnknown* itf = nullptr;
    HRESULT hr = p->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr) || !itf) return FAILED(hr) ? hr : E_NOINTERFACE;
    IUnknown* id = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) {
        itf->Release();
        return E_NOINTERFACE;
    }
    uint64_t oid;
    IUnknown* dropItf = nullptr;
    IUnknown* dropId = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        ExportEntry* e;
        auto it = byIdentity_.find(id);
        if (it != byIdentity_.end()) {
            e = exports_[it->second];
            dropId = id;
        } else {
            e = new ExportEntry{nextOid_++, id, 0, {}};
            exports_[e->oid] = e;
            byIdentity_[id] = e->oid;
        }
        e->refs++;
        auto [slot, added] = e->itfs.emplace(iid, itf);
        if (!added) dropItf = itf;
        oid = e->oid;
    }
    if (dropItf) dropItf->Release();
    if (dropId) dropId->Release();
    if (tExportLog) tExportLog->oids.emplace_back(this, oid);
    w.U8(1);
    w.U64(oid);
    w.Guid(iid);
    return S_OK;
}

void Session::Unexport(uint64_t oid, int64_t n) {
    ExportEntry* gone = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = exports_.find(oid);
        if (it == exports_.end()) return;
        it->second->refs -= n;
        if (it->second->refs <= 0) {
            gone = it->second;
            exports_.erase(it);
            byIdentity_.erase(gone->identity);
        }
    }
    if (gone) {
        for (auto& [iid, itf] : gone->itfs) itf->Release();
        gone->identity->Release();
        delete gone;
    }
}

bool Session::Pin(ProxyManager* pm) {
    std::lock_guard<std::mutex> l(mu_);
    if (!alive_.load()) return false;
    pins_.emplace(pm->oid(), pm);
    return true;
}

void Session::Unpin(uint64_t oid, int64_t n) {
    std::vector<ProxyManager*> gone;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = pins_.find(oid); n > 0 && it != pins_.end() && it->first == oid; --n) {
            gone.push_back(it->second);
            it = pins_.erase(it);
        }
    }
    for (ProxyManager* pm : gone) pm->Release();
}

IUnknown* Session::Exported(uint64_t oid, const GUID& iid, bool queryIfMissing) {
    IUnknown* identity = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = exports_.find(oid);
        if (it == exports_.end()) return nullptr;
        auto f = it->second->itfs.find(iid);
        if (f != it->second->itfs.end()) {
            f->second->AddRef();
            return f->second;
        }
        identity = it->second->identity;
        identity->AddRef();
    }
    // Interfaces are cached as the peer learns of them; a call names one it was given.
    (void)queryIfMissing;
    IUnknown* itf = nullptr;
    identity->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    identity->Release();
    if (!itf) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    auto it = exports_.find(oid);
    if (it != exports_.end() && it->second->itfs.emplace(iid, itf).second) itf->AddRef();  // the entry keeps one
    return itf;
}

size_t Session::ExportCount() {
    std::lock_guard<std::mutex> l(mu_);
    return exports_.size();
}

IUnknown* Session::Get(Reader& r) {
    uint8_t kind = r.U8();
    if (kind == 0) return nullptr;
    if (kind > 3) throw WireError{"bad interface reference"};
    uint64_t oid = r.U64();
    GUID iid = r.Guid();
    if (kind >= 2) {
        IUnknown* p = Exported(oid, iid, true);
        // The peer keeps its proxy for a kind 3 reference until told it arrived.
        if (kind == 3) PostRefs(kTaken, oid, 1);
        return p;
    }
    ProxyManager* pm = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = imports_.find(oid);
        if (it != imports_.end()) {
            pm = it->second;
        } else {
            pm = new ProxyManager(shared_from_this(), oid);
            imports_[oid] = pm;
        }
        ++pm->refs_;
        pm->remoteRefs++;
    }
    IUnknown* p = pm->ProxyFor(iid);
    pm->Release();
    return p;
}

void Session::DropImport(ProxyManager* pm, uint32_t remoteRefs) { PostRefs(kRelease, pm->oid(), remoteRefs); }

void Session::PostRefs(uint8_t kind, uint64_t oid, uint32_t n) {
    if (!n || !alive_.load()) return;
    auto m = main();
    if (!m) return;
    Writer w;
    w.U32(1);
    w.U64(oid);
    w.U32(n);
    m->Post(w, kind);
}


void Session::End() {
    if (!alive_.exchange(false)) return;
    std::vector<ExportEntry*> gone;
    std::vector<std::weak_ptr<Channel>> chans;
    std::shared_ptr<Channel> m;
    std::multimap<uint64_t, ProxyManager*> pins;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto& [oid, e] : exports_) gone.push_back(e);
        exports_.clear();
        byIdentity_.clear();
        pins.swap(pins_);
        chans.swap(channels_);
        m.swap(main_);
    }
    for (auto& w : chans)
        if (auto c = w.lock()) c->Shutdown();
    if (m) m->Shutdown();
    for (ExportEntry* e : gone) {
        for (auto& [iid, itf] : e->itfs) itf->Release();
        e->identity->Release();
        delete e;
    }
    for (auto& [oid, pm] : pins) pm->Release();
    SessionEnded(this);
}

namespace {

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
    PutRequestHead(w, rpcManager_->oid(), rpcIid_, static_cast<uint16_t>(m.slot), nulls);
    {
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
            hr = PutVariant(w, v, s, IsItfVt(a.vt) ? a.iid : nullptr);
            SysFreeString(guid);
            if (FAILED(hr)) {
                log.Undo();
                return hr;
            }
        }
    }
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
            hr = PutVariant(w, a, s);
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
