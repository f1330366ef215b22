// Job boundaries on real processes: a job on the store spooler's queue of a
// device makes its description's job detection (in the component host) tell
// the XDM job handler of the device's service, which hands the events of its
// subscriptions to a registered consumer; the consumer's deliveries reach a
// sink in this process.
#include <gtest/gtest.h>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include "DataType.h"
#include "HostServices.h"
#include "ITicketAgent.h"
#include "WFService.h"
#include "common/ComText.h"
#include "common/XmlText.h"
#include "component_host.h"
#include "event_fixture.h"
#include "portmap_fixture.h"
#include "spool/spool.h"
#include "spooled_job.h"
#include "workflow_fixture.h"

namespace {

using qv::Bstr;

constexpr char16_t kAddress[] = u"QV5X/NET/http://127.0.0.1/ipp/print";
constexpr char16_t kQueue[] = u"Plot";

// A device whose only accessor is its XDM side, with one service served by
// the XDM job handler.
const std::u16string kWfd =
    u"<WorkflowSynthesizer><Accessors><Accessor name='XDMAccessor'><ConnectionType name='NET'/><Module>"
    u"<ProgID>QvTest.FlowXdmAccessor</ProgID><Init/></Module>"
    u"<DataTypes><DataType name='string' type='String' length='32'/></DataTypes></Accessor></Accessors>"
    u"<Services><Service id='jobs'><Session><Languages><Language>en-US</Language></Languages></Session><Handlers>"
    u"<Handler><Module><Executable>RADIZ.XDMJobHandler</Executable><ConnectionType name='NET'/></Module></Handler>"
    u"</Handlers><Events><Event><Name>Job:Completed</Name><Properties><Name>JobID</Name></Properties></Event></Events>"
    u"</Service></Services></WorkflowSynthesizer>";

// Keeps what the consumer hands on and wakes whoever waits for it.
class Sink final : public qv::ComObject<Sink, IPUComBaseClient> {
public:
    HRESULT Deliver(BSTR info, BSTR* exception) override {
        if (exception) *exception = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            docs_.emplace_back(qv::View(info));
        }
        changed_.notify_all();
        return S_OK;
    }
    // The documents once one holds text, within ms; empty when none did.
    std::vector<std::u16string> WaitFor(const std::u16string& text, unsigned ms) {
        std::unique_lock<std::mutex> lk(lock_);
        const bool seen = changed_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            for (const auto& d : docs_)
                if (d.find(text) != std::u16string::npos) return true;
            return false;
        });
        return seen ? docs_ : std::vector<std::u16string>();
    }

private:
    ~Sink() override = default;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::u16string> docs_;
};

std::u16string Between(const std::u16string& doc, const std::u16string& tag) {
    size_t a = doc.find(u"<" + tag + u">"), b = doc.find(u"</" + tag + u">");
    if (a == std::u16string::npos || b == std::u16string::npos) return {};
    a += tag.size() + 2;
    return b > a ? doc.substr(a, b - a) : std::u16string();
}

std::vector<std::u16string> Named(const std::vector<std::u16string>& docs) {
    std::vector<std::u16string> names;
    for (const auto& d : docs) names.push_back(Between(d, u"Name"));
    return names;
}

class JobFlow : public workflowtest::WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        // The spooler's store, its short poll and the device's port-map
        // record come before the host is registered, as every setting does.
        SpoolSetting(u"Backend", REG_SZ, u"store", 12);
        const DWORD interval = 100;
        SpoolSetting(u"PollInterval", REG_DWORD, &interval, sizeof interval);
        SpoolSetting(u"JobHistoryPollInterval", REG_DWORD, &interval, sizeof interval);
        qv::spool::StoreQueue q;
        q.name = kQueue;
        q.port = u"IP_127.0.0.1_9100";
        q.driver = u"Corvanne Plotara T1200";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
        auto map = portmaptest::MakePortMap();
        ASSERT_TRUE(map);
        auto device = portmaptest::Device(u"P1", kQueue);
        portmaptest::Put(device.get(), &IContent::put_Address, u"http://127.0.0.1/ipp/print");
        ASSERT_EQ(S_OK, map->Add(device.get()));
        PutDescription(u"qv5x.wfd", kWfd);
        RegisterDevice(u"QV5X", u"http://127.0.0.1/ipp/print", u"NET", u"qv5x.wfd");
        ASSERT_TRUE(qv::test::RegisterComponentHost());
    }
    void TearDown() override {
        relay_ = nullptr;
        synthesizer_ = nullptr;
        qv::test::EndComponentHosts();
        WorkflowTest::TearDown();
    }
    static void SpoolSetting(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(k);
    }
    // The service of the device, made by the host's started synthesizer.
    qv::ComPtr<IBase> Service() {
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer_));
        qv::ComPtr<IGlobalSingle> gs;
        if (!synthesizer_ || FAILED(synthesizer_.As(gs))) return nullptr;
        EXPECT_TRUE(SUCCEEDED(gs->InitializeGS(Bstr(u""), 1)));
        qv::ComPtr<IUnknown> s;
        EXPECT_EQ(S_OK, synthesizer_->GetService(Bstr(u"jobs"), Bstr(kAddress), s.put()));
        qv::ComPtr<IBase> base;
        if (s) {
            EXPECT_EQ(S_OK, s.As(base));
        }
        return base;
    }
    // Deliveries of the consumer's events with this cookie go to sink.
    void Attach(const std::u16string& cookie, IPUComBaseClient* sink) {
        if (!relay_) {
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay,
                                             relay_.put_void()));
        }
        ASSERT_EQ(S_OK, relay_->Attach(Bstr(cookie), sink));
    }
    // A finished job (its job:Job element) in the device's history.
    void AddHistoryRecord(const std::u16string& record) {
        std::ofstream out(root() + "/flowxdm.history", std::ios::app);
        out << qv::ToUtf8(record) << "\n";
    }
    qv::ComPtr<IWFSynthesizer> synthesizer_;
    qv::ComPtr<IEventRelay> relay_;
};

// A job on the watched queue: every subscription hears the events its name
// covers, in the order job detection raised them, through the consumer.
TEST_F(JobFlow, AJobsBoundariesReachTheConsumerOfTheHandlersSubscriptions) {
    auto base = Service();
    auto source = base.As<IPUComBaseEvent>();
    ASSERT_TRUE(base && source);
    Bstr ticket;
    ASSERT_EQ(S_OK, base->StartSession(Bstr(u"<RequestTicket><RequestedCredentials><UserNameToken>operator"
                                            u"</UserNameToken></RequestedCredentials><RequestedLanguage>en-US</RequestedLanguage>"
                                            u"</RequestTicket>"),
                                       ticket.put()));
    const std::u16string session = u"<SessionID>" + Between(ticket.str(), u"SessionID") + u"</SessionID>";
    const struct {
        const char16_t* event;
        std::vector<std::u16string> names;  // delivered, in order
    } cases[] = {
        {u"JobBoundary", {u"JobBoundary:Active", u"JobBoundary:Inactive"}},
        {u"Job", {u"Job:Completed"}},
        {u"JobBoundary:Inactive", {u"JobBoundary:Inactive"}},
    };
    std::vector<qv::ComPtr<Sink>> sinks;
    for (const auto& c : cases) {
        const std::u16string cookie = u"jobs-" + std::u16string(c.event);
        sinks.emplace_back(new Sink);
        Attach(cookie, sinks.back().get());
        Bstr exception, id;
        ASSERT_EQ(S_OK, source->Subscribe(Bstr(u"<SubscriptionInfo><EventName>" + std::u16string(c.event) +
                                               u"</EventName><ClientCookie>" + cookie +
                                               u"</ClientCookie></SubscriptionInfo>"),
                                          Bstr(u""), Bstr(u"progID:RADIZ.TestEventConsumer"), Bstr(session),
                                          exception.put(), id.put()))
            << exception.utf8();
    }

    qv::spool::StoreJob job;
    DWORD id = 0;
    ASSERT_NO_FATAL_FAILURE(flowsvctest::AddPrintingJob(kQueue, u"plan & \"section\"", &id, &job));
    ASSERT_FALSE(sinks[0]->WaitFor(u"JobBoundary:Active", 20000).empty());

    ASSERT_EQ(0u, qv::spool::StoreEndJob(kQueue, id));
    const std::u16string record =
        u"<job:Job><job:Source><job:Client><dd:UserName>tester</dd:UserName>"
        u"<dd:MachineName>" + qv::EscapeXml(job.machine.substr(2)) + u"</dd:MachineName></job:Client><dd:FileName>" +
        qv::EscapeXml(job.document) + u"</dd:FileName></job:Source><dd:EndState>Completed</dd:EndState></job:Job>";
    AddHistoryRecord(record);
    for (size_t i = 0; i < sinks.size(); ++i) {
        const auto& c = cases[i];
        // Job detection polls the device's history every few seconds.
        const auto docs = sinks[i]->WaitFor(c.names.back(), 30000);
        EXPECT_EQ(c.names, Named(docs)) << qv::ToUtf8(c.event);
        for (const auto& d : docs) {
            EXPECT_EQ(u"jobs-" + std::u16string(c.event), Between(d, u"ClientCookie")) << qv::ToUtf8(d);
            EXPECT_EQ(u"jobs/" + std::u16string(kAddress), Between(d, u"ServiceURN")) << qv::ToUtf8(d);
        }
    }
    const auto completed = sinks[1]->WaitFor(u"Job:Completed", 0);
    ASSERT_EQ(1u, completed.size());
    EXPECT_NE(std::u16string::npos, completed[0].find(u"<dd:FileName>plan &amp; \"section\"</dd:FileName>"))
        << qv::ToUtf8(completed[0]);
}

}  // namespace
