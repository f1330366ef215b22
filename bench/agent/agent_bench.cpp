// A device-data read through the ticket agent and the fixture transport,
// against the floor of the same read called on a transport object of the
// same library directly. Reads that follow each other share one session on
// one transport object; once the agent is made it asks the port map again
// only after the map changed.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include "Discovery.h"
#include "ITicketAgent.h"
#include "JobControlFactory.h"
#include "RmtJobControl.h"
#include "agent_install.h"
#include "bench_root.h"
#include "bench_transport.h"
#include "fs/fs.h"

namespace {

const char16_t kAddress[] = u"http://127.0.0.1:1/wss";

struct Setup {
    Setup() {
        setenv("QV_TRANSPORT_QUIET", "1", 1);
        install.Transports("A", {{"A", "QvTransportFixtureA.so"}});
        install.Answer("StartSession", "s1");
        install.Answer("GetData", "<xdm><v>42</v></xdm>");
        qv::test::AgentInstall::AddDevice(u"P1", {{u"urn:wss:1", kAddress, u"A"}});
    }
    qv::bench::Root root{"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList",
                         "qvliDevList", "qvliPortMap", "qvliFinder", "qvliAgent", "QvTransportDescFixture"};
    qv::test::AgentInstall install{root.path()};
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// The fixture transport's maker and demaker, straight from its library.
qv::bench::TransportEntries FixtureEntries() {
    return qv::bench::LoadTransport(qv::fs::InstallFolder() + "/lib/QvTransportFixtureA.so");
}

void BM_GetDataDirectOnTheTransport(benchmark::State& state) {
    Shared();
    [[maybe_unused]] auto [make, unmake, renew] = FixtureEntries();
    if (!make || !unmake) return state.SkipWithError("no fixture transport");
    RmtJobControl* t = make();
    t->Initialize("http://127.0.0.1:1/wss", RmtSessionInfo{});
    for (auto _ : state) {
        BSTR info = nullptr;
        RmtString doc = t->GetData("/xdm/v", "", &info, true);
        benchmark::DoNotOptimize(doc);
    }
    unmake(t);
}
BENCHMARK(BM_GetDataDirectOnTheTransport);

// The transport calls of a read with a session of its own (a new object,
// its session, the read and the session's end), called directly.
void BM_TheReadsTransportCallsDirect(benchmark::State& state) {
    Shared();
    [[maybe_unused]] auto [make, unmake, renew] = FixtureEntries();
    if (!make || !unmake) return state.SkipWithError("no fixture transport");
    RmtJobControl* t = make();
    for (auto _ : state) {
        unmake(t);
        t = make();
        t->Initialize("http://127.0.0.1:1/wss", RmtSessionInfo{});
        benchmark::DoNotOptimize(t->StartSession());
        BSTR info = nullptr;
        RmtString doc = t->GetData("/xdm/v", "", &info, true);
        benchmark::DoNotOptimize(doc);
        t->EndSession();
    }
    unmake(t);
}
BENCHMARK(BM_TheReadsTransportCallsDirect);

// What one read would add if it asked the port map each time.
void BM_OnePortMapQuery(benchmark::State& state) {
    Shared();
    std::u16string transport;
    for (auto _ : state) {
        if (agent::GetTransportTypeFromPortMapData("http://127.0.0.1:1/wss", transport) != S_OK || transport != u"A")
            return state.SkipWithError("query failed");
    }
}
BENCHMARK(BM_OnePortMapQuery)->Unit(benchmark::kMicrosecond);

void BM_GetDataThroughTheAgent(benchmark::State& state) {
    Shared();
    auto factory = qv::bench::MustMake<ITicketAgentFactory>(VIPROGID_TicketAgentFactory);
    qv::ComPtr<IUnknown> made;
    qv::Bstr id(u"urn:wss:1"), address(kAddress);
    if (factory->CreateTicketAgent(id, address, made.put()) != S_OK) return state.SkipWithError("no agent");
    qv::ComPtr<ITAXDMAccess> data;
    made->QueryInterface(IID_ITAXDMAccess, data.put_void());
    qv::Bstr path(u"/xdm/v");
    for (auto _ : state) {
        qv::Bstr info, doc;
        if (data->GetData(path, nullptr, info.put(), doc.put()) != S_OK) return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(doc.get());
    }
}
BENCHMARK(BM_GetDataThroughTheAgent);

}  // namespace

BENCHMARK_MAIN();
