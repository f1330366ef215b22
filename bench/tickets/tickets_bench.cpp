// Hot paths of the ticket services: one XMLGet against libxml2's own XPath on
// the same document, a cache hit against a fresh load from the file, and
// cache lookups with few and with many entries.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <ctime>
#include <fstream>
#include <string>

#include "TicketInterfaces.h"
#include "com/object.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "bench_root.h"
#include "xml/msxml.h"

namespace {

using qv::bench::B;
using qv::bench::MustMake;

const qv::bench::Root& TheEnv() { return qv::bench::ProgramRoot({"qvxml", "qvliTickets"}); }

// A document of about `bytes` bytes: items with a name and a value each.
std::string Document(size_t bytes) {
    std::string doc = "<?xml version='1.0'?><root>";
    for (int i = 0; doc.size() < bytes; ++i)
        doc += "<item id='" + std::to_string(i) + "'><name>item " + std::to_string(i) + "</name><value>" + std::to_string(i * 7) +
               "</value><note>some text to give the document body</note></item>";
    return doc + "</root>";
}

const char kQuery[] = "/root/item[@id='300']/name";

void BM_AccessorXMLGet(benchmark::State& state) {
    TheEnv();
    auto acc = MustMake<IXMLSimpleAccessor>(VIPROGID_XMLSimpleAccessor);
    BSTR doc = B(qv::ToUtf16(Document(200 * 1024)));
    if (FAILED(acc->LoadXML(doc))) abort();
    SysFreeString(doc);
    BSTR q = B(qv::ToUtf16(kQuery));
    for (auto _ : state) {
        BSTR out = nullptr;
        acc->XMLGet(q, 0, &out);
        benchmark::DoNotOptimize(out);
        SysFreeString(out);
    }
    SysFreeString(q);
}
BENCHMARK(BM_AccessorXMLGet);

void BM_LibxmlXPath(benchmark::State& state) {
    TheEnv();
    std::string text = Document(200 * 1024);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    for (auto _ : state) {
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST kQuery, ctx);
        xmlChar* s = r && r->nodesetval && r->nodesetval->nodeNr ? xmlNodeGetContent(r->nodesetval->nodeTab[0]) : nullptr;
        benchmark::DoNotOptimize(s);
        xmlFree(s);
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
}
BENCHMARK(BM_LibxmlXPath);

std::string WriteDocFile() {
    std::string path = TheEnv().path() + "/big.xml";
    qv::test::WriteFile(path, Document(200 * 1024));
    return path;
}

// A fresh ticket bound to the file, parsed into a DOM.
void BM_FreshLoad(benchmark::State& state) {
    std::string path = WriteDocFile();
    BSTR file = B(qv::ToUtf16(path));
    for (auto _ : state) {
        auto t = MustMake<IXMLDataUnion>(VIPROGID_XMLDataUnion);
        t->put_options(XMLOPT_NOCACHE);
        t->put_xmlfileid(file);
        qv::ComPtr<IUnknown> dom;
        t->get_xmldom(dom.put());
        if (!dom) abort();
    }
    SysFreeString(file);
}
BENCHMARK(BM_FreshLoad)->Unit(benchmark::kMicrosecond);

// The same document from the cache's active cache, as its DOM.
void BM_CacheHit(benchmark::State& state) {
    std::string path = WriteDocFile();
    auto cache = MustMake<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    BSTR id = B(u"bigdoc");
    auto t = MustMake<IXMLDataUnion>(VIPROGID_XMLDataUnion);
    BSTR text = B(qv::ToUtf16(Document(200 * 1024)));
    cache->CacheDocumentXMLWithId(id, text, 600, 0);
    SysFreeString(text);
    for (auto _ : state) {
        qv::ComPtr<IXMLDataUnion> doc;
        if (FAILED(cache->GetCachedDocument(id, XMLCACHE_OBJECT, doc.put()))) abort();
        qv::ComPtr<IUnknown> dom;
        doc->get_xmldom(dom.put());
        if (!dom) abort();
    }
    SysFreeString(id);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

// One lookup of a cached document among n entries. The store is written
// directly (files and metadata) so that setting up 10,000 entries is quick.
void BM_CacheLookup(benchmark::State& state) {
    TheEnv();
    const int n = static_cast<int>(state.range(0));
    std::string folder = qv::fs::AppDataFolder() + "/QV/Tessaly/";
    std::string meta = "<?xml version='1.0'?><XMLDocumentCache cachesize='16'>";
    std::string now = std::to_string(time(nullptr));
    for (int i = 0; i < n; ++i) {
        std::string id = "entry" + std::to_string(i), file = folder + "cache/" + id;
        qv::test::WriteFile(file, "<s n='" + std::to_string(i) + "'/>");
        meta += "<XMLCacheDocument id='" + id + "' file='" + file + "' accessed='" + now + "' expiration='600'/>";
    }
    qv::test::WriteFile(folder + "XMLCacheMgrData.xml", meta + "</XMLDocumentCache>");
    auto cache = MustMake<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    BSTR id = B(qv::ToUtf16("entry" + std::to_string(n / 2)));
    for (auto _ : state) {
        BSTR out = nullptr;
        if (FAILED(cache->GetCachedDocumentXML(id, 0, &out))) {
            state.SkipWithError("lookup failed");
            break;
        }
        SysFreeString(out);
    }
    SysFreeString(id);
}
BENCHMARK(BM_CacheLookup)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
