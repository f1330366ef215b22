// The reads of a 50-atom rule as the engine makes them (50 GetData calls:
// 17 registry values, 17 file sizes, 16 nodes of an XML document) against
// the floor: the same XPaths selected with libxml2 on the same documents,
// built and parsed beforehand.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "DataFilesClasses.h"
#include "DataRegClasses.h"
#include "DataXmlClasses.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

struct Atom {
    IDataAdaptor* adaptor;
    std::u16string xPath;
    xmlDocPtr floorDoc = nullptr;
};

class Rule {
public:
    Rule() {
        ok_ = qv::test::RegisterModule("qvxml") && qv::test::RegisterModule("qvpsDataReg") &&
              qv::test::RegisterModule("qvpsDataFiles") && qv::test::RegisterModule("qvpsDataXml") &&
              SUCCEEDED(qv::CreateByProgId(VIPROGID_DARegistry, reg_)) &&
              SUCCEEDED(qv::CreateByProgId(VIPROGID_DAFileSystem, files_)) &&
              SUCCEEDED(qv::CreateByProgId(VIPROGID_DAXMLFile, xml_));
        if (!ok_) return;
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\QvBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        const std::string dir = root_.path() + "/files";
        std::string doc = "<doc>";
        for (int i = 0; i < 200; ++i) doc += "<item id='" + std::to_string(i) + "'>v" + std::to_string(i) + "</item>";
        doc += "</doc>";
        qv::test::WriteFile(qv::fs::AppDataFolder() + "/rule.xml", doc);
        xml_->put_Location(qv::Bstr(u"file://" + qv::ToUtf16(qv::fs::AppDataFolder() + "/rule.xml")).get());
        BSTR steps = nullptr;
        files_->GetXpath(qv::Bstr(qv::ToUtf16(dir)).get(), &steps);
        const std::u16string folder = u"/" + std::u16string(steps, SysStringLen(steps));
        SysFreeString(steps);
        for (int i = 0; i < 20; ++i) {
            const std::u16string n = qv::ToUtf16("v" + std::to_string(i));
            const std::u16string v = u"value " + n;
            RegSetValueExW(k, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2));
            qv::test::WriteFile(dir + "/f" + std::to_string(i), std::string(i * 10, 'x'));
        }
        RegCloseKey(k);
        for (int i = 0; i < 50; ++i) {
            const std::u16string n = qv::ToUtf16(std::to_string(i));
            if (i < 17)
                atoms_.push_back({reg_.get(), u"/root[@key='HKCU']/key[@name='Software']/key[@name='QvBench']/value[@name='v" + n + u"']"});
            else if (i < 34)
                atoms_.push_back({files_.get(), folder + u"/child[@name='f" + qv::ToUtf16(std::to_string(i - 17)) + u"']/@size"});
            else
                atoms_.push_back({xml_.get(), u"/doc/item[@id='" + n + u"']"});
        }
        // The floor's documents: what each read builds, parsed once.
        for (Atom& a : atoms_) {
            BSTR text = nullptr;
            a.adaptor->GetDocument(qv::Bstr(a.xPath).get(), qv::Bstr(u"string").get(), nullptr, &text);
            const std::string utf8 = qv::ToUtf8(std::u16string_view(text, SysStringLen(text)));
            SysFreeString(text);
            a.floorDoc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr, XML_PARSE_NONET);
            ok_ = ok_ && a.floorDoc;
        }
    }
    ~Rule() {
        for (Atom& a : atoms_) xmlFreeDoc(a.floorDoc);
    }
    bool ok() const { return ok_; }
    std::vector<Atom>& atoms() { return atoms_; }

private:
    qv::test::ScopedRoot root_;
    bool ok_ = false;
    qv::ComPtr<IDataAdaptor> reg_, files_, xml_;
    std::vector<Atom> atoms_;
};

Rule& TheRule() {
    static Rule r;
    return r;
}

void BM_RuleReads(benchmark::State& state) {
    Rule& r = TheRule();
    if (!r.ok()) return state.SkipWithError("the adapters could not be made");
    std::vector<qv::Bstr> paths;
    for (const Atom& a : r.atoms()) paths.emplace_back(a.xPath);
    qv::Bstr type(u"string");
    for (auto _ : state) {
        long found = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            qv::ComPtr<IXMLDOMNodeList> list;
            r.atoms()[i].adaptor->GetData(paths[i].get(), type.get(), nullptr, list.put());
            LONG n = 0;
            if (list) list->get_length(&n);
            found += n;
        }
        if (found != 50) return state.SkipWithError("a read found nothing");
    }
}
BENCHMARK(BM_RuleReads)->Unit(benchmark::kMicrosecond);

// One adapter's share of the rule (0 registry, 1 files, 2 XML), for the record.
void BM_OneAdapterReads(benchmark::State& state) {
    Rule& r = TheRule();
    if (!r.ok()) return state.SkipWithError("the adapters could not be made");
    const size_t from = state.range(0) == 0 ? 0 : state.range(0) == 1 ? 17 : 34, to = state.range(0) == 0 ? 17 : state.range(0) == 1 ? 34 : 50;
    std::vector<qv::Bstr> paths;
    for (size_t i = from; i < to; ++i) paths.emplace_back(r.atoms()[i].xPath);
    qv::Bstr type(u"string");
    for (auto _ : state) {
        for (size_t i = 0; i < paths.size(); ++i) {
            qv::ComPtr<IXMLDOMNodeList> list;
            r.atoms()[from + i].adaptor->GetData(paths[i].get(), type.get(), nullptr, list.put());
        }
    }
}
BENCHMARK(BM_OneAdapterReads)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_XPathOnPrebuiltDocumentsFloor(benchmark::State& state) {
    Rule& r = TheRule();
    if (!r.ok()) return state.SkipWithError("the adapters could not be made");
    std::vector<std::string> paths;
    for (const Atom& a : r.atoms()) paths.push_back(qv::ToUtf8(a.xPath));
    for (auto _ : state) {
        long found = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            xmlXPathContextPtr ctx = xmlXPathNewContext(r.atoms()[i].floorDoc);
            xmlXPathObjectPtr o = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(paths[i].c_str()), ctx);
            if (o && o->nodesetval) found += o->nodesetval->nodeNr;
            xmlXPathFreeObject(o);
            xmlXPathFreeContext(ctx);
        }
        if (found != 50) return state.SkipWithError("a selection found nothing");
    }
}
BENCHMARK(BM_XPathOnPrebuiltDocumentsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
