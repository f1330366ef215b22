// A 1 MB GetData answer through the generated job-control schema, in the
// client's own context (its mode, buffered output as soap_begin_send makes it
// for a socket, the answer guard on its receive), written and read back;
// the floors are libxml2 serialising the same answer's tree and parsing the
// same bytes into a tree. Run alternated, e.g.
//   taskset -c 0,1 jobcontrol_bench --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true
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

// What the client's context sends, as a socket would take it.
int Collect(struct soap* s, const char* data, size_t n) {
    static_cast<std::string*>(s->user)->append(data, n);
    return SOAP_OK;
}

using Context = std::unique_ptr<struct soap, void (*)(struct soap*)>;
// The client's context (IBaseSoap): its mode, its namespaces and the guard.
// On a socket soap_begin_send buffers what the writers send: so here.
Context NewContext(std::string* sent) {
    struct soap* s = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    qvjc::UseJobControlNamespaces(s);
    s->omode = (s->omode & ~SOAP_IO) | SOAP_IO_BUFFER;
    s->user = sent;
    s->fsend = Collect;
    return Context(s, [](struct soap* c) {
        soap_destroy(c);
        soap_end(c);
        soap_free(c);
    });
}

// The envelope the printer sends, as the generated writer writes it.
bool Write(struct soap* s, const qvjc::_ixagd__GetDataResponse& answer) {
    static_cast<std::string*>(s->user)->clear();
    answer.soap_serialize(s);
    return !(soap_begin_send(s) || soap_envelope_begin_out(s) || soap_body_begin_out(s) ||
             answer.soap_put(s, "ixagd:GetDataResponse", "") || soap_body_end_out(s) || soap_envelope_end_out(s) ||
             soap_end_send(s));
}

// Read as the stub reads the answer.
bool Read(struct soap* s, const std::string& xml, qvjc::_ixagd__GetDataResponse* answer) {
    std::istringstream in(xml);
    s->is = &in;
    const bool ok = !soap_begin_recv(s) && !soap_envelope_begin_in(s) && !qvjc::RecvJobControlHeader(s) &&
                    !soap_body_begin_in(s) && !qvjc::RecvJobControlAnswer(s, *answer, "ixagd:GetDataResponse") &&
                    !soap_body_end_in(s) && !soap_envelope_end_in(s) && !soap_end_recv(s);
    s->is = nullptr;
    return ok && !qvjc::CloseJobControlAnswer(s);
}

struct Answer {
    std::string document = Document();
    std::string bytes;
    Answer() {
        Context c = NewContext(&bytes);
        qvjc::_ixagd__GetDataResponse a;
        a.soap_default(c.get());
        a.GetDataResult = document;
        Write(c.get(), a);
    }
};
const Answer& TheAnswer() {
    static const Answer a;
    return a;
}

void BM_GeneratedWrite(benchmark::State& state) {
    const Answer& a = TheAnswer();
    std::string sent;
    Context c = NewContext(&sent);
    qvjc::_ixagd__GetDataResponse answer;
    answer.soap_default(c.get());
    answer.GetDataResult = a.document;
    if (!Write(c.get(), answer) || sent != a.bytes) state.SkipWithError("write failed");
    soap_end(c.get());
    for (auto _ : state) {
        if (!Write(c.get(), answer) || sent.size() != a.bytes.size()) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(sent.data());
        soap_end(c.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_GeneratedWrite)->Unit(benchmark::kMillisecond);

// Read with or without the answer guard (state.range(0)).
void BM_GeneratedRead(benchmark::State& state) {
    const Answer& a = TheAnswer();
    std::string sent;
    Context c = NewContext(&sent);
    if (state.range(0) && qvjc::GuardAnswers(c.get())) state.SkipWithError("no guard");
    {
        qvjc::_ixagd__GetDataResponse answer;
        if (!Read(c.get(), a.bytes, &answer) || answer.GetDataResult != a.document) state.SkipWithError("read failed");
        soap_destroy(c.get());
        soap_end(c.get());
    }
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

// The read floor: the same bytes parsed into a libxml2 tree and freed.
void BM_Libxml2Parse(benchmark::State& state) {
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
BENCHMARK(BM_Libxml2Parse)->Unit(benchmark::kMillisecond);

// The write floor: the answer's tree serialised to memory and freed.
void BM_Libxml2Serialise(benchmark::State& state) {
    const Answer& a = TheAnswer();
    xmlInitParser();
    xmlDocPtr doc = xmlReadMemory(a.bytes.data(), static_cast<int>(a.bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) state.SkipWithError("parse failed");
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        if (!out || size < static_cast<int>(a.document.size())) state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_Libxml2Serialise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
