// One GetData of the simulated printer (qvjcsim, a process of its own on
// loopback) through the ticket agent and the SOAP job-control transport,
// beside the same read through a bare generated call on a kept-alive
// context with a session held (the floor), and beside the bare StartSession,
// GetData and EndSession a session per read asks of the printer (the second
// floor). Between them the transport's own calls as the agent makes them
// (the kept object renewed), and how many HTTP exchanges one agent read
// takes. And the memory of this process, which holds the client, after 100
// and after 10,000 agent reads.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "Discovery.h"
#include "ITicketAgent.h"
#include "JobControlNamespaces.h"
#include "RmtJobControl.h"
#include "agent_install.h"
#include "bench_agent.h"
#include "bench_com.h"
#include "bench_root.h"
#include "bench_transport.h"
#include "common/ComText.h"
#include "envH.h"
#include "fs/fs.h"
#include "jcsim_request.h"
#include "jcsim_control.h"
#include "peer.h"
#include "qvjcH.h"

namespace {

using qv::Bstr;

#define QV_BENCH_DD "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/"
const char kDd[] = QV_BENCH_DD;
const char kPath[] = "/d:DeviceInformation/d:SerialNumber";
constexpr char kDataPath[] = "/xdm/ixa/IXDMAccessSet.asmx";

const std::string kPrefixes = "<Prefixes><PrefixMap><Prefix>d</Prefix><URL>" QV_BENCH_DD "</URL></PrefixMap></Prefixes>";

using qv::bench::AgentRead;
using qv::bench::As;

// The printer, the agent's installation naming the SOAP transport, and the
// device whose service is the printer's device-data address.
struct Setup {
    Setup() {
        const std::string folder = root.path() + "/printer";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/device.xml") << "<x:DeviceInformation xmlns:x=\"" << kDd
                                              << "\"><x:SerialNumber>CN12345678</x:SerialNumber>"
                                                 "<x:Location>Lab</x:Location></x:DeviceInformation>";
        if (!sim.Start({qv::test::BinDir() + "/qvjcsim", "--port", "0", "--device", folder + "/device.xml"})) abort();
        url = "http://127.0.0.1:" + std::to_string(sim.port()) + kDataPath;
        std::filesystem::copy_file(qv::test::ModulePath("qvliSoapJobs"), install.folder() + "/lib/qvliSoapJobs.so");
        const auto build = std::filesystem::path(qv::test::LibDir()).parent_path();
        std::filesystem::copy_file(build / "Transports.xml", install.folder() + "/Transports.xml");
        qv::test::AgentInstall::AddDevice(u"P1", {{u"svc1", qv::ToUtf16(url), u"SOAP"}});
    }
    qv::bench::Root root{"qvxml",       "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent",
                         "qvliSvcList", "qvliDevList", "qvliPortMap",  "qvliFinder",     "qvliAgent",
                         "qvliWssJobs", "QvTransportDescFixture"};
    qv::test::AgentInstall install{root.path()};
    qv::test::PeerProcess sim;
    std::string url;
};

Setup& Shared() {
    static Setup setup;  // the printer ends with the program
    if (!setup.root.ok()) abort();
    return setup;
}

// The HTTP exchanges the printer recorded since the last call.
long Exchanges() {
    const std::string text = qv::test::SimControl(Shared().sim.port(), "messages");
    qv::test::SimControl(Shared().sim.port(), "clear");
    return static_cast<long>(qv::test::SimTable(text).size());
}

// The exchanges one read takes, over 20 reads outside the timing.
template <class Read> double ExchangesPerRead(Read read) {
    Exchanges();
    for (int i = 0; i < 20; ++i) read();
    return static_cast<double>(Exchanges()) / 20.0;
}

// A bare context of the schema, kept alive, as the floor's client.
class Bare {
public:
    Bare() : soap_(soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING)) {
        qvjc::UseJobControlNamespaces(soap_);
        soap_->connect_timeout = soap_->send_timeout = soap_->recv_timeout = 10;
        base_ = Shared().url;
    }
    ~Bare() {
        soap_->header = nullptr;
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    void StartSession() {
        Header(false);
        auto* request = qv::test::StartSessionRequest(soap_, "guest", "tess");
        auto* response = qvjc::soap_new__bsi__StartSessionResponse(soap_);
        if (qvjc::soap_call___bsiwsdl__StartSession(soap_, base_.c_str(), "StartSession", request, *response) != SOAP_OK ||
            !response->bsi__StartSessionResult || !response->bsi__StartSessionResult->bsi__SessionID)
            abort();
        session_ = response->bsi__StartSessionResult->bsi__SessionID->__item;
        Free();
    }
    void EndSession() {
        Header(true);
        char* answer = nullptr;
        if (qvjc::soap_call___bsiwsdl__EndSession(soap_, base_.c_str(), "EndSession", nullptr, answer) != SOAP_OK) abort();
        session_.clear();
        Free();
    }
    void GetData() {
        Header(true);
        auto* request = qvjc::soap_new__ixagd__GetData(soap_);
        request->Path = kPath;
        request->Prefixes = qvjc::soap_new_ixagd__PrefixMapList(soap_);
        auto* m = qvjc::soap_new_ixagd__PrefixMap_USCOREt(soap_);
        m->Prefix = "d";
        m->URL = kDd;
        request->Prefixes->PrefixMap.push_back(m);
        auto* response = qvjc::soap_new__ixagd__GetDataResponse(soap_);
        if (qvjc::soap_call___ixawsdl__GetData(soap_, base_.c_str(), "GetData", request, *response) != SOAP_OK ||
            response->GetDataResult.empty())
            abort();
        benchmark::DoNotOptimize(response->GetDataResult.data());
        Free();
    }

private:
    void Header(bool session) {
        soap_default_SOAP_ENV__Header(soap_, &header_);
        header_.bsi__SessionID = session ? &session_[0] : nullptr;
        soap_->header = &header_;
    }
    void Free() {
        soap_->header = nullptr;
        soap_destroy(soap_);
        soap_end(soap_);
    }
    struct soap* soap_;
    SOAP_ENV__Header header_{};
    std::string base_, session_;
};

typedef qv::bench::TransportEntries Entries;

Entries Transport() {
    Entries e = qv::bench::LoadTransport(Shared().install.folder() + "/lib/qvliSoapJobs.so");
    if (!e.make) abort();
    return e;
}

qv::ComPtr<ITAXDMAccess> Agent() {
    const std::string url = Shared().url;  // registers the modules the factory is made from
    auto factory = qv::bench::MustMake<ITicketAgentFactory>(VIPROGID_TicketAgentFactory);
    qv::ComPtr<IUnknown> made;
    if (factory->CreateTicketAgent(Bstr(u"svc1"), Bstr(qv::ToUtf16(url)), made.put()) != S_OK || !made)
        abort();
    return As<ITAXDMAccess>(made.get());
}

// Each pass is out of line, so that an instruction count can take it alone
// (callgrind --toggle-collect); a pass that fails ends the program.
[[gnu::noinline]] void FloorRead(Bare& b) { b.GetData(); }

[[gnu::noinline]] void FloorSessionRead(Bare& b) {
    b.StartSession();
    b.GetData();
    b.EndSession();
}

// The transport calls one agent read makes: the kept object renewed, its
// session, the read and the session's end.
[[gnu::noinline]] void TransportRead(const Entries& e, RmtJobControl* t, const std::string& prefixes) {
    if (!e.renew(t) || t->StartSession().empty()) abort();
    BSTR info = nullptr;
    RmtString doc = t->GetData(kPath, prefixes, &info, true);
    SysFreeString(info);
    if (doc.empty()) abort();
    t->EndSession();
}

void BM_ReadFloorBare(benchmark::State& state) {
    Bare b;
    b.StartSession();
    state.counters["exchanges"] = ExchangesPerRead([&] { FloorRead(b); });
    for (auto _ : state) FloorRead(b);
    b.EndSession();
    Exchanges();
}
BENCHMARK(BM_ReadFloorBare)->Unit(benchmark::kMicrosecond);

void BM_ReadFloorBareSessionPerRead(benchmark::State& state) {
    Bare b;
    state.counters["exchanges"] = ExchangesPerRead([&] { FloorSessionRead(b); });
    for (auto _ : state) FloorSessionRead(b);
    Exchanges();
}
BENCHMARK(BM_ReadFloorBareSessionPerRead)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughTheTransport(benchmark::State& state) {
    Shared();
    const Entries e = Transport();
    RmtJobControl* t = e.make();
    t->Initialize(Shared().url, RmtSessionInfo{});
        state.counters["exchanges"] = ExchangesPerRead([&] { TransportRead(e, t, kPrefixes); });
    for (auto _ : state) TransportRead(e, t, kPrefixes);
    Exchanges();
    e.unmake(t);
}
BENCHMARK(BM_ReadThroughTheTransport)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughTheAgent(benchmark::State& state) {
    auto agent = Agent();
    Bstr path(qv::ToUtf16(kPath)), prefixes(qv::ToUtf16(kPrefixes));
    AgentRead(agent.get(), path, prefixes);  // the transport loaded and its object made
    state.counters["exchanges"] = ExchangesPerRead([&] { AgentRead(agent.get(), path, prefixes); });
    for (auto _ : state) AgentRead(agent.get(), path, prefixes);
    Exchanges();
}
BENCHMARK(BM_ReadThroughTheAgent)->Unit(benchmark::kMicrosecond);

double RssKb() {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double HeapKb() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

// One agent's reads: the heap in use and the resident size after 100 and
// after 10,000, and their ratios (goal: at most 1.1).
void BM_MemoryAfterReads(benchmark::State& state) {
    auto agent = Agent();
    Bstr path(qv::ToUtf16(kPath)), prefixes(qv::ToUtf16(kPrefixes));
    double heap100 = 0, heap10k = 0, rss100 = 0, rss10k = 0;
    for (auto _ : state) {
        for (int i = 1; i <= 10000; ++i) {
            AgentRead(agent.get(), path, prefixes);
            if (i % 1000 == 0) Exchanges();  // the printer's record of them stays small
            if (i == 100) heap100 = HeapKb(), rss100 = RssKb();
        }
        heap10k = HeapKb();
        rss10k = RssKb();
    }
    Exchanges();
    state.counters["heap100_kb"] = heap100;
    state.counters["heap10k_kb"] = heap10k;
    state.counters["heap_ratio"] = heap10k / heap100;
    state.counters["rss100_kb"] = rss100;
    state.counters["rss10k_kb"] = rss10k;
    state.counters["rss_ratio"] = rss10k / rss100;
}
BENCHMARK(BM_MemoryAfterReads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
