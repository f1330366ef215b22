// A 1 MB GetData answer through the generated job-control schema: written and
// read back, against libxml2 parsing the same bytes into a tree (the floor).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <sstream>
#include <string>

#include "JobControlNamespaces.h"
#include "JobControlReceive.h"
#include "qvjcH.h"

namespace {

// The answer's result: a device document as text, about 1 MB.
std::string Document() {
    std::string d = "<dd:DeviceInformation xmlns:dd=\"http://schemas.example/dd\">";
    for (int i = 0; d.size() < (1u << 20); ++i)
        d += "<dd:Counter id=\"" + std::to_string(i) + "\"><dd:Name>Sheets &amp; covers</dd:Name><dd:Value>" +
             std::to_string(i * 37) + "</dd:Value></dd:Counter>";
    return d + "</dd:DeviceInformation>";
}

using Context = std::unique_ptr<struct soap, void (*)(struct soap*)>;
Context NewContext() {
    struct soap* s = soap_new();
    qvjc::UseJobControlNamespaces(s);
    return Context(s, [](struct soap* c) {
        soap_destroy(c);
        soap_end(c);
        soap_free(c);
    });
}

// The envelope the printer sends, as the generated writer writes it.
std::string Write(struct soap* s, const qvjc::_ixagd__GetDataResponse& answer) {
    std::ostringstream out;
    s->os = &out;
    answer.soap_serialize(s);
    if (soap_begin_send(s) || soap_envelope_begin_out(s) || soap_body_begin_out(s) ||
        answer.soap_put(s, "ixagd:GetDataResponse", "") || soap_body_end_out(s) || soap_envelope_end_out(s) ||
        soap_end_send(s))
        return {};
    s->os = nullptr;
    return out.str();
}

// Read as the stub reads the answer.
bool Read(struct soap* s, const std::string& xml, qvjc::_ixagd__GetDataResponse* answer) {
    std::istringstream in(xml);
    s->is = &in;
    const bool ok = !soap_begin_recv(s) && !soap_envelope_begin_in(s) && !soap_recv_header(s) &&
                    !soap_body_begin_in(s) && answer->soap_get(s, "ixagd:GetDataResponse", nullptr) &&
                    !soap_body_end_in(s) && !soap_envelope_end_in(s) && !soap_end_recv(s);
    s->is = nullptr;
    return ok;
}

struct Answer {
    std::string document = Document();
    std::string bytes;
    Answer() {
        Context c = NewContext();
        qvjc::_ixagd__GetDataResponse a;
        a.soap_default(c.get());
        a.GetDataResult = document;
        bytes = Write(c.get(), a);
    }
};
const Answer& TheAnswer() {
    static const Answer a;
    return a;
}

void BM_GeneratedWrite(benchmark::State& state) {
    const Answer& a = TheAnswer();
    Context c = NewContext();
    qvjc::_ixagd__GetDataResponse answer;
    answer.soap_default(c.get());
    answer.GetDataResult = a.document;
    for (auto _ : state) {
        std::string bytes = Write(c.get(), answer);
        if (bytes.size() != a.bytes.size()) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(bytes.data());
        soap_end(c.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_GeneratedWrite)->Unit(benchmark::kMillisecond);

// Read with or without the answer guard (state.range(0)).
void BM_GeneratedRead(benchmark::State& state) {
    const Answer& a = TheAnswer();
    Context c = NewContext();
    if (state.range(0) && qvjc::GuardAnswers(c.get())) state.SkipWithError("no guard");
    for (auto _ : state) {
        qvjc::_ixagd__GetDataResponse answer;
        if (!Read(c.get(), a.bytes, &answer) || answer.GetDataResult.size() != a.document.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(answer.GetDataResult.data());
        soap_destroy(c.get());
        soap_end(c.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_GeneratedRead)->ArgName("guarded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the same bytes parsed into a libxml2 tree and freed.
void BM_Libxml2Tree(benchmark::State& state) {
    const Answer& a = TheAnswer();
    xmlInitParser();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(a.bytes.data(), static_cast<int>(a.bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_Libxml2Tree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
