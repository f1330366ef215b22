// ProcessXML of a five-directive sequence over a 100 KB document: every
// directive run through the handler, against the same run served from the
// cache under its group id, and that cached run against its floor (the
// SHA-1 of its inputs and reading the cached data back).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <string>

#include "TicketInterfaces.h"
#include "com/object.h"
#include "base/strconv.h"
#include "bench_root.h"

namespace {

using qv::bench::B;
using qv::bench::MustMake;

const qv::bench::Root& TheEnv() { return qv::bench::ProgramRoot({"qvxml", "qvliTickets", "qvliZivXml", "qvtestDispatchHandler"}); }

std::u16string Document(size_t bytes) {
    std::string doc = "<?xml version='1.0'?><root>";
    for (int i = 0; doc.size() < bytes; ++i)
        doc += "<item id='" + std::to_string(i) + "'><name>item " + std::to_string(i) + "</name><value>" + std::to_string(i * 7) +
               "</value></item>";
    return qv::ToUtf16(doc + "</root>");
}

std::u16string Sequence() {
    std::u16string s = u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher' id='bench'>";
    for (int i = 0; i < 5; ++i)
        s += u"<dispatcher:Directive handlerid='h'><dispatcher:DirectiveData action='append' text='step'/></dispatcher:Directive>";
    return s + u"</dispatcher:DirectiveSequence>";
}

// The caller's texts, made once: preparing them is not the run's work.
struct Texts {
    BSTR seq, data, params;
    Texts(const std::u16string& s, const std::u16string& x) : seq(B(s)), data(B(x)), params(B(u"")) {}
    ~Texts() {
        SysFreeString(seq);
        SysFreeString(data);
        SysFreeString(params);
    }
};

// The cache turned on and a dispatcher with the test handler as "h".
struct Dispatcher {
    qv::ComPtr<IXMLCacheMgr> cache = MustMake<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    qv::ComPtr<IXMLDispatcher> d;
    Dispatcher() {
        cache->put_active(VARIANT_TRUE);
        d = MustMake<IXMLDispatcher>(VIPROGID_XMLDispatcher);
        BSTR id = B(u"h"), prog = B(u"QVTest.Handler");
        d->RegisterHandler(id, prog, 0);
        SysFreeString(id);
        SysFreeString(prog);
    }
};

// One run as a caller makes it: two new tickets filled with the texts.
void Run(IXMLDispatcher* d, const Texts& t, ULONG options) {
    auto seq = MustMake<IXMLDataUnion>(VIPROGID_XMLDataUnion);
    auto data = MustMake<IXMLDataUnion>(VIPROGID_XMLDataUnion);
    BSTR out = nullptr;
    seq->put_xml(t.seq);
    data->put_xml(t.data);
    if (FAILED(d->ProcessXML(seq.get(), data.get(), t.params, options, nullptr, &out))) abort();
    SysFreeString(out);
}

void BM_ProcessXML(benchmark::State& state) {
    TheEnv();
    const Dispatcher disp;
    const Texts texts(Sequence(), Document(100 * 1024));
    const bool cached = state.range(0) != 0;
    if (cached) Run(disp.d.get(), texts, 0);  // stores the run under its group id
    for (auto _ : state) Run(disp.d.get(), texts, cached ? 0 : 1);
    state.SetLabel(cached ? "served from the cache" : "uncached");
}
BENCHMARK(BM_ProcessXML)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// OpenSSL's one-shot digest, the SHA-1 the module computes group ids with,
// found among the process's symbols (the platform library brings it).
using DigestFn = int (*)(const void*, size_t, unsigned char*, unsigned int*, const void*, void*);
using MdFn = const void* (*)();

// The thread's CPU time in seconds: what the work costs, whatever else the
// machine runs.
double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A cached run and its floor, timed in turns in the same iterations (thread
// CPU time): the time is the run's, "floor_us" the floor's and "ratio" run / floor.
void BM_CachedRunOverFloor(benchmark::State& state) {
    TheEnv();
    auto digest = reinterpret_cast<DigestFn>(dlsym(RTLD_DEFAULT, "EVP_Digest"));
    auto sha1 = reinterpret_cast<MdFn>(dlsym(RTLD_DEFAULT, "EVP_sha1"));
    if (!digest || !sha1) {
        state.SkipWithError("no SHA-1 in the process");
        return;
    }
    const Dispatcher disp;
    const std::u16string doc = Document(100 * 1024), seq = Sequence(), inputs = seq + doc;
    const Texts texts(seq, doc);
    Run(disp.d.get(), texts, 0);  // stores the run under its group id
    // The cached data as the run reads it: a 100 KB document in the cache.
    BSTR dataId = B(u"floor:XMLData"), text = B(doc);
    disp.cache->CacheDocumentXMLWithId(dataId, text, 0, 0);
    SysFreeString(text);
    double floorTotal = 0, runTotal = 0;
    for (auto _ : state) {
        double t0 = CpuSeconds();
        unsigned char md[20];
        unsigned int len = 0;
        digest(inputs.data(), inputs.size() * sizeof(char16_t), md, &len, sha1(), nullptr);
        BSTR out = nullptr;
        if (FAILED(disp.cache->GetCachedDocumentXML(dataId, 0, &out))) abort();
        benchmark::DoNotOptimize(md);
        SysFreeString(out);
        double t1 = CpuSeconds();
        Run(disp.d.get(), texts, 0);
        double t2 = CpuSeconds();
        floorTotal += t1 - t0;
        runTotal += t2 - t1;
        state.SetIterationTime(t2 - t1);
    }
    SysFreeString(dataId);
    state.counters["floor_us"] = benchmark::Counter(floorTotal * 1e6 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(floorTotal > 0 ? runTotal / floorTotal : 0);
    state.SetLabel("cached run; goal: ratio within 1.5");
}
BENCHMARK(BM_CachedRunOverFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
