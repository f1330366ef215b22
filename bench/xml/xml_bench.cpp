// The XML services against raw libxml2 on the same documents:
// selectNodes vs xmlXPathEval, loadXML + xml vs xmlReadMemory + xmlDocDumpMemory,
// and the memory a loaded 10 MB document takes (measured in a child process).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "com/object.h"
#include "base/strconv.h"
#include "qvtest.h"
#include "xml/msxml.h"

namespace {

// Appends whole items until the text reaches the asked size, so the result runs past it by up to
// one item plus the closing tag. The content depends only on the counter, which keeps runs
// comparable: item 2 gets type "c" and price 2.50, item 100 gets type "a" and price 3.50 (100 % 97
// = 3). One item in four is of type "c", which is what kQuery selects.
std::string MakeDoc(size_t bytes) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog xmlns:x=\"urn:x\">\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "  <item id=\"" + std::to_string(i) + "\" type=\"" + "abcd"[i % 4] + "\"><name>Item number " + std::to_string(i) +
             "</name><x:price cur=\"EUR\">" + std::to_string(i % 97) + ".50</x:price><note>text &amp; more</note></item>\n";
    }
    return s + "</catalog>\n";
}

// Inputs shared by the benchmarks, built once by E(). The root is made before the module is
// registered and stays alive as long as this object.
struct Env {
    std::unique_ptr<qv::test::ScopedRoot> root;
    std::string doc1, doc10;
    // doc1 as UTF-16 for loadXML. Benchmarks borrow it and must not free it.
    BSTR b1 = nullptr;
    Env() {
        root = std::make_unique<qv::test::ScopedRoot>();
        if (!qv::test::RegisterModule("qvxml")) fprintf(stderr, "cannot register qvxml\n");
        xmlInitParser();
        doc1 = MakeDoc(1 << 20);
        doc10 = MakeDoc(10 << 20);
        std::u16string u = qv::ToUtf16(doc1);
        b1 = SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
    }
};
Env& E() {
    static Env e;
    return e;
}

qv::ComPtr<IXMLDOMDocument2> NewLayerDoc() {
    E();  // registers the module first
    qv::ComPtr<IXMLDOMDocument2> d;
    d.CoCreateInstance(PROGID_FreeThreadedDOMDocument40);
    return d;
}

// Does not call E() itself, so the module must already be registered. Callers meet this by taking
// their text from E() before the call.
qv::ComPtr<IXMLDOMDocument2> LayerDoc(BSTR text) {
    qv::ComPtr<IXMLDOMDocument2> d;
    d.CoCreateInstance(PROGID_FreeThreadedDOMDocument40);
    VARIANT_BOOL ok;
    // Must precede loadXML, since it governs how the parser treats blank text. Keeping the
    // whitespace gives a tree like the one libxml2 builds by default, so both sides handle the
    // same nodes.
    d->put_preserveWhiteSpace(VARIANT_TRUE);
    d->loadXML(text, &ok);
    return d;
}

// One query in the two encodings the two sides take; change both together or the comparison no
// longer holds.
const char kQuery[] = "//item[@type='c']/name";
const char16_t kQuery16[] = u"//item[@type='c']/name";

void BM_SelectNodes_Layer(benchmark::State& st) {
    auto d = LayerDoc(E().b1);
    BSTR q = SysAllocString(kQuery16);
    for (auto _ : st) {
        qv::ComPtr<IXMLDOMNodeList> l;
        d->selectNodes(q, l.put());
        // Asking for the length requires the full match count, even where a list finds its nodes
        // on demand.
        LONG n = 0;
        l->get_length(&n);
        benchmark::DoNotOptimize(n);
    }
    SysFreeString(q);
}
BENCHMARK(BM_SelectNodes_Layer)->Unit(benchmark::kMicrosecond);

// Document and context are made outside the loop. Each pass still parses the expression text, as
// xmlXPathEvalExpression takes a string and not a compiled query.
void BM_SelectNodes_Raw(benchmark::State& st) {
    xmlDocPtr d = xmlReadMemory(E().doc1.data(), static_cast<int>(E().doc1.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    for (auto _ : st) {
        xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(kQuery), ctx);
        // libxml2 may leave nodesetval null when nothing matches, which counts as 0 here.
        int n = r && r->nodesetval ? r->nodesetval->nodeNr : 0;
        benchmark::DoNotOptimize(n);
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(d);
}
BENCHMARK(BM_SelectNodes_Raw)->Unit(benchmark::kMicrosecond);

// One document object serves all passes, each loadXML replacing the former content, so creating
// the object is not timed. The returned text belongs to the caller and is freed within the pass.
void BM_LoadXmlRoundTrip_Layer(benchmark::State& st) {
    auto d = NewLayerDoc();
    d->put_preserveWhiteSpace(VARIANT_TRUE);
    for (auto _ : st) {
        VARIANT_BOOL ok;
        d->loadXML(E().b1, &ok);
        BSTR x = nullptr;
        d->get_xml(&x);
        benchmark::DoNotOptimize(x);
        SysFreeString(x);
    }
}
BENCHMARK(BM_LoadXmlRoundTrip_Layer)->Unit(benchmark::kMillisecond);

// The parsing half of the round trip; BM_XmlOnly_Layer times the other half on a document loaded
// once.
void BM_LoadXmlOnly_Layer(benchmark::State& st) {
    auto d = NewLayerDoc();
    d->put_preserveWhiteSpace(VARIANT_TRUE);
    for (auto _ : st) {
        VARIANT_BOOL ok;
        d->loadXML(E().b1, &ok);
    }
}
BENCHMARK(BM_LoadXmlOnly_Layer)->Unit(benchmark::kMillisecond);

void BM_XmlOnly_Layer(benchmark::State& st) {
    auto d = LayerDoc(E().b1);
    for (auto _ : st) {
        BSTR x = nullptr;
        d->get_xml(&x);
        benchmark::DoNotOptimize(x);
        SysFreeString(x);
    }
}
BENCHMARK(BM_XmlOnly_Layer)->Unit(benchmark::kMillisecond);

void BM_LoadOnly_Raw(benchmark::State& st) {
    for (auto _ : st) {
        xmlDocPtr d = xmlReadMemory(E().doc1.data(), static_cast<int>(E().doc1.size()), nullptr, nullptr, XML_PARSE_NONET);
        xmlFreeDoc(d);
    }
}
BENCHMARK(BM_LoadOnly_Raw)->Unit(benchmark::kMillisecond);

// Unlike the layer's round trip, this creates and frees a document in each pass. Subtracting
// BM_LoadOnly_Raw leaves roughly the cost of the dump.
void BM_LoadXmlRoundTrip_Raw(benchmark::State& st) {
    for (auto _ : st) {
        xmlDocPtr d = xmlReadMemory(E().doc1.data(), static_cast<int>(E().doc1.size()), nullptr, nullptr, XML_PARSE_NONET);
        xmlChar* out = nullptr;
        int len = 0;
        xmlDocDumpMemory(d, &out, &len);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
        xmlFreeDoc(d);
    }
}
BENCHMARK(BM_LoadXmlRoundTrip_Raw)->Unit(benchmark::kMillisecond);

// A small ticket: the per-call path (parse, one selection, one attribute, text form).
const char kTicket[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t:Ticket xmlns:t=\"urn:t\" version=\"2\"><t:Job id=\"42\" name=\"poster\">"
    "<t:Media size=\"A0\" type=\"glossy\"/><t:Copies>3</t:Copies></t:Job></t:Ticket>";

// The strings and the namespace property are prepared once, outside the timing; each pass then
// parses, selects, reads the attribute and serialises on the same document object.
void BM_SmallTicket_Layer(benchmark::State& st) {
    auto d = NewLayerDoc();
    std::u16string u = qv::ToUtf16(kTicket);
    BSTR text = SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
    BSTR ns = SysAllocString(u"SelectionNamespaces");
    BSTR nsv = SysAllocString(u"xmlns:t='urn:t'");
    VARIANT v;
    VariantInit(&v);
    // The variant only borrows nsv, which is released by SysFreeString at the end. Clearing the
    // variant as well would free the string twice.
    v.vt = VT_BSTR;
    v.bstrVal = nsv;
    d->setProperty(ns, v);
    BSTR q = SysAllocString(u"/t:Ticket/t:Job/t:Media");
    BSTR attr = SysAllocString(u"size");
    for (auto _ : st) {
        VARIANT_BOOL ok;
        d->loadXML(text, &ok);
        qv::ComPtr<IXMLDOMNode> n;
        d->selectSingleNode(q, n.put());
        qv::ComPtr<IXMLDOMElement> e;
        n.As(e);
        VARIANT a;
        e->getAttribute(attr, &a);
        VariantClear(&a);
        BSTR x = nullptr;
        d->get_xml(&x);
        SysFreeString(x);
    }
    SysFreeString(text);
    SysFreeString(ns);
    SysFreeString(nsv);
    SysFreeString(q);
    SysFreeString(attr);
}
BENCHMARK(BM_SmallTicket_Layer)->Unit(benchmark::kMicrosecond);

void BM_SmallTicket_Raw(benchmark::State& st) {
    for (auto _ : st) {
        // The size leaves out the literal's terminating null, which is not part of the XML.
        xmlDocPtr d = xmlReadMemory(kTicket, sizeof kTicket - 1, nullptr, nullptr, XML_PARSE_NONET);
        xmlXPathContextPtr ctx = xmlXPathNewContext(d);
        // An XPath context is tied to its document, so the prefix has to be registered again in
        // each pass.
        xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>("t"), reinterpret_cast<const xmlChar*>("urn:t"));
        xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/t:Ticket/t:Job/t:Media"), ctx);
        // Reads the first match directly, so kTicket must keep a t:Media under t:Job. The returned
        // string is a copy that needs xmlFree.
        xmlChar* a = xmlGetProp(r->nodesetval->nodeTab[0], reinterpret_cast<const xmlChar*>("size"));
        xmlFree(a);
        xmlXPathFreeObject(r);
        xmlXPathFreeContext(ctx);
        xmlChar* out = nullptr;
        int len = 0;
        xmlDocDumpMemory(d, &out, &len);
        xmlFree(out);
        xmlFreeDoc(d);
    }
}
BENCHMARK(BM_SmallTicket_Raw)->Unit(benchmark::kMicrosecond);

// Peak and retained heap of loading the 10 MB document, in a child so the
// figures are not blurred by the benchmark's own allocations.
struct MemFigures {
    long peakKb;       // growth of the resident high-water mark during the load
    long retainedKb;   // heap in use after the load, minus before
};

// Runs one load in a forked child and gets the figures back through a pipe. Both figures are -1 if
// the pipe cannot be made or no complete result arrives, as when fork fails.
MemFigures Measure(bool layer) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, -1};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string utf8 = E().doc10;
        BSTR text = nullptr;
        // The layer needs UTF-16. The converted text is made, and the UTF-8 copy dropped, before
        // the baseline, so that preparing the input is not counted as heap the load retains.
        if (layer) {
            std::u16string u = qv::ToUtf16(utf8);
            text = SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
            std::string().swap(utf8);
        }
        // Gives free heap pages back to the system before the baseline is read.
        malloc_trim(0);
        struct rusage ru0, ru1;
        getrusage(RUSAGE_SELF, &ru0);
        size_t before = mallinfo2().uordblks;
        qv::ComPtr<IXMLDOMDocument2> d;
        xmlDocPtr raw = nullptr;
        if (layer) d = LayerDoc(text);
        else raw = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr, XML_PARSE_NONET);
        getrusage(RUSAGE_SELF, &ru1);
        // Read while the tree is still held, so the difference is what the loaded document keeps;
        // 2,097,152 bytes more would be reported as 2048 KB.
        size_t after = mallinfo2().uordblks;
        MemFigures f{ru1.ru_maxrss - ru0.ru_maxrss, static_cast<long>((after - before) / 1024)};
        if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
        // _exit skips static destructors and stdio flushing, so the child neither tears down the
        // Env it shares by fork nor repeats the parent's buffered output.
        _exit(raw || d ? 0 : 2);
    }
    // The parent must close its write end before reading; otherwise a child that dies without
    // writing would leave read waiting for ever instead of seeing end of file.
    close(fds[1]);
    MemFigures f{-1, -1};
    if (read(fds[0], &f, sizeof f) != sizeof f) f = {-1, -1};
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return f;
}

// The results are the counters; the time also covers forking and preparing the input. Each pass
// overwrites the figures, so one iteration is enough.
void BM_Memory10MB(benchmark::State& st) {
    MemFigures layer{}, raw{};
    for (auto _ : st) {
        raw = Measure(false);
        layer = Measure(true);
    }
    st.counters["raw_peak_kb"] = static_cast<double>(raw.peakKb);
    st.counters["layer_peak_kb"] = static_cast<double>(layer.peakKb);
    st.counters["raw_heap_kb"] = static_cast<double>(raw.retainedKb);
    st.counters["layer_heap_kb"] = static_cast<double>(layer.retainedKb);
    // Layer over raw: 30000 KB against 20000 KB gives 1.5. A raw figure of zero or less, including
    // the -1 of a failed measurement, gives 0 and avoids dividing by it.
    st.counters["peak_ratio"] = raw.peakKb > 0 ? static_cast<double>(layer.peakKb) / raw.peakKb : 0;
    st.counters["heap_ratio"] = raw.retainedKb > 0 ? static_cast<double>(layer.retainedKb) / raw.retainedKb : 0;
}
BENCHMARK(BM_Memory10MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
