// <object classid> elements: creation with their params, and the OLE DB
// simple providers their msDataSourceObject gives, with script listeners.
#include <cstring>
#include <mutex>
#include <vector>

#include "PropertyBag.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "ext-private.h"
#include "post.h"

namespace qv::webext {
namespace {

std::u16string TextOf(JSCValue* v) {
    char* s = jsc_value_to_string(v);
    std::u16string out = ToUtf16(s ? s : "");
    g_free(s);
    return out;
}

LONG IntOf(GPtrArray* args, guint i) {
    return i < args->len ? jsc_value_to_int32(static_cast<JSCValue*>(args->pdata[i])) : 0;
}

// A script object listening to a provider. The provider's calls come on the
// page's thread; one from any other thread is queued to it.
class ScriptListener final : public ComObject<ScriptListener, OLEDBSimpleProviderListener>, public Held {
public:
    explicit ScriptListener(JSCValue* target) : target_(JSC_VALUE(g_object_ref(target))), owner_(std::this_thread::get_id()) {}
    // Null once the page is gone.
    JSCValue* target() const { return target_; }
    void LetGo(std::vector<std::function<void()>>& work) override {
        if (JSCValue* t = target_) work.push_back([t] { g_object_unref(t); });
        target_ = nullptr;
    }

    HRESULT aboutToChangeCell(LONG r, LONG c) override { return Tell("aboutToChangeCell", r, c, 2); }
    HRESULT cellChanged(LONG r, LONG c) override { return Tell("cellChanged", r, c, 2); }
    HRESULT aboutToDeleteRows(LONG r, LONG n) override { return Tell("aboutToDeleteRows", r, n, 2); }
    HRESULT deletedRows(LONG r, LONG n) override { return Tell("deletedRows", r, n, 2); }
    HRESULT aboutToInsertRows(LONG r, LONG n) override { return Tell("aboutToInsertRows", r, n, 2); }
    HRESULT insertedRows(LONG r, LONG n) override { return Tell("insertedRows", r, n, 2); }
    HRESULT rowsAvailable(LONG r, LONG n) override { return Tell("rowsAvailable", r, n, 2); }
    HRESULT transferComplete(OSPXFER x) override { return Tell("transferComplete", x, 0, 1); }

private:
    // The provider's last release may come on any thread.
    ~ScriptListener() override { Drop(this); }

    struct Queued {
        ComPtr<ScriptListener> self;
        const char* name;
        LONG a, b;
        int n;
    };
    HRESULT Tell(const char* name, LONG a, LONG b, int n) {
        if (std::this_thread::get_id() != owner_) {
            PostToMainContext([](gpointer p) -> gboolean {
                auto* q = static_cast<Queued*>(p);
                q->self->Run(q->name, q->a, q->b, q->n);
                return G_SOURCE_REMOVE;
            }, new Queued{ComPtr<ScriptListener>(this), name, a, b, n}, [](gpointer p) { delete static_cast<Queued*>(p); });
            return S_OK;
        }
        return Run(name, a, b, n);
    }
    HRESULT Run(const char* name, LONG a, LONG b, int n) {
        if (!target_) return S_OK;
        JSCValue* m = jsc_value_object_get_property(target_, name);
        bool callable = m && jsc_value_is_function(m);
        if (m) g_object_unref(m);
        if (!callable) return S_OK;
        JSCValue* r = n == 1 ? jsc_value_object_invoke_method(target_, name, G_TYPE_INT, a, G_TYPE_NONE)
                             : jsc_value_object_invoke_method(target_, name, G_TYPE_INT, a, G_TYPE_INT, b, G_TYPE_NONE);
        if (r) g_object_unref(r);
        JSCContext* ctx = jsc_value_get_context(target_);
        if (jsc_context_get_exception(ctx)) {
            // A listener's failure is the page's: report it, the provider goes on.
            jsc_exception_report(jsc_context_get_exception(ctx));
            jsc_context_clear_exception(ctx);
        }
        return S_OK;
    }

    JSCValue* target_;
    std::thread::id owner_;
};

struct Provider final : Held {
    // The page's listeners leave the provider, which may outlive the page.
    void LetGo(std::vector<std::function<void()>>& work) override {
        std::vector<ScriptListener*> ls;
        for (auto& l : listeners) ls.push_back(l.detach());
        listeners.clear();
        work.push_back([ls = std::move(ls), p = p.detach()] {
            for (ScriptListener* l : ls) {
                if (p) p->removeOLEDBSimpleProviderListener(l);
                l->Release();
            }
            if (p) p->Release();
        });
    }
    ComPtr<OLEDBSimpleProvider> p;  // null once the page is gone
    std::vector<ComPtr<ScriptListener>> listeners;
};

// Not Drop: a provider that outlives its wrapper keeps the page's listeners
// until the page goes.
void FreeProvider(gpointer p) {
    auto* pr = static_cast<Provider*>(p);
    Unhold(pr);
    for (auto& l : pr->listeners) DeferRelease(l.detach());
    DeferRelease(pr->p.detach());
    delete pr;
}

World* CurrentWorld() { return WorldOf(jsc_context_get_current()); }

JSCValue* Result(World* w, HRESULT hr, JSCValue* value) {
    if (FAILED(hr)) {
        if (value) g_object_unref(value);
        ComPtr<IErrorInfo> info;
        EXCEPINFO ei{};
        if (GetErrorInfo(0, info.put()) == S_OK && info) info->GetDescription(&ei.bstrDescription);
        ThrowCom(w, hr, &ei);
        return jsc_value_new_undefined(w->ctx);
    }
    return value ? value : jsc_value_new_undefined(w->ctx);
}

// The provider of a wrapper, or null (thrown) when its page is gone.
OLEDBSimpleProvider* Live(World* w, gpointer inst) {
    OLEDBSimpleProvider* p = static_cast<Provider*>(inst)->p.get();
    if (!p) ThrowCom(w, RPC_E_DISCONNECTED, nullptr);
    return p;
}
#define QV_LIVE(w)                                           \
    OLEDBSimpleProvider* provider = Live(w, inst);           \
    if (!provider) return jsc_value_new_undefined((w)->ctx)

JSCValue* Number(World* w, HRESULT hr, LONG n) { return Result(w, hr, SUCCEEDED(hr) ? jsc_value_new_number(w->ctx, n) : nullptr); }

// getVariant's value: a nested provider is wrapped as one.
JSCValue* CellValue(World* w, const VARIANT& v) {
    if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal) {
        ComPtr<OLEDBSimpleProvider> nested;
        if (SUCCEEDED(v.punkVal->QueryInterface(IID_OLEDBSimpleProvider, nested.put_void())) && nested)
            return WrapProvider(w, nested.get());
    }
    return ToJs(w, v);
}

#define QV_ARG(i) (static_cast<JSCValue*>(i < args->len ? args->pdata[i] : nullptr))

JSCValue* PGetRowCount(gpointer inst, GPtrArray*, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    LONG n = 0;
    HRESULT hr = provider->getRowCount(&n);
    return Number(w, hr, n);
}
JSCValue* PGetColumnCount(gpointer inst, GPtrArray*, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    LONG n = 0;
    HRESULT hr = provider->getColumnCount(&n);
    return Number(w, hr, n);
}
JSCValue* PGetRWStatus(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    OSPRW s = OSPRW_DEFAULT;
    HRESULT hr = provider->getRWStatus(IntOf(args, 0), IntOf(args, 1), &s);
    return Number(w, hr, s);
}
JSCValue* PGetVariant(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    Variant v;
    HRESULT hr = provider->getVariant(IntOf(args, 0), IntOf(args, 1), static_cast<OSPFORMAT>(IntOf(args, 2)), v.put());
    return Result(w, hr, SUCCEEDED(hr) ? CellValue(w, v.v) : nullptr);
}
JSCValue* PSetVariant(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    Variant v;
    ToVariant(w, QV_ARG(3), &v.v);
    HRESULT hr = provider->setVariant(IntOf(args, 0), IntOf(args, 1), static_cast<OSPFORMAT>(IntOf(args, 2)), v.v);
    return Result(w, hr, nullptr);
}
JSCValue* PGetLocale(gpointer inst, GPtrArray*, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    Bstr s;
    HRESULT hr = provider->getLocale(s.put());
    return Result(w, hr, SUCCEEDED(hr) ? jsc_value_new_string(w->ctx, s.utf8().c_str()) : nullptr);
}
JSCValue* PDeleteRows(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    LONG n = 0;
    HRESULT hr = provider->deleteRows(IntOf(args, 0), IntOf(args, 1), &n);
    return Number(w, hr, n);
}
JSCValue* PInsertRows(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    LONG n = 0;
    HRESULT hr = provider->insertRows(IntOf(args, 0), IntOf(args, 1), &n);
    return Number(w, hr, n);
}
JSCValue* PFind(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    Variant v;
    ToVariant(w, QV_ARG(2), &v.v);
    LONG row = 0;
    HRESULT hr = provider->find(IntOf(args, 0), IntOf(args, 1), v.v, static_cast<OSPFIND>(IntOf(args, 3)),
                                                      static_cast<OSPCOMP>(args->len > 4 ? IntOf(args, 4) : OSPCOMP_EQ), &row);
    return Number(w, hr, row);
}
JSCValue* PAddListener(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    auto* pr = static_cast<Provider*>(inst);
    JSCValue* target = QV_ARG(0);
    if (!target || !jsc_value_is_object(target)) return Result(w, provider->addOLEDBSimpleProviderListener(nullptr), nullptr);
    auto l = ScriptListener::Make<ScriptListener>(target);
    Hold(w, l.get());
    pr->listeners.push_back(l);
    HRESULT hr = provider->addOLEDBSimpleProviderListener(l.get());
    if (FAILED(hr)) pr->listeners.pop_back();
    return Result(w, hr, nullptr);
}
JSCValue* PRemoveListener(gpointer inst, GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    auto* pr = static_cast<Provider*>(inst);
    JSCValue* target = QV_ARG(0);
    for (auto it = pr->listeners.begin(); target && it != pr->listeners.end(); ++it) {
        JSCValue* same = jsc_context_evaluate(w->ctx, "(function(a,b){return a===b;})", -1);
        JSCValue* r = (*it)->target() ? jsc_value_function_call(same, JSC_TYPE_VALUE, (*it)->target(), JSC_TYPE_VALUE, target, G_TYPE_NONE)
                                       : nullptr;
        bool match = r && jsc_value_to_boolean(r);
        if (r) g_object_unref(r);
        g_object_unref(same);
        if (match) {
            ComPtr<ScriptListener> l = *it;
            pr->listeners.erase(it);
            return Result(w, provider->removeOLEDBSimpleProviderListener(l.get()), nullptr);
        }
    }
    return Result(w, S_OK, nullptr);
}
JSCValue* PIsAsync(gpointer inst, GPtrArray*, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    LONG b = 0;
    HRESULT hr = provider->isAsync(&b);
    return Result(w, hr, SUCCEEDED(hr) ? jsc_value_new_boolean(w->ctx, b != 0) : nullptr);
}
JSCValue* PGetEstimatedRows(gpointer inst, GPtrArray*, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    LONG n = 0;
    HRESULT hr = provider->getEstimatedRows(&n);
    return Number(w, hr, n);
}
JSCValue* PStopTransfer(gpointer inst, GPtrArray*, gpointer) {
    World* w = CurrentWorld();
    QV_LIVE(w);
    return Result(w, provider->stopTransfer(), nullptr);
}

typedef JSCValue* (*ProviderMethod)(gpointer, GPtrArray*, gpointer);
const struct {
    const char* name;
    ProviderMethod fn;
} kProviderMethods[] = {
    {"getRowCount", PGetRowCount}, {"getColumnCount", PGetColumnCount}, {"getRWStatus", PGetRWStatus},
    {"getVariant", PGetVariant}, {"setVariant", PSetVariant}, {"getLocale", PGetLocale},
    {"deleteRows", PDeleteRows}, {"insertRows", PInsertRows}, {"find", PFind},
    {"addOLEDBSimpleProviderListener", PAddListener}, {"removeOLEDBSimpleProviderListener", PRemoveListener},
    {"isAsync", PIsAsync}, {"getEstimatedRows", PGetEstimatedRows}, {"stopTransfer", PStopTransfer},
};

// A property bag over the element's <param> children (names without case).
class ParamBag final : public ComObject<ParamBag, IPropertyBag> {
public:
    explicit ParamBag(std::vector<std::pair<std::u16string, std::u16string>> params) : params_(std::move(params)) {}
    HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        if (!name || !v) return E_POINTER;
        for (auto& [n, value] : params_)
            if (EqualsNoCaseAscii(n, name)) {
                VARTYPE want = v->vt;
                Variant text(value);
                VariantClear(v);
                if (want == VT_EMPTY || want == VT_BSTR) return VariantCopy(v, &text.v);
                return VariantChangeType(v, &text.v, 0, want);
            }
        return E_INVALIDARG;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    ~ParamBag() override = default;
    std::vector<std::pair<std::u16string, std::u16string>> params_;
};

// create(classid text, [[name, value], ...]): the element's object.
JSCValue* NativeCreate(GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    if (args->len < 2) return Result(w, E_INVALIDARG, nullptr);
    std::u16string clsidText = TextOf(QV_ARG(0));
    if (clsidText.empty() || clsidText[0] != u'{') clsidText = u"{" + clsidText + u"}";
    std::vector<std::pair<std::u16string, std::u16string>> params;
    JSCValue* list = QV_ARG(1);
    JSCValue* len = jsc_value_object_get_property(list, "length");
    int n = jsc_value_to_int32(len);
    g_object_unref(len);
    for (int i = 0; i < n; ++i) {
        JSCValue* pair = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
        JSCValue* k = jsc_value_object_get_property_at_index(pair, 0);
        JSCValue* v = jsc_value_object_get_property_at_index(pair, 1);
        params.emplace_back(TextOf(k), TextOf(v));
        g_object_unref(k);
        g_object_unref(v);
        g_object_unref(pair);
    }
    CLSID clsid;
    HRESULT hr = CLSIDFromString(clsidText.c_str(), &clsid);
    ComPtr<IUnknown> unk;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown, unk.put_void());
    if (FAILED(hr)) return Result(w, hr, nullptr);
    ComPtr<IPersistPropertyBag> persist;
    if (SUCCEEDED(unk->QueryInterface(IID_IPersistPropertyBag, persist.put_void())) && persist) {
        auto bag = ParamBag::Make<IPropertyBag>(std::move(params));
        hr = persist->Load(bag.get(), nullptr);
        if (FAILED(hr)) return Result(w, hr, nullptr);
    } else if (!params.empty()) {
        ComPtr<IDispatch> disp;
        unk->QueryInterface(IID_IDispatch, disp.put_void());
        for (auto& [name, value] : params) {
            DISPID id;
            LPOLESTR names[] = {name.data()};
            if (!disp || FAILED(disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) continue;
            Variant v(value);
            DISPID named = DISPID_PROPERTYPUT;
            DISPPARAMS dp{&v.v, &named, 1, 1};
            EXCEPINFO ei{};
            hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, &ei, nullptr);
            if (FAILED(hr)) {
                ThrowCom(w, hr, &ei);
                return jsc_value_new_undefined(w->ctx);
            }
        }
    }
    return WrapObject(w, unk.get());
}

// dataSource(wrapper, qualifier): the provider of the object's DISPID -3900.
JSCValue* NativeDataSource(GPtrArray* args, gpointer) {
    World* w = CurrentWorld();
    ComObj* o = args->len ? ObjOf(w, QV_ARG(0)) : nullptr;
    if (!o || !o->disp) return Result(w, E_INVALIDARG, nullptr);
    Variant q(args->len > 1 && !jsc_value_is_undefined(QV_ARG(1)) ? TextOf(QV_ARG(1)) : std::u16string());
    DISPPARAMS dp{&q.v, nullptr, 1, 0};
    Variant r;
    EXCEPINFO ei{};
    HRESULT hr = o->disp->Invoke(-3900, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp, r.put(), &ei, nullptr);
    if (FAILED(hr)) {
        ThrowCom(w, hr, &ei);
        return jsc_value_new_undefined(w->ctx);
    }
    ComPtr<OLEDBSimpleProvider> p;
    if ((r.v.vt == VT_UNKNOWN || r.v.vt == VT_DISPATCH) && r.v.punkVal)
        r.v.punkVal->QueryInterface(IID_OLEDBSimpleProvider, p.put_void());
    return p ? WrapProvider(w, p.get()) : jsc_value_new_null(w->ctx);
}

}  // namespace

JSCValue* WrapProvider(World* w, OLEDBSimpleProvider* p) {
    if (!w->providerClass) {
        w->providerClass = jsc_context_register_class(w->ctx, "OLEDBSimpleProvider", nullptr, nullptr, FreeProvider);
        for (auto& m : kProviderMethods)
            jsc_class_add_method_variadic(w->providerClass, m.name, G_CALLBACK(m.fn), nullptr, nullptr, JSC_TYPE_VALUE);
    }
    auto* pr = new Provider;
    pr->p = p;
    Hold(w, pr);
    return jsc_value_new_object(w->ctx, pr, w->providerClass);
}

JSCValue* MakeObjectNatives(World* w) {
    JSCValue* natives = jsc_value_new_object(w->ctx, nullptr, nullptr);
    JSCValue* create = jsc_value_new_function_variadic(w->ctx, "create", G_CALLBACK(NativeCreate), nullptr, nullptr, JSC_TYPE_VALUE);
    JSCValue* ds = jsc_value_new_function_variadic(w->ctx, "dataSource", G_CALLBACK(NativeDataSource), nullptr, nullptr, JSC_TYPE_VALUE);
    jsc_value_object_set_property(natives, "create", create);
    jsc_value_object_set_property(natives, "dataSource", ds);
    g_object_unref(create);
    g_object_unref(ds);
    return natives;
}

}  // namespace qv::webext
