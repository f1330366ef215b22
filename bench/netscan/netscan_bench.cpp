// A directed discovery of one agent (SDI_discoverHostName) beside its floor,
// the same values and a walk to the MAC through net-snmp's own session, both
// against snmpd on loopback. "agent_us" is the agent's CPU time per query.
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

// The floor, through net-snmp's own session over an open socket: sysDescr
// and the identity values, and the MAC as a caller without its interface
// index finds it, walking the ifPhysAddress column from its start to the
// first hardware address. The first request asks the values' successors
// (their parents, so one operation carries all) and starts the walk; v2c
// steps by GetBulk, as many rows at a time as the query does, v1 by GetNext.
// The argument is the SNMP version.
constexpr size_t kRows = 4;
const oid kColumn[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 6};
constexpr size_t kColumnLength = sizeof kColumn / sizeof kColumn[0];

void BM_MacWalkFloor(benchmark::State& state) {
    Agent& agent = TheAgent();
    if (!agent.ok()) return state.SkipWithError("snmpd did not start");
    const bool bulk = state.range(0) == 2;
    netsnmp_session setup;
    snmp_sess_init(&setup);
    std::string peer = std::string(kHost) + ":" + std::to_string(agent.port());
    std::string community = kCommunity;
    setup.peername = peer.data();
    setup.version = bulk ? SNMP_VERSION_2c : SNMP_VERSION_1;
    setup.community = reinterpret_cast<u_char*>(community.data());
    setup.community_len = community.size();
    void* session = snmp_sess_open(&setup);
    if (!session) return state.SkipWithError("no session");
    // The parents of sysDescr.0, the device id, prtGeneralPrinterName.1 and hrDeviceDescr.1.
    const oid values[][15] = {{1, 3, 6, 1, 2, 1, 1, 1},
                              {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3},
                              {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16},
                              {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3}};
    const size_t lengths[] = {8, 14, 11, 11};
    std::string mac;
    double before = agent.CpuNs();
    for (auto _ : state) {
        mac.clear();
        oid from[MAX_OID_LEN];
        std::copy(kColumn, kColumn + kColumnLength, from);
        size_t fromLength = kColumnLength;
        bool first = true, walking = true;
        while (walking) {
            netsnmp_pdu* pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
            if (first)
                for (size_t i = 0; i < 4; ++i) snmp_add_null_var(pdu, values[i], lengths[i]);
            if (bulk) {
                pdu->non_repeaters = first ? 4 : 0;
                pdu->max_repetitions = kRows;
            }
            snmp_add_null_var(pdu, from, fromLength);
            netsnmp_pdu* response = nullptr;
            if (snmp_sess_synch_response(session, pdu, &response) != STAT_SUCCESS || !response ||
                response->errstat != SNMP_ERR_NOERROR) {
                if (response) snmp_free_pdu(response);
                state.SkipWithError("no answer");
                break;
            }
            netsnmp_variable_list* v = response->variables;
            for (size_t i = 0; first && v && i < 4; ++i) {
                benchmark::DoNotOptimize(v->val.string);
                v = v->next_variable;
            }
            walking = false;
            for (; v; v = v->next_variable) {
                if (v->type == SNMP_ENDOFMIBVIEW || v->name_length <= kColumnLength ||
                    snmp_oid_compare(v->name, kColumnLength, kColumn, kColumnLength) != 0)
                    break;
                if (v->type == ASN_OCTET_STR && v->val_len == 6) {
                    mac.assign(reinterpret_cast<const char*>(v->val.string), 6);
                    if (mac != std::string(6, '\0')) break;
                    mac.clear();
                }
                std::copy(v->name, v->name + v->name_length, from);
                fromLength = v->name_length;
                walking = !v->next_variable;
            }
            first = false;
            snmp_free_pdu(response);
        }
        if (mac != std::string("\x00\x11\x22\x33\x44\xAA", 6)) {
            state.SkipWithError("no MAC, or the wrong one");
            break;
        }
    }
    CountAgentCpu(state, before);
    snmp_sess_close(session);
}
BENCHMARK(BM_MacWalkFloor)->Arg(2)->Arg(1)->UseRealTime();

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
