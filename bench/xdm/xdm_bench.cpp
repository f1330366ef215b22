// A device-data refresh of 25, 50 and 100 devices: each device's refresh
// manager asked to Refresh, the requests run by the process's pool through
// the dispatcher facades (the test handler's "cache" directive, since the
// data ticket "<XDM/>" has no end tag to append to), and the
// answers merged on this thread; done when every manager has reported its
// completion. "peak_workers" is the most pool threads seen during the runs
// (a run that sees more than three fails); "per_device_ms" stays level from
// 25 to 100 devices when the refresh is linear.
// Its floor: the same dispatcher requests run one after another on this
// thread, without managers or pool.
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "TicketInterfaces.h"
#include "ZivXmlInterfaces.h"
#include "base/strconv.h"
#include "bench_root.h"
#include "com/object.h"
#include "com/owners.h"
#include "thread_names.h"
#include "ui/ui.h"

namespace {

constexpr int kMost = 100;
const char16_t kSequence[] =
    u"<!DOCTYPE dispatcher:DirectiveSequence [<!ENTITY ServiceID \"\">]>"
    u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
    u"<dispatcher:Directive handlerid='h' apply='unique'><dispatcher:DirectiveData action='cache' text='&ServiceID;'/></dispatcher:Directive>"
    u"</dispatcher:DirectiveSequence>";

const qv::bench::Root& TheEnv() {
    return qv::bench::ProgramRoot(
        {"qvxml", "qvjscript", "qvliArchives", "qvliTickets", "qvliZivXml", "qvtestDispatchHandler", "qvluObjects", "qvluBrowser",
         "qvluDispatch", "QvDsoFixture", "qvluDevData"});
}

// An object of the class, in process; none ends the program.
template <class I> qv::ComPtr<I> Make(const CLSID& clsid) {
    qv::ComPtr<I> p;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(I), p.put_void())) || !p) abort();
    return p;
}

// The workers of the request pool, by their thread name.
int PoolThreads() { return qv::test::ThreadsNamed("qvxdm"); }

std::u16string InitString(int device) {
    return u"DeviceClass=QV 5000,ServiceID=urn:dev:" + qv::ToUtf16(std::to_string(device)) +
           u",ServiceURI=http://127.0.0.1:1/wss,Lang=en-us";
}

// The test handler as the directive's "h", once.
void RegisterHandler() {
    static const bool done = [] {
        auto dispatcher = Make<IXMLDispatcher>(CLSID_XMLDispatcher);
        return SUCCEEDED(dispatcher->RegisterHandler(qv::Bstr(u"h"), qv::Bstr(u"QVTest.Handler"), 0));
    }();
    if (!done) abort();
}

// Counts the completions it is attached to.
class Counter final : public qv::ComObject<Counter, IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        if (p && p->cArgs == 2) ++done;
        if (p && p->cArgs == 2 && p->rgvarg[0].scode != S_OK) ++failed, code = p->rgvarg[0].scode;
        return S_OK;
    }
    long done = 0, failed = 0;
    HRESULT code = S_OK;

private:
    ~Counter() override = default;
};

// The devices, their managers and the pool's workers, made once for every
// run: a new pool's first worker waits four seconds before it serves.
struct Devices {
    qv::ComPtr<IDOMFXModuleLoader> loader;
    std::vector<qv::ComPtr<IDOMFXObject>> devices;
    std::vector<qv::ComPtr<IXDMManager>> managers;
    qv::ComPtr<Counter> counter{new Counter()};
    int peak = 0;

    Devices() {
        const std::string folder = TheEnv().path() + "/items";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/xdm.xml") << qv::ToUtf8(kSequence);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        RegisterHandler();
        loader = Make<IDOMFXModuleLoader>(CLSID_DOMFXModuleLoader);
        loader->put_RootPath(qv::Bstr(u"FILE:///" + qv::ToUtf16(folder)));
        qv::Variant modules(u"<Modules><Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
                            u"<Module id='XDM' progid='ZEZOD.XDMManager'/><Module id='*' progid='QvDOMFX.FixtureDataSource'/></Modules>");
        qv::Variant none;
        if (FAILED(loader->ParseXML(modules.v, none.v))) abort();
        for (int i = 0; i < kMost; ++i) {
            qv::Variant xml(u"<Device id='d" + qv::ToUtf16(std::to_string(i)) + u"' model='QV 5000' serviceid='urn:dev:" +
                            qv::ToUtf16(std::to_string(i)) + u"' serviceuri='http://127.0.0.1:1/wss'><XDM directivesequence='qvpufile:///" +
                            qv::ToUtf16(folder) + u"/xdm.xml'/></Device>");
            qv::ComPtr<IUnknown> made;
            if (FAILED(loader->LoadModule(xml.v, nullptr, none.v, none.v, made.put())) || !made) abort();
            qv::ComPtr<IDOMFXObject> device = made.As<IDOMFXObject>();
            qv::Variant first;
            first.v.vt = VT_I4;
            first.v.lVal = 0;
            qv::ComPtr<IDOMFXObject> child;
            device->Item(first.v, nullptr, child.put());
            qv::ComPtr<IXDMManager> m = child ? child.As<IXDMManager>() : nullptr;
            if (!m) abort();
            m->attachEvent(qv::Bstr(u"OnRefreshComplete"), static_cast<IDispatch*>(counter.get()));
            devices.push_back(device);
            managers.push_back(m);
        }
        Round(kMost);
    }
    // Refreshes the first n devices and serves this thread until all have answered.
    void Round(int n) {
        const long target = counter->done + n;
        for (int i = 0; i < n; ++i) managers[i]->Refresh();
        while (counter->done < target) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            peak = std::max(peak, PoolThreads());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (counter->failed) {
            printf("%ld refreshes failed, the last with 0x%X\n", counter->failed, static_cast<unsigned>(counter->code));
            fflush(stdout);
            abort();
        }
    }
};

Devices& TheDevices() {
    static Devices* d = new Devices();  // kept to the end: its pool outlives every run
    return *d;
}

// Wall milliseconds per device over the runs since start.
double PerDeviceMs(std::chrono::steady_clock::time_point start, const benchmark::State& state, int n) {
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(state.iterations() * static_cast<benchmark::IterationCount>(n));
}

void BM_RefreshDevices(benchmark::State& state) {
    TheEnv();
    Devices& d = TheDevices();
    const int n = static_cast<int>(state.range(0));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) d.Round(n);
    state.counters["per_device_ms"] = PerDeviceMs(start, state, n);
    state.counters["peak_workers"] = d.peak;
    if (d.peak > 3) state.SkipWithError("more than three pool workers");
}
BENCHMARK(BM_RefreshDevices)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same requests through the same facades, one after another.
void BM_DispatchDirectly(benchmark::State& state) {
    TheEnv();
    RegisterHandler();
    const int n = static_cast<int>(state.range(0));
    const std::string folder = TheEnv().path() + "/items";
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            auto dispatch = Make<IXMLDispatch>(CLSID_ASIXMLDispatch);
            auto steps = Make<IXMLData>(CLSID_ASIXMLData), data = Make<IXMLData>(CLSID_ASIXMLData);
            steps->put_xml(qv::Bstr(kSequence));
            data->put_xml(qv::Bstr(u"<?xml version='1.0'?><XDM/>"));
            qv::Bstr out, xml;
            if (FAILED(dispatch->ProcessXML(steps.get(), data.get(), qv::Bstr(InitString(i)), 0, qv::Bstr(u""), out.put()))) abort();
            data->get_xml(xml.put());
            benchmark::DoNotOptimize(xml.get());
        }
    }
    state.counters["per_device_ms"] = PerDeviceMs(start, state, n);
}
BENCHMARK(BM_DispatchDirectly)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
