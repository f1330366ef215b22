// Job detection with the real port map and device records, on the store
// back end and a private cupsd: jobs sent to a watched queue raise the job
// boundaries and the job's document, read from a device whose job history
// the test fills once the spooler has seen the job end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include "JobDetector.h"
#include "JobWatch.h"
#include "JobWatchErrors.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "bound_socket.h"
#include "cupsd_peer.h"
#include "portmap_fixture.h"
#include "registration.h"
#include "script.h"
#include "spool/spool.h"

using namespace jobwatch;
using portmaptest::Put;
using qv::spool::Backend;

namespace {

const char16_t kModificationPath[] = u"/xdm:Device/xdm:Metrics/xdm:JobHistory/dd:ModificationNumber";
const char16_t kStatePath[] = u"/xdm:Device/xdm:Status/xdm:StatusCollection/dd:DeviceState";

// A device's data as its XDM server answers it: the modification number,
// the device state and the job history, each record answered when the
// query selects something in it.
class FakeDevice final : public qv::ComObject<FakeDevice, IXDMAccess> {
public:
    HRESULT GetData(BSTR path, BSTR prefixes, BSTR* exception, BSTR* document) override {
        if (exception) *exception = nullptr;
        if (document) *document = nullptr;
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs.load()));
        EXPECT_EQ(PrefixMapText(), qv::View(prefixes));
        std::lock_guard<std::mutex> guard(lock_);
        std::u16string p(qv::View(path)), answer;
        const std::u16string head = u"<xdm:Device " + PrefixNamespaces() + u">";
        if (p == kModificationPath) {
            answer = head + u"<xdm:Metrics><xdm:JobHistory><dd:ModificationNumber>" + qv::ToUtf16(std::to_string(modification_)) +
                     u"</dd:ModificationNumber></xdm:JobHistory></xdm:Metrics></xdm:Device>";
        } else if (p == kStatePath) {
            answer = head + u"<xdm:Status><xdm:StatusCollection><dd:DeviceState>" + state_ +
                     u"</dd:DeviceState></xdm:StatusCollection></xdm:Status></xdm:Device>";
        } else {
            for (const std::u16string& record : records_) {
                auto doc = qv::dom::CreateDocument();
                qv::dom::LoadXml(doc.get(), record);
                qv::dom::SetProperty(doc.get(), u"SelectionNamespaces", PrefixNamespaces());
                auto found = qv::dom::SelectNodes(doc.get(), p);
                if (found && qv::dom::Length(found.get()) > 0) answer = record;
            }
            queries_.push_back(p);
        }
        *document = SysAllocString(answer.c_str());
        return S_OK;
    }
    HRESULT SetData(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSettable(BSTR*) override { return E_NOTIMPL; }

    // A finished job in the history, and a new modification number.
    void AddRecord(const std::u16string& user, const std::u16string& machine, const std::u16string& file,
                   const SYSTEMTIME& created, const std::u16string& endState) {
        std::lock_guard<std::mutex> guard(lock_);
        records_.push_back(u"<xdm:Device " + PrefixNamespaces() +
                           u"><xdm:Metrics><xdm:JobHistory><xdm:Job><job:Job><job:Source><job:Client><dd:UserName>" +
                           qv::EscapeXml(user) + u"</dd:UserName><dd:MachineName>" + qv::EscapeXml(machine) +
                           u"</dd:MachineName></job:Client><dd:FileName>" + qv::EscapeXml(file) +
                           u"</dd:FileName></job:Source><job:Processing><pwg:DateTimeAtCreation>" + LocalTimeText(created) +
                           u"</pwg:DateTimeAtCreation></job:Processing><dd:EndState>" + endState +
                           u"</dd:EndState></job:Job></xdm:Job></xdm:JobHistory></xdm:Metrics></xdm:Device>");
        ++modification_;
    }
    std::u16string LastRecord() {
        std::lock_guard<std::mutex> guard(lock_);
        return records_.empty() ? u"" : records_.back();
    }
    std::atomic<int> reads{0};
    std::atomic<int> readDelayMs{0};

private:
    ~FakeDevice() override = default;
    std::mutex lock_;
    long modification_ = 1;
    std::u16string state_ = u"Processing";
    std::vector<std::u16string> records_;
    std::vector<std::u16string> queries_;
};

// A listener that keeps what it receives; hook runs inside each call.
class Listener final : public qv::ComObject<Listener, IJobListener> {
public:
    HRESULT ReceiveNotification(BSTR eventInfo) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.emplace_back(qv::View(eventInfo));
        }
        changed_.notify_all();
        if (hook) hook(std::u16string(qv::View(eventInfo)));
        return S_OK;
    }
    std::vector<std::u16string> Received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    // Waits until a received document holds text; its index, or -1.
    int WaitFor(const std::u16string& text, unsigned ms, size_t from = 0) {
        std::unique_lock<std::mutex> lk(lock_);
        int found = -1;
        changed_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            for (size_t i = from; i < received_.size(); ++i)
                if (received_[i].find(text) != std::u16string::npos) return found = static_cast<int>(i), true;
            return false;
        });
        return found;
    }
    std::function<void(const std::u16string&)> hook;

private:
    ~Listener() override = default;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::u16string> received_;
};

// A printer's raw port that takes a job and keeps the connection until
// released, so the scheduler shows the job printing until then.
class HoldingPort {
public:
    HoldingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = qv::test::BindFreePort(fd_, INADDR_LOOPBACK, 4);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            while (recv(c, buf, sizeof buf, 0) > 0) {}
            std::unique_lock<std::mutex> lk(lock_);
            released_.wait(lk, [this] { return release_; });
            close(c);
        });
    }
    ~HoldingPort() {
        Release();
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            release_ = true;
        }
        released_.notify_all();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

void SetSpoolSetting(const char16_t* name, DWORD type, const void* data, DWORD cb) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), cb);
    RegCloseKey(k);
}

// A store job of this machine that is printing.
qv::spool::StoreJob PrintingJob(const std::u16string& document) {
    qv::spool::StoreJob j;
    j.document = document;
    j.user = u"tester";
    j.machine = qv::spool::LocalMachineName();
    j.status = JOB_STATUS_PRINTING;
    return j;
}

// A started detector of the device at PORT://./127.0.0.1 that polls every
// delayMs, with one listener subscribed.
std::unique_ptr<JobDetector> Started(DWORD delayMs, IXDMAccess* device, const char16_t* name, IJobListener* listener) {
    JobDetector::Timing timing;
    timing.pollingDelayMs = delayMs;
    auto detector = std::make_unique<JobDetector>(timing);
    detector->Init(u"svc/xdm/PORT://./127.0.0.1", device);
    detector->Subscribe(name, listener);
    detector->Start();
    return detector;
}

struct SpoolJob {
    DWORD id = 0;
    std::u16string user, machine, document;
    SYSTEMTIME submitted{};
};

std::vector<SpoolJob> JobsOf(const std::u16string& queue) {
    std::vector<SpoolJob> out;
    std::u16string n = queue;
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, nullptr)) return out;
    DWORD needed = 0, count = 0;
    EnumJobsW(h, 0, 100, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed + 1);
    if (needed && EnumJobsW(h, 0, 100, 1, buf.data(), needed, &needed, &count)) {
        auto* j = reinterpret_cast<JOB_INFO_1W*>(buf.data());
        for (DWORD i = 0; i < count; ++i)
            out.push_back({j[i].JobId, j[i].pUserName ? j[i].pUserName : u"", j[i].pMachineName ? j[i].pMachineName : u"",
                           j[i].pDocument ? j[i].pDocument : u"", j[i].Submitted});
    }
    ClosePrinter(h);
    return out;
}

class JobWatchTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        map_ = portmaptest::MakePortMap();
        DWORD interval = 100;
        SetSpoolSetting(u"PollInterval", REG_DWORD, &interval, sizeof interval);
        SetSpoolSetting(u"JobHistoryPollInterval", REG_DWORD, &interval, sizeof interval);
    }
    void TearDown() override {
        cupsd_.Stop();
        PortMapTest::TearDown();
    }
    void UseBackend(Backend b) {
        std::u16string v = b == Backend::Cups ? u"cups" : u"store";
        SetSpoolSetting(u"Backend", REG_SZ, v.c_str(), static_cast<DWORD>((v.size() + 1) * 2));
        if (b == Backend::Cups) {
            std::string err;
            ASSERT_TRUE(cupsd_.Start(&err)) << err;
        }
    }
    // A registry device at this address whose friendly name is given.
    void AddDevice(const std::u16string& address, const std::u16string& friendlyName, const std::u16string& port) {
        auto d = portmaptest::Device(port, friendlyName);
        Put(d.get(), &IContent::put_Address, address);
        ASSERT_EQ(S_OK, map_->Add(d.get()));
    }
    void AddStoreQueue(const std::u16string& name, const std::u16string& port) {
        qv::spool::StoreQueue q;
        q.name = name;
        q.port = port;
        q.driver = u"Corvanne Plotara T1200";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    }
    qv::ComPtr<IPortMap> map_;
    qv::test::CupsdPeer cupsd_;
};

TEST_F(JobWatchTest, IsRegisteredAndAnswersScriptsByName) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_JobDetection, .description = u"JobDetection Class",
                                     .progId = u"RADIZ.JobDetection.1", .versionIndependent = u"RADIZ.JobDetection",
                                     .threading = u"Apartment", .typeLib = &LIBID_JobWatchLib, .module = "qvliJobWatch"});
    qv::ComPtr<IJobLoadable> jobs;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_JobDetection, jobs));
    qv::ComPtr<IJobDetection> detection;
    EXPECT_EQ(S_OK, jobs->QueryInterface(IID_IJobDetection, detection.put_void()));
    qv::test::Script s(jobs.get());
    EXPECT_EQ(E_FAIL, s.Call(u"Start"));  // not initialised
    EXPECT_EQ(E_FAIL, jobs->Stop());
    EXPECT_EQ(errors::kNotStarted, portmaptest::ErrorText());
}

// The history poll comes from the installation's setting beside the
// spooler's; without one, or with 0, it is 5 s.
TEST_F(JobWatchTest, TheHistoryPollIsASetting) {
    const struct {
        const char* what;
        std::optional<DWORD> setting;  // none written when empty
        DWORD expected;
    } cases[] = {
        {"no setting", std::nullopt, 5000},
        {"zero", 0, 5000},
        {"a short poll", 250, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        if (c.setting) {
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"JobHistoryPollInterval", 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE*>(&*c.setting), sizeof(DWORD)));
        } else {
            RegDeleteValueW(k, u"JobHistoryPollInterval");  // the fixture's short poll
        }
        RegCloseKey(k);
        EXPECT_EQ(c.expected, JobDetector::ConfiguredTiming().pollingDelayMs);
        EXPECT_EQ(c.expected, JobDetector().PollingDelay());
    }
}

// Each refusal of Init with its text; the object stays uninitialised.
TEST_F(JobWatchTest, InitRefusals) {
    UseBackend(Backend::Store);
    AddStoreQueue(u"Plot", u"IP_127.0.0.1_9100");
    AddDevice(u"PORT://./10.0.0.1", u"", u"P1");
    AddDevice(u"PORT://./10.0.0.2", u"Nowhere", u"P2");
    auto device = FakeDevice::Make<IXDMAccess>();
    auto notDevice = Listener::Make<IUnknown>();
    struct Case { const char16_t* address; IUnknown* server; HRESULT hr; const char* text; } cases[] = {
        {u"svc/xdm/PORT://./10.0.0.9", notDevice.get(), E_NOINTERFACE, errors::kNoXdmAccess},
        {u"svc/PORT:", device.get(), E_FAIL, errors::kInvalidServiceAddress},
        {u"svc/xdm/", device.get(), E_FAIL, errors::kInvalidServiceAddress},
        {u"svc/xdm/PORT://./10.0.0.9", device.get(), E_FAIL, errors::kNoPortMapEntry},
        {u"svc/xdm/PORT://./10.0.0.1", device.get(), E_FAIL, errors::kNoFriendlyName},
        {u"svc/xdm/PORT://./10.0.0.2", device.get(), E_FAIL, errors::kNoPrinterPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.address));
        qv::ComPtr<IJobLoadable> jobs;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_JobDetection, jobs));
        qv::Bstr address(c.address);
        EXPECT_EQ(c.hr, jobs->Init(address.get(), c.server));
        EXPECT_EQ(c.text, portmaptest::ErrorText());
        EXPECT_EQ(E_FAIL, jobs->Start());
    }
}

// The queues of the device's port are watched, found by the friendly name
// the registry keeps as XML text; then the states and the client map.
TEST_F(JobWatchTest, WatchedQueuesStatesAndClients) {
    UseBackend(Backend::Store);
    AddStoreQueue(u"A&B", u"IP_127.0.0.1_9100");
    AddStoreQueue(u"Second", u"IP_127.0.0.1_9100");
    AddStoreQueue(u"A&amp;B", u"IP_127.0.0.1_9101");
    AddStoreQueue(u"Elsewhere", u"IP_127.0.0.1_9102");
    AddDevice(u"PORT://./127.0.0.1", u"A&amp;B", u"P1");
    auto device = FakeDevice::Make<IXDMAccess>();
    {
        JobDetector detector;
        detector.Init(u"svc/xdm/PORT://./127.0.0.1", device.get());
        auto queues = detector.WatchedQueues();
        std::sort(queues.begin(), queues.end());
        EXPECT_EQ((std::vector<std::u16string>{u"A&B", u"Second"}), queues);
    }
    qv::ComPtr<IJobLoadable> jobs;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_JobDetection, jobs));
    qv::ComPtr<IJobDetection> detection;
    ASSERT_EQ(S_OK, jobs->QueryInterface(IID_IJobDetection, detection.put_void()));
    qv::Bstr address(u"svc/xdm/PORT://./127.0.0.1");
    ASSERT_EQ(S_OK, jobs->Init(address.get(), device.get()));
    EXPECT_EQ(S_OK, jobs->Init(address.get(), nullptr));  // once only
    struct Step { HRESULT (IJobLoadable::*call)(); HRESULT hr; const char* text; } steps[] = {
        {&IJobLoadable::Stop, E_FAIL, errors::kNotStarted},
        {&IJobLoadable::Start, S_OK, nullptr},
        {&IJobLoadable::Start, E_FAIL, errors::kCannotStart},
        {&IJobLoadable::Stop, S_OK, nullptr},
        {&IJobLoadable::Stop, E_FAIL, errors::kNotStarted},
        {&IJobLoadable::Start, S_OK, nullptr},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.hr, (jobs.get()->*s.call)());
        if (s.text) {
            EXPECT_EQ(s.text, portmaptest::ErrorText());
        }
    }
    auto listener = Listener::Make<IUnknown>();
    qv::Bstr name(u"WFDescriptionWrapper"), other(u"IXDMJobHandlerWrapper"), unknown(u"nobody");
    EXPECT_EQ(S_OK, detection->Subscribe(name.get(), listener.get()));
    EXPECT_EQ(E_FAIL, detection->Subscribe(name.get(), listener.get()));
    EXPECT_EQ(errors::kClientExists, portmaptest::ErrorText());
    EXPECT_EQ(E_NOINTERFACE, detection->Subscribe(other.get(), device.get()));
    EXPECT_EQ(errors::kNoListener, portmaptest::ErrorText());
    EXPECT_EQ(S_OK, detection->Unsubscribe(unknown.get()));
    EXPECT_EQ(S_OK, detection->Unsubscribe(name.get()));
    EXPECT_EQ(S_OK, detection->Subscribe(name.get(), listener.get()));
}

// How a job leaves the queue.
enum class End { Cancel, Complete };
struct PrintCase {
    Backend backend;
    End end;
};

class JobBoundaryTest : public JobWatchTest, public ::testing::WithParamInterface<PrintCase> {};

// A job printed to a watched queue: "Active", then the job's document once
// the device's history shows how it ended, then "Inactive".
TEST_P(JobBoundaryTest, AJobRaisesItsBoundariesAndItsDocument) {
    const PrintCase c = GetParam();
    UseBackend(c.backend);
    HoldingPort printer;
    const std::u16string title = u"it's a \"plan\"";
    std::u16string port;
    if (c.backend == Backend::Cups) {
        std::string out;
        ASSERT_TRUE(cupsd_.AddQueue("Plot", "socket://127.0.0.1:" + std::to_string(printer.port()), "Corvanne Plotara T1200",
                                    &out)) << out;
        ASSERT_TRUE(cupsd_.AddQueue("Office", "socket://127.0.0.1:9", "Brindle LaserWriter 5", &out)) << out;
    } else {
        AddStoreQueue(u"Plot", u"IP_127.0.0.1_" + qv::ToUtf16(std::to_string(printer.port())));
        AddStoreQueue(u"Office", u"IP_127.0.0.1_9");
    }
    AddDevice(u"PORT://./127.0.0.1", u"Plot", u"P1");
    auto device = FakeDevice::Make<IXDMAccess>();
    auto listener = Listener::Make<IJobListener>();
    auto* l = static_cast<Listener*>(listener.get());
    auto detector = Started(100, device.get(), u"WFDescriptionWrapper", listener.get());

    SpoolJob job;
    if (c.backend == Backend::Cups) {
        std::string file = cupsd_.folder() + "/plan.plt", out;
        qv::test::WriteFile(file, "%QV-PLOT plan\n");
        ASSERT_EQ(0, cupsd_.Run({"lp", "-d", "Plot", "-o", "raw", "-t", qv::ToUtf8(title), file}, &out)) << out;
        std::string office = cupsd_.folder() + "/office.txt";
        qv::test::WriteFile(office, "elsewhere\n");
        ASSERT_EQ(0, cupsd_.Run({"lp", "-d", "Office", "-o", "raw", office}, &out)) << out;
    } else {
        const qv::spool::StoreJob j = PrintingJob(title);
        ASSERT_EQ(0u, qv::spool::StoreAddJob(u"Plot", j, nullptr));
        ASSERT_EQ(0u, qv::spool::StoreAddJob(u"Office", j, nullptr));
    }
    ASSERT_EQ(0, l->WaitFor(u"JobBoundary:Active", 20000));
    auto jobs = JobsOf(u"Plot");
    ASSERT_EQ(1u, jobs.size());
    job = jobs.front();
    EXPECT_EQ(title, job.document);

    // The job ends at the spooler, then the device's history shows it.
    if (c.backend == Backend::Cups && c.end == End::Cancel) {
        std::string out;
        ASSERT_EQ(0, cupsd_.Run({"cancel", std::to_string(job.id)}, &out)) << out;
    } else if (c.backend == Backend::Cups) {
        printer.Release();
    } else {
        ASSERT_EQ(0u, qv::spool::StoreEndJob(u"Plot", job.id));
    }
    ASSERT_TRUE(qv::test::WaitUntil([&] { return JobsOf(u"Plot").empty(); }, 20000));
    EXPECT_EQ(1u, l->Received().size());  // nothing before the device knows
    const std::u16string state = c.end == End::Cancel ? u"Canceled" : u"Completed";
    static_cast<FakeDevice*>(device.get())->AddRecord(job.user, job.machine.substr(2), job.document, job.submitted, state);
    int done = l->WaitFor(u"<Name>Job:" + state + u"</Name>", 20000);
    ASSERT_EQ(1, done);
    int inactive = l->WaitFor(u"JobBoundary:Inactive", 20000);
    EXPECT_EQ(2, inactive);
    auto received = l->Received();
    std::u16string record = static_cast<FakeDevice*>(device.get())->LastRecord();
    EXPECT_NE(std::u16string::npos, received[1].find(u"<Payload>" + record + u"</Payload>"));
    auto doc = qv::dom::CreateDocument();
    EXPECT_TRUE(qv::dom::LoadXml(doc.get(), received[1]));
    EXPECT_EQ(DWORD(100), detector->PollingDelay());
}

INSTANTIATE_TEST_SUITE_P(Spoolers, JobBoundaryTest,
                         ::testing::Values(PrintCase{Backend::Cups, End::Cancel}, PrintCase{Backend::Cups, End::Complete},
                                           PrintCase{Backend::Store, End::Complete}),
                         [](const auto& info) {
                             return std::string(info.param.backend == Backend::Cups ? "Cups" : "Store") +
                                    (info.param.end == End::Cancel ? "Cancelled" : "Completed");
                         });

// A listener may unsubscribe and subscribe others from its callback, also
// through another thread (as a call from another apartment arrives): the
// listeners are not called under the client lock.
TEST_F(JobWatchTest, AListenerMaySubscribeFromItsCallback) {
    UseBackend(Backend::Store);
    AddStoreQueue(u"Plot", u"IP_127.0.0.1_9100");
    AddDevice(u"PORT://./127.0.0.1", u"Plot", u"P1");
    auto device = FakeDevice::Make<IXDMAccess>();
    auto first = Listener::Make<IJobListener>();
    auto late = Listener::Make<IJobListener>();
    std::unique_ptr<JobDetector> detector;
    std::atomic<bool> reentered{false};
    static_cast<Listener*>(first.get())->hook = [&](const std::u16string&) {
        auto call = std::async(std::launch::async, [&] {
            detector->Unsubscribe(u"first");
            detector->Subscribe(u"late", late.get());
        });
        reentered = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    detector = Started(100, device.get(), u"first", first.get());
    const qv::spool::StoreJob j = PrintingJob(u"plan");
    DWORD id = 0;
    ASSERT_EQ(0u, qv::spool::StoreAddJob(u"Plot", j, &id));
    ASSERT_EQ(0, static_cast<Listener*>(first.get())->WaitFor(u"JobBoundary:Active", 20000));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return reentered.load(); }, 10000));
    auto jobs = JobsOf(u"Plot");
    ASSERT_EQ(1u, jobs.size());
    ASSERT_EQ(0u, qv::spool::StoreEndJob(u"Plot", id));
    static_cast<FakeDevice*>(device.get())
        ->AddRecord(jobs[0].user, jobs[0].machine.substr(2), jobs[0].document, jobs[0].submitted, u"Completed");
    EXPECT_EQ(1, static_cast<Listener*>(late.get())->WaitFor(u"JobBoundary:Inactive", 20000));
    EXPECT_EQ(1u, static_cast<Listener*>(first.get())->Received().size());
}

// Destruction during a slow device read waits for the read to return and
// ends both threads by themselves; nothing calls the device afterwards.
TEST_F(JobWatchTest, DestructionWaitsForTheThreadsToEnd) {
    UseBackend(Backend::Store);
    AddStoreQueue(u"Plot", u"IP_127.0.0.1_9100");
    AddDevice(u"PORT://./127.0.0.1", u"Plot", u"P1");
    auto device = FakeDevice::Make<IXDMAccess>();
    auto* d = static_cast<FakeDevice*>(device.get());
    auto listener = Listener::Make<IJobListener>();
    {
        auto detector = Started(50, device.get(), u"l", listener.get());
        const qv::spool::StoreJob j = PrintingJob(u"slow");
        ASSERT_EQ(0u, qv::spool::StoreAddJob(u"Plot", j, nullptr));
        ASSERT_EQ(0, static_cast<Listener*>(listener.get())->WaitFor(u"JobBoundary:Active", 20000));
        d->readDelayMs = 400;
        ASSERT_TRUE(qv::test::WaitUntil([&] { return d->reads.load() > 0; }, 10000));
    }
    int reads = d->reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reads, d->reads.load());
    EXPECT_EQ(1u, static_cast<Listener*>(listener.get())->Received().size());
}

// More queues print to the device than one wait can watch: a job on any of
// them is seen, and the job-start thread waits without spinning meanwhile.
TEST_F(JobWatchTest, AJobIsSeenOnAnyOfMoreQueuesThanOneWaitHolds) {
    UseBackend(Backend::Store);
    DWORD interval = 500;  // 70 queues polled
    SetSpoolSetting(u"PollInterval", REG_DWORD, &interval, sizeof interval);
    constexpr int kQueues = 70;
    for (int i = 0; i < kQueues; ++i) AddStoreQueue(u"Plot" + qv::ToUtf16(std::to_string(i)), u"IP_127.0.0.1_9100");
    AddDevice(u"PORT://./127.0.0.1", u"Plot0", u"P1");
    auto device = FakeDevice::Make<IXDMAccess>();
    auto listener = Listener::Make<IJobListener>();
    auto detector = Started(100, device.get(), u"l", listener.get());
    ASSERT_EQ(size_t(kQueues), detector->WatchedQueues().size());

    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    const double before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(cpu() - before, 500.0);  // a thread retrying a failed wait takes the whole second

    const qv::spool::StoreJob j = PrintingJob(u"far");
    ASSERT_EQ(0u, qv::spool::StoreAddJob(u"Plot" + qv::ToUtf16(std::to_string(kQueues - 1)), j, nullptr));
    ASSERT_EQ(0, static_cast<Listener*>(listener.get())->WaitFor(u"JobBoundary:Active", 20000));
}

}  // namespace
