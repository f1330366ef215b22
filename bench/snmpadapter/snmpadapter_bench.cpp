// One SNMP object read through DASNMP (by ProgID, as the engine reads a rule
// variable: session, get, the value written into the view and selected)
// beside its floor, a bare net-snmp get of the same object over a new
// session, both against snmpd on loopback.
#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "IDataAdaptor.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "snmp_peer.h"
#include "test_device.h"

namespace {

// Times an SNMP read of one object in two ways, through the adapter's GetData and through bare
// net-snmp calls, and times separately the adapter's work that comes before a request. All three
// benchmarks go through TheAgent, whose first call registers the modules and starts snmpd; later
// calls reuse it. If that setup fails, each benchmark skips with an error instead of timing
// anything. The object is named here for the bare read and again inside the XPath strings for the
// adapter, so the two must change together.
constexpr const char* kObject = "1.3.6.1.2.1.1.1.0";

qv::test::SnmpAgentConfig Config() {
    qv::test::SnmpAgentConfig c;
    c.sysDescr = "Bench agent";
    return c;
}

class Agent {
public:
    Agent() {
        // Without snmpd on the machine ok_ stays false, which the benchmarks check first.
        if (!qv::test::HaveSnmpd()) return;
        // Stops at the first failure, so the agent is started only once both modules are
        // registered.
        ok_ = qv::test::RegisterModule("qvxml") && qv::test::RegisterModule("qvpsDataSnmp") &&
              agent_.Start(Config(), root_.path() + "/agent");
        HKEY key = nullptr;
        DWORD port = agent_.port();
        if (ok_ && RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr) == ERROR_SUCCESS) {
            // GetData has no port argument, so the agent's port is put in the registry; the bare
            // read takes it from port() instead.
            RegSetValueExA(key, "SnmpPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
            RegCloseKey(key);
        }
    }
    bool ok() const { return ok_; }
    unsigned port() const { return agent_.port(); }

private:
    // Declared before agent_ and so destroyed after it: the agent's folder lies under this root's
    // path.
    qv::test::ScopedRoot root_;
    qv::test::SnmpAgent agent_;
    bool ok_ = false;
};

Agent& TheAgent() {
    static Agent agent;
    return agent;
}

void Floor(benchmark::State& state) {
    if (!TheAgent().ok()) return state.SkipWithError("snmpd did not start");
    // The library as the adapter sets it up: no configuration or MIB files.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    ::setenv("MIBS", "", 1);
    ::setenv("MIBDIRS", "", 1);
    init_snmp("snmpadapter_bench");
    const std::string peer = "udp:127.0.0.1:" + std::to_string(TheAgent().port());
    oid name[MAX_OID_LEN];
    // Goes in as the capacity of name and comes back as the number of parts, 9 for this object.
    size_t length = MAX_OID_LEN;
    read_objid(kObject, name, &length);
    for (auto _ : state) {
        // Set up and opened inside the loop, so the cost of a new session counts in every read.
        netsnmp_session s;
        snmp_sess_init(&s);
        s.version = SNMP_VERSION_1;
        s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
        // The length of "public" without its terminator.
        s.community_len = 6;
        s.peername = const_cast<char*>(peer.c_str());
        void* session = snmp_sess_open(&s);
        // The send takes over this request and frees it, even on failure, so only the response is
        // freed below.
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name, length);
        netsnmp_pdu* response = nullptr;
        if (snmp_sess_synch_response(session, pdu, &response) != STAT_SUCCESS || !response)
            state.SkipWithError("no answer");
        else
            benchmark::DoNotOptimize(std::string(reinterpret_cast<char*>(response->variables->val.string),
                                                 response->variables->val_len));
        // A timeout leaves response null, so there may be nothing to free.
        if (response) snmp_free_pdu(response);
        snmp_sess_close(session);
    }
}
// The read mostly waits for another process, which CPU time would not show, so real time is
// measured.
BENCHMARK(Floor)->Name("bare_netsnmp_get")->UseRealTime();

void Adapter(benchmark::State& state) {
    if (!TheAgent().ok()) return state.SkipWithError("snmpd did not start");
    qv::ComPtr<IDataAdaptor> adapter;
    if (FAILED(adapter.CoCreateInstance(u"DIZORAZU.DASNMP", CLSCTX_ALL))) return state.SkipWithError("no adapter");
    auto device = qv::test::Device(u"127.0.0.1", IPAddress);
    // The two oid parts joined, 1.3.6.1.2.1.1.1 and 0, name the same object as kObject.
    qv::Bstr xPath(u"/node[@oid='1.3.6.1.2.1.1.1']/node[@oid='0']"), type(u"string");
    for (auto _ : state) {
        // Declared inside the loop, so each pass releases its list before the next read and that
        // release is timed too.
        qv::ComPtr<IXMLDOMNodeList> list;
        if (FAILED(adapter->GetData(xPath, type, device.get(), list.put()))) state.SkipWithError("read failed");
        LONG n = 0;
        if (list) list->get_length(&n);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(Adapter)->Name("dasnmp_getdata")->UseRealTime();

// The adapter's own work before any request: checks, grammar, the tree, the
// address (a device without one ends the call there).
void AdapterAlone(benchmark::State& state) {
    if (!TheAgent().ok()) return state.SkipWithError("snmpd did not start");
    qv::ComPtr<IDataAdaptor> adapter;
    if (FAILED(adapter.CoCreateInstance(u"DIZORAZU.DASNMP", CLSCTX_ALL))) return state.SkipWithError("no adapter");
    // A device given by a printer name instead of an address, which is what ends GetData before it
    // sends a request.
    auto device = qv::test::Device(u"Front desk", PrinterInPrintersFolder);
    qv::Bstr xPath(u"/node[@oid='1.3.6.1.2.1.1.1']/node[@oid='0']"), type(u"string");
    for (auto _ : state) {
        qv::ComPtr<IXMLDOMNodeList> list;
        // The result is kept from being optimized away but not checked, as this call is not
        // expected to deliver data.
        benchmark::DoNotOptimize(adapter->GetData(xPath, type, device.get(), list.put()));
    }
}
BENCHMARK(AdapterAlone)->Name("dasnmp_before_request");

}  // namespace

BENCHMARK_MAIN();
