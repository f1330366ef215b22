// The job-control client end to end, as the installation runs it: the
// facades called by name in this process, the event manager, the listener
// and their ticket agents in the component host, every agent loading
// qvliSoapJobs through "Transports.xml" for the device's SOAP service, and
// the simulated printer on a loopback address of the test's own, which
// records every request it gets and posts its events to the listener.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "ITicketAgent.h"
#include "IPUXDMAccessEx.h"
#include "IServiceDiscovery.h"
#include "ZivDevData.h"
#include "ZivEvents.h"
#include "ZivSvc.h"
#include "bsi_printer.h"
#include "e2e_printer.h"
#include "events_test.h"
#include "host_session.h"
#include "portmap_fixture.h"
#include "script.h"

namespace {

using e2e::Message;
using qv::test::Args;
using qv::test::Script;
using qv::test::Str;

const char16_t kConsumer[] = u"progID:RADIZ.TestEventConsumer";
// The event facade's fixed cookie: its subscriptions' deliveries come with it.
const char16_t kFacadeCookie[] = u"Dont care";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PrinterEndToEnd : public portmaptest::PortMapTest, protected events_test::HostSession {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(events_test::ListenOnLoopback());
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
        ASSERT_TRUE(printer_.Start(MakeDir("printer")));
        sink_ = events_test::NewSink();
    }
    void TearDown() override {
        EndHost();
        sink_ = nullptr;
        printer_.Stop();
        install_.reset();
        PortMapTest::TearDown();
    }

    // The printer's device, its one service a SOAP service at url (the
    // printer's HTTP root unless set).
    void RecordDevice(const std::u16string& url = {}) {
        url_ = url.empty() ? printer_.Url() : url;
        qv::test::AgentInstall::AddDevice(u"P1", {{u"WSS1", url_, u"SOAP"}});
    }
    // A service object of the device, made by name as a page makes it.
    qv::ComPtr<IUnknown> Service(const std::u16string& id = u"WSS1", const std::u16string& port = u"P1") {
        qv::ComPtr<IUnknown> factory;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PUService, factory));
        HRESULT hr = E_UNEXPECTED;
        auto svc = Script(factory.get())
                       .Object(u"CreateService",
                               Args().Text(u"<service><serviceId>" + id + u"</serviceId><portID>" + port +
                                           u"</portID><serviceURI>" + (url_.empty() ? printer_.Url() : url_) +
                                           u"</serviceURI></service>"),
                               &hr);
        EXPECT_EQ(S_OK, hr);
        return svc;
    }
    // Reads the serial number through the device-data facade by name.
    void ExpectSerialNumber(IUnknown* svc) {
        auto data = Make(VIPROGID_PUXDMAccessEx);
        ASSERT_TRUE(data && svc);
        qv::Bstr exception;
        qv::Variant doc;
        ASSERT_EQ(S_OK, Script(data.get())
                            .Call(u"GetData",
                                  Args().Object(svc).Text(u"/d:DeviceInformation/d:SerialNumber").Text(e2e::kPrefixes)
                                      .Ref(VT_BSTR, exception.put()),
                                  doc.put()));
        EXPECT_NE(std::u16string::npos, Str(doc.v).find(u"CN12345678")) << qv::ToUtf8(Str(doc.v));
    }
    qv::ComPtr<IUnknown> Make(const char16_t* progId) {
        qv::ComPtr<IUnknown> made;
        EXPECT_EQ(S_OK, qv::CreateByProgId(progId, made)) << qv::ToUtf8(progId);
        return made;
    }

    // The printer received the operations in this order, each at its root:
    // every StartSession without a session, what follows it up to its
    // EndSession in the session it granted, a new one each time; none is
    // left open. The operations' bodies, in order.
    std::vector<std::string> ExpectSessions(const std::vector<std::string>& operations) {
        const std::vector<Message> got = printer_.Take();
        std::vector<std::string> actions, bodies;
        for (const Message& m : got) actions.push_back(m.action);
        EXPECT_EQ(operations, actions);
        if (actions != operations) return {};
        std::set<std::string> granted;
        std::string session;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(std::to_string(i) + " " + got[i].action);
            EXPECT_EQ("/", got[i].path);
            EXPECT_EQ(got[i].action, got[i].element);
            if (got[i].action == "StartSession") {
                EXPECT_EQ("", got[i].session);
                session = i + 1 < got.size() ? got[i + 1].session : "";
                EXPECT_FALSE(session.empty());
                EXPECT_TRUE(granted.insert(session).second) << session;
            } else {
                EXPECT_EQ(session, got[i].session);
            }
            bodies.push_back(got[i].body);
        }
        EXPECT_EQ(0u, printer_.Sessions().size());
        return bodies;
    }

    std::unique_ptr<qv::test::AgentInstall> install_;
    e2e::Printer printer_;
    std::u16string url_;
    qv::ComPtr<events_test::Sink> sink_;
};

// The printer's service as an HTTP URL, and over the direct-connect data
// stream: the printer sees the same requests either way.
enum class Reach { Http, Direct };
class PrinterReached : public PrinterEndToEnd, public ::testing::WithParamInterface<Reach> {
protected:
    void RecordDevice() { PrinterEndToEnd::RecordDevice(GetParam() == Reach::Http ? printer_.Url() : printer_.DirectUrl()); }
};

TEST_P(PrinterReached, DeviceDataByNameReachesThePrinterEachInASessionOfItsOwn) {
    RecordDevice();
    auto data = Make(VIPROGID_PUXDMAccessEx);
    auto svc = Service();
    ASSERT_TRUE(data && svc);
    Script dd(data.get());

    ASSERT_NO_FATAL_FAILURE(ExpectSerialNumber(svc.get()));
    const std::u16string set = u"<Set xmlns:d=\"" + qv::ToUtf16(e2e::kDd) +
                               u"\"><Item><Path>/d:DeviceInformation/d:Location</Path><Value>Room 4</Value></Item></Set>";
    qv::Variant info;
    EXPECT_EQ(S_OK, dd.Call(u"SetData", Args().Object(svc.get()).Text(set).I4(1), info.put()));
    EXPECT_TRUE(Has(printer_.Control("device"), "<x:Location>Room 4</x:Location>"));
    qv::Variant caps;
    ASSERT_EQ(S_OK, dd.Call(u"GetSettable", Args().Object(svc.get()), caps.put()));
    EXPECT_NE(std::u16string::npos, Str(caps.v).find(u"<")) << qv::ToUtf8(Str(caps.v));
    // The read's agent ends its session at once; the others when the next
    // call's agent comes, and the last one with the service's objects.
    svc = nullptr;
    data = nullptr;
    const auto bodies = ExpectSessions({"StartSession", "GetData", "EndSession", "StartSession", "SetData", "EndSession",
                                        "StartSession", "GetSettable", "EndSession"});
    ASSERT_EQ(9u, bodies.size());
    EXPECT_TRUE(Has(bodies[0], "<bsi:UserNameToken>guest</bsi:UserNameToken>")) << bodies[0];
    EXPECT_TRUE(Has(bodies[1], "<Path>/d:DeviceInformation/d:SerialNumber</Path>")) << bodies[1];
    EXPECT_TRUE(Has(bodies[1], std::string("<Prefix>d</Prefix><URL>") + e2e::kDd + "</URL>")) << bodies[1];
    EXPECT_TRUE(Has(bodies[4], "<XDM_Document><Set xmlns:d=")) << bodies[4];
    EXPECT_TRUE(Has(bodies[4], "<Value>Room 4</Value>")) << bodies[4];
    EXPECT_TRUE(Has(bodies[7], "GetSettable")) << bodies[7];
}

TEST_P(PrinterReached, APrinterEventReachesTheConsumerThroughTheListenerUntilUnsubscribed) {
    RecordDevice();
    ASSERT_NO_FATAL_FAILURE(Connect(kFacadeCookie, sink_.get()));
    auto facade = Make(VIPROGID_EventManager);
    auto svc = Service();
    ASSERT_TRUE(facade && svc);
    Script bsi(facade.get());
    qv::Variant id;
    ASSERT_EQ(S_OK, bsi.Call(u"Subscribe",
                             Args().Object(svc.get()).Text(u"DeviceAlert")
                                 .Text(u"<FilterProperties>" + events_test::Filter(u"Severity", u"Info") + u"</FilterProperties>")
                                 .Text(kConsumer),
                             id.put()));
    const std::u16string subscription = Str(id.v);
    ASSERT_FALSE(subscription.empty());

    // At the printer: the event, the manager's own cookie with the marker,
    // and the listener's address on loopback as the callback.
    const auto subs = printer_.Subscriptions();
    ASSERT_EQ(1u, subs.size());
    ASSERT_EQ(4u, subs[0].size());
    const std::string deviceId = subs[0][0];
    EXPECT_EQ("DeviceAlert", subs[0][1]);
    EXPECT_EQ(0u, subs[0][2].find("progID:RADIZ.EventManagerExCliCook:")) << subs[0][2];
    EXPECT_EQ(0u, subs[0][3].find("http://127.0.0.1:")) << subs[0][3];
    EXPECT_TRUE(subs[0][3].size() > 14 && subs[0][3].substr(subs[0][3].size() - 14) == "/EventCallback") << subs[0][3];
    auto bodies = ExpectSessions({"StartSession", "Subscribe", "EndSession"});
    ASSERT_EQ(3u, bodies.size());
    EXPECT_TRUE(Has(bodies[1], "<bsi:EventName>DeviceAlert</bsi:EventName>")) << bodies[1];
    EXPECT_TRUE(Has(bodies[1], "<bsi:ClientDeliveryAddress>" + subs[0][3] + "</bsi:ClientDeliveryAddress>")) << bodies[1];

    EXPECT_EQ("delivered 2 failed 0\n", printer_.Control("deliver 2"));
    ASSERT_TRUE(sink_->WaitFor(2, 5000));
    for (const std::u16string& doc : sink_->Docs()) {
        EXPECT_EQ(subscription, events_test::Between(doc, u"SubscriptionID")) << qv::ToUtf8(doc);
        EXPECT_EQ(kFacadeCookie, events_test::Between(doc, u"ClientCookie")) << qv::ToUtf8(doc);
    }

    EXPECT_EQ(S_OK, bsi.Call(u"Unsubscribe", Args().Text(subscription)));
    EXPECT_EQ(0u, printer_.Subscriptions().size());
    bodies = ExpectSessions({"StartSession", "Unsubscribe", "EndSession"});
    ASSERT_EQ(3u, bodies.size());
    EXPECT_TRUE(Has(bodies[1], deviceId)) << bodies[1];
    EXPECT_EQ("delivered 0 failed 0\n", printer_.Control("deliver 1"));
    EXPECT_EQ(2u, sink_->Count());
}

INSTANTIATE_TEST_SUITE_P(Urls, PrinterReached, ::testing::Values(Reach::Http, Reach::Direct),
                         [](const ::testing::TestParamInfo<Reach>& info) { return info.param == Reach::Http ? "Http" : "Direct"; });

// Discovery of a network printer (the matcher stand-in of the discovery
// tests knows the model) records its built-in services: the device-data
// service at the printer's port 8090, which the agent reaches through the
// installation's mapping of the network type.
TEST_F(PrinterEndToEnd, DiscoveryGivesTheNetworkDeviceItsDeviceDataServiceAtThePrinter) {
    ASSERT_TRUE(qv::test::RegisterModule("QvWfdMatchFixture"));
    qv::ComPtr<IServiceDiscovery> discovery;
    ASSERT_EQ(S_OK, discovery.CoCreateInstance(VIPROGID_ServiceDiscoveryWrapper, CLSCTX_INPROC_SERVER));
    const std::u16string address = qv::ToUtf16(printer_.address());
    qv::Bstr id, workflow;
    ASSERT_EQ(S_OK, discovery->FindServiceDescriptionWithAddlInfo(
                        qv::Bstr(address), qv::Bstr(u"NETWORK"), qv::Bstr(u"9100"),
                        qv::Bstr(u"<additionalInfo><model>Plotara 5</model><address>" + address +
                                 u"</address><connectionType>NETWORK</connectionType></additionalInfo>"),
                        id.put(), workflow.put()))
        << portmaptest::ErrorText();

    const std::u16string port = u"Plotara 5" + address;
    auto devices = portmaptest::Matching(portmaptest::MakePortMap().get(), portmaptest::Device(port).get());
    ASSERT_EQ(std::vector<std::u16string>{port}, devices);
    qv::ComPtr<IIterator> found;
    ASSERT_EQ(S_OK, portmaptest::MakePortMap()->GetMatchingDevices(portmaptest::Device(port).get(), found.put()));
    auto device = portmaptest::Walk(found.get()).at(0);
    qv::ComPtr<IUnknown> list;
    ASSERT_EQ(S_OK, device->get_ServiceList(list.put()));
    std::u16string serviceId;
    for (auto& s : portmaptest::Walk(list.As<IIterator>().get())) {
        if (portmaptest::Get(s.get(), &IContent::get_ServiceAddress) != printer_.Url()) continue;
        serviceId = portmaptest::Get(s.get(), &IContent::get_ServiceID);
        EXPECT_EQ(u"network", portmaptest::Get(s.get(), &IContent::get_Transport));
        EXPECT_EQ(u"xdm.access", portmaptest::Get(s.get(), &IContent::get_ServiceType));
    }
    ASSERT_FALSE(serviceId.empty()) << "no service at " << qv::ToUtf8(printer_.Url());

    ASSERT_NO_FATAL_FAILURE(ExpectSerialNumber(Service(serviceId, port).get()));
    ExpectSessions({"StartSession", "GetData", "EndSession"});
}

// A printer subscription of the event manager's form for one client, its
// own filter giving it a subscription of its own at the printer.
std::u16string ClientSubscription(const std::u16string& cookie, int n) {
    return u"<SubscriptionInfo><EventName>DeviceAlert</EventName><ReliabilityOption>ON</ReliabilityOption><ClientCookie>" +
           cookie + u"</ClientCookie><ConsumerInterface>" + kConsumer + u"</ConsumerInterface><FilterProperties>" +
           events_test::Filter(u"Tray", events_test::W(std::to_string(n))) + u"</FilterProperties></SubscriptionInfo>";
}

// Clients each with a subscription of their own at the printer, which
// posts rounds of events to every one: each client gets each event of its
// own subscription once, with its own SubscriptionID and cookie.
class ManyClients : public PrinterEndToEnd {
protected:
    void Run(int clients, int rounds) {
        RecordDevice();
        auto svc = Service();
        ASSERT_TRUE(svc);
        std::vector<qv::ComPtr<events_test::Sink>> sinks;
        std::vector<std::u16string> cookies, ids;
        for (int i = 0; i < clients; ++i) {
            cookies.push_back(u"client" + events_test::W(std::to_string(i)));
            sinks.push_back(i == 0 ? sink_ : events_test::NewSink());
            if (i == 0) {
                ASSERT_NO_FATAL_FAILURE(Connect(cookies[0].c_str(), sink_.get()));
            } else {
                ASSERT_EQ(S_OK, relay_->Attach(qv::Bstr(cookies[i]).get(), sinks[i].get()));
            }
            qv::Bstr info(ClientSubscription(cookies[i], i)), type(u"BSI"), exc, id;
            ASSERT_EQ(S_OK, em_->Subscribe(svc.get(), info.get(), type.get(), exc.put(), id.put())) << qv::ToUtf8(exc.str());
            ids.push_back(id.str());
        }
        ASSERT_EQ(static_cast<size_t>(clients), printer_.Subscriptions().size());

        // The printer posts one event after the other, each answered once queued.
        const std::string expected = "delivered " + std::to_string(clients * rounds) + " failed 0\n";
        EXPECT_EQ(expected, printer_.Control("deliver " + std::to_string(rounds), 600000));
        for (int i = 0; i < clients; ++i) {
            SCOPED_TRACE(qv::ToUtf8(cookies[i]));
            EXPECT_TRUE(sinks[i]->WaitFor(static_cast<size_t>(rounds), 30000)) << sinks[i]->Count();
            std::set<std::u16string> sequences;
            for (const std::u16string& doc : sinks[i]->Docs()) {
                ASSERT_EQ(ids[i], events_test::Between(doc, u"SubscriptionID")) << qv::ToUtf8(doc);
                ASSERT_EQ(cookies[i], events_test::Between(doc, u"ClientCookie")) << qv::ToUtf8(doc);
                sequences.insert(events_test::Between(doc, u"Sequence"));
            }
            EXPECT_EQ(static_cast<size_t>(rounds), sequences.size());
        }
        // Nothing comes late or twice.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < clients; ++i) EXPECT_EQ(static_cast<size_t>(rounds), sinks[i]->Count()) << i;

        for (const std::u16string& id : ids) {
            qv::Bstr type(u"BSI"), exc;
            EXPECT_EQ(S_OK, em_->Unsubscribe(type.get(), qv::Bstr(id).get(), exc.put()));
        }
        EXPECT_EQ(0u, printer_.Subscriptions().size());
    }
};

TEST_F(ManyClients, AHundredClientsGetEveryEventOfTheirOwnSubscriptionOnce) { Run(100, 10); }

TEST_F(ManyClients, TenThousandEventsToAHundredClients) { Run(100, 100); }

}  // namespace
