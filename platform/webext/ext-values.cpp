// Values between script and COM, and the wrapper class of COM objects.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include "base/strconv.h"
#include "com/dispatch.h"
#include "com/owners.h"
#include "ext-private.h"
#include "post.h"

namespace qv::webext {

// ---- deferred releases ---------------------------------------------------------

namespace {
// The queue is heap-allocated and never freed, so a release that arrives while the process is
// shutting down still finds it intact.
std::vector<std::function<void()>>& Graveyard() {
    static auto* v = new std::vector<std::function<void()>>;
    return *v;
}
std::mutex gGraveMu;

// Swaps the queue out under the lock and runs the work outside it, because a release may end in
// Defer again, and that takes the same mutex. Work added meanwhile finds an empty queue and so
// schedules its own idle callback.
gboolean DrainGraveyard(gpointer) {
    std::vector<std::function<void()>> dead;
    {
        std::lock_guard<std::mutex> l(gGraveMu);
        dead.swap(Graveyard());
    }
    for (auto& d : dead) d();
    return G_SOURCE_REMOVE;
}

// The holders' lock: one for all worlds, as a holder may be freed on any
// thread while its world closes.
std::mutex& HeldMu() {
    static auto* mu = new std::mutex;
    return *mu;
}

// Called with the holders' lock already dropped, so that lock and the queue's are never held
// together here.
void DeferAll(std::vector<std::function<void()>>& work) {
    for (auto& w : work) Defer(std::move(w));
}
}  // namespace

// Only the call that finds the queue empty adds an idle source; later ones ride along with it.
// Three calls before the main loop turns make one callback that runs three pieces of work, in
// order.
void Defer(std::function<void()> work) {
    bool first;
    {
        std::lock_guard<std::mutex> l(gGraveMu);
        first = Graveyard().empty();
        Graveyard().push_back(std::move(work));
    }
    if (first) g_idle_add(DrainGraveyard, nullptr);
}

void DeferRelease(IUnknown* p) {
    // Takes over the caller's reference: the pointer must not be used or released by the caller
    // afterwards.
    if (p) Defer([p] { p->Release(); });
}

// There are three outcomes. Without a world, h stays unregistered and keeps what it holds until
// Drop; with an open world it is listed for CloseWorld; with a closed one it is emptied at once,
// so a wrapper made late cannot outlive the page's cleanup.
void Hold(World* w, Held* h) {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> l(HeldMu());
        if (!w) return;  // not a page's: lives as its wrapper does
        if (!w->closed) {
            h->world = w;
            w->held.insert(h);
            return;
        }
        // h->world is left as it was here, so a later Drop does not reach into the closed world
        // through this call.
        h->LetGo(work);
    }
    DeferAll(work);
}

// Only takes h off its world's list. Unlike Drop, it leaves what h holds in place.
void Unhold(Held* h) {
    std::lock_guard<std::mutex> l(HeldMu());
    if (h->world) h->world->held.erase(h);
    h->world = nullptr;
}

void Drop(Held* h) {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> l(HeldMu());
        if (h->world) h->world->held.erase(h);
        h->world = nullptr;
        // This runs even if CloseWorld has already emptied h, so each LetGo must tolerate a second
        // call.
        h->LetGo(work);
    }
    DeferAll(work);
}

// Empties the holders without freeing them: their wrappers are still owned by the collector, which
// calls Drop later. Calling this twice is harmless, as the second pass finds the set empty.
void CloseWorld(World* w) {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> l(HeldMu());
        w->closed = true;
        for (Held* h : w->held) {
            h->LetGo(work);
            // Cleared so that a Drop after the world is deleted does not try to erase h from a set
            // that no longer exists.
            h->world = nullptr;
        }
        w->held.clear();
    }
    DeferAll(work);
}

// ---- errors ------------------------------------------------------------------

void ThrowText(World* w, const std::string& text, HRESULT hr) {
    // The throw is done by a small script function, so the error is a real Error of this context,
    // and the exception stays pending there for the running script. The number is passed as a
    // signed int: 0x80004005 reaches script as -2147467259.
    JSCValue* f = jsc_context_evaluate(
        w->ctx, "(function(m,n){var e=new Error(m);e.description=m;e.number=n;throw e;})", -1);
    JSCValue* r = jsc_value_function_call(f, G_TYPE_STRING, text.c_str(), G_TYPE_INT, static_cast<int>(hr), G_TYPE_NONE);
    if (r) g_object_unref(r);
    g_object_unref(f);
}

namespace {
// The text and code a failure shows a script; frees the EXCEPINFO's texts.
std::string FailureText(HRESULT* hr, EXCEPINFO* ei) {
    std::string text;
    if (ei) {
        // DISP_E_EXCEPTION only says that details are in the EXCEPINFO, so its scode replaces it
        // when set. With scode E_FAIL and no description the text becomes "COM error 0x80004005".
        // The caller's hr changes too, and with it the number the script sees.
        if (*hr == DISP_E_EXCEPTION && ei->scode) *hr = ei->scode;
        if (ei->bstrDescription) text = ToUtf8(std::u16string_view(ei->bstrDescription, SysStringLen(ei->bstrDescription)));
        SysFreeString(ei->bstrSource);
        SysFreeString(ei->bstrDescription);
        SysFreeString(ei->bstrHelpFile);
        *ei = EXCEPINFO{};
    }
    // Also reached when there is no EXCEPINFO or its description is empty, so an error never has a
    // blank message.
    if (text.empty()) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "COM error 0x%08X", static_cast<unsigned>(*hr));
        text = buf;
    }
    return text;
}
}  // namespace

void ThrowCom(World* w, HRESULT hr, EXCEPINFO* ei) {
    // FailureText must run first, since it may replace hr before ThrowText passes it on.
    std::string text = FailureText(&hr, ei);
    ThrowText(w, text, hr);
}

namespace {
// A null BSTR counts as an empty string, as is the COM convention.
std::string Utf8Of(BSTR b) { return b ? ToUtf8(std::u16string_view(b, SysStringLen(b))) : std::string(); }

std::u16string TextOf(JSCValue* v) {
    char* s = jsc_value_to_string(v);
    std::u16string out = ToUtf16(s ? s : "");
    g_free(s);
    return out;
}
}  // namespace

// ---- script values as IDispatch ------------------------------------------------------

}  // namespace qv::webext

// Marks an IDispatch that is a script value of ours, so it comes back as itself.
struct IQvJsValue : IUnknown {
    // The pointer is borrowed: a caller that keeps or returns it takes a reference of its own, as
    // ToJs does.
    virtual JSCValue* Value() = 0;
};
QV_DEFINE_IID(IQvJsValue, "FEB52653-6CF7-4E2C-B930-5DF3C4C7A24C");

namespace qv::webext {

namespace {

// A script value lent to COM. Calls come on the page's thread; a call from
// any other thread is queued to it and answers at once (no result), so the
// page never waits on the application nor the application on the page.
// A value is lent as one object while COM holds it (JavaScriptCore keeps
// one JSCValue per script value while it is referenced): a handler attached
// twice is one handler, and detaching finds it.
class JsDispatch final : public ComObject<JsDispatch, UntypedDispatch<>, IQvJsValue>, public Held {
public:
    // Answers a reference the caller owns, whether the object is found or new. The value's qdata
    // remembers the object without counting a reference, so Revive has to check that it is not
    // already on its way out; if it is, a new object takes its place in the qdata.
    static IDispatch* Lend(World* w, JSCValue* v) {
        JsDispatch* lent;
        {
            std::lock_guard<std::mutex> l(LentMu());
            lent = static_cast<JsDispatch*>(g_object_get_qdata(G_OBJECT(v), LentQuark()));
            if (lent && lent->Revive()) return lent;
            lent = new JsDispatch(v);
            lent->AddRef();
            g_object_set_qdata(G_OBJECT(v), LentQuark(), lent);
        }
        // Outside LentMu on purpose: LetGo takes LentMu while the holders' lock is held, so taking
        // them in the opposite order here could deadlock.
        Hold(w, lent);
        return lent;
    }
    // Null once the page is gone.
    JSCValue* Value() override { return value_; }

    // Clears the value's link to this object and queues the unref. Runs under the holders' lock,
    // from CloseWorld or from the destructor's Drop; the second call finds value_ null and does
    // nothing.
    void LetGo(std::vector<std::function<void()>>& work) override {
        JSCValue* v = value_;
        if (!v) return;
        {
            std::lock_guard<std::mutex> l(LentMu());
            // The link may already belong to a newer object, made by Lend after this one's count
            // reached zero; that one must stay.
            if (g_object_get_qdata(G_OBJECT(v), LentQuark()) == this) g_object_set_qdata(G_OBJECT(v), LentQuark(), nullptr);
        }
        value_ = nullptr;
        // The lambda captures the value and not this object, which may be deleted before the work
        // runs.
        work.push_back([v] { g_object_unref(v); });
    }

    // The script value is not asked whether it has these names; a missing property only shows when
    // Invoke reads it. The lock is needed because COM may call from any thread.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        std::lock_guard<std::mutex> l(mu_);
        return names_.GetIDsOfNames(names, count, ids);
    }
    // Resolves the id to a name, copies the arguments into call order, then either runs the call
    // or queues it, depending on the thread.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT*) override {
        std::string name;
        // For DISPID_VALUE the name stays empty, which Run takes to mean the value itself. Other
        // names are copied while the lock is held, so the pointer into the table is not used after
        // it.
        if (id != DISPID_VALUE) {
            std::lock_guard<std::mutex> l(mu_);
            const std::u16string* known = names_.Name(id);
            if (!known) return DISP_E_MEMBERNOTFOUND;
            name = ToUtf8(*known);
        }
        std::vector<VARIANT> args;
        UINT n = params ? params->cArgs : 0;
        UINT named = params ? params->cNamedArgs : 0;
        args.resize(n);
        for (UINT i = 0; i < n; ++i) {
            VariantInit(&args[i]);
            // COM stores arguments last first: for f(a, b, c) rgvarg is {c, b, a}, so args[0]
            // comes from rgvarg[2]. VariantCopyInd also follows by-reference arguments, so a
            // queued call does not point into the caller's memory after the caller has gone on.
            VariantCopyInd(&args[i], &params->rgvarg[n - 1 - i]);  // call order
        }
        // JavaScript values belong to the page's thread. The caller gets S_OK and an empty result,
        // and never learns of a failure in the queued call.
        if (std::this_thread::get_id() != owner_) {
            if (result) VariantInit(result);
            auto* call = new Queued{ComPtr<JsDispatch>(this), std::move(name), flags, std::move(args), named};
            PostToMainContext(RunQueued, call, DeleteQueued);
            return S_OK;
        }
        return Run(name, flags, args, named, result, excep);
    }

private:
    // The thread that lends the value is taken as the page's thread, and Invoke compares later
    // callers with it.
    explicit JsDispatch(JSCValue* v) : value_(JSC_VALUE(g_object_ref(v))), owner_(std::this_thread::get_id()) {}
    // The last release may come on any thread; the value is the page thread's.
    ~JsDispatch() override { Drop(this); }
    static std::mutex& LentMu() {
        static auto* mu = new std::mutex;
        return *mu;
    }
    static GQuark LentQuark() {
        static GQuark q = g_quark_from_static_string("qv-lent");
        return q;
    }
    // A reference, unless the last one is already gone (its release may run on another thread).
    bool Revive() {
        long n = refs_.load();
        while (n > 0)
            if (refs_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }

    struct Queued {
        // Keeps the object alive until the queued call has run, even if COM drops its last
        // reference meanwhile.
        ComPtr<JsDispatch> self;
        std::string name;
        WORD flags;
        std::vector<VARIANT> args;
        UINT named;
    };
    static gboolean RunQueued(gpointer p) {
        auto* q = static_cast<Queued*>(p);
        // No result or EXCEPINFO is wanted; Run still clears an exception the script throws.
        q->self->Run(q->name, q->flags, q->args, q->named, nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }
    static void DeleteQueued(gpointer p) {
        auto* q = static_cast<Queued*>(p);
        for (auto& v : q->args) VariantClear(&v);
        delete q;
    }

    // Does the call on the page's thread. An empty name calls the value if it is a function and
    // otherwise reads it; a put flag sets a property; anything else calls or reads the named
    // member. args are in call order, and result and excep may be null.
    HRESULT Run(const std::string& name, WORD flags, std::vector<VARIANT>& args, UINT named, VARIANT* result, EXCEPINFO* excep) {
        if (result) VariantInit(result);
        if (!value_) return RPC_E_DISCONNECTED;  // its page is gone
        JSCContext* ctx = jsc_value_get_context(value_);
        World* w = WorldOf(ctx);
        HRESULT hr = S_OK;
        JSCValue* r = nullptr;
        if (!w) {
            hr = E_UNEXPECTED;
        } else {
            std::vector<JSCValue*> js;
            // Each entry is a new reference, given back after the call.
            for (size_t i = 0; i < args.size(); ++i) js.push_back(ToJs(w, args[i]));
            if (name.empty()) {
                if (jsc_value_is_function(value_)) r = jsc_value_function_callv(value_, static_cast<guint>(js.size()), js.data());
                else r = JSC_VALUE(g_object_ref(value_));
            } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                // the value is the named argument, the first in storage order
                if (named && !js.empty()) jsc_value_object_set_property(value_, name.c_str(), js.back());
            } else {
                JSCValue* m = jsc_value_object_get_property(value_, name.c_str());
                // A caller that passes both DISPATCH_METHOD and DISPATCH_PROPERTYGET gets the
                // function called; with DISPATCH_PROPERTYGET alone it gets the function itself as
                // a value.
                if ((flags & DISPATCH_METHOD) && jsc_value_is_function(m)) {
                    g_object_unref(m);
                    // Invoked by name on the value, not through m, so that the script sees the
                    // value as "this".
                    r = jsc_value_object_invoke_methodv(value_, name.c_str(), static_cast<guint>(js.size()), js.data());
                } else {
                    r = m;
                }
            }
            for (JSCValue* v : js) g_object_unref(v);
            // Checked before the result is converted, and cleared below, so a handler's exception
            // goes to the COM caller as DISP_E_EXCEPTION and does not surface in whatever script
            // runs next on this context.
            if (JSCException* e = jsc_context_get_exception(ctx)) {
                hr = DISP_E_EXCEPTION;
                if (excep) {
                    *excep = EXCEPINFO{};
                    excep->scode = E_FAIL;
                    const char* msg = jsc_exception_get_message(e);
                    excep->bstrDescription = SysAllocString(ToUtf16(msg ? msg : "").c_str());
                    excep->bstrSource = SysAllocString(u"script");
                }
                jsc_context_clear_exception(ctx);
            }
        }
        if (result) {
            VariantInit(result);
            // ToVariant gives the result its own references, so r can be released right after.
            if (SUCCEEDED(hr) && r) hr = ToVariant(w, r, result);
        }
        if (r) g_object_unref(r);
        return hr;
    }

    JSCValue* value_;
    std::thread::id owner_;
    std::mutex mu_;
    DispatchNames names_;
};

}  // namespace

// ---- conversions -----------------------------------------------------------------

namespace {
// A script number to COM: VT_I4 when integral and in range, else VT_R8.
void NumberToVariant(double d, VARIANT* out) {
    // 3.0 becomes VT_I4 3, while 2147483648.0 and 0.5 stay VT_R8. So does -0.0, as an integer
    // would lose its sign. NaN fails the first comparison and infinity the range check, so neither
    // reaches the cast.
    if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d))) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(d);
    } else {
        out->vt = VT_R8;
        out->dblVal = d;
    }
}

// Makes one flat script array, whatever the number of dimensions: bounds of 2 and 3 give six
// elements in memory order. A null array, or one whose type cannot be read, becomes null.
JSCValue* ArrayToJs(World* w, SAFEARRAY* sa) {
    VARTYPE vt = VT_EMPTY;
    if (!sa || FAILED(SafeArrayGetVartype(sa, &vt))) return jsc_value_new_null(w->ctx);
    size_t count = sa->cDims ? 1 : 0;
    for (USHORT d = 0; d < sa->cDims; ++d) count *= sa->rgsabound[d].cElements;
    // The array owns the references ToJs returns, so unreffing it at the end releases them all.
    GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
    auto* base = static_cast<BYTE*>(sa->pvData);
    for (size_t i = 0; i < count && base; ++i) {
        BYTE* at = base + i * sa->cbElements;
        VARIANT e;
        VariantInit(&e);
        // VARIANT elements carry their own type and are converted in place. Other types have only
        // raw bytes, which are put into a temporary VARIANT with the array's element type.
        if (vt == VT_VARIANT) {
            g_ptr_array_add(items, ToJs(w, *reinterpret_cast<VARIANT*>(at)));
            continue;
        }
        e.vt = vt;
        // The copy goes to the start of the VARIANT's union, where all its value members begin; a
        // VT_I4 element copies 4 bytes. The limit keeps a larger element from writing past the 8
        // bytes of llVal.
        std::memcpy(&e.llVal, at, std::min<size_t>(sa->cbElements, sizeof e.llVal));
        g_ptr_array_add(items, ToJs(w, e));  // borrowed: e is not cleared
    }
    JSCValue* a = jsc_value_new_array_from_garray(w->ctx, items);
    g_ptr_array_unref(items);
    return a;
}
}  // namespace

// Always answers a new reference that the caller releases, and leaves the VARIANT as it was.
JSCValue* ToJs(World* w, const VARIANT& in) {
    JSCContext* ctx = w->ctx;
    const VARIANT* v = &in;
    VARIANT deref;
    // A by-reference value is copied into a plain one first, so the cases below need not know
    // about VT_BYREF.
    if (in.vt & VT_BYREF) {
        VariantInit(&deref);
        if (FAILED(VariantCopyInd(&deref, &in))) return jsc_value_new_undefined(ctx);
        JSCValue* r = ToJs(w, deref);
        VariantClear(&deref);
        return r;
    }
    // Must come before the switch: VT_ARRAY is a flag combined with the element type, so no case
    // label would match it.
    if (v->vt & VT_ARRAY) return ArrayToJs(w, v->parray);
    switch (v->vt) {
    case VT_EMPTY: return jsc_value_new_undefined(ctx);
    case VT_NULL: return jsc_value_new_null(ctx);
    case VT_BOOL: return jsc_value_new_boolean(ctx, v->boolVal != VARIANT_FALSE);
    case VT_I1: return jsc_value_new_number(ctx, v->cVal);
    case VT_UI1: return jsc_value_new_number(ctx, v->bVal);
    case VT_I2: return jsc_value_new_number(ctx, v->iVal);
    case VT_UI2: return jsc_value_new_number(ctx, v->uiVal);
    case VT_I4: case VT_INT: return jsc_value_new_number(ctx, v->lVal);
    case VT_UI4: case VT_UINT: return jsc_value_new_number(ctx, v->ulVal);
    // A script number is a double, so integers beyond 2^53 are rounded here and in the next case.
    case VT_I8: return jsc_value_new_number(ctx, static_cast<double>(v->llVal));
    case VT_UI8: return jsc_value_new_number(ctx, static_cast<double>(v->ullVal));
    case VT_R4: return jsc_value_new_number(ctx, v->fltVal);
    case VT_R8: return jsc_value_new_number(ctx, v->dblVal);
    // Currency is an integer count of ten-thousandths: 12345 becomes 1.2345.
    case VT_CY: return jsc_value_new_number(ctx, static_cast<double>(v->cyVal.int64) / 10000.0);
    // DISP_E_PARAMNOTFOUND is COM's mark for an omitted optional argument, which script knows as
    // undefined. Other codes arrive as signed numbers.
    case VT_ERROR: return v->scode == DISP_E_PARAMNOTFOUND ? jsc_value_new_undefined(ctx) : jsc_value_new_number(ctx, v->scode);
    case VT_BSTR: return jsc_value_new_string(ctx, Utf8Of(v->bstrVal).c_str());
    case VT_DATE: {
        JSCValue* date = jsc_context_get_value(ctx, "Date");
        JSCValue* r = jsc_value_constructor_call(date, G_TYPE_DOUBLE, DateToUtcMs(v->date), G_TYPE_NONE);
        g_object_unref(date);
        return r;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
        IUnknown* p = v->punkVal;
        if (!p) return jsc_value_new_null(ctx);
        ComPtr<IQvJsValue> js;
        // A lent value comes back as the original only in the context it belongs to. From another
        // context, or once its page is gone and Value() is null, it is wrapped like any other COM
        // object.
        if (SUCCEEDED(p->QueryInterface(QV_IID_OF(IQvJsValue), js.put_void())) && js && js->Value() &&
            jsc_value_get_context(js->Value()) == ctx)
            return JSC_VALUE(g_object_ref(js->Value()));
        return WrapObject(w, p);
    }
    // Types without a case of their own, such as VT_DECIMAL, go through COM's own conversion to
    // text; if that fails the script gets undefined.
    default: {
        VARIANT s;
        VariantInit(&s);
        if (SUCCEEDED(VariantChangeType(&s, v, 0, VT_BSTR))) {
            JSCValue* r = jsc_value_new_string(ctx, Utf8Of(s.bstrVal).c_str());
            VariantClear(&s);
            return r;
        }
        return jsc_value_new_undefined(ctx);
    }
    }
}

// The order of the tests matters: wrappers and Dates are objects too, so they must be recognised
// before the last branch lends the value as a JsDispatch. Undefined gives VT_EMPTY and null gives
// VT_NULL. With a null w, wrappers are not looked for.
HRESULT ToVariant(World* w, JSCValue* v, VARIANT* out) {
    VariantInit(out);
    if (!v || jsc_value_is_undefined(v)) return S_OK;
    if (jsc_value_is_null(v)) {
        out->vt = VT_NULL;
    } else if (jsc_value_is_boolean(v)) {
        out->vt = VT_BOOL;
        out->boolVal = jsc_value_to_boolean(v) ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (jsc_value_is_number(v)) {
        NumberToVariant(jsc_value_to_double(v), out);
    } else if (jsc_value_is_string(v)) {
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(TextOf(v).c_str());
        if (!out->bstrVal) return E_OUTOFMEMORY;
    } else if (ComObj* o = w ? ObjOf(w, v) : nullptr) {
        if (o->disp) {
            out->vt = VT_DISPATCH;
            out->pdispVal = o->disp.get();
        } else if (o->unk) {
            out->vt = VT_UNKNOWN;
            out->punkVal = o->unk.get();
        } else {
            out->vt = VT_NULL;  // a wrapper whose page is gone
            return S_OK;
        }
        // punkVal and pdispVal share storage, so this one AddRef serves both branches above. The
        // caller's VariantClear balances it.
        out->punkVal->AddRef();
    } else if (jsc_value_object_is_instance_of(v, "Date")) {
        JSCValue* t = jsc_value_object_invoke_method(v, "getTime", G_TYPE_NONE);
        out->vt = VT_DATE;
        out->date = UtcMsToDate(jsc_value_to_double(t));
        g_object_unref(t);
    } else if (jsc_value_is_object(v)) {
        out->vt = VT_DISPATCH;
        // Lend already answers a counted reference, so none is added here.
        out->pdispVal = JsDispatch::Lend(w, v);
    }
    return S_OK;
}

// ---- the wrapper class -------------------------------------------------------------

namespace {
// The name the wrapper class answers with its instance (a peek at the
// pointer behind a value); a page reading it gets null.
constexpr char kPeek[] = "\x01qvObject";
// Set by GetProp and read back by ObjOf within one property read on the same thread.
thread_local ComObj* tPeeked = nullptr;

// Decides whether reading the member should give a function. Methods qualify, and so do property
// gets with a required argument: Item(index) has cParams 1 and cParamsOpt 0, so 1 - 0 > 0. A get
// whose only argument is optional is read directly. o->disp must not be null.
bool IsCallable(ComObj* o, DISPID id) {
    if (!o->tiAsked) {
        // Set before asking, so an object without type information is asked only once.
        o->tiAsked = true;
        UINT n = 0;
        if (SUCCEEDED(o->disp->GetTypeInfoCount(&n)) && n > 0) o->disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, o->ti.put());
    }
    // Without type information this is only a first guess; GetProp corrects it when a plain read
    // is refused.
    if (!o->ti) return false;
    TYPEATTR* ta = nullptr;
    if (FAILED(o->ti->GetTypeAttr(&ta))) return false;
    bool method = false, getWithArgs = false;
    for (UINT i = 0; i < ta->cFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(o->ti->GetFuncDesc(i, &fd))) continue;
        if (fd->memid == id) {
            if (fd->invkind & INVOKE_FUNC) method = true;
            if ((fd->invkind & INVOKE_PROPERTYGET) && fd->cParams - fd->cParamsOpt > 0) getWithArgs = true;
        }
        // No early exit from the loop: a property can have several entries under one id, and each
        // FUNCDESC has to be released.
        o->ti->ReleaseFuncDesc(fd);
    }
    o->ti->ReleaseTypeAttr(ta);
    return method || getWithArgs;
}

// Caches misses as well as hits, so a name is looked up once per object. The reference stays valid
// when other members are added, as unordered_map does not move its elements, but not after LetGo
// clears the map.
ComObj::Member& Lookup(ComObj* o, const char* name) {
    auto it = o->members.find(name);
    if (it != o->members.end()) return it->second;
    ComObj::Member m;
    std::u16string wide = ToUtf16(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (o->disp && SUCCEEDED(o->disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
        m.id = id;
        m.known = true;
        m.callable = IsCallable(o, id);
    }
    return o->members.emplace(name, m).first->second;
}

// A member's function, on JavaScriptCore's C API: arguments and results of
// plain types cross without an object per value.
struct MethodData final : Held {
    MethodData(World* w, IDispatch* d, DISPID i) : page(w), disp(d), id(i) {}
    // The pointers are nulled so that CallMethod can tell the page is gone, and so that a second
    // LetGo, from Drop, queues no second release.
    void LetGo(std::vector<std::function<void()>>& work) override {
        if (IDispatch* d = disp) work.push_back([d] { d->Release(); });
        disp = nullptr;
        page = nullptr;
    }
    World* page;
    IDispatch* disp;  // a reference of its own; null once the page is gone
    DISPID id;
};

constexpr char kBridge[] = "\x01qvBridge";

// A C API value as a JSCValue, and back, through a hidden global.
JSCValue* ValueOf(World* w, JSContextRef c, JSValueRef v) {
    JSObjectRef global = JSContextGetGlobalObject(c);
    JSStringRef n = JSStringCreateWithUTF8CString(kBridge);
    JSObjectSetProperty(c, global, n, v, kJSPropertyAttributeDontEnum, nullptr);
    JSCValue* r = jsc_context_get_value(w->ctx, kBridge);
    JSObjectDeleteProperty(c, global, n, nullptr);
    JSStringRelease(n);
    return r;
}

// The reverse route. The result is not protected from the collector, so it should be used or
// returned right away and not stored on the heap.
JSValueRef RefOf(World* w, JSContextRef c, JSCValue* v) {
    jsc_context_set_value(w->ctx, kBridge, v);
    JSObjectRef global = JSContextGetGlobalObject(c);
    JSStringRef n = JSStringCreateWithUTF8CString(kBridge);
    JSValueRef r = JSObjectGetProperty(c, global, n, nullptr);
    JSObjectDeleteProperty(c, global, n, nullptr);
    JSStringRelease(n);
    return r;
}

// Takes an explicit length, so text with embedded nulls crosses whole. ResultToJs passes length 0
// for a null BSTR, which gives an empty string.
JSValueRef Text(JSContextRef c, const OLECHAR* s, size_t n) {
    JSStringRef t = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(s), n);
    JSValueRef r = JSValueMakeString(c, t);
    JSStringRelease(t);
    return r;
}

// Follows the same type rules as ToVariant, but reads plain values straight from the C API. Only
// objects and other rare types pay for the trip through the bridge.
void ArgToVariant(World* w, JSContextRef c, JSValueRef v, VARIANT* out) {
    VariantInit(out);
    switch (JSValueGetType(c, v)) {
    case kJSTypeUndefined: return;
    case kJSTypeNull: out->vt = VT_NULL; return;
    case kJSTypeBoolean:
        out->vt = VT_BOOL;
        out->boolVal = JSValueToBoolean(c, v) ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case kJSTypeNumber: {
        NumberToVariant(JSValueToNumber(c, v, nullptr), out);
        return;
    }
    case kJSTypeString: {
        JSStringRef s = JSValueToStringCopy(c, v, nullptr);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(JSStringGetCharactersPtr(s)),
                                         static_cast<UINT>(JSStringGetLength(s)));
        JSStringRelease(s);
        return;
    }
    default: {
        JSCValue* jv = ValueOf(w, c, v);
        ToVariant(w, jv, out);
        g_object_unref(jv);
    }
    }
}

// By-reference and array values carry extra flags in vt, so they match no case and end in ToJs,
// which handles them. v still belongs to the caller.
JSValueRef ResultToJs(World* w, JSContextRef c, const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return JSValueMakeUndefined(c);
    case VT_NULL: return JSValueMakeNull(c);
    case VT_BOOL: return JSValueMakeBoolean(c, v.boolVal != VARIANT_FALSE);
    case VT_I4: case VT_INT: return JSValueMakeNumber(c, v.lVal);
    case VT_R8: return JSValueMakeNumber(c, v.dblVal);
    case VT_BSTR: return Text(c, v.bstrVal, v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    default: {
        JSCValue* jv = ToJs(w, v);
        JSValueRef r = RefOf(w, c, jv);
        g_object_unref(jv);
        return r;
    }
    }
}

// Builds the error without throwing it: a C API callback reports a failure through its exception
// argument. The script sees the same message, description and number as with ThrowText.
JSValueRef MakeError(JSContextRef c, HRESULT hr, EXCEPINFO* ei) {
    // Comes first because it may replace hr, which is stored as the number below.
    std::string text = FailureText(&hr, ei);
    JSStringRef t = JSStringCreateWithUTF8CString(text.c_str());
    JSValueRef msg = JSValueMakeString(c, t);
    JSStringRelease(t);
    JSObjectRef e = JSObjectMakeError(c, 1, &msg, nullptr);
    JSStringRef d = JSStringCreateWithUTF8CString("description");
    JSStringRef n = JSStringCreateWithUTF8CString("number");
    JSObjectSetProperty(c, e, d, msg, kJSPropertyAttributeNone, nullptr);
    JSObjectSetProperty(c, e, n, JSValueMakeNumber(c, static_cast<int>(hr)), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(d);
    JSStringRelease(n);
    return e;
}

JSValueRef CallMethod(JSContextRef c, JSObjectRef fn, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    auto* m = static_cast<MethodData*>(JSObjectGetPrivate(fn));
    // An object of the class without private data has no member to call.
    if (!m) return JSValueMakeUndefined(c);
    // The page's cleanup has let go of the COM object, but script may still hold the function;
    // calling it then throws.
    if (!m->disp) {
        *exception = MakeError(c, RPC_E_DISCONNECTED, nullptr);
        return JSValueMakeUndefined(c);
    }
    std::vector<VARIANT> vs(argc);
    // For f(1, 2, 3) vs ends up as {3, 2, 1}.
    for (size_t i = 0; i < argc; ++i) ArgToVariant(m->page, c, argv[i], &vs[argc - 1 - i]);  // storage order is reversed
    DISPPARAMS dp{vs.data(), nullptr, static_cast<UINT>(argc), 0};
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO ei{};
    // Both flags are passed because a callable member may be either a method or a property that
    // takes arguments, and the object picks what fits.
    HRESULT hr = m->disp->Invoke(m->id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp, &r, &ei, nullptr);
    for (auto& v : vs) VariantClear(&v);
    if (FAILED(hr)) {
        *exception = MakeError(c, hr, &ei);
        return JSValueMakeUndefined(c);
    }
    // Must come before VariantClear, which frees the string or object the result is made from.
    JSValueRef out = ResultToJs(m->page, c, r);
    VariantClear(&r);
    return out;
}

// Runs while the collector is sweeping, so the COM release may not happen here. Drop only queues
// it, with the pointer copied out, which is why m can be deleted at once.
void FinalizeMethod(JSObjectRef fn) {
    auto* m = static_cast<MethodData*>(JSObjectGetPrivate(fn));
    if (!m) return;
    Drop(m);
    delete m;
}

// One class serves all contexts. It is created on first use and kept for the life of the process.
JSClassRef MethodClass() {
    static JSClassRef k = [] {
        JSClassDefinition d = kJSClassDefinitionEmpty;
        d.className = "ComMethod";
        d.callAsFunction = CallMethod;
        d.finalize = FinalizeMethod;
        return JSClassCreate(&d);
    }();
    return k;
}

JSCValue* MethodValue(World* w, ComObj* o, const char*, DISPID id) {
    JSContextRef c = w->js;
    // This reference belongs to the MethodData; its LetGo gives it back.
    o->disp->AddRef();
    auto* data = new MethodData(w, o->disp.get(), id);
    Hold(w, data);
    // From here the function object owns data, and FinalizeMethod frees it.
    JSObjectRef fn = JSObjectMake(c, MethodClass(), data);
    // Function.prototype, so call, apply and bind work on it.
    JSStringRef fname = JSStringCreateWithUTF8CString("Function");
    JSStringRef pname = JSStringCreateWithUTF8CString("prototype");
    JSValueRef ctor = JSObjectGetProperty(c, JSContextGetGlobalObject(c), fname, nullptr);
    // Skipped if the page has replaced the global Function with something that is not an object.
    if (JSValueIsObject(c, ctor)) JSObjectSetPrototype(c, fn, JSObjectGetProperty(c, JSValueToObject(c, ctor, nullptr), pname, nullptr));
    JSStringRelease(fname);
    JSStringRelease(pname);
    return ValueOf(w, c, fn);
}

// The member's function, made once per object and member; it holds its own
// reference to the object, not to the wrapper.
JSCValue* Method(World* w, ComObj* o, const char* name, ComObj::Member& m) {
    // The cached function is returned on each read, so o.f === o.f holds. The map keeps one
    // reference until LetGo, and the caller gets another.
    if (!m.fn) m.fn = MethodValue(w, o, name, m.id);
    return JSC_VALUE(g_object_ref(m.fn));
}

// Returning null means the name is not ours, and JavaScriptCore goes on to the prototype chain. A
// member is answered either as a function or as the value of a property get.
JSCValue* GetProp(JSCClass*, JSCContext* ctx, gpointer instance, const char* name) {
    auto* o = static_cast<ComObj*>(instance);
    // Comes before the dispatch check so that ObjOf also recognises wrappers of objects without
    // IDispatch and wrappers already let go.
    if (std::strcmp(name, kPeek) == 0) {
        tPeeked = o;
        return jsc_value_new_null(ctx);
    }
    if (!o->disp) return nullptr;
    ComObj::Member& m = Lookup(o, name);
    if (!m.known) return nullptr;
    World* w = WorldOf(ctx);
    if (m.callable) return Method(w, o, name, m);
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO ei{};
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    HRESULT hr = o->disp->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &dp, &r, &ei, nullptr);
    // These three codes mean that a read without arguments does not fit the member.
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL) {
        // No type information said so, but it takes arguments: a method after all.
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrHelpFile);
        // Remembered, so later reads skip the failing Invoke.
        m.callable = true;
        return Method(w, o, name, m);
    }
    if (FAILED(hr)) {
        ThrowCom(w, hr, &ei);
        // The exception is already pending in the context; undefined only fills the return value.
        return jsc_value_new_undefined(ctx);
    }
    JSCValue* out = ToJs(w, r);
    VariantClear(&r);
    return out;
}

// TRUE means the write was dealt with, even when it threw. FALSE, for a wrapper without a
// dispatch, leaves it to JavaScriptCore.
gboolean SetProp(JSCClass*, JSCContext* ctx, gpointer instance, const char* name, JSCValue* value) {
    auto* o = static_cast<ComObj*>(instance);
    if (!o->disp) return FALSE;
    ComObj::Member& m = Lookup(o, name);
    World* w = WorldOf(ctx);
    if (!m.known) {
        // An unknown name throws instead of becoming a script-side property that the COM object
        // would never see.
        ThrowCom(w, DISP_E_MEMBERNOTFOUND, nullptr);
        return TRUE;
    }
    VARIANT v;
    ToVariant(w, value, &v);
    // COM requires the new value of a put to be a named argument with this id, so the single
    // argument is counted both as an argument and as a named one.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&v, &named, 1, 1};
    EXCEPINFO ei{};
    HRESULT hr = o->disp->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, &ei, nullptr);
    // Some objects accept an object value only as a reference assignment, so that is tried second.
    // v has to stay alive for both attempts.
    if (hr == DISP_E_MEMBERNOTFOUND && (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN))
        hr = o->disp->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &dp, nullptr, &ei, nullptr);
    VariantClear(&v);
    if (FAILED(hr)) ThrowCom(w, hr, &ei);
    return TRUE;
}


// Called by the collector. Drop moves the COM pointers into queued work first, so the delete finds
// them empty and releases nothing during the sweep.
void FreeObj(gpointer p) {
    auto* o = static_cast<ComObj*>(p);
    Drop(o);
    delete o;
}

// No has_property: JSC would call it before every read, and a read costs a
// callback of its own; "in" is answered by the read (null: not a member).
JSCClassVTable kComVTable = {GetProp, SetProp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// new ActiveXObject(name)
gpointer Construct(GPtrArray* args, gpointer) {
    // The constructor gets no context argument, so the world is found through the context that is
    // running now.
    World* w = WorldOf(jsc_context_get_current());
    if (args->len < 1) {
        ThrowCom(w, E_INVALIDARG, nullptr);
        return nullptr;
    }
    ComPtr<IUnknown> unk;
    HRESULT hr = CreateObject(TextOf(static_cast<JSCValue*>(args->pdata[0])), unk.put());
    if (FAILED(hr)) {
        // The script sees a fixed message, while the number still carries the actual failure code.
        ThrowText(w, "Automation server can't create object", hr);
        return nullptr;
    }
    auto* o = new ComObj;
    o->unk = unk;
    // The result is not checked: without IDispatch, disp stays null and the wrapper has no
    // members, but it can still be passed back to COM as VT_UNKNOWN.
    unk->QueryInterface(IID_IDispatch, o->disp.put_void());
    Hold(w, o);
    // JavaScriptCore puts the pointer behind the new wrapper and hands it to FreeObj when the
    // wrapper is collected.
    return o;
}

void FreeWorld(gpointer p) {
    auto* w = static_cast<World*>(p);
    // Has to precede the delete, since the holders still point to w and their wrappers may be
    // finalized later.
    CloseWorld(w);
    delete w;
}
}  // namespace

void ComObj::LetGo(std::vector<std::function<void()>>& work) {
    // The functions are gathered into a list because unreffing them under the holders' lock could
    // start a finalizer that takes the same lock.
    std::vector<JSCValue*> fns;
    for (auto& [name, m] : members)
        if (m.fn) fns.push_back(m.fn);
    members.clear();
    // detach leaves the members null, which is what makes the wrapper a shell: GetProp, SetProp
    // and ToVariant all test them. The work owns the raw pointers and does not touch this object,
    // which may be gone by then. After a first call it finds only nulls.
    work.push_back([fns = std::move(fns), ti = ti.detach(), disp = disp.detach(), unk = unk.detach()] {
        for (JSCValue* f : fns) g_object_unref(f);
        if (ti) ti->Release();
        if (disp) disp->Release();
        if (unk) unk->Release();
    });
}

// Null for a context that MakeWorld has not set up.
World* WorldOf(JSCContext* ctx) { return ctx ? static_cast<World*>(g_object_get_data(G_OBJECT(ctx), "qv-world")) : nullptr; }

World* MakeWorld(JSCContext* ctx) {
    if (World* w = WorldOf(ctx)) return w;
    auto* w = new World;
    w->ctx = ctx;
    // The context owns its world and frees it through FreeWorld. That is why w->ctx is not a
    // counted reference: it would keep the context alive for good.
    g_object_set_data_full(G_OBJECT(ctx), "qv-world", w, FreeWorld);
    w->comClass = jsc_context_register_class(ctx, "ActiveXObject", nullptr, &kComVTable, FreeObj);
    JSCValue* ctor = jsc_class_add_constructor_variadic(w->comClass, nullptr, G_CALLBACK(Construct), nullptr, nullptr, G_TYPE_POINTER);
    jsc_context_set_value(ctx, "ActiveXObject", ctor);
    g_object_unref(ctor);
    return w;
}

// Makes a new wrapper on each call, so the same COM object returned twice gives script two values
// that are not === to each other.
JSCValue* WrapObject(World* w, IUnknown* unk) {
    if (!unk) return jsc_value_new_null(w->ctx);
    auto* o = new ComObj;
    o->unk = unk;
    unk->QueryInterface(IID_IDispatch, o->disp.put_void());
    Hold(w, o);
    return jsc_value_new_object(w->ctx, o, w->comClass);
}

// Reads the hidden name from v. On a wrapper this lands in GetProp, which leaves its ComObj in
// tPeeked; on other objects nothing sets it. The pointer is borrowed and lasts only as long as the
// wrapper.
ComObj* ObjOf(World* w, JSCValue* v) {
    (void)w;
    if (!jsc_value_is_object(v)) return nullptr;
    // Reset first, so a stale pointer is not taken for the answer.
    tPeeked = nullptr;
    JSCValue* r = jsc_value_object_get_property(v, kPeek);
    if (r) g_object_unref(r);
    ComObj* o = tPeeked;
    tPeeked = nullptr;
    return o;
}

// The counterpart of CallMethod for callers that hold JSCValues. It passes no named arguments, so
// it suits calls and reads; writes go through SetProp.
JSCValue* InvokeMember(World* w, IDispatch* disp, DISPID id, WORD flags, JSCValue* const* args, guint n) {
    std::vector<VARIANT> vs(n);
    for (guint i = 0; i < n; ++i) ToVariant(w, args[i], &vs[n - 1 - i]);  // storage order is reversed
    DISPPARAMS dp{vs.data(), nullptr, n, 0};
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO ei{};
    HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &r, &ei, nullptr);
    for (auto& v : vs) VariantClear(&v);
    if (FAILED(hr)) {
        ThrowCom(w, hr, &ei);
        return jsc_value_new_undefined(w->ctx);
    }
    JSCValue* out = ToJs(w, r);
    VariantClear(&r);
    return out;
}

HRESULT CreateObject(const std::u16string& name, IUnknown** out) {
    *out = nullptr;
    CLSID clsid;
    // A leading brace selects the class id form, and everything else, an empty name included, is
    // looked up as a ProgID.
    HRESULT hr = !name.empty() && name[0] == u'{' ? CLSIDFromString(name.c_str(), &clsid) : CLSIDFromProgID(name.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(out));
}

}  // namespace qv::webext
