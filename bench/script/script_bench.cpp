// A script's calls of a COM method: through the engine's bridge (names
// resolved by GetIDsOfNames, the call through Invoke) against the floor, the
// same loop on a bare duktape heap whose native function calls the same C++
// method directly. Both report the time per call.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include "com/object.h"
#include "duktape.h"
#include "qvtest.h"
#include "script/script.h"
#include "script_fixture.h"

// The bare heap's time-out check (the engine has its own).
int qv_script_timed_out(void*) { return 0; }

namespace {

// Must match the 10000 written out in kLoop and in the text passed to ParseScriptText. It also
// serves as the expected result: s keeps only the last Add, 9999 + 1 = 10000, not a running total.
constexpr int kCalls = 10000;
const char kLoop[] = "var s = 0; for (var i = 0; i < 10000; i++) s = w.Add(i, 1); s";

// Created by main before the benchmarks run and released after them; both benchmarks call this one
// object.
IWidget* gWidget = nullptr;

// The host side the engine needs to run a script. Only GetItemInfo does real work, handing over
// the widget when the engine asks for the object behind a named item; the notifications are
// accepted and ignored.
class Site final : public qv::ComObject<Site, IActiveScriptSite> {
public:
    HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetItemInfo(LPCOLESTR, DWORD, IUnknown** unk, ITypeInfo** ti) override {
        if (ti) *ti = nullptr;
        *unk = gWidget;
        // The engine receives a reference of its own and releases it, so without this the count
        // held by gWidget would be used up.
        gWidget->AddRef();
        return S_OK;
    }
    HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT OnScriptError(IActiveScriptError*) override { return S_OK; }
    HRESULT OnEnterScript() override { return S_OK; }
    HRESULT OnLeaveScript() override { return S_OK; }

private:
    // Private, so that a Site cannot live on the stack or be deleted directly; it ends through its
    // reference count.
    ~Site() override = default;
};

void BM_CallThroughInvoke(benchmark::State& state) {
    qv::ComPtr<IActiveScript> engine;
    if (engine.CoCreateInstance(PROGID_JScript, CLSCTX_ALL) != S_OK) {
        state.SkipWithError("no engine");
        return;
    }
    auto parser = engine.As<IActiveScriptParse>();
    qv::ComPtr<IActiveScriptSite> site;
    site.attach(new Site);
    site->AddRef();
    engine->SetScriptSite(site.get());
    parser->InitNew();
    engine->SetScriptState(SCRIPTSTATE_STARTED);
    // Makes w a global name in the script; the engine gets the object itself from
    // Site::GetItemInfo.
    engine->AddNamedItem(u"w", SCRIPTITEM_ISVISIBLE);
    for (auto _ : state) {
        VARIANT r;
        VariantInit(&r);
        // SCRIPTTEXT_ISEXPRESSION returns the value of the final s in r. The text is handed over
        // anew in each pass, so its parsing is timed too, spread over 10,000 calls.
        if (parser->ParseScriptText(u"var s = 0; for (var i = 0; i < 10000; i++) s = w.Add(i, 1); s", nullptr, nullptr, nullptr,
                                    0, 0, SCRIPTTEXT_ISEXPRESSION, &r, nullptr) != S_OK ||
            r.lVal != kCalls) {
            state.SkipWithError("the loop failed");
            break;
        }
    }
    // An item is one method call, not one pass, so the rates of the two benchmarks compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kCalls);
    engine->Close();
}
BENCHMARK(BM_CallThroughInvoke)->Unit(benchmark::kMicrosecond);

// The arguments are at stack indexes 0 and 1. Returning 1 tells duktape that the value on top is
// the result; 0 would give the script undefined.
duk_ret_t NativeAdd(duk_context* ctx) {
    LONG sum = 0;
    gWidget->Add(duk_to_int32(ctx, 0), duk_to_int32(ctx, 1), &sum);
    duk_push_int(ctx, sum);
    return 1;
}

void BM_CallNativeFloor(benchmark::State& state) {
    duk_context* ctx = duk_create_heap_default();
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    // Each put takes the top value off the stack: the function becomes Add of the new object, then
    // that object becomes w of the global object, which the last pop removes.
    duk_push_c_function(ctx, NativeAdd, 2);
    duk_put_prop_string(ctx, -2, "Add");
    duk_put_prop_string(ctx, -2, "w");
    duk_pop(ctx);
    for (auto _ : state) {
        duk_push_string(ctx, kLoop);
        // duk_peval replaces the source string with the result or the error, one value either way.
        if (duk_peval(ctx) != 0 || duk_get_int(ctx, -1) != kCalls) {
            state.SkipWithError("the loop failed");
            break;
        }
        // Drops that result; without it the value stack would grow by one entry per pass.
        duk_pop(ctx);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    duk_destroy_heap(ctx);
}
BENCHMARK(BM_CallNativeFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    auto root = std::make_unique<qv::test::ScopedRoot>();
    for (const char* m : {"qvjscript", "QvScriptFixture"}) {
        auto registered = qv::test::RegisterModule(qv::test::LibDir() + "/" + m + ".so");
        if (!registered) {
            std::fprintf(stderr, "%s\n", registered.message());
            return 1;
        }
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Needs the fixture module registered and COM initialized on this thread, both done above.
    if (CoCreateInstance(CLSID_QvScriptWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, reinterpret_cast<void**>(&gWidget)) != S_OK) {
        std::fprintf(stderr, "cannot create the fixture widget\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The widget must go before CoUninitialize, which may unload the module holding its code.
    gWidget->Release();
    CoUninitialize();
    return 0;
}
