// The workflow services end to end on real processes: service discovery
// stores a device whose model has a description; a caller finds its service
// through the service facades by name; the service's ticket agent carries a
// session, device reads, an event subscription through the event manager and
// a job over the WSS transport to the workflow service in the component host,
// where the description reads the fixture accessor and reports its changes.
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "DataType.h"
#include "Events.h"
#include "HostServices.h"
#include "IServiceDiscovery.h"
#include "ITicketAgent.h"
#include "PUService.h"
#include "RmtJobControl.h"
#include "WFService.h"
#include "ZivSvc.h"
#include "common/ComText.h"
#include "common/XmlText.h"
#include "component_host.h"
#include "crypto/crypto.h"
#include "crypto/protected.h"
#include "fs/fs.h"
#include "event_fixture.h"
#include "recording_consumer.h"
#include "script.h"
#include "spool/spool.h"
#include "spooled_job.h"
#include "workflow_fixture.h"
#include "workflow_values.h"

namespace {

using qv::Bstr;
using qv::test::Args;
using qv::test::Script;

constexpr const char* kSettings = workflowtest::kServiceSettingsKey;
constexpr const char* kCredentials = workflowtest::kServiceCredentialsKey;
constexpr char16_t kAddress[] = u"127.0.0.1";
constexpr char16_t kServiceAddress[] = u"WSS-plot/PLOTARA_9/NETWORK/127.0.0.1";
constexpr char16_t kNetScanSettings[] = u"SOFTWARE\\Corvanne\\qvNetScan";

using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;

// The model's description: its service, matched by model and connection, is
// served by the fixture job handler; the level (oid 3.3) is a trigger.
const std::u16string kWfd =
    u"<WorkflowSynthesizer><Accessors>"
    u"<Accessor name='Net'><ConnectionType name='NETWORK'/><Module><ProgID>QvTest.FlowAccessor</ProgID><Init/></Module>"
    u"<DataTypes><DataType name='string' type='String' length='32'/>"
    u"<DataType name='count' type='Integer' byteorder='MSB'/></DataTypes></Accessor></Accessors>"
    u"<Events><EventCapabilities><NotificationMechanisms><Notification method='bsi:IBaseClient'/>"
    u"</NotificationMechanisms><MaximumDuration>PT1H</MaximumDuration><MaximumSubscriptions>8</MaximumSubscriptions>"
    u"</EventCapabilities><Polling><PollingRate>1</PollingRate><JobPollingRate>1</JobPollingRate></Polling></Events>"
    u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><dd:Identity><dd:Serial><GetValue accessor='Net' typename='string'><ObjectID><oid>1.1</oid>"
    u"</ObjectID></GetValue></dd:Serial><dd:Pages><GetValue accessor='Net' typename='count'><ObjectID><oid>2.2</oid>"
    u"</ObjectID></GetValue></dd:Pages></dd:Identity><dd:Status><dd:Level><GetValue accessor='Net' typename='count' "
    u"trigger='true'><ObjectID><oid>3.3</oid></ObjectID></GetValue></dd:Level></dd:Status></xdm:Device>"
    u"<Services><Service id='WSS-plot'><ModelName>Plotara 9</ModelName><ConnectionType name='NETWORK' raw='true'/>"
    u"<Session><Languages><Language default='true'>en-US</Language><Language>en-UK</Language></Languages></Session>"
    u"<Handlers><Handler><Module><Executable>QvTest.FlowJobHandler</Executable><ConnectionType name='NETWORK'/></Module>"
    u"</Handler></Handlers></Service></Services></WorkflowSynthesizer>";

std::u16string Between(const std::u16string& doc, const std::u16string& tag) {
    size_t a = doc.find(u"<" + tag + u">"), b = doc.find(u"</" + tag + u">");
    if (a == std::u16string::npos || b == std::u16string::npos) return {};
    a += tag.size() + 2;
    return b > a ? doc.substr(a, b - a) : std::u16string();
}

class EndToEnd : public workflowtest::WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        // Everything is written before the host is registered.
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCredentials, 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const auto salt = qv::crypto::RandomBytes(16);
        const std::string record = "pbkdf2-sha256$1000$" + qv::crypto::Base64Encode(salt) + "$" +
                                   qv::crypto::Base64Encode(qv::crypto::Pbkdf2Sha256("s3cret", salt, 1000, 32));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Administrator", 0, REG_SZ, reinterpret_cast<const BYTE*>(record.c_str()),
                                                static_cast<DWORD>(record.size() + 1)));
        RegCloseKey(k);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                                 nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "ServiceAdmin", 0, REG_SZ, reinterpret_cast<const BYTE*>("Administrator"),
                                                14));
        RegCloseKey(k);
        // The transport signs in as the service's administrator.
        const std::string account = "UserName=Administrator\nPassword=s3cret\n";
        ASSERT_TRUE(qv::crypto::WriteProtectedFile(
            "wss-credentials", qv::crypto::ByteView(reinterpret_cast<const uint8_t*>(account.data()), account.size())));
        // Nothing answers SNMP on the loopback: discovery's look-up of the
        // device's MAC address waits out its time-out, kept short here.
        const DWORD snmpTimeoutMs = 200, snmpRetries = 0;
        Setting(kNetScanSettings, u"Timeout", REG_DWORD, &snmpTimeoutMs, sizeof snmpTimeoutMs);
        Setting(kNetScanSettings, u"Retries", REG_DWORD, &snmpRetries, sizeof snmpRetries);
        Level(u"00 00 00 07");
        PutDescription(u"plotara9.wfd", kWfd);
        Prepare();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
    }
    void TearDown() override {
        relay_ = nullptr;
        synthesizer_ = nullptr;
        events_ = nullptr;
        qv::test::EndComponentHosts();
        WorkflowTest::TearDown();
    }
    // Settings a test adds before the host starts.
    virtual void Prepare() {}
    static void Setting(const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(k);
    }
    // Discovery of a device of the model at 127.0.0.1; its service address.
    static std::u16string Discover(const std::u16string& model, const std::u16string& friendlyName) {
        qv::ComPtr<IServiceDiscovery> discovery;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ServiceDiscoveryWrapper, discovery));
        if (!discovery) return {};
        Bstr id, address;
        const std::u16string info = u"<additionalInfo><friendlyName>" + friendlyName + u"</friendlyName><model>" + model +
                                    u"</model><address>" + std::u16string(kAddress) +
                                    u"</address><connectionType>NETWORK</connectionType><hostname>plot</hostname>"
                                    u"</additionalInfo>";
        EXPECT_EQ(S_OK, discovery->FindServiceDescriptionWithAddlInfo(Bstr(kAddress), Bstr(u"NETWORK"), Bstr(u"9100"),
                                                                      Bstr(info), id.put(), address.put()));
        return address.str();
    }
    // The service object of the service list, by name as a page script gets it.
    static qv::ComPtr<IUnknown> ServiceOf(const std::u16string& id, const std::u16string& address) {
        qv::ComPtr<IUnknown> list;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PUListServices, list));
        if (!list) return nullptr;
        HRESULT hr = E_UNEXPECTED;
        auto service = Script(list.get()).Object(u"GetService", Args().Text(id).Text(address), &hr);
        EXPECT_EQ(S_OK, hr);
        return service;
    }
    // The value the fixture accessor reads for the level.
    // Replaced whole: the accessor's watcher must never read it half written,
    // which it would take for a level of 0.
    void Level(const std::u16string& hex) {
        const std::string file = root() + "/flowaccessor.level";
        ASSERT_TRUE(qv::test::WriteFile(file + ".new", qv::ToUtf8(hex) + "\n"));
        ASSERT_EQ(0, std::rename((file + ".new").c_str(), file.c_str()));
    }
    // Starts the host's synthesizer and event manager, as the host controller does.
    void StartHost() {
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer_));
        qv::ComPtr<IGlobalSingle> gs;
        ASSERT_EQ(S_OK, synthesizer_.As(gs));
        ASSERT_TRUE(SUCCEEDED(gs->InitializeGS(Bstr(u""), 1)));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, events_));
        ASSERT_TRUE(SUCCEEDED(events_->InitializeGS(Bstr(u""), 1)));
    }
    void Attach(const std::u16string& cookie, IPUComBaseClient* sink) {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay,
                                         relay_.put_void()));
        ASSERT_EQ(S_OK, relay_->Attach(Bstr(cookie), sink));
    }
    qv::ComPtr<IWFSynthesizer> synthesizer_;
    qv::ComPtr<IEventManagerEx> events_;
    qv::ComPtr<IEventRelay> relay_;
};

TEST_F(EndToEnd, ADiscoveredDevicesServiceCarriesDataEventsAndJobs) {
    StartHost();
    // Discovery matches the model to its description and stores the device.
    ASSERT_EQ(kServiceAddress, Discover(u"Plotara 9", u"Plot"));

    // The service by name, through the service list, and its ticket agent.
    auto service = ServiceOf(u"WSS-plot", kServiceAddress);
    ASSERT_TRUE(service);
    HRESULT hr = E_UNEXPECTED;
    Script facade(service.get(), IID_IPUService);
    const std::u16string port = facade.Text(u"portID");
    ASSERT_FALSE(port.empty());
    auto agent = Script(service.get(), IID_IServiceCore).Object(u"GetTicketAgent", Args(), &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(agent);

    // Device data through the transport, the service and the description.
    qv::ComPtr<ITAXDMAccess> data;
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_ITAXDMAccess, data.put_void()));
    Bstr exception, document;
    ASSERT_EQ(S_OK, data->GetData(Bstr(u"/xdm:Device/dd:Identity/*"), Bstr(kPrefixes), exception.put(), document.put()))
        << exception.utf8();
    EXPECT_NE(std::u16string::npos, document.view().find(u">SN<")) << document.utf8();
    EXPECT_NE(std::u16string::npos, document.view().find(u">1234<")) << document.utf8();

    // A change of the level reaches the subscriber through the event manager.
    auto sink = qv::test::RecordingConsumer::Make();
    Attach(u"level-watch", sink.get());
    const std::u16string subscription =
        u"<EventSubscription><Notification method='bsi:IBaseClient'><Input><URI>progID:RADIZ.TestEventConsumer</URI>"
        u"</Input></Notification><ClientCookie>level-watch</ClientCookie>"
        u"<Event><XPath pollingRate='1'>/xdm:Device/dd:Status/dd:Level</XPath></Event></EventSubscription>";
    Bstr subscribed;
    ASSERT_EQ(S_OK, events_->Subscribe(service.get(), Bstr(subscription), Bstr(u"XDM"), exception.put(), subscribed.put()))
        << exception.utf8();
    const std::u16string subscriptionId = Between(subscribed.str(), u"SubscriptionID");
    ASSERT_EQ(36u, subscriptionId.size()) << subscribed.utf8();
    Level(u"00 00 00 09");
    ASSERT_TRUE(sink->WaitFor(1, std::chrono::seconds(10))) << "the change did not reach the subscriber";
    const auto delivered = sink->Events();
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(subscriptionId, Between(delivered[0], u"SubscriptionID")) << qv::ToUtf8(delivered[0]);
    EXPECT_EQ(u"level-watch", Between(delivered[0], u"ClientCookie")) << qv::ToUtf8(delivered[0]);
    EXPECT_EQ(u"9", Between(delivered[0], u"Value")) << qv::ToUtf8(delivered[0]);
    ASSERT_EQ(S_OK, events_->Unsubscribe(Bstr(u"XDM"), Bstr(subscriptionId), exception.put())) << exception.utf8();
    Level(u"00 00 00 0B");
    EXPECT_FALSE(sink->WaitFor(2, std::chrono::seconds(1))) << "delivered after the subscription ended";

    // A job goes through the agent to the handler the description names; the
    // agent cancels nothing itself, so the job is cancelled through the
    // transport the agent loads, and the handler's capabilities, read by name
    // through the agent, show it.
    qv::ComPtr<IJobControl> jobs;
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_IJobControl, jobs.put_void()));
    Bstr response;
    ASSERT_EQ(S_OK, jobs->SubmitJob(Bstr(u"<intent/>"), response.put()));
    EXPECT_EQ(u"flow-job-1", Between(response.str(), u"JobUri")) << response.utf8();
    EXPECT_EQ(E_FAIL, jobs->CancelJob(Bstr(u"flow-job-1")));
    {
        HMODULE transport = LoadLibraryA(qv::test::ModulePath("qvliWssJobs").c_str());
        ASSERT_TRUE(transport);
        auto maker = reinterpret_cast<RmtMakerFn>(GetProcAddress(transport, "maker"));
        auto demaker = reinterpret_cast<RmtDemakerFn>(GetProcAddress(transport, "demaker"));
        ASSERT_TRUE(maker && demaker);
        std::unique_ptr<RmtJobControl, RmtDemakerFn> control(maker(), demaker);
        ASSERT_TRUE(control);
        control->Initialize(qv::ToUtf8(kServiceAddress), RmtSessionInfo{});
        EXPECT_FALSE(control->StartSession().empty());
        control->CancelJob("flow-job-1", "cancelled by the test", true);
    }
    Script byName(agent.get(), IID_ITicketAgent);
    const std::u16string caps = byName.Text(u"GetCapabilitiesTicket", Args(), &hr, DISPATCH_METHOD);
    EXPECT_EQ(S_OK, hr);
    EXPECT_NE(std::u16string::npos, caps.find(u"cancelled='flow-job-1'")) << qv::ToUtf8(caps);
}

// A device whose service is served by the XDM job handler: the end of a job
// on its queue reaches an event-manager subscriber of the service's job
// events, through the handler, the ticket agent and the WSS transport.
const std::u16string kJobsWfd =
    u"<WorkflowSynthesizer><Accessors><Accessor name='XDMAccessor'><ConnectionType name='NETWORK'/><Module>"
    u"<ProgID>QvTest.FlowXdmAccessor</ProgID><Init/></Module>"
    u"<DataTypes><DataType name='string' type='String' length='32'/></DataTypes></Accessor></Accessors>"
    u"<Services><Service id='WSS-jobs'><ModelName>Plotara 7</ModelName><ConnectionType name='NETWORK' raw='true'/>"
    u"<Session><Languages><Language>en-US</Language></Languages></Session><Handlers>"
    u"<Handler><Module><Executable>RADIZ.XDMJobHandler</Executable><ConnectionType name='NETWORK'/></Module></Handler>"
    u"</Handlers><Events><Event><Name>Job:Completed</Name><Properties><Name>JobID</Name></Properties></Event></Events>"
    u"</Service></Services></WorkflowSynthesizer>";
constexpr char16_t kQueue[] = u"Plot7";

class JobEvents : public EndToEnd {
protected:
    void Prepare() override {
        PutDescription(u"plotara7.wfd", kJobsWfd);
        Setting(qv::spool::kSettingsKey, u"Backend", REG_SZ, u"store", 12);
        const DWORD poll = 100;
        Setting(qv::spool::kSettingsKey, u"PollInterval", REG_DWORD, &poll, sizeof poll);
        Setting(qv::spool::kSettingsKey, u"JobHistoryPollInterval", REG_DWORD, &poll, sizeof poll);
        Setting(u"SOFTWARE\\Corvanne\\Tessaly\\Listener", u"address", REG_SZ, u"127.0.0.1", 20);
        qv::spool::StoreQueue q;
        q.name = kQueue;
        q.port = u"IP_127.0.0.1_9100";
        q.driver = u"Corvanne Plotara T1200";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    }
};

TEST_F(JobEvents, TheEndOfAJobReachesTheEventManagersSubscriber) {
    StartHost();
    const std::u16string serviceAddress = Discover(u"Plotara 7", kQueue);
    ASSERT_EQ(u"WSS-jobs/PLOTARA_7/NETWORK/127.0.0.1", serviceAddress);
    auto service = ServiceOf(u"WSS-jobs", serviceAddress);
    ASSERT_TRUE(service);

    auto sink = qv::test::RecordingConsumer::Make();
    Attach(u"job-watch", sink.get());
    Bstr exception, subscribed;
    ASSERT_EQ(S_OK, events_->Subscribe(service.get(),
                                       Bstr(u"<SubscriptionInfo><EventName>Job</EventName><ReliabilityOption>ON"
                                            u"</ReliabilityOption><ClientCookie>job-watch</ClientCookie>"
                                            u"<ConsumerInterface>progID:RADIZ.TestEventConsumer</ConsumerInterface>"
                                            u"<FilterProperties/></SubscriptionInfo>"),
                                       Bstr(u"BSI"), exception.put(), subscribed.put()))
        << exception.utf8();
    ASSERT_FALSE(subscribed.view().empty());

    qv::spool::StoreJob job;
    DWORD id = 0;
    ASSERT_NO_FATAL_FAILURE(flowsvctest::AddPrintingJob(kQueue, u"plan", &id, &job));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(0u, qv::spool::StoreEndJob(kQueue, id));
    qv::test::WriteFile(root() + "/flowxdm.history",
                        "<job:Job><job:Source><job:Client><dd:UserName>tester</dd:UserName><dd:MachineName>" +
                            qv::ToUtf8(qv::EscapeXml(job.machine.substr(2))) +
                            "</dd:MachineName></job:Client><dd:FileName>plan</dd:FileName></job:Source>"
                            "<dd:EndState>Completed</dd:EndState></job:Job>\n");
    ASSERT_TRUE(sink->WaitFor(1, std::chrono::seconds(20))) << "the job's end did not reach the subscriber";
    const auto delivered = sink->Events();
    EXPECT_NE(std::u16string::npos, delivered[0].find(u"Job:Completed")) << qv::ToUtf8(delivered[0]);
    EXPECT_EQ(subscribed.str(), Between(delivered[0], u"SubscriptionID")) << qv::ToUtf8(delivered[0]);
    EXPECT_EQ(u"job-watch", Between(delivered[0], u"ClientCookie")) << qv::ToUtf8(delivered[0]);
    EXPECT_EQ(S_OK, events_->Unsubscribe(Bstr(u"BSI"), subscribed.get(), exception.put())) << exception.utf8();
}

}  // namespace
