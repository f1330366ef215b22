// The records: ToXML and FromXML of a device with 10 services, and a search
// over 256 devices (Find by port id, and the device's own query evaluated
// over the list's XML).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <string>
#include "base/strconv.h"
#include "com/owners.h"
#include "bench_records.h"

namespace {

using qv::Bstr;

using qv::bench::Make;

qv::ComPtr<IContent> Device(int i, int services) {
    std::u16string n = qv::ToUtf16(std::to_string(i));
    std::vector<qv::bench::Fields> list;
    for (int s = 0; s < services; ++s) {
        std::u16string k = qv::ToUtf16(std::to_string(s));
        list.push_back({{&IContent::put_ServiceID, u"SVC" + k},
                        {&IContent::put_ServiceAddress, u"http://10.0.0." + n + u":80" + k + u"/"},
                        {&IContent::put_Transport, u"SOAP"}});
    }
    return qv::bench::Device({{&IContent::put_PortID, u"USB" + n},
                              {&IContent::put_FriendlyName, u"Plotter <" + n + u"> & Co's"},
                              {&IContent::put_Model, u"Model-" + n},
                              {&IContent::put_Address, u"10.0.0." + n},
                              {&IContent::put_HostName, u"printer" + n},
                              {&IContent::put_OtherInfo, u"<additionalInfo><model>m</model></additionalInfo>"}},
                             list);
}

qv::bench::Root& TheSetup() {
    static qv::bench::Root r{"qvliDevContent", "qvliSvcContent", "qvliSvcList", "qvliDevList"};
    return r;
}

void BM_DeviceToXmlFromXml(benchmark::State& state) {
    if (!TheSetup().ok()) return state.SkipWithError("setup failed");
    auto d = Device(7, 10);
    qv::ComPtr<IContentXML> x = d.As<IContentXML>();
    for (auto _ : state) {
        Bstr xml;
        x->ToXML(xml.put());
        auto copy = Make<IContentXML>(u"RADIZ.DeviceContent");
        if (FAILED(copy->FromXML(xml))) return state.SkipWithError("FromXML failed");
    }
}

struct DeviceList {
    qv::ComPtr<IIterator> list;
    std::string xml;
};

DeviceList& List256() {
    static DeviceList l = [] {
        DeviceList r;
        r.list = Make<IIterator>(u"RADIZ.DeviceList");
        for (int i = 0; i < 256; ++i) r.list->Add(Device(i, 3).get());
        Bstr b;
        r.list.As<IContentXML>()->ToXML(b.put());
        r.xml = b.utf8();
        return r;
    }();
    return l;
}

void BM_FindAmong256(benchmark::State& state) {
    if (!TheSetup().ok()) return state.SkipWithError("setup failed");
    DeviceList& l = List256();
    Bstr key(u"USB255");
    for (auto _ : state) {
        qv::ComPtr<IContent> c;
        if (l.list->Find(key, c.put()) != S_OK) return state.SkipWithError("not found");
    }
}

void BM_QueryAmong256(benchmark::State& state) {
    if (!TheSetup().ok()) return state.SkipWithError("setup failed");
    DeviceList& l = List256();
    auto q = qv::bench::Record(u"RADIZ.DeviceContent",
                               {{&IContent::put_FriendlyName, u"Plotter <200> & Co's"}, {&IContent::put_Model, u"Model-200"}});
    for (auto _ : state) {
        Bstr pred;
        q.As<IDeviceContent>()->BuildComplexXPath(q.As<IDeviceContent>().get(), pred.put());
        std::string path = "/DeviceList/Device" + pred.utf8();
        xmlDocPtr doc = xmlReadMemory(l.xml.data(), static_cast<int>(l.xml.size()), nullptr, "UTF-8", 0);
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), ctx);
        bool one = r && r->nodesetval && r->nodesetval->nodeNr == 1;
        xmlXPathFreeObject(r);
        xmlXPathFreeContext(ctx);
        xmlFreeDoc(doc);
        if (!one) return state.SkipWithError("query did not find the device");
    }
}

BENCHMARK(BM_DeviceToXmlFromXml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindAmong256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryAmong256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
