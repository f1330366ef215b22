// A device-data read and a session open/close through the ticket agent, the
// WSS transport, the workflow service and the description, the service in
// the component host of the bench's root as in use (the synthesizer there).
// The read's floors are the description's own GetData of the same request:
// in this process (the work alone) and in the host (the work and the one
// crossing a read cannot do without). The session's floor is the service's
// own StartSession and EndSession of the ticket the transport sends, from
// here. The cases between name the share of each layer: the service alone,
// the transport's calls alone (the kept object the agent renews, and a new
// object per read).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "DataType.h"
#include "Discovery.h"
#include "HostServices.h"
#include "IArchives.h"
#include "ITicketAgent.h"
#include "RmtJobControl.h"
#include "WFDescriptionFactory.h"
#include "WFDescriptionManager.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "agent_install.h"
#include "bench_agent.h"
#include "bench_com.h"
#include "bench_root.h"
#include "bench_transport.h"
#include "component_host.h"
#include "common/ComText.h"
#include "fs/fs.h"
#include "registry/registry.h"
#include "workflow_values.h"

namespace {

using qv::Bstr;

using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;
constexpr char16_t kPath[] = u"/xdm:Device/dd:Identity/*";

// One accessor, two values, and the service the transport opens sessions on.
const std::u16string kWfd =
    workflowtest::kNetDeviceHead +
    u"<Services><Service id='svc1'><Session><Languages><Language default='true'>en-US</Language>"
    u"<Language>en-UK</Language></Languages></Session></Service></Services></WorkflowSynthesizer>";
constexpr char16_t kServiceAddress[] = u"QV5X/NET/127.0.0.1";
constexpr char16_t kAgentAddress[] = u"svc1/QV5X/NET/127.0.0.1";
constexpr char kTransportAddress[] = "svc1/QV5X/NET/127.0.0.1";
// What the transport sends for a session start without stored credentials.
constexpr char16_t kGuestRequest[] =
    u"<RequestTicket><RequestedCredentials><UserNameToken>Guest</UserNameToken><Password></Password></RequestedCredentials>"
    u"<RequestedLanguage MustSatisfy='true'>en-US</RequestedLanguage><RequestedLanguage>en-UK</RequestedLanguage>"
    u"<RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole><RequestedRole>Guest</RequestedRole></RequestTicket>";

void SetText(HKEY root, const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) abort();
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
}

using qv::bench::AgentRead;
using qv::bench::As;

struct Setup {
    Setup() {
        setenv("WF_USERNAME", "bench", 1);
        // The stand-in transport descriptor records nothing: its file writes
        // are no layer's cost.
        setenv("QV_TRANSPORT_QUIET", "1", 1);
        const std::string installed = root.path() + "/installed";
        std::filesystem::create_directories(installed);
        SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL", nullptr, installed);
        auto archive = qv::bench::MustMake<ISecuredArchive>(u"RADIZ.SecuredArchiveMgr");
        if (archive->put_archive(Bstr(qv::ToUtf16(installed + "\\WFD"))) != S_OK ||
            archive->AddStream(Bstr(u"qv5x.wfd"), Bstr(kWfd), kArchiveUtf8 | kArchiveNoEnvelope) != S_OK)
            abort();
        auto manager = qv::bench::MustMake<IWFDescriptionManager>(VIPROGID_WFDescriptionMgr);
        auto loadable = As<ILoadableModule>(manager.get());
        if (loadable->Init(nullptr) != S_OK || loadable->Start() != S_OK ||
            manager->AddSupportedDevice(Bstr(u"QV5X"), Bstr(u"127.0.0.1"), Bstr(u"NET"), Bstr(u"qv5x.wfd")) != S_OK)
            abort();

        // The agent's installation names the WSS transport for the service.
        std::filesystem::copy_file(qv::test::ModulePath("qvliWssJobs"), install.folder() + "/lib/qvliWssJobs.so");
        const auto build = std::filesystem::path(qv::test::LibDir()).parent_path();
        std::filesystem::copy_file(build / "Transports.xml", install.folder() + "/Transports.xml");
        qv::test::AgentInstall::AddDevice(u"P1", {{u"svc1", kAgentAddress, u"WSS"}});

        // The host sees what was written before it is registered, no later.
        if (!qv::test::RegisterComponentHost()) abort();
        // By ProgID, as the service asks for it: the host's one synthesizer.
        if (FAILED(qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer))) abort();
        if (FAILED(As<IGlobalSingle>(synthesizer.get())->InitializeGS(Bstr(u""), 1))) abort();
        qv::ComPtr<IUnknown> made, component;
        if (synthesizer->GetService(Bstr(u"svc1"), Bstr(kServiceAddress), made.put()) != S_OK) abort();
        service = made;
        if (synthesizer->GetComponent(Bstr(VIPROGID_WFDescriptionFactory), component.put()) != S_OK) abort();
        qv::ComPtr<IUnknown> d;
        if (As<IWFDescriptionFactory>(component.get())->GetDescription(Bstr(kServiceAddress), d.put()) != S_OK) abort();
        hosted = As<IXDMAccess>(d.get());
        auto local = qv::bench::MustMake<IWFDescriptionFactory>(VIPROGID_WFDescriptionFactory);
        d = nullptr;
        if (local->GetDescription(Bstr(kServiceAddress), d.put()) != S_OK) abort();
        description = As<IXDMAccess>(d.get());
    }
    // The hosts end while the root they run on still exists.
    ~Setup() {
        hosted = nullptr;
        service = nullptr;
        synthesizer = nullptr;
        qv::test::EndComponentHosts();
    }
    qv::bench::Root root{"qvxml", "qvliTickets", "qvliArchives", "qvliFlowCatalog", "qvliMerge", "qvliFlowSpec",
                         "qvliFlowFactory", "qvliAlertTable", "qvliEvents", "qvliFlowSynth", "qvliFlowSvc",
                         "qvliWssConsumer", "qvliXdmJobs", "QvFlowSvcFixture", "qvliDevContent", "qvliSvcContent",
                         "qvliSvcList", "qvliDevList", "qvliPortMap", "qvliFinder", "qvliAgent", "qvliWssJobs",
                         "QvTransportDescFixture"};
    qv::test::AgentInstall install{root.path()};
    qv::ComPtr<IWFSynthesizer> synthesizer;
    qv::ComPtr<IUnknown> service;
    qv::ComPtr<IXDMAccess> description;  // in this process
    qv::ComPtr<IXDMAccess> hosted;       // the host's
};

Setup& Shared() {
    static Setup setup;
    if (!setup.root.ok()) abort();
    return setup;
}

typedef qv::bench::TransportEntries Entries;

// The WSS transport's maker and demaker, from the library the agent loads.
Entries Transport() {
    Entries e = qv::bench::LoadTransport(Shared().install.folder() + "/lib/qvliWssJobs.so");
    if (!e.make) abort();
    return e;
}

std::u16string TicketOf(const std::u16string& result) {
    const size_t a = result.find(u"<SessionID>"), b = result.find(u"</SessionID>");
    if (a == std::u16string::npos || b == std::u16string::npos) abort();
    return result.substr(a, b + 12 - a);
}

// Each pass is out of line, so that an instruction count can take it alone
// (callgrind --toggle-collect); a pass that fails ends the program.
[[gnu::noinline]] void FloorRead(IXDMAccess* description, BSTR path, BSTR prefixes) {
    Bstr info, doc;
    if (description->GetData(path, prefixes, info.put(), doc.put()) != S_OK || doc.view().empty()) abort();
    benchmark::DoNotOptimize(doc.get());
}

[[gnu::noinline]] void ServiceRead(IWSSXDMAccess* service, BSTR ticket, BSTR path, BSTR prefixes) {
    Bstr info, doc;
    if (service->GetData(ticket, path, prefixes, info.put(), doc.put()) != S_OK || doc.view().empty()) abort();
    benchmark::DoNotOptimize(doc.get());
}

// The transport calls one agent read makes: the kept object renewed, its
// session, the read and the session's end.
[[gnu::noinline]] void TransportRead(const Entries& e, RmtJobControl* t) {
    if (!e.renew(t) || t->StartSession().empty()) abort();
    BSTR info = nullptr;
    RmtString doc = t->GetData("/xdm:Device/dd:Identity/*", qv::ToUtf8(kPrefixes), &info, true);
    SysFreeString(info);
    if (doc.empty()) abort();
    t->EndSession();
}

// The same with a new object per read, as the agent did before it kept one.
[[gnu::noinline]] void NewTransportRead(const Entries& e, RmtJobControl*& t) {
    e.unmake(t);
    t = e.make();
    t->Initialize(kTransportAddress, RmtSessionInfo{});
    if (t->StartSession().empty()) abort();
    BSTR info = nullptr;
    RmtString doc = t->GetData("/xdm:Device/dd:Identity/*", qv::ToUtf8(kPrefixes), &info, true);
    SysFreeString(info);
    if (doc.empty()) abort();
    t->EndSession();
}

[[gnu::noinline]] void FloorSession(IBase* base, BSTR request) {
    Bstr result;
    if (base->StartSession(request, result.put()) != S_OK) abort();
    if (base->EndSession(Bstr(TicketOf(result.str()))) != S_OK) abort();
}

[[gnu::noinline]] void TransportSession(const Entries& e) {
    RmtJobControl* t = e.make();
    t->Initialize(kTransportAddress, RmtSessionInfo{});
    if (t->StartSession().empty()) abort();
    t->EndSession();
    e.unmake(t);
}

[[gnu::noinline]] void AgentSession(ISessionControl* agent) {
    if (agent->StartSession() != S_OK || agent->EndSession() != S_OK) abort();
}

qv::ComPtr<IUnknown> Agent() {
    auto factory = qv::bench::MustMake<ITicketAgentFactory>(VIPROGID_TicketAgentFactory);
    qv::ComPtr<IUnknown> made;
    if (factory->CreateTicketAgent(Bstr(u"svc1"), Bstr(kAgentAddress), made.put()) != S_OK || !made) abort();
    return made;
}

void BM_ReadFloorDescription(benchmark::State& state) {
    Setup& s = Shared();
    Bstr path(kPath), prefixes(kPrefixes);
    for (auto _ : state) FloorRead(s.description.get(), path, prefixes);
}
BENCHMARK(BM_ReadFloorDescription)->Unit(benchmark::kMicrosecond);

void BM_ReadFloorDescriptionInTheHost(benchmark::State& state) {
    Setup& s = Shared();
    Bstr path(kPath), prefixes(kPrefixes);
    for (auto _ : state) FloorRead(s.hosted.get(), path, prefixes);
}
BENCHMARK(BM_ReadFloorDescriptionInTheHost)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughTheService(benchmark::State& state) {
    Setup& s = Shared();
    Bstr result;
    if (As<IBase>(s.service.get())->StartSession(Bstr(kGuestRequest), result.put()) != S_OK) abort();
    Bstr ticket(TicketOf(result.str())), path(kPath), prefixes(kPrefixes);
    auto xdm = As<IWSSXDMAccess>(s.service.get());
    for (auto _ : state) ServiceRead(xdm.get(), ticket, path, prefixes);
    As<IBase>(s.service.get())->EndSession(ticket);
}
BENCHMARK(BM_ReadThroughTheService)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughTheTransport(benchmark::State& state) {
    Shared();
    const Entries e = Transport();
    RmtJobControl* t = e.make();
    t->Initialize(kTransportAddress, RmtSessionInfo{});
    for (auto _ : state) TransportRead(e, t);
    e.unmake(t);
}
BENCHMARK(BM_ReadThroughTheTransport)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughANewTransport(benchmark::State& state) {
    Shared();
    const Entries e = Transport();
    RmtJobControl* t = e.make();
    for (auto _ : state) NewTransportRead(e, t);
    e.unmake(t);
}
BENCHMARK(BM_ReadThroughANewTransport)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughTheAgent(benchmark::State& state) {
    Shared();
    auto agent = Agent();
    auto data = As<ITAXDMAccess>(agent.get());
    Bstr path(kPath), prefixes(kPrefixes);
    for (auto _ : state) AgentRead(data.get(), path, prefixes);
}
BENCHMARK(BM_ReadThroughTheAgent)->Unit(benchmark::kMicrosecond);

void BM_SessionFloorService(benchmark::State& state) {
    Setup& s = Shared();
    auto base = As<IBase>(s.service.get());
    Bstr request(kGuestRequest);
    for (auto _ : state) FloorSession(base.get(), request);
}
BENCHMARK(BM_SessionFloorService)->Unit(benchmark::kMicrosecond);

void BM_SessionThroughTheTransport(benchmark::State& state) {
    Shared();
    const Entries e = Transport();
    for (auto _ : state) TransportSession(e);
}
BENCHMARK(BM_SessionThroughTheTransport)->Unit(benchmark::kMicrosecond);

void BM_SessionThroughTheAgent(benchmark::State& state) {
    Shared();
    auto agent = Agent();
    auto sessions = As<ISessionControl>(agent.get());
    for (auto _ : state) AgentSession(sessions.get());
}
BENCHMARK(BM_SessionThroughTheAgent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
