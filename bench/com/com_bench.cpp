// Object creation and calls: CoCreateInstance of an in-process class whose
// module is already loaded (by CLSID and by ProgID), creation as components
// do it (PlatformServices::CreateInstance, with the out-of-process list
// present) against creation by CLSID in the same contexts, a
// QueryInterface/Release pair, and IDispatch calls by DISPID.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include "com/object.h"
#include "common/PlatformServices.h"
#include "fixture_itf.h"
#include "qvtest.h"
#include "bench_root.h"

namespace {

void BM_CoCreateInstance(benchmark::State& state) {
    for (auto _ : state) {
        IUnknown* p = nullptr;
        if (CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ICalc, reinterpret_cast<void**>(&p)) != S_OK) {
            state.SkipWithError("CoCreateInstance failed");
            break;
        }
        p->Release();
    }
}
BENCHMARK(BM_CoCreateInstance);

// As components create: CLSIDFromProgID, then the server contexts PlatformServices asks for.
void BM_CreateByProgId(benchmark::State& state) {
    for (auto _ : state) {
        qv::ComPtr<ICalc> p;
        if (p.CoCreateInstance(u"QvTest.Calc.1", CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER) != S_OK) {
            state.SkipWithError("creation by ProgID failed");
            break;
        }
    }
}
BENCHMARK(BM_CreateByProgId);

// The floor of the next one: the class by CLSID in the contexts PlatformServices asks for.
void BM_CreateByClsidAllContexts(benchmark::State& state) {
    for (auto _ : state) {
        qv::ComPtr<ICalc> p;
        if (p.CoCreateInstance(CLSID_QvTestCalc, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER) != S_OK) {
            state.SkipWithError("creation by CLSID failed");
            break;
        }
    }
}
BENCHMARK(BM_CreateByClsidAllContexts);

void BM_PlatformServicesCreateInstance(benchmark::State& state) {
    for (auto _ : state) {
        qv::ComPtr<ICalc> p;
        if (qv::CreateByProgId(u"QvTest.Calc.1", p) != S_OK) {
            state.SkipWithError("PlatformServices::CreateInstance failed");
            break;
        }
    }
}
BENCHMARK(BM_PlatformServicesCreateInstance);

void BM_QueryInterfaceRelease(benchmark::State& state) {
    qv::ComPtr<ICalc> calc;
    CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ICalc, calc.put_void());
    for (auto _ : state) {
        IDispatch* d = nullptr;
        calc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        d->Release();
    }
}
BENCHMARK(BM_QueryInterfaceRelease);

void BM_InvokeAdd(benchmark::State& state) {
    qv::ComPtr<IDispatch> d;
    CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.put_void());
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_I4;
    args[0].lVal = 2;
    args[1].vt = VT_I4;
    args[1].lVal = 40;
    DISPPARAMS dp{args, nullptr, 2, 0};
    for (auto _ : state) {
        VARIANT r;
        VariantInit(&r);
        d->Invoke(DISPID_CALC_ADD, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
}
BENCHMARK(BM_InvokeAdd);

// Text in, text out, with a converted and a defaulted argument.
void BM_InvokeRepeatText(benchmark::State& state) {
    qv::ComPtr<IDispatch> d;
    CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.put_void());
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(u"abc");
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    for (auto _ : state) {
        VARIANT r;
        VariantInit(&r);
        d->Invoke(DISPID_CALC_REPEAT, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
        VariantClear(&r);
    }
    VariantClear(&arg);
}
BENCHMARK(BM_InvokeRepeatText);

}  // namespace

int main(int argc, char** argv) {
    // A registry of its own, with the fixture registered and its module loaded.
    auto root = qv::bench::RootWith(qv::test::LibDir() + "/QvComFixture.so");
    if (!root) return 1;
    // An installation lists its surrogate classes under the out-of-process key.
    HKEY force = RegistryCreateKey("SOFTWARE\\Corvanne\\Tessaly\\ForceToOutOfProc", KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    for (const char* listed : {"RADIZ.PrintersFolder", "RADIZ.PrintersFolder.1", "RADIZ.CHController", "RADIZ.CHController.1"})
        RegSetValueExA(force, listed, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    if (force != HKEY_LOCAL_MACHINE) RegCloseKey(force);
    IUnknown* warm = nullptr;
    if (CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&warm)) != S_OK) {
        std::fprintf(stderr, "cannot create the fixture class\n");
        return 1;
    }
    warm->Release();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
