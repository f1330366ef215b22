// Device requests evaluated against descriptions of n values: plain
// GetValue elements, a loop of n passes with a display condition and
// operators, n elements that carry conditions, and n references to values
// outside the device branch. The floor is what any evaluation of the plain
// description pays: one parse of its text and the n accessor calls. Each
// case runs on the description's own tree (as requests are served) and, as
// "Copied", on a copy of the description per request (the first design's
// way); before timing, both answers are compared byte for byte.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include "PrefixMap.h"
#include "WFDocument.h"
#include "base/strconv.h"
#include "com/object.h"
#include "common/ComText.h"
#include "qvtest.h"
#include "workflow_values.h"

namespace {

using WFDescription::CPXMLDocument;

std::u16string N(long i) { return qv::ToUtf16(std::to_string(i)); }

// Every object reads as the text "ABC" behind the symbol-set prefix.
class Values final : public workflowtest::ReadingAccessor<Values> {
public:
    HRESULT GetData(BSTR, BSTR* data) override { return qv::ReturnText(u"01 15 41 42 43", data); }

private:
    ~Values() override = default;
};

using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;
constexpr char16_t kPath[] = u"/xdm:Device/dd:Values/*";

std::u16string Value(const std::u16string& oid, const std::u16string& attributes = {}) {
    return u"<GetValue accessor='Net' typename='string' " + attributes + u"><ObjectID><oid>" + oid +
           u"</oid></ObjectID></GetValue>";
}

std::u16string Wfd(const std::u16string& values) {
    return u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
           u"'><Accessors><Accessor name='Net'><DataTypes><DataType name='string' type='String' length='32'/>"
           u"</DataTypes></Accessor></Accessors><xdm:Device><dd:Values>" + values +
           u"</dd:Values></xdm:Device></WorkflowSynthesizer>";
}

std::u16string Plain(long n) {
    std::u16string v;
    for (long i = 0; i < n; ++i) v += u"<dd:V>" + Value(u"1.2." + N(i)) + u"</dd:V>";
    return Wfd(v);
}

// Each pass reads its display value, numbers itself and computes a text.
std::u16string Looped(long n) {
    return Wfd(u"<Loop><Iterator start='1' end='" + N(n) + u"' increment='1'><DisplayCondition getValueName='v' "
               u"notEqual='true'/></Iterator><Structure><dd:V>" + Value(u"1.2", u"indexed='true' name='v'") +
               u"</dd:V><dd:I><GetValue><Sequencer>0</Sequencer></GetValue></dd:I><dd:T><Operator name='concatenate'>"
               u"<Operand>PT</Operand><Operand>30S</Operand></Operator></dd:T></Structure></Loop>");
}

std::u16string Conditional(long n) {
    std::u16string v;
    for (long i = 0; i < n; ++i)
        v += u"<dd:V condition=\"dd:X = 'ABC'\" evaluate='dd:X'><dd:X>" + Value(u"1.2." + N(i)) + u"</dd:X></dd:V>";
    return Wfd(v);
}

// Each value is a reference to a GetValue of its own outside the device branch.
std::u16string Referenced(long n) {
    std::u16string shared, v;
    for (long i = 0; i < n; ++i) {
        shared += u"<T" + N(i) + u">" + Value(u"1.2." + N(i)) + u"</T" + N(i) + u">";
        v += u"<dd:V><GetValue><Reference xpath='/WorkflowSynthesizer/Shared/T" + N(i) + u"'/></GetValue></dd:V>";
    }
    std::u16string text = Wfd(v);
    text.insert(text.find(u"<xdm:Device>"), u"<Shared>" + shared + u"</Shared>");
    return text;
}

struct Setup {
    Setup() { ok = qv::test::RegisterModule("qvxml"); }
    qv::test::ScopedRoot root;
    bool ok = false;
};

bool Ready(benchmark::State& state) {
    static Setup setup;
    if (!setup.ok) state.SkipWithError("the XML services cannot be registered");
    return setup.ok;
}

// One request, kept out of line so that an instruction count can take it
// alone (callgrind --toggle-collect); the answer's length, 0 on failure.
using How = flowspec::WFDocument::Evaluation;

std::u16string Answer(const CPXMLDocument& description, const flowspec::AccessorMap& accessors,
                      const flowspec::DataTypeMap& types, How how) {
    flowspec::WFDocument request(description.Document().Get(), accessors, types, how);
    if (request.GetDeviceElements(kPath, kPrefixes) != S_OK) return {};
    return request.GetXMLString(kPath);
}

[[gnu::noinline]] size_t Request(const CPXMLDocument& description, const flowspec::AccessorMap& accessors,
                                 const flowspec::DataTypeMap& types, How how) {
    return Answer(description, accessors, types, how).size();
}

// One pass of the floor, out of line for the same reason.
[[gnu::noinline]] void FloorPass(const std::u16string& text, IDataAccess* values, long n) {
    CPXMLDocument parsed = CPXMLDocument::LoadXML(text);
    benchmark::DoNotOptimize(parsed.Root().Get());
    for (long i = 0; i < n; ++i) {
        qv::Bstr data;
        values->GetData(qv::MakeBstr(u"1.2." + N(i)), data.put());
        benchmark::DoNotOptimize(data.get());
    }
}

void Evaluate(benchmark::State& state, std::u16string (*make)(long), How how = How::Shared) {
    if (!Ready(state)) return;
    CPXMLDocument description = CPXMLDocument::LoadXML(make(state.range(0)));
    flowspec::AccessorMap accessors;
    accessors[u"Net"] = qv::ComPtr<IUnknown>(static_cast<IDataAccess*>(new Values));
    flowspec::DataTypeMap types;
    if (flowspec::LoadDataTypes(description.Document().Get(), accessors, types) != S_OK) {
        state.SkipWithError("no data types");
        return;
    }
    const std::u16string answer = Answer(description, accessors, types, How::Shared);
    if (answer.empty() || answer != Answer(description, accessors, types, How::Copied)) {
        state.SkipWithError("the answers on the tree and on the copy differ");
        return;
    }
    size_t size = 0;
    for (auto _ : state) {
        size = Request(description, accessors, types, how);
        if (!size) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(size);
    }
    state.counters["answer"] = double(size);
}

void BM_Floor(benchmark::State& state) {
    if (!Ready(state)) return;
    const std::u16string text = Plain(state.range(0));
    qv::ComPtr<IDataAccess> values(new Values);
    for (auto _ : state) FloorPass(text, values.get(), state.range(0));
}

void BM_PlainValues(benchmark::State& state) { Evaluate(state, &Plain); }
void BM_LoopPasses(benchmark::State& state) { Evaluate(state, &Looped); }
void BM_Conditions(benchmark::State& state) { Evaluate(state, &Conditional); }
void BM_References(benchmark::State& state) { Evaluate(state, &Referenced); }
void BM_PlainValuesCopied(benchmark::State& state) { Evaluate(state, &Plain, How::Copied); }
void BM_LoopPassesCopied(benchmark::State& state) { Evaluate(state, &Looped, How::Copied); }
void BM_ConditionsCopied(benchmark::State& state) { Evaluate(state, &Conditional, How::Copied); }

// Each case at 500 and 5,000 values beside the floor at both, so that the
// growth from one to the other reads off the same run.
BENCHMARK(BM_Floor)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainValues)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPasses)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conditions)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_References)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainValuesCopied)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPassesCopied)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConditionsCopied)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
