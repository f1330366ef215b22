// Stubs: the calls the peer makes, served on this side.
#include "com/rpc/session-private.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qv::rpc {

namespace {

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

// ---- stubs ---------------------------------------------------------------------
// Whether a value holds only bytes (no reference another party may wait on being let go).
bool OnlyBytes(const VARIANT& v) {
    VARTYPE et = VT_EMPTY;
    if (v.vt == VT_BSTR) return true;
    if (!(v.vt & VT_ARRAY) || !v.parray) return false;
    return SUCCEEDED(SafeArrayGetVartype(v.parray, &et)) && (et == VT_BSTR || ScalarSize(et));
}

// The values of the answer's large texts and arrays go out from *hold, kept
// until the answer is sent.
void StubMethod(Session& s, IUnknown* itf, const Method& m, uint32_t nulls, Reader& r, Writer& out,
                std::unique_ptr<VariantVector>& hold) {
    hold = std::make_unique<VariantVector>(m.count);
    VariantVector& a = *hold;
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
        out.Borrow(OnlyBytes(a.v[i]));
        HRESULT put = PutVariant(out, a.v[i], &s, IsItfVt(arg.vt) ? arg.iid : nullptr);
        out.Borrow(false);
        if (FAILED(put)) throw put;
    }
    // What was not lent is let go now, as it always was.
    for (auto& v : a.v)
        if (!OnlyBytes(v)) VariantClear(&v);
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

}  // namespace

// False: the message was malformed (the connection is then closed).
bool ServeRequest(Channel& ch, const FrameHeader& h, std::vector<uint8_t>& body) {
    Session& s = *ch.session();
    Reader r(body.data(), body.size());
    std::unique_ptr<VariantVector> hold;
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
                        StubMethod(s, itf, info->methods[slot - info->firstSlot], nulls, r, out, hold);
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

}  // namespace qv::rpc
