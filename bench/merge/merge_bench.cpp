// MergeTickets through the component on two documents of n elements each:
// a flat list of n siblings matched by id, and groups of siblings matched by
// id and then by attribute.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include "qvtest.h"
#include "com/object.h"
#include "base/strconv.h"
#include "IXMLMerge.h"
#include "xml/msxml.h"

namespace {

struct Tickets {
    std::u16string primary, secondary;
};

std::u16string N(long i) { return qv::ToUtf16(std::to_string(i)); }

// n siblings with ids; the secondary changes a value on every element, adds
// an attribute and gives every tenth a new child, and adds n/10 new ones.
Tickets Flat(long n) {
    Tickets t;
    t.primary = u"<R>";
    t.secondary = u"<R>";
    for (long i = 0; i < n; ++i) {
        t.primary += u"<I id=\"" + N(i) + u"\" v=\"a\"/>";
        t.secondary += u"<I id=\"" + N(n - 1 - i) + u"\" v=\"b\" w=\"" + N(i) + u"\">";
        if (i % 10 == 0) t.secondary += u"<X/>";
        t.secondary += u"</I>";
    }
    for (long i = 0; i < n / 10; ++i) t.secondary += u"<I id=\"new" + N(i) + u"\"/>";
    t.primary += u"</R>";
    t.secondary += u"</R>";
    return t;
}

// n/4 groups of three elements matched by attribute, with text values.
Tickets Grouped(long n) {
    Tickets t;
    t.primary = u"<R>";
    t.secondary = u"<R>";
    for (long g = 0; g < n / 4; ++g) {
        t.primary += u"<G id=\"g" + N(g) + u"\">";
        t.secondary += u"<G id=\"g" + N(g) + u"\">";
        for (int k = 0; k < 3; ++k) {
            t.primary += u"<P k=\"" + N(k) + u"\" unit=\"mm\"></P>";
            t.secondary += u"<P k=\"" + N(k) + u"\">" + N(g * 3 + k) + u"</P>";
        }
        t.primary += u"</G>";
        t.secondary += u"</G>";
    }
    t.primary += u"</R>";
    t.secondary += u"</R>";
    return t;
}

class Component {
public:
    Component() {
        ok_ = qv::test::RegisterModule("qvxml") && qv::test::RegisterModule("qvliMerge") &&
              SUCCEEDED(merge_.CoCreateInstance(VIPROGID_merge, CLSCTX_INPROC_SERVER));
    }
    ~Component() {
        merge_ = nullptr;
    }
    bool ok() const { return ok_; }
    IXMLMerge* get() { return merge_.get(); }
private:
    qv::test::ScopedRoot root_;
    bool ok_ = false;
    qv::ComPtr<IXMLMerge> merge_;
};

Component& TheComponent() {
    static Component c;
    return c;
}

void Run(benchmark::State& state, Tickets (*make)(long)) {
    Component& c = TheComponent();
    if (!c.ok()) {
        state.SkipWithError("the merge component cannot be created");
        return;
    }
    Tickets t = make(state.range(0));
    BSTR p = SysAllocStringLen(t.primary.data(), static_cast<UINT>(t.primary.size()));
    BSTR s = SysAllocStringLen(t.secondary.data(), static_cast<UINT>(t.secondary.size()));
    for (auto _ : state) {
        BSTR r = nullptr;
        if (c.get()->MergeTickets(p, s, &r) != S_OK) state.SkipWithError("MergeTickets failed");
        benchmark::DoNotOptimize(r);
        SysFreeString(r);
    }
    SysFreeString(p);
    SysFreeString(s);
    state.SetComplexityN(state.range(0));
}

// The floor of any merge over the DOM: parsing both tickets and writing the
// primary back out, without the merge walk.
void BM_ParseOnlyFlat(benchmark::State& state) {
    if (!TheComponent().ok()) {
        state.SkipWithError("the XML services cannot be created");
        return;
    }
    Tickets t = Flat(state.range(0));
    BSTR p = SysAllocStringLen(t.primary.data(), static_cast<UINT>(t.primary.size()));
    BSTR s = SysAllocStringLen(t.secondary.data(), static_cast<UINT>(t.secondary.size()));
    for (auto _ : state) {
        qv::ComPtr<IXMLDOMDocument2> a, b;
        VARIANT_BOOL ok;
        if (FAILED(a.CoCreateInstance(CLSID_DOMDocument40, CLSCTX_INPROC_SERVER)) ||
            FAILED(b.CoCreateInstance(CLSID_DOMDocument40, CLSCTX_INPROC_SERVER))) {
            state.SkipWithError("no DOM document");
            break;
        }
        a->put_preserveWhiteSpace(VARIANT_FALSE);
        b->put_preserveWhiteSpace(VARIANT_FALSE);
        a->loadXML(p, &ok);
        b->loadXML(s, &ok);
        BSTR r = nullptr;
        a->get_xml(&r);
        benchmark::DoNotOptimize(r);
        SysFreeString(r);
    }
    SysFreeString(p);
    SysFreeString(s);
    state.SetComplexityN(state.range(0));
}

void BM_MergeFlat(benchmark::State& state) { Run(state, &Flat); }
void BM_MergeGrouped(benchmark::State& state) { Run(state, &Grouped); }

BENCHMARK(BM_MergeFlat)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_ParseOnlyFlat)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_MergeGrouped)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
