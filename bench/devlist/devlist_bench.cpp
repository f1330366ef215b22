// The device list of 500 devices as a data source: "ZEZOD.DSODevices" built
// by name over a secured user archive holding 500 device documents (its
// devices read from them), then every row and field of its record set
// "Device" read through the provider interface as the binding reads it.
// The floor, in the same program: the same 500 documents read through the
// same kind of loader and their rows built directly with the DOM.
// BM_ListAgainstFloor is the goal's comparison: both sides warmed up and
// alternated on the same warm extraction cache.
// Set-up prints how long the 500 devices took to create and how long the
// first list over their documents took. Also the cost of one device saved
// into a user archive of n documents (every save writes the secured archive
// again; the 0 case is the floor of the others), the first list over new
// documents against a later one, and the rows read again from a list that
// is already built.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "IArchives.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "SimpleProvider.h"
#include "base/strconv.h"
#include "bench_root.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/XMLDomHelpers.h"
#include "qvtest.h"
#include "ui/ui.h"

namespace {

constexpr int kDevices = 500;
const char16_t kToken[] = u"user-token-of-the-bench";
const char kTemplate[] = "<Device><Config><Setting id='speed' value='1'/><Setting id='media' value='roll'/></Config></Device>";

const qv::bench::Root& TheEnv() { return qv::bench::ProgramRoot({"qvxml", "qvluObjects", "qvluBrowser", "qvliArchives", "qvluDevData"}); }

template <class I> qv::ComPtr<I> Make(const CLSID& clsid) {
    qv::ComPtr<I> p;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(I), p.put_void())) || !p) abort();
    return p;
}

qv::ComPtr<IDOMFXModuleLoader> Loader(const std::u16string& root) {
    auto l = Make<IDOMFXModuleLoader>(CLSID_DOMFXModuleLoader);
    l->put_RootPath(qv::Bstr(root));
    return l;
}

// What the lists posted each other (0x402 to the other lists of the process).
void Drain() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

std::u16string N(int i) { return qv::ToUtf16(std::to_string(i)); }

std::u16string Element(int i) {
    return u"<Device model='Plotara T1200' name='P" + N(i) + u"' portid='IP_10.0." + N(i / 250) + u"." + N(i % 250) +
           u"' serviceuri='http://10.0." + N(i / 250) + u"." + N(i % 250) + u"/svc' address='10.0.0.1'/>";
}

// A folder of templates and a secured user archive; Fill gives it n device
// documents as the device list itself saves them.
struct Store {
    std::string config, user;
    qv::ComPtr<IDOMFXModuleLoader> users;

    explicit Store(const std::string& name) {
        const std::string base = TheEnv().path() + "/" + name;
        config = base + "/config";
        user = base + "/user.zip";
        std::filesystem::create_directories(config);
        std::ofstream(config + "/DeviceConfigBase.xml") << kTemplate;
        auto s = Make<ISecuredArchive>(CLSID_SecuredArchive);
        s->put_archive(qv::Bstr(qv::ToUtf16(user)));
        s->put_authorizationToken(qv::Bstr(kToken));
        if (FAILED(s->AddStream(qv::Bstr(u"UserInstanceGuid.txt"), qv::Bstr(u"{00000000-0000-0000-0000-000000000001}"), 1))) abort();
        users = UserLoader();
    }
    qv::ComPtr<IDOMFXModuleLoader> UserLoader() const {
        auto l = Loader(u"QVPUSAM:///" + qv::ToUtf16(user));
        l->put_AccessToken(qv::Bstr(kToken), VARIANT_FALSE);
        return l;
    }
};

// A device list over the store, as a page builds it.
struct DeviceList {
    qv::ComPtr<IDOMFXObject> doc;
    qv::ComPtr<IDSODevices> list;

    explicit DeviceList(const Store& s) {
        doc = Make<IDOMFXDocument>(CLSID_DOMFXDocument).As<IDOMFXObject>();
        doc->put_ModuleLoader(Loader(u"FILE:///" + qv::ToUtf16(s.config)).get());
        list = Make<IDSODevices>(CLSID_DSODevices);
        qv::ComPtr<IDOMFXObject> o = list.As<IDOMFXObject>();
        o->put_OwnerDocument(doc.get());
        qv::ComPtr<IDOMFXModuleLoader> users = s.UserLoader();
        qv::Variant modules(u"<Modules><Module id='Device' progid='ZEZOD.DeviceManager'/></Modules>"), none;
        users->ParseXML(modules.v, none.v);
        qv::Variant xml(u"<Devices id='devices' enumerate='true'/>"), loader;
        loader.v.vt = VT_UNKNOWN;
        loader.v.punkVal = users.detach();
        if (FAILED(o->ParseXML(xml.v, nullptr, loader.v, none.v))) abort();
    }
    ~DeviceList() {
        list.As<IDOMFXObject>()->RemoveAll();
        doc->RemoveAll();
    }
    HRESULT Create(const std::u16string& element) {
        qv::Bstr id;
        return list->CreateDevice(qv::Bstr(element), id.put());
    }
    // The record set "Device" as the binding gets it.
    qv::ComPtr<OLEDBSimpleProvider> Rows() {
        qv::ComPtr<IUnknown> member;
        if (FAILED(list->msDataSourceObject(qv::Bstr(u"Device"), member.put())) || !member) abort();
        return member.As<OLEDBSimpleProvider>();
    }
};

// Every field of every row, as the binding reads them: the names of row 0,
// then each row's values; the number of non-empty values.
long ReadAll(OLEDBSimpleProvider* p) {
    LONG rows = 0, cols = 0;
    p->getRowCount(&rows);
    p->getColumnCount(&cols);
    long seen = 0;
    for (LONG r = 0; r <= rows; ++r)
        for (LONG c = 1; c <= cols; ++c) {
            qv::Variant v;
            p->getVariant(r, c, OSPFORMAT_FORMATTED, v.put());
            if (v.v.vt == VT_BSTR && v.v.bstrVal && *v.v.bstrVal) ++seen;
        }
    return seen;
}

// The store of the runs: 500 devices created through a list, so that the
// documents are the ones the device manager writes.
Store& Filled() {
    static Store* s = [] {
        auto* store = new Store("filled");
        DeviceList l(*store);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kDevices; ++i)
            if (l.Create(Element(i)) != S_OK) abort();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        printf("set-up: %d devices created and saved in %.1f s\n", kDevices, spent.count());
        // The first list over the documents as CreateDevice wrote them: each
        // device is rebuilt from the template (the element names no model)
        // and its text, in its rebuilt form, saved once.
        const auto first = std::chrono::steady_clock::now();
        { DeviceList settle(*store); }
        Drain();
        const std::chrono::duration<double> settled = std::chrono::steady_clock::now() - first;
        printf("set-up: the first list over them built in %.1f s\n", settled.count());
        fflush(stdout);
        return store;
    }();
    return *s;
}

// A list built over the store and every field of its rows read: the fields seen.
long ListRows(Store& s) {
    DeviceList l(s);
    qv::ComPtr<OLEDBSimpleProvider> rows = l.Rows();
    const long fields = ReadAll(rows.get());
    Drain();
    return fields;
}

void BM_DeviceListRows(benchmark::State& state) {
    Store& s = Filled();
    long fields = 0;
    for (auto _ : state) {
        fields = ListRows(s);
        benchmark::DoNotOptimize(fields);
    }
    state.counters["fields"] = static_cast<double>(fields);
}
BENCHMARK(BM_DeviceListRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same documents through a loader of the same archive, each
// parsed and its device element's attributes taken as the row. Read with
// the options the device reads its document with (9: UTF-8, authorization
// checked), with 1 (no authorization check), and with 9 through a fresh
// clone of the loader for each document (0x109), as each device reads its own.
long DocumentsDirectly(Store& s, ULONG options, bool cloned) {
    qv::ComPtr<IDOMFXModuleLoader> l = s.UserLoader();
    qv::Bstr list;
    l->GetItemList(qv::Bstr(u"^devices\\\\\\{.*\\}.xml$"), list.put());
    const std::u16string items = list.str();
    std::vector<std::u16string> names;
    std::vector<std::vector<std::u16string>> rows;
    long fields = 0;
    for (size_t at = 0; at < items.size();) {
        size_t comma = items.find(u',', at);
        if (comma == std::u16string::npos) comma = items.size();
        const std::u16string item = items.substr(at, comma - at);
        at = comma + 1;
        qv::Bstr text;
        qv::ComPtr<IDOMFXModuleLoader> reader = l;
        if (cloned) {
            reader = nullptr;
            l->Clone(reader.put());
        }
        if (item.empty() || FAILED(reader->GetItem(qv::Bstr(item), options, text.put()))) continue;
        qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
        qv::ComPtr<IXMLDOMElement> root;
        if (!qv::dom::LoadXml(doc.get(), text.view()) || !(root = qv::dom::DocumentElement(doc.get()))) abort();
        qv::ComPtr<IXMLDOMNamedNodeMap> attributes;
        root->get_attributes(attributes.put());
        LONG n = 0;
        if (attributes) attributes->get_length(&n);
        std::vector<std::u16string> row(names.size());
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> a;
            attributes->get_item(i, a.put());
            qv::Bstr name, value;
            a->get_nodeName(name.put());
            a->get_text(value.put());
            size_t c = 0;
            while (c < names.size() && names[c] != name.view()) ++c;
            if (c == names.size()) names.push_back(name.str()), row.resize(names.size());
            row[c] = value.str();
            if (!row[c].empty()) ++fields;
        }
        rows.push_back(std::move(row));
    }
    fields += static_cast<long>(names.size());
    if (rows.size() != kDevices) abort();
    benchmark::DoNotOptimize(rows.data());
    return fields;
}

void BM_DocumentsDirectly(benchmark::State& state) {
    Store& s = Filled();
    const ULONG options = static_cast<ULONG>(state.range(0) & 0xF);
    const bool cloned = state.range(0) & 0x100;
    long fields = 0;
    for (auto _ : state) fields = DocumentsDirectly(s, options, cloned);
    state.counters["fields"] = static_cast<double>(fields);
}
BENCHMARK(BM_DocumentsDirectly)->Arg(9)->Arg(1)->Arg(0x109)->Unit(benchmark::kMillisecond)->UseRealTime();

// The goal's comparison: the list against the floor (options 9, as the
// devices read their documents) on the same warm extraction cache. Each
// side runs once untimed first, then the two alternate within the runs,
// the list first in even runs and the floor first in odd ones, so neither
// comes after the other's cache more often. list_ms and floor_ms are the
// sides' means, ratio the one over the other.
void BM_ListAgainstFloor(benchmark::State& state) {
    Store& s = Filled();
    using Ms = std::chrono::duration<double, std::milli>;
    auto timed = [&](bool list) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(list ? ListRows(s) : DocumentsDirectly(s, 9, false));
        return Ms(std::chrono::steady_clock::now() - start).count();
    };
    timed(true);
    timed(false);
    double list = 0, floor = 0;
    long runs = 0;
    for (auto _ : state) {
        const bool listFirst = runs++ % 2 == 0;
        const double first = timed(listFirst), second = timed(!listFirst);
        (listFirst ? list : floor) += first;
        (listFirst ? floor : list) += second;
    }
    state.counters["list_ms"] = list / static_cast<double>(runs);
    state.counters["floor_ms"] = floor / static_cast<double>(runs);
    state.counters["ratio"] = floor > 0 ? list / floor : 0;
}
BENCHMARK(BM_ListAgainstFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The binding reading the record set again from a list that is built.
void BM_RowsOfABuiltList(benchmark::State& state) {
    Store& s = Filled();
    DeviceList l(s);
    qv::ComPtr<OLEDBSimpleProvider> rows = l.Rows();
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(rows.get()));
}
BENCHMARK(BM_RowsOfABuiltList)->Unit(benchmark::kMillisecond)->UseRealTime();

// One device created and saved into a user archive that already holds n
// device documents; the archive is written again whole for each save.
void BM_CreateOneDevice(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Store s("create" + std::to_string(n));
    DeviceList l(s);
    for (int i = 0; i < n; ++i)
        if (l.Create(Element(i)) != S_OK) abort();
    int next = n;
    for (auto _ : state) {
        if (l.Create(Element(next++)) != S_OK) abort();
        Drain();
    }
}
BENCHMARK(BM_CreateOneDevice)->Arg(0)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The first list over documents CreateDevice has just written against a
// later list over the same documents (its floor): each run fills a new
// store with 500 devices (untimed), then builds and reads one list after
// the other. first_ms and later_ms are the sides' means.
void BM_FirstListAgainstLater(benchmark::State& state) {
    using Ms = std::chrono::duration<double, std::milli>;
    static int round = 0;
    double firstMs = 0, laterMs = 0;
    long runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Store s("first-" + std::to_string(round++));
        {
            DeviceList l(s);
            for (int i = 0; i < kDevices; ++i)
                if (l.Create(Element(i)) != S_OK) abort();
        }
        Drain();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ListRows(s));
        firstMs += Ms(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ListRows(s));
        laterMs += Ms(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.counters["first_ms"] = firstMs / static_cast<double>(runs);
    state.counters["later_ms"] = laterMs / static_cast<double>(runs);
    state.counters["ratio"] = laterMs > 0 ? firstMs / laterMs : 0;
}
BENCHMARK(BM_FirstListAgainstLater)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TheEnv();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
