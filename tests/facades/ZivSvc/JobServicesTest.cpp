// The job services: the JobList document, the active jobs of a service's
// queue on both print-system back ends (a private cupsd, and the registry
// store), and the job calls handed to the service's ticket agent over the
// fixture transport, all by name as page scripts make them.
#include <filesystem>
#include <optional>
#include <vector>
#include "JobList.h"
#include "agent_install.h"
#include "agent_script.h"
#include "base/strconv.h"
#include "cupsd_peer.h"
#include "pattern.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "zivsvc_test.h"

namespace zivtest {
namespace {

using qv::spool::Backend;

JOB_INFO_1W Job(DWORD id, const char16_t* document, SYSTEMTIME submitted) {
    JOB_INFO_1W j{};
    j.JobId = id;
    j.pPrinterName = const_cast<char16_t*>(u"PlotRaw");
    j.pMachineName = const_cast<char16_t*>(u"ws-7");
    j.pUserName = const_cast<char16_t*>(u"ada");
    j.pDocument = const_cast<char16_t*>(document);
    j.pDatatype = const_cast<char16_t*>(u"RAW");
    j.Status = JOB_STATUS_PAUSED | JOB_STATUS_SPOOLING;
    j.Priority = 1;
    j.Position = id;
    j.TotalPages = 12;
    j.PagesPrinted = 3;
    j.Submitted = submitted;
    return j;
}

const char16_t kEmptyList[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JobList>\n</JobList>";

TEST(JobListDocument, LaysOutEachJobInQueueOrder) {
    EXPECT_EQ(kEmptyList, zivsvc::JobListDocument(nullptr, 0));
    SYSTEMTIME t{};
    t.wYear = 2009, t.wMonth = 1, t.wDay = 3, t.wHour = 9, t.wMinute = 5, t.wSecond = 7;
    SYSTEMTIME late{};
    late.wYear = 2026, late.wMonth = 12, late.wDay = 31, late.wHour = 23, late.wMinute = 59, late.wSecond = 10;
    JOB_INFO_1W jobs[] = {Job(1, u"Q&A <draft> \"v2\" 'final'", t), Job(42, nullptr, late)};
    jobs[1].pStatus = const_cast<char16_t*>(u"Paused & <held>");
    jobs[1].pMachineName = nullptr;
    EXPECT_EQ(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JobList>\n"
              u"  <Job>\n    <JobID>1</JobID>\n    <PrinterName>PlotRaw</PrinterName>\n    <MachineName>ws-7</MachineName>\n"
              u"    <UserName>ada</UserName>\n    <Document>Q&amp;A &lt;draft&gt; \"v2\" 'final'</Document>\n"
              u"    <DataType>RAW</DataType>\n    <pStatus></pStatus>\n    <Status>9</Status>\n    <Priority>1</Priority>\n"
              u"    <Position>1</Position>\n    <TotalPages>12</TotalPages>\n    <PagesPrinted>3</PagesPrinted>\n"
              u"    <TimeSubmitted>1/3/2009@9:5:7</TimeSubmitted>\n  </Job>\n"
              u"  <Job>\n    <JobID>42</JobID>\n    <PrinterName>PlotRaw</PrinterName>\n    <MachineName></MachineName>\n"
              u"    <UserName>ada</UserName>\n    <Document></Document>\n"
              u"    <DataType>RAW</DataType>\n    <pStatus>Paused &amp; &lt;held&gt;</pStatus>\n    <Status>9</Status>\n"
              u"    <Priority>1</Priority>\n    <Position>42</Position>\n    <TotalPages>12</TotalPages>\n"
              u"    <PagesPrinted>3</PagesPrinted>\n    <TimeSubmitted>12/31/2026@23:59:10</TimeSubmitted>\n  </Job>\n"
              u"</JobList>",
              zivsvc::JobListDocument(jobs, 2));
}

void SetBackend(const std::u16string& name) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * 2));
    RegCloseKey(k);
}

qv::ComPtr<IUnknown> ServiceOnPort(const std::u16string& portId) {
    auto factory = Create(VIPROGID_PUService);
    HRESULT hr = E_UNEXPECTED;
    auto svc = Script(factory.get())
                   .Object(u"CreateService",
                           Args().Text(u"<service><serviceId>urn:WSS:1</serviceId><portID>" + portId +
                                       u"</portID><serviceURI>http://127.0.0.1:1/wss</serviceURI></service>"),
                           &hr);
    EXPECT_EQ(S_OK, hr);
    return svc;
}

// GetActiveJobList by name: the result and the text (null as "(null)").
std::u16string ActiveJobs(IUnknown* service, HRESULT* hr) {
    auto jobs = Create(VIPROGID_JobServices);
    qv::Variant out;
    *hr = Script(jobs.get()).Call(u"GetActiveJobList", Args().Object(service), out.put());
    if (out.v.vt == VT_EMPTY || (out.v.vt == VT_BSTR && !out.v.bstrVal)) return u"(null)";
    return qv::test::Str(out.v);
}

// The text of each Name element of the document, in order.
std::vector<std::string> Values(const std::u16string& document, const std::string& name) {
    std::vector<std::string> out;
    qv::test::Pattern p("<" + name + ">([^<]*)</" + name + ">");
    std::string rest = qv::ToUtf8(document), suffix;
    std::vector<std::string> groups;
    while (p.Search(rest, &groups, &suffix)) {
        out.push_back(groups.at(1));
        rest = suffix;
    }
    return out;
}

class ActiveJobsTest : public ZivTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        ZivTest::SetUp();
        if (GetParam() == Backend::Cups) {
            SetBackend(u"cups");
            std::string err;
            ASSERT_TRUE(cupsd_.Start(&err)) << err;
            for (const char* q : {"PlotRaw", "Idle"})
                ASSERT_TRUE(cupsd_.AddQueue(q, "socket://127.0.0.1:9", "Corvanne Plotara T1200", &err)) << err;
        } else {
            SetBackend(u"store");
            for (const char16_t* q : {u"PlotRaw", u"Idle"}) {
                qv::spool::StoreQueue queue;
                queue.name = q;
                queue.port = u"IP_127.0.0.1_9";
                queue.driver = u"Corvanne Plotara T1200";
                ASSERT_EQ(0u, qv::spool::StoreAddQueue(queue));
            }
        }
    }
    void TearDown() override {
        cupsd_.Stop();
        ZivTest::TearDown();
    }
    // A held job, so it stays queued.
    void Hold(const std::string& queue, const std::string& title) {
        if (GetParam() == Backend::Cups) {
            std::string file = cupsd_.folder() + "/job.txt", out;
            qv::test::WriteFile(file, "held job\n");
            ASSERT_EQ(0, cupsd_.Run({"lp", "-d", queue, "-H", "hold", "-o", "raw", "-t", title, file}, &out)) << out;
            return;
        }
        qv::spool::StoreJob j;
        j.document = qv::ToUtf16(title);
        j.user = u"tester";
        j.status = JOB_STATUS_PAUSED;
        ASSERT_EQ(0u, qv::spool::StoreAddJob(qv::ToUtf16(queue), j, nullptr));
    }
    qv::test::CupsdPeer cupsd_;
};

TEST_P(ActiveJobsTest, TheHeldJobsOfTheServicesQueue) {
    Hold("PlotRaw", "plot-one");
    Hold("PlotRaw", "Q&A <draft>");
    Hold("Idle", "elsewhere");
    HRESULT hr = E_UNEXPECTED;
    const std::u16string doc = ActiveJobs(ServiceOnPort(u"PlotRaw").get(), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(0u, doc.find(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JobList>\n  <Job>\n    <JobID>")) << qv::ToUtf8(doc);
    const std::u16string end = u"  </Job>\n</JobList>";
    EXPECT_TRUE(doc.size() > end.size() && doc.compare(doc.size() - end.size(), end.size(), end) == 0) << qv::ToUtf8(doc);
    EXPECT_EQ((std::vector<std::string>{"plot-one", "Q&amp;A &lt;draft&gt;"}), Values(doc, "Document"));
    EXPECT_EQ((std::vector<std::string>{"PlotRaw", "PlotRaw"}), Values(doc, "PrinterName"));
    const auto ids = Values(doc, "JobID");
    ASSERT_EQ(2u, ids.size());
    EXPECT_LT(std::stoul(ids[0]), std::stoul(ids[1]));
    for (const auto& status : Values(doc, "Status")) EXPECT_TRUE(std::stoul(status) & JOB_STATUS_PAUSED) << status;
    qv::test::Pattern time("[1-9][0-9]?/[1-9][0-9]?/20[0-9][0-9]@[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}");
    const auto times = Values(doc, "TimeSubmitted");
    ASSERT_EQ(2u, times.size());
    for (const auto& t : times) EXPECT_TRUE(time.Match(t)) << t;
    EXPECT_EQ(13u * 2, Values(doc, "[A-Za-z]+").size());  // every child, each once per job
    if (GetParam() == Backend::Store) {
        EXPECT_EQ((std::vector<std::string>{"tester", "tester"}), Values(doc, "UserName"));
        EXPECT_EQ((std::vector<std::string>{"RAW", "RAW"}), Values(doc, "DataType"));
        EXPECT_EQ((std::vector<std::string>{"1", "2"}), Values(doc, "Position"));
    }
}

TEST_P(ActiveJobsTest, IdleMissingAndUnnamedQueues) {
    struct Case {
        const char* what;
        std::u16string portId;
        HRESULT result;
        std::u16string document;
    } cases[] = {
        {"an idle queue", u"Idle", S_OK, kEmptyList},
        {"no such queue", u"NoSuchQueue", E_FAIL, u"(null)"},
        {"no port id", u"", S_OK, u"(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = E_UNEXPECTED;
        auto svc = ServiceOnPort(c.portId);
        EXPECT_EQ(c.document, ActiveJobs(svc.get(), &hr));
        EXPECT_EQ(c.result, hr);
        // A typed caller's slot gets the document or null, never keeps what it held.
        qv::ComPtr<IJobServices> typed;
        ASSERT_EQ(S_OK, typed.CoCreateInstance(VIPROGID_JobServices, CLSCTX_INPROC_SERVER));
        BSTR stale = SysAllocString(u"stale"), out = stale;
        EXPECT_EQ(c.result, typed->GetActiveJobList(svc.get(), &out));
        EXPECT_EQ(c.document, out ? std::u16string(out, SysStringLen(out)) : u"(null)");
        if (out != stale) SysFreeString(out);
        SysFreeString(stale);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ActiveJobsTest, ::testing::Values(Backend::Store, Backend::Cups),
                         [](const auto& info) { return info.param == Backend::Cups ? "Cups" : "Store"; });

// Arguments that are refused, and service objects that are not this module's.
TEST_F(ZivTest, JobCallsRefuseWhatIsNoServiceObject) {
    qv::ComPtr<IJobServices> jobs;
    ASSERT_EQ(S_OK, jobs.CoCreateInstance(VIPROGID_JobServices, CLSCTX_INPROC_SERVER));
    qv::Bstr out;
    EXPECT_EQ(E_INVALIDARG, jobs->GetWorkflowCapabilities(nullptr, out.put()));
    EXPECT_EQ(E_INVALIDARG, jobs->SubmitJob(nullptr, qv::Bstr(u"<i/>"), out.put()));
    EXPECT_EQ(E_INVALIDARG, jobs->QueryJobStatus(nullptr, qv::Bstr(u"j"), out.put()));
    EXPECT_EQ(E_INVALIDARG, jobs->CancelJob(nullptr, qv::Bstr(u"j"), 0));
    EXPECT_EQ(E_INVALIDARG, jobs->GetActiveJobList(nullptr, out.put()));
    auto svc = ServiceOnPort(u"P1");
    EXPECT_EQ(E_INVALIDARG, jobs->GetWorkflowCapabilities(svc.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, jobs->GetActiveJobList(svc.get(), nullptr));
    // A device record answers neither IServiceCore nor IPUService.
    auto record = MakeRecord(u"RADIZ.DeviceContent.1");
    Script s(jobs.get());
    for (const char16_t* name : {u"GetWorkflowCapabilities", u"GetActiveJobList"})
        EXPECT_EQ(E_NOINTERFACE, s.Call(name, Args().Object(record.get()))) << qv::ToUtf8(name);
    EXPECT_EQ(E_NOINTERFACE, s.Call(u"SubmitJob", Args().Object(record.get()).Text(u"<i/>")));
    EXPECT_EQ(E_NOINTERFACE, s.Call(u"QueryJobStatus", Args().Object(record.get()).Text(u"j")));
    EXPECT_EQ(E_NOINTERFACE, s.Call(u"CancelJob", Args().Object(record.get()).Text(u"j").I4(0)));
}

// Capabilities and submissions reach the service's transport through its
// real agent with the caller's arguments, and the agent's answers (also its
// refusals of status and cancel requests) come back unchanged.
TEST_F(ZivTest, CapabilitiesAndSubmissionsReachTheServicesTransport) {
    ASSERT_TRUE(qv::test::RegisterModule("QvTransportDescFixture"));
    qv::test::AgentInstall install(root());
    install.Transports("A", {{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}});
    qv::test::AgentInstall::AddDevice(u"P1", {{u"urn:WSS:1", u"http://127.0.0.1:1/wss", u"B"}});
    const std::string response = "<r><PostURI>http://127.0.0.1:1/post</PostURI><JobUri>j1</JobUri></r>";
    install.Answer("StartSession", "s1");
    install.Answer("GetWorkflowCapabilities", "<caps/>");
    install.Answer("SubmitJob", response);
    auto svc = ServiceOnPort(u"P1");
    auto jobs = Create(VIPROGID_JobServices);
    Script s(jobs.get());
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(u"<caps/>", s.Text(u"GetWorkflowCapabilities", Args().Object(svc.get()), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(qv::ToUtf16(response), s.Text(u"SubmitJob", Args().Object(svc.get()).Text(u"<intent a='1'>&amp;</intent>"), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    std::vector<qv::test::Call> reached;
    for (auto& call : install.Calls())
        if (call.at(0) == "B" && (call.at(1) == "GetWorkflowCapabilities" || call.at(1) == "SubmitJob")) reached.push_back(call);
    EXPECT_EQ((std::vector<qv::test::Call>{
                  {"B", "GetWorkflowCapabilities",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><capabilitiesRequest><workflowId>urn:WSS:1</workflowId>"
                   "</capabilitiesRequest>", "true"},
                  {"B", "SubmitJob", "<intent a='1'>&amp;</intent>", "true"}}),
              reached);

    qv::ComPtr<IJobControl> direct;
    {
        auto agent = Script(svc.get(), IID_IServiceCore).Object(u"GetTicketAgent", Args(), &hr);
        ASSERT_TRUE(agent);
        ASSERT_EQ(S_OK, agent->QueryInterface(IID_IJobControl, direct.put_void()));
    }
    qv::Bstr status;
    const HRESULT queried = direct->QueryJobStatus(qv::Bstr(u"j1"), status.put());
    EXPECT_EQ(queried, s.Call(u"QueryJobStatus", Args().Object(svc.get()).Text(u"j1")));
    EXPECT_EQ(direct->CancelJob(qv::Bstr(u"j1")), s.Call(u"CancelJob", Args().Object(svc.get()).Text(u"j1").I4(0)));
}

// Each job call reaches the service's agent once, with the caller's
// arguments; the agent's answers and failures come back unchanged, and so
// does the factory's refusal to make an agent.
TEST_F(ZivTest, JobCallsReachTheAgentWithTheCallersArguments) {
    // Agents that answer from their arguments, and fail a job "fail".
    using qv::test::AgentScript;
    ASSERT_TRUE(qv::test::RegisterModule("QvTicketAgentFixture"));
    ASSERT_TRUE(AgentScript::Answer(u"CreateTicketAgent", S_OK));
    ASSERT_TRUE(AgentScript::AnswerFor(u"CreateTicketAgent", u"refuse:9", E_ACCESSDENIED));
    ASSERT_TRUE(AgentScript::Answer(u"GetCapabilitiesTicket", {S_OK, u"<capabilities>{id}</capabilities>"}));
    ASSERT_TRUE(AgentScript::Answer(u"SubmitJob", {S_OK, u"<response>{1}</response>"}));
    ASSERT_TRUE(AgentScript::Answer(u"QueryJobStatus", {S_OK, u"<status>{1}</status>"}));
    ASSERT_TRUE(AgentScript::Answer(u"CancelJob", S_OK));
    ASSERT_TRUE(AgentScript::Answer(u"CancelJobWithMessage", S_OK));
    for (const char16_t* method : {u"SubmitJob", u"QueryJobStatus", u"CancelJob", u"CancelJobWithMessage"})
        ASSERT_TRUE(AgentScript::AnswerFor(method, u"fail", E_ABORT));
    auto jobs = Create(VIPROGID_JobServices);
    Script s(jobs.get());
    auto make = [](const std::u16string& id) {
        auto factory = Create(VIPROGID_PUService);
        HRESULT hr = E_UNEXPECTED;
        auto svc = Script(factory.get()).Object(u"CreateService",
            Args().Text(u"<service><serviceId>" + id + u"</serviceId><serviceURI>http://127.0.0.1:1/wss</serviceURI></service>"), &hr);
        EXPECT_EQ(S_OK, hr);
        return svc;
    };
    auto svc = make(u"urn:WSS:9");
    auto refused = make(u"refuse:9");
    struct Case {
        const char16_t* method;
        IUnknown* service;
        std::vector<std::u16string> texts;
        std::optional<LONG> wait;
        HRESULT result;
        std::u16string answer;
        std::vector<std::string> record;  // empty: the agent is not reached
    } cases[] = {
        {u"GetWorkflowCapabilities", svc.get(), {}, {}, S_OK, u"<capabilities>urn:WSS:9</capabilities>", {"GetCapabilitiesTicket"}},
        {u"SubmitJob", svc.get(), {u"<intent copies='2'/>"}, {}, S_OK, u"<response><intent copies='2'/></response>",
         {"SubmitJob", "<intent copies='2'/>"}},
        {u"SubmitJob", svc.get(), {u"fail"}, {}, E_ABORT, u"", {"SubmitJob", "fail"}},
        {u"QueryJobStatus", svc.get(), {u"job 7"}, {}, S_OK, u"<status>job 7</status>", {"QueryJobStatus", "job 7"}},
        {u"QueryJobStatus", svc.get(), {u"fail"}, {}, E_ABORT, u"", {"QueryJobStatus", "fail"}},
        {u"CancelJob", svc.get(), {u"job 7"}, 0, S_OK, u"", {"CancelJob", "job 7"}},
        {u"CancelJob", svc.get(), {u"job 7"}, 1, S_OK, u"", {"CancelJob", "job 7"}},
        {u"CancelJob", svc.get(), {u"job 7"}, -1, S_OK, u"", {"CancelJob", "job 7"}},
        {u"CancelJob", svc.get(), {u"fail"}, 1, E_ABORT, u"", {"CancelJob", "fail"}},
        {u"GetWorkflowCapabilities", refused.get(), {}, {}, E_ACCESSDENIED, u"", {}},
        {u"SubmitJob", refused.get(), {u"<i/>"}, {}, E_ACCESSDENIED, u"", {}},
        {u"QueryJobStatus", refused.get(), {u"j"}, {}, E_ACCESSDENIED, u"", {}},
        {u"CancelJob", refused.get(), {u"j"}, 0, E_ACCESSDENIED, u"", {}},
    };
    const std::string calls = root() + "/transport-calls.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.method) + (c.texts.empty() ? "" : " " + qv::ToUtf8(c.texts[0])));
        std::filesystem::remove(calls);
        Args args;
        args.Object(c.service);
        for (const auto& t : c.texts) args.Text(t);
        if (c.wait) args.I4(*c.wait);
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(c.answer, s.Text(c.method, args, &hr, DISPATCH_METHOD));
        EXPECT_EQ(c.result, hr);
        std::vector<qv::test::Call> expected, reached;
        if (!c.record.empty()) {
            expected.push_back({"agent"});
            expected[0].insert(expected[0].end(), c.record.begin(), c.record.end());
        }
        const std::string text = std::filesystem::exists(calls) ? qv::test::ReadFile(calls) : "";
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            reached.push_back(transportfixture::Fields(text.substr(at, end - at)));
        }
        EXPECT_EQ(expected, reached);
    }
}

}  // namespace
}  // namespace zivtest
