// ProcessXML of a five-directive sequence over a 100 KB document: every
// directive run through the handler, against the same run served from the
// cache under its group id.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "TicketInterfaces.h"
#include "com/object.h"
#include "base/strconv.h"
#include "qvtest.h"

namespace {

struct Env {
    std::unique_ptr<qv::test::ScopedRoot> root;
    Env() {
        root = std::make_unique<qv::test::ScopedRoot>();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (const char* m : {"qvxml", "qvliTickets", "qvliZivXml", "qvtestDispatchHandler"})
            if (!qv::test::RegisterModule(m)) abort();
    }
};
Env& TheEnv() {
    static Env env;
    return env;
}

BSTR B(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
    qv::ComPtr<I> p;
    p.CoCreateInstance(progId);
    if (!p) abort();
    return p;
}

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

void Run(IXMLDispatcher* d, const std::u16string& seqText, const std::u16string& dataText, ULONG options) {
    auto seq = Make<IXMLDataUnion>(u"RADIZ.XMLDataUnion");
    auto data = Make<IXMLDataUnion>(u"RADIZ.XMLDataUnion");
    BSTR s = B(seqText), x = B(dataText), p = B(u""), out = nullptr;
    seq->put_xml(s);
    data->put_xml(x);
    if (FAILED(d->ProcessXML(seq.get(), data.get(), p, options, nullptr, &out))) abort();
    SysFreeString(s);
    SysFreeString(x);
    SysFreeString(p);
    SysFreeString(out);
}

void BM_ProcessXML(benchmark::State& state) {
    TheEnv();
    auto cache = Make<IXMLCacheMgr>(u"RADIZ.XMLCacheMgr");
    cache->put_active(VARIANT_TRUE);
    auto d = Make<IXMLDispatcher>(u"RADIZ.XMLDispatcher");
    BSTR id = B(u"h"), prog = B(u"QVTest.Handler");
    d->RegisterHandler(id, prog, 0);
    SysFreeString(id);
    SysFreeString(prog);
    const std::u16string doc = Document(100 * 1024), seq = Sequence();
    const bool cached = state.range(0) != 0;
    if (cached) Run(d.get(), seq, doc, 0);  // stores the run under its group id
    for (auto _ : state) Run(d.get(), seq, doc, cached ? 0 : 1);
    state.SetLabel(cached ? "served from the cache" : "uncached");
}
BENCHMARK(BM_ProcessXML)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
