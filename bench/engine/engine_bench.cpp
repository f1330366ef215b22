// The engine's hot paths against their floors: a rule of 50 string atoms
// walked over an adapter answering from a prebuilt document, against the 50
// XPath selections and text comparisons alone on the same document; a rule
// pattern made and matched as an atom does, against PCRE2's compile and
// match of the same translated expression.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "RulePattern.h"
#include "RulesEngine.h"
#include "SolutionData.h"
#include "bench_main.h"
#include "bench_root.h"
#include "common/Component.h"
#include "xml/msxml.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
constexpr int kAtoms = 50;

class BenchAdaptor final : public qv::ComObject<BenchAdaptor, qv::DispatchImpl<BenchAdaptor, IDataAdaptor>> {
public:
    explicit BenchAdaptor(IXMLDOMDocument2* doc) : doc_(doc) {}
    HRESULT get_Location(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Location(BSTR) override { return E_NOTIMPL; }
    HRESULT GetXpath(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetData(BSTR xPath, BSTR, IDevice*, IXMLDOMNodeList** out) override { return doc_->selectNodes(xPath, out); }
    HRESULT GetDocument(BSTR, BSTR, IDevice*, BSTR*) override { return E_NOTIMPL; }

private:
    ~BenchAdaptor() override = default;
    ComPtr<IXMLDOMDocument2> doc_;
};

std::u16string N(int i) { return qv::ToUtf16(std::to_string(i)); }

struct World {
    ComPtr<IXMLDOMDocument2> doc;
    ComPtr<IRuleElement> rule;
    World() {
        qv::bench::ProgramRoot({"qvxml", "qvpsSolutions"});
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.put_void());
        std::u16string xml = u"<r>";
        for (int i = 0; i < kAtoms; ++i) xml += u"<v" + N(i) + u">X" + N(i) + u"</v" + N(i) + u">";
        VARIANT_BOOL ok = VARIANT_FALSE;
        doc->loadXML(Bstr(xml + u"</r>").get(), &ok);
        if (!ok) abort();
        ComPtr<IAndElement> all;
        CoCreateInstance(CLSID_AndElement, nullptr, CLSCTX_INPROC_SERVER, IID_IAndElement, all.put_void());
        ComPtr<IRuleElements> items;
        all->get_Elements(items.put());
        for (int i = 0; i < kAtoms; ++i) {
            ComPtr<IAtomBinaryElement> a;
            CoCreateInstance(CLSID_AtomBinaryElement, nullptr, CLSCTX_INPROC_SERVER, IID_IAtomBinaryElement, a.put_void());
            a->put_Type(AtomDataType_typeString);
            a->put_Rel(BinaryOperator_equals);
            ComPtr<IVariable> left;
            a->get_LeftVar(left.put());
            left->put_Source(Bstr(u"Bench").get());
            left->put_XPath(Bstr(u"/r/v" + N(i)).get());
            left->put_Format(DataFormat_caseInsensitive);
            ComPtr<IIndConstant> ind;
            a->get_RightInd(ind.put());
            ind->put_Format(DataFormat_caseInsensitive);
            ComPtr<IValues> values;
            ind->get_Values(values.put());
            values->Add(Bstr(u"x" + N(i)).get());
            ComPtr<IRuleElement> e;
            a->QueryInterface(IID_IRuleElement, e.put_void());
            items->Add(e.get());
        }
        all->QueryInterface(IID_IRuleElement, rule.put_void());
        if (!rule) abort();
    }
};
World& TheWorld() {
    static World w;
    return w;
}

void BM_RuleOf50Atoms(benchmark::State& state) {
    World& w = TheWorld();
    engine::AdapterCache adapters;
    adapters.bySource[u"Bench"] = BenchAdaptor::Make<IDataAdaptor>(w.doc.get());
    const engine::Variables table = {{u"NOW", u"20260101"}};
    for (auto _ : state)
        if (!engine::EvaluateRule(w.rule.get(), nullptr, table, adapters)) state.SkipWithError("rule does not hold");
}
BENCHMARK(BM_RuleOf50Atoms)->Unit(benchmark::kMicrosecond);

void BM_RuleOf50AtomsFloor(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<Bstr> paths;
    for (int i = 0; i < kAtoms; ++i) paths.emplace_back(u"/r/v" + N(i));
    for (auto _ : state) {
        for (int i = 0; i < kAtoms; ++i) {
            ComPtr<IXMLDOMNodeList> nodes;
            ComPtr<IXMLDOMNode> node;
            Bstr text;
            w.doc->selectNodes(paths[i].get(), nodes.put());
            nodes->get_item(0, node.put());
            node->get_text(text.put());
            benchmark::DoNotOptimize(std::u16string(qv::View(text.get())) == u"X" + N(i));
        }
    }
}
BENCHMARK(BM_RuleOf50AtomsFloor)->Unit(benchmark::kMicrosecond);

const std::u16string kPattern = u"^qv-{\\d+}[a-z]*!x\\0?$";
const std::u16string kText = u"qv-5000abc5000";

void BM_RulePattern(benchmark::State& state) {
    auto l = SolutionDataNS::CreateSolutionData(SolutionDataNS::typeString, SolutionDataNS::caseSensitive, -1, -1, kText);
    auto r = SolutionDataNS::CreateSolutionData(SolutionDataNS::typeString, SolutionDataNS::caseSensitive, -1, -1, kPattern);
    for (auto _ : state)
        if (!SolutionDataNS::CompareSolutionData(*l, r.get(), SolutionDataNS::equalsRegExp)) state.SkipWithError("no match");
}
BENCHMARK(BM_RulePattern)->Unit(benchmark::kMicrosecond);

void BM_RulePatternFloor(benchmark::State& state) {
    const std::u16string translated = *engine::RulePattern::Translate(kPattern);
    for (auto _ : state) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                         PCRE2_DOTALL | PCRE2_UTF, &error, &offset, nullptr);
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
        if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(kText.data()), kText.size(), 0, 0, data, nullptr) < 0)
            state.SkipWithError("no match");
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
}
BENCHMARK(BM_RulePatternFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qv::bench::Benchmarks(argc, argv); }
