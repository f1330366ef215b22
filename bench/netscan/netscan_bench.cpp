// A directed discovery of one agent (SDI_discoverHostName) beside its floor,
// one GET of the same values through net-snmp's own session, both against
// snmpd on loopback. "agent_us" is the agent's CPU time per query.
#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <fstream>
#include <string>
#include "qvNetScan.h"
#include "qvtest.h"
#include "snmp_peer.h"

namespace {

constexpr const char* kCommunity = "bench";
constexpr const char* kHost = "127.0.0.1";

class Agent {
public:
    Agent() {
        if (!qv::test::HaveSnmpd()) return;
        qv::test::SnmpAgentConfig c{.address = kHost,
                                    .community = kCommunity,
                                    .deviceId = "MFG:Corvanne;MDL:QV Plotara 5000;CMD:PCL;",
                                    .printerName = "QV Plotara 5000 Series",
                                    .mac = "0011223344AA"};
        ok_ = agent_.Start(c, root_.path() + "/agent");
        if (ok_) qv::test::ConfigureNetScan(agent_.port(), kCommunity, kHost, 2000, 1);
    }
    bool ok() const { return ok_; }
    unsigned port() const { return agent_.port(); }
    // The agent's CPU time so far (the scheduler's count, in nanoseconds).
    double CpuNs() const {
        std::ifstream in("/proc/" + std::to_string(agent_.pid()) + "/schedstat");
        double ns = 0;
        in >> ns;
        return ns;
    }

private:
    qv::test::ScopedRoot root_;  // the settings' registry and the agent's folder
    qv::test::SnmpAgent agent_;
    bool ok_ = false;
};

Agent& TheAgent() {
    static Agent agent;
    return agent;
}

void CountAgentCpu(benchmark::State& state, double before) {
    state.counters["agent_us"] =
        benchmark::Counter((TheAgent().CpuNs() - before) / 1000.0, benchmark::Counter::kAvgIterations);
}

// The floor: one GET of sysDescr, the identity values and the MAC's row over
// an open session.
void BM_OneGetFloor(benchmark::State& state) {
    Agent& agent = TheAgent();
    if (!agent.ok()) return state.SkipWithError("snmpd did not start");
    netsnmp_session setup;
    snmp_sess_init(&setup);
    std::string peer = std::string(kHost) + ":" + std::to_string(agent.port());
    std::string community = kCommunity;
    setup.peername = peer.data();
    setup.version = SNMP_VERSION_2c;
    setup.community = reinterpret_cast<u_char*>(community.data());
    setup.community_len = community.size();
    void* session = snmp_sess_open(&setup);
    if (!session) return state.SkipWithError("no session");
    const oid names[][15] = {{1, 3, 6, 1, 2, 1, 1, 1, 0},
                             {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1},
                             {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16, 1},
                             {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1},
                             {1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 2}};
    const size_t lengths[] = {9, 15, 12, 12, 11};
    double before = agent.CpuNs();
    for (auto _ : state) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        for (size_t i = 0; i < 5; ++i) snmp_add_null_var(pdu, names[i], lengths[i]);
        netsnmp_pdu* response = nullptr;
        if (snmp_sess_synch_response(session, pdu, &response) != STAT_SUCCESS || !response) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(response->variables);
        snmp_free_pdu(response);
    }
    CountAgentCpu(state, before);
    snmp_sess_close(session);
}
BENCHMARK(BM_OneGetFloor)->UseRealTime();

// SDI_discoverHostName of the agent; the argument is the SNMP version.
void BM_DiscoverHostName(benchmark::State& state) {
    Agent& agent = TheAgent();
    if (!agent.ok()) return state.SkipWithError("snmpd did not start");
    qv::test::SetNetScanValue("Version", static_cast<unsigned>(state.range(0)));
    double before = agent.CpuNs();
    for (auto _ : state) {
        SDI_clearDiscoveredDevices();
        SDI_discoverHostName(kHost, "QV Plotara*", 0, 0);
    }
    CountAgentCpu(state, before);
    int count = 0;
    char mac[300] = {};
    int length = 0;
    if (SDI_getNumDiscoveredDevices(&count) != SDI_OK || count != 1 ||
        SDI_getMACAddress(0, mac, sizeof mac, &length) != SDI_OK || std::string(mac) != "0011223344AA")
        state.SkipWithError("wrong result");
    SDI_clearDiscoveredDevices();
}
BENCHMARK(BM_DiscoverHostName)->Arg(2)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
