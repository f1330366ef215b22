// GetMediumListRequest of 500 media (the list and its categories from the
// printer, category names, display names) by name as a page calls it,
// beside the bare exchange of the same two requests through the device's
// SOAP wrapper (the floor); the goal is within 1.3 times the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "PUService.h"
#include "ZivSvc.h"
#include "bench_root.h"
#include "canned_printer.h"
#include "common/CallByName.h"
#include "ticket_rig.h"

namespace {

#define NS(path) "http://" QV_COLOUR_SCHEMA_HOST path
const char kAction[] = "http://" QV_COLOUR_SCHEMA_HOST "/PaperManagement/";

struct Setup {
    Setup() {
        std::string media;
        for (int i = 0; i < 500; ++i) {
            const std::string n = std::to_string(i);
            media += "<e:Medium><e:MediumId>m" + n + "</e:MediumId><e:Version>1</e:Version><e:Revision>0</e:Revision>"
                     "<e:CategoryId>c" + std::to_string(i % 8) + "</e:CategoryId><e:Localization language=\"en_US\">"
                     "<e:Name>Coated paper of the heavier kind number " + n + " for proofs</e:Name></e:Localization>"
                     "<e:Visible>true</e:Visible></e:Medium>";
        }
        std::string categories;
        for (int c = 0; c < 8; ++c)
            categories += "<Category Id=\"c" + std::to_string(c) + "\" Name=\"c\" ShortName=\"c\">Category " +
                          std::to_string(c) + "</Category>";
        printer.Answer("getMediumList", "<pm:GET-MEDIUM-LIST-RESPONSE xmlns:pm=\"" NS("/PaperManagement") "\" xmlns:e=\"" NS(
                                            "/EngineOperations") "\" outcome=\"OK\"><pm:MediumList><e:Version>1</e:Version>" +
                                            media + "</pm:MediumList></pm:GET-MEDIUM-LIST-RESPONSE>");
        printer.Answer("getMediumCategoryList", "<GET-MEDIUM-CATEGORY-LIST-RESPONSE xmlns=\"" NS("/PaperManagement") "\" outcome=\"OK\">" +
                                                    categories + "</GET-MEDIUM-CATEGORY-LIST-RESPONSE>");
        if (!printer.listening()) abort();
        tickettest::AddPrinter(address);
    }
    qv::bench::Root root{"qvxml", "qvliArchives", "qvliTickets", "qvliDevContent", "qvliDevList", "qvliSvcContent",
                         "qvliSvcList", "qvliPortMap", "qvliFinder", "qvliZivArchives", "qvliHostControl", "qvliSoapWrap",
                         "qvliZivStream", "qvliZivSvc", "qvlcIccParams", "qvlcTicketLink"};
    std::string address = "127.91.7.3";
    tickettest::CannedPrinter printer{address};
};

Setup& Shared() {
    static Setup setup;
    if (!setup.root.ok()) abort();
    return setup;
}

// The ticket's request and the bare exchanges, by name as a page calls them.
struct Calls {
    explicit Calls(Setup& s) {
        if (t.Bind(s.address) != S_OK) abort();
        t.Set(u"filter", "core-only");
        if (FAILED(t.container()->QueryInterface(IID_IDispatch, params.put_void()))) abort();
        qv::ComPtr<IPUListServices> list;
        qv::ComPtr<IUnknown> found, made;
        qv::ComPtr<IPUService> service;
        if (FAILED(qv::CreateByProgId(VIPROGID_PUListServices, list)) ||
            list->GetServiceByAddress(qv::Bstr(qv::ToUtf16(s.address)), found.put()) != S_OK ||
            FAILED(found->QueryInterface(IID_IPUService, service.put_void())) ||
            FAILED(service->CreateServiceInstance(qv::Bstr(u"paper.management"), made.put())) ||
            FAILED(made->QueryInterface(IID_IDispatch, wrapper.put_void())))
            abort();
    }
    bool Ticket() {
        qv::Variant result;
        return qv::test::Script(t.object()).Call(u"GetMediumListRequest", qv::test::Args().Dispatch(params.get()),
                                                 result.put()) == S_OK;
    }
    bool Bare() {
        auto exchange = [&](const char* operation, const char* tag) {
            qv::Args a;
            a.Text(qv::ToUtf16(std::string(kAction) + operation))
                .Text(qv::ToUtf16(std::string("<PaperManagement:") + tag +
                                  " xmlns:PaperManagement=\"" NS("/PaperManagement") "\" language=\"en_US\"/>"));
            qv::Variant v;
            return qv::CallByName(wrapper.get(), u"SendSoapRequest", a, DISPATCH_METHOD, v.put());
        };
        return exchange("getMediumList", "GET-MEDIUM-LIST-REQUEST") == S_OK &&
               exchange("getMediumCategoryList", "GET-MEDIUM-CATEGORY-LIST-REQUEST") == S_OK;
    }
    tickettest::Ticket t;
    qv::ComPtr<IDispatch> params, wrapper;
};

void BM_TicketMediumList(benchmark::State& state) {
    Calls calls(Shared());
    for (auto _ : state)
        if (!calls.Ticket()) state.SkipWithError("the request failed");
}

void BM_BareExchanges(benchmark::State& state) {
    Calls calls(Shared());
    for (auto _ : state)
        if (!calls.Bare()) state.SkipWithError("an exchange failed");
}

// Both in turn, so that a busy machine slows both alike.
void BM_TicketOverFloor(benchmark::State& state) {
    Calls calls(Shared());
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double, std::milli> own{0}, floor{0};
    for (auto _ : state) {
        const auto a = Clock::now();
        if (!calls.Ticket()) state.SkipWithError("the request failed");
        const auto b = Clock::now();
        if (!calls.Bare()) state.SkipWithError("an exchange failed");
        floor += Clock::now() - b;
        own += b - a;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ticket_ms"] = own.count() / n;
    state.counters["floor_ms"] = floor.count() / n;
    state.counters["ratio"] = floor.count() > 0 ? own.count() / floor.count() : 0;
}

BENCHMARK(BM_BareExchanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TicketMediumList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TicketOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
