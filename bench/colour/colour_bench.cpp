// The colour printer's medium list, 500 media with four profiles each (about
// 1 MB), through each binding: the ticket's document and the workflow
// library's call over a printer stream in memory, both guarded; written and
// read back, against libxml2 parsing the same bytes into a tree and
// serialising it (the floor).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "ColorFlowNamespaces.h"
#include "ColourTicketAnswers.h"
#include "ColourTicketNamespaces.h"
#include "PrinterStream.h"
#include "owned_soap.h"
#include "qvccH.h"
#include "qvcfH.h"

namespace {

constexpr int kMedia = 500, kProfiles = 4;

// An optional value of plain type, owned by the context.
template <class T>
T* Own(struct soap* s, T value) {
    T* p = static_cast<T*>(soap_malloc(s, sizeof(T)));
    *p = value;
    return p;
}
template <std::string* (*make)(struct soap*, int)>
std::string* OwnText(struct soap* s, const std::string& value) {
    std::string* p = make(s, -1);
    *p = value;
    return p;
}

// What differs from medium to medium and profile to profile.
std::string Id(int m) { return "{6B1E" + std::to_string(10000 + m) + "-3C2D-4E5F-8A9B-0C1D2E3F4A5B}"; }
std::string IccName(int m, int p) { return "Medium " + std::to_string(m) + " profile " + std::to_string(p) + " & gloss.icc"; }
std::string Uuid(int m, int p) { return "5f3c2a10-" + std::to_string(1000 + p) + "-4b7d-9e21-" + std::to_string(100000000000 + m); }

// --- the ticket's binding ----------------------------------------------------

qvcc::_PaperManagement__GET_MEDIUM_LIST_RESPONSE* TicketList(struct soap* s) {
    using namespace qvcc;
    const auto Text = OwnText<qvcc::soap_new_std__string>;
    auto* answer = soap_new__PaperManagement__GET_MEDIUM_LIST_RESPONSE(s);
    answer->outcome = EngineOperations__Outcome__OK;
    answer->MediumList = soap_new_EngineOperations__MediumList(s);
    answer->MediumList->Version = "42";
    for (int m = 0; m < kMedia; ++m) {
        auto* medium = soap_new_EngineOperations__Medium(s);
        medium->MediumId = Id(m);
        medium->Version = "3";
        medium->Revision = std::to_string(m % 7);
        medium->CategoryId = "photo-" + std::to_string(m % 12);
        medium->Localization = soap_new_EngineOperations__MediumLocalization(s);
        medium->Localization->Name = "Satin photo paper " + std::to_string(m) + " <260 g/m2>";
        medium->Localization->Vendor = Text(s, "Corvanne");
        medium->Localization->ShortName = Text(s, "Satin " + std::to_string(m));
        medium->Localization->language = Languages__Language__de_USCOREDE;
        medium->Calibration = Own(s, _EngineOperations__Medium_Calibration{});
        medium->Calibration->date = Text(s, "2026-11-30");
        medium->Calibration->obsolete = Own(s, m % 3 == 0);
        for (int p = 0; p < kProfiles; ++p) {
            auto* ticket = soap_new_EngineOperations__ProfilingTicket(s);
            ticket->Key = soap_new_EngineOperations__ProfilingKey(s);
            ticket->Key->Quality = Own(s, Quality__QualityEnum__NORMAL);
            ticket->Key->GlossEnhancer = Own(s, GlossEnhancer__GlossEnhancerEnum__INKEDAREA);
            ticket->Key->MaximumDetail = Own(s, MaximumDetail__MaximumDetailEnum__AUTO);
            ticket->Key->ColorSpace = Own(s, ColorSpaces__ColorSpacesEnum__PRINTER_USCORECMYK);
            ticket->date = Text(s, "2026-12-0" + std::to_string(1 + p));
            ticket->iccName = IccName(m, p);
            ticket->uuid = Text(s, Uuid(m, p));
            ticket->custom = Own(s, p == 0);
            medium->ProfilingTicket.push_back(ticket);
        }
        auto* fixed = medium->Properties.Fixed = soap_new_EngineOperations__FixedMediumProperties(s);
        fixed->GlossEnhancerSupported = Own(s, true);
        fixed->ProfilingSupported = Own(s, true);
        fixed->Borderless = Own(s, false);
        fixed->cutterSupported = Own(s, true);
        auto* variable = medium->Properties.Variable = soap_new_EngineOperations__VariableMediumProperties(s);
        variable->StarWheelPos = Own(s, EngineOperations__StarWheels__MEDIUM);
        variable->PenToRib = Own(s, EngineOperations__PenToRib__HIGH);
        variable->DryTimeFactor = Own(s, 120);
        variable->Cutter = Own(s, true);
        variable->DryingSeconds = Own(s, 30 + m % 60);
        variable->InkVolume = Own(s, 100);
        answer->MediumList->Medium.push_back(medium);
    }
    return answer;
}

constexpr char kTicketRoot[] = "GET-MEDIUM-LIST-RESPONSE";

// The document as the ticket's context writes one.
std::string TicketWrite(struct soap* s, const qvcc::_PaperManagement__GET_MEDIUM_LIST_RESPONSE& answer) {
    std::ostringstream out;
    s->os = &out;
    answer.soap_serialize(s);
    const bool ok = !soap_begin_send(s) && !answer.soap_put(s, kTicketRoot, nullptr) && !soap_end_send(s);
    s->os = nullptr;
    return ok ? out.str() : std::string();
}

class TicketContext : public qv::test::OwnedSoap {
public:
    TicketContext() { qvcc::PrepareColourTicketContext(get()); }
};

// The same settings without the answer guard, to tell its share.
class UnguardedTicketContext : public qv::test::OwnedSoap {
public:
    UnguardedTicketContext() {
        soap_set_mode(get(), SOAP_XML_TREE);
        get()->maxlevel = 256;
        get()->recv_maxlength = 8 * 1024 * 1024;
        qvcc::UseColourTicketNamespaces(get());
    }
};

const std::string& TicketBytes() {
    static const std::string bytes = [] {
        TicketContext c;
        return TicketWrite(c.get(), *TicketList(c.get()));
    }();
    return bytes;
}

// --- the workflow library's binding -----------------------------------------

qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE* FlowList(struct soap* s) {
    using namespace qvcf;
    const auto Text = OwnText<qvcf::soap_new_std__string>;
    auto* answer = soap_new__PMS__GET_MEDIUM_LIST_RESPONSE(s);
    answer->outcome = EOP__Outcome__OK;
    answer->PMS__MediumList = soap_new_EOP__MediumList(s);
    answer->PMS__MediumList->EOP__Version = "42";
    for (int m = 0; m < kMedia; ++m) {
        auto* medium = soap_new_EOP__Medium(s);
        medium->EOP__MediumId_ = Id(m);
        medium->EOP__Version = "3";
        medium->EOP__Revision = std::to_string(m % 7);
        medium->EOP__CategoryId = "photo-" + std::to_string(m % 12);
        medium->EOP__Localization = soap_new_EOP__MediumLocalization(s);
        medium->EOP__Localization->EOP__Name = "Satin photo paper " + std::to_string(m) + " <260 g/m2>";
        medium->EOP__Localization->EOP__Vendor = Text(s, "Corvanne");
        medium->EOP__Localization->EOP__ShortName = Text(s, "Satin " + std::to_string(m));
        medium->EOP__Localization->language = LNG__Language__de_USCOREDE;
        medium->EOP__Calibration = Own(s, EOP__Medium_Calibration{});
        medium->EOP__Calibration->date = Text(s, "2026-11-30");
        medium->EOP__Calibration->obsolete = Own(s, m % 3 == 0);
        for (int p = 0; p < kProfiles; ++p) {
            auto* ticket = soap_new_EOP__ProfilingTicket(s);
            ticket->EOP__Key = soap_new_EOP__ProfilingKey(s);
            ticket->EOP__Key->EOP__Quality = Own(s, CDS__DEF_USCOREPRINT_USCOREQUALITY__NORMAL);
            ticket->EOP__Key->EOP__GlossEnhancer = Own(s, CDS__DEF_USCOREGLOSS_USCOREENHANCER__INKEDAREA);
            ticket->EOP__Key->EOP__MaximumDetail = Own(s, CDS__DEF_USCOREMAXIMUM_USCOREDETAIL__AUTO);
            ticket->EOP__Key->EOP__ColorSpace = Own(s, CSP__ColorSpacesEnum__PRINTER_USCORECMYK);
            ticket->date = Text(s, "2026-12-0" + std::to_string(1 + p));
            ticket->iccName = IccName(m, p);
            ticket->uuid = Text(s, Uuid(m, p));
            ticket->custom = Own(s, p == 0);
            medium->EOP__ProfilingTicket_.push_back(ticket);
        }
        auto* fixed = medium->EOP__Properties.EOP__Fixed = soap_new_EOP__FixedMediumProperties(s);
        fixed->EOP__GlossEnhancerSupported = Own(s, true);
        fixed->EOP__ProfilingSupported = Own(s, true);
        fixed->EOP__Borderless = Own(s, false);
        fixed->cutterSupported = Own(s, true);
        auto* variable = medium->EOP__Properties.EOP__Variable = soap_new_EOP__VariableMediumProperties(s);
        variable->EOP__StarWheelPos = Own(s, EOP__StarWheels__MEDIUM);
        variable->EOP__PenToRib_ = Own(s, EOP__PenToRib__HIGH);
        variable->EOP__DryTimeFactor_ = Own(s, 120);
        variable->EOP__Cutter = Own(s, true);
        variable->DryingSeconds = Own(s, 30 + m % 60);
        variable->InkVolume = Own(s, 100);
        answer->PMS__MediumList->EOP__Medium_.push_back(medium);
    }
    return answer;
}

// The envelope as the printer writes it.
std::string FlowWrite(struct soap* s, const qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE& answer) {
    std::ostringstream out;
    s->os = &out;
    answer.soap_serialize(s);
    const bool ok = !soap_begin_send(s) && !soap_envelope_begin_out(s) && !soap_body_begin_out(s) &&
                    !answer.soap_put(s, "PMS:GET-MEDIUM-LIST-RESPONSE", "") && !soap_body_end_out(s) &&
                    !soap_envelope_end_out(s) && !soap_end_send(s);
    s->os = nullptr;
    return ok ? out.str() : std::string();
}

// A writer into memory, in packets as the ticket's context writes (one
// stream write per tag and value took twice libxml2's time).
class FlowContext : public qv::test::OwnedSoap {
public:
    FlowContext() : OwnedSoap(SOAP_IO_BUFFER) { qvcf::UseColorFlowNamespaces(get()); }
};

const std::string& FlowBytes() {
    static const std::string bytes = [] {
        FlowContext c;
        return FlowWrite(c.get(), *FlowList(c.get()));
    }();
    return bytes;
}

// A printer service in memory: each query reads the same HTTP answer.
class CannedAnswer : public qvcf::PrinterStreamProvider {
public:
    explicit CannedAnswer(const std::string& envelope)
        : http_("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope) {}
    std::unique_ptr<qvcf::PrinterStream> Open(unsigned short, int) override { return std::make_unique<Stream>(http_); }

private:
    class Stream : public qvcf::PrinterStream {
    public:
        explicit Stream(const std::string& bytes) : bytes_(bytes) {}
        long Send(const char*, size_t length, int) override { return static_cast<long>(length); }
        long Receive(char* buffer, size_t size, int) override {
            const size_t n = std::min(size, bytes_.size() - at_);
            std::memcpy(buffer, bytes_.data() + at_, n);
            at_ += n;
            return static_cast<long>(n);
        }

    private:
        const std::string& bytes_;
        size_t at_ = 0;
    };
    std::string http_;
};

// --- the runs ----------------------------------------------------------------

void Bytes(benchmark::State& state, const std::string& bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["kB"] = static_cast<double>(bytes.size()) / 1024;
}

void BM_TicketWrite(benchmark::State& state) {
    TicketContext c;
    const auto* answer = TicketList(c.get());
    for (auto _ : state) {
        std::string bytes = TicketWrite(c.get(), *answer);
        if (bytes.size() != TicketBytes().size()) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    Bytes(state, TicketBytes());
}
BENCHMARK(BM_TicketWrite)->Unit(benchmark::kMillisecond);

// Read with or without the answer guard (state.range(0)).
void BM_TicketRead(benchmark::State& state) {
    TicketContext guarded;
    UnguardedTicketContext unguarded;
    struct soap* s = state.range(0) ? guarded.get() : unguarded.get();
    for (auto _ : state) {
        auto* answer = qvcc::ReadAnswer<qvcc::_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(s, TicketBytes(), kTicketRoot);
        if (!answer || !answer->MediumList || answer->MediumList->Medium.size() != kMedia ||
            answer->MediumList->Medium.back()->ProfilingTicket.size() != kProfiles)
            state.SkipWithError("read failed");
        soap_destroy(s);
        soap_end(s);
    }
    Bytes(state, TicketBytes());
}
BENCHMARK(BM_TicketRead)->ArgName("guarded")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ColorFlowWrite(benchmark::State& state) {
    FlowContext c;
    const auto* answer = FlowList(c.get());
    for (auto _ : state) {
        std::string bytes = FlowWrite(c.get(), *answer);
        if (bytes.size() != FlowBytes().size()) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    Bytes(state, FlowBytes());
}
BENCHMARK(BM_ColorFlowWrite)->Unit(benchmark::kMillisecond);

// The whole query: request out, answer in through the guard into objects.
void BM_ColorFlowRead(benchmark::State& state) {
    CannedAnswer printer(FlowBytes());
    struct soap s;
    if (qvcf::InitPrinterSoap(&s, &printer)) state.SkipWithError("no context");
    for (auto _ : state) {
        qvcf::_PMS__GET_MEDIUM_LIST_REQUEST request;
        request.soap_default(&s);
        qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE answer;
        if (qvcf::soap_call___PMS__getMediumList(&s, nullptr, nullptr, &request, answer) || !answer.PMS__MediumList ||
            answer.PMS__MediumList->EOP__Medium_.size() != kMedia ||
            answer.PMS__MediumList->EOP__Medium_.back()->EOP__ProfilingTicket_.size() != kProfiles)
            state.SkipWithError("read failed");
        soap_destroy(&s);
        soap_end(&s);
    }
    qvcf::DonePrinterSoap(&s);
    Bytes(state, FlowBytes());
}
BENCHMARK(BM_ColorFlowRead)->Unit(benchmark::kMillisecond);

// The floors, on each binding's bytes (0: the ticket's, 1: the workflow's).
const std::string& FloorBytes(const benchmark::State& state) { return state.range(0) ? FlowBytes() : TicketBytes(); }

void BM_Libxml2Parse(benchmark::State& state) {
    const std::string& bytes = FloorBytes(state);
    xmlInitParser();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    Bytes(state, bytes);
}
BENCHMARK(BM_Libxml2Parse)->ArgName("flow")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Libxml2Serialise(benchmark::State& state) {
    const std::string& bytes = FloorBytes(state);
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        if (static_cast<size_t>(size) < bytes.size() / 2) state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    Bytes(state, bytes);
}
BENCHMARK(BM_Libxml2Serialise)->ArgName("flow")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
