// The service object: registration of the module's classes, the two ways of
// filling it, its ticket agent and its SOAP wrapper, by name as scripts and
// the other facades reach it.
#include "finder_fixture.h"
#include "zivsvc_fixture.h"
#include "script.h"
#include "zivsvc_test.h"
#include "agent_install.h"
#include "ITicketAgent.h"
#include <algorithm>

namespace zivtest {
namespace {


// A service object made from a description through the factory, by name.
qv::ComPtr<IUnknown> FromDescription(const std::u16string& description, HRESULT* result) {
    // The factory is an ordinary instance of the service class, reached by its ProgID, and
    // CreateService on it returns a second object built from the text. The call's HRESULT goes to
    // result, so a caller can tell a refused description, which gives a null pointer, from an
    // accepted one.
    auto factory = Create(VIPROGID_PUService);
    return Script(factory.get()).Object(u"CreateService", Args().Text(description), result);
}

// Table-driven check of the registry entries. One row holds what differs between the classes; the
// Apartment threading model and the type library are the same for each and stand in the loop.
TEST_F(ZivTest, TheModuleRegistersItsClasses) {
    struct Case {
        const CLSID* clsid;
        const char16_t* progId;
        const char16_t* description;
        bool appId;
    } cases[] = {
        {&CLSID_PUService, u"RADIZ.ZIVService", u"Service Class", true},
        {&CLSID_PUListServices, u"RADIZ.ASIPUListServices", u"PUListServices Class", true},
        {&CLSID_PUServiceIterator, u"RADIZ.ASIPUServiceIterator", u"PUServiceIterator Class", true},
        {&CLSID_Initializer, u"RADIZ.ZIVInitializer", u"Initializer Class", false},
        {&CLSID_FriendlyNameList, u"RADIZ.ZIVFriendlyNameList", u"FriendlyNameList Class", false},
        {&CLSID_ZIVRegistrar, u"RADIZ.ZIVRegistrar", u"ZIVRegistrar Class", false},
        {&CLSID_JobServices, u"RADIZ.ZIVJobServices", u"JobServices Class", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.progId));
        // The table holds the version-independent ProgID and the versioned one is derived from it,
        // so RADIZ.ZIVService is checked together with RADIZ.ZIVService.1.
        const std::u16string versioned = std::u16string(c.progId) + u".1";
        qv::test::ExpectClassRegistered({.clsid = c.clsid, .description = c.description, .progId = versioned.c_str(),
                                         .versionIndependent = c.progId, .threading = u"Apartment",
                                         .appId = c.appId ? &APPID_ZIVServices : nullptr, .typeLib = &LIBID_ZIVServicesLib});
        // A class with no AppID needs its own lookup: the AppID value must be absent under its
        // class key, as for the Initializer, FriendlyNameList and ZIVRegistrar rows.
        if (!c.appId) {
            EXPECT_FALSE(qv::test::ClassesRootValue(qv::test::ClassKey(*c.clsid), u"AppID"));
        }
    }
    // The AppID belongs to the module and not to one class, so it is checked once, after the loop.
    qv::test::ExpectAppIdRegistered(APPID_ZIVServices, u"ZIVServices");
}

TEST_F(ZivTest, ADescriptionFillsTheObjectAndBadOnesAreRefused) {
    // The four arguments are pasted into the markup unescaped, so a row must pass text that is
    // already valid XML. The fixed model and friendly name carry entities on purpose, to show that
    // the reader gets them decoded.
    auto desc = [](const std::u16string& id, const std::u16string& port, const std::u16string& type,
                   const std::u16string& address) {
        return u"<service><serviceId>" + id + u"</serviceId><portID>" + port +
               u"</portID><serviceURI>http://h/svc</serviceURI><additionalInfo><model>M &amp; 'Q'</model><address>" +
               address + u"</address><hostname>plot</hostname><addressType>" + type +
               u"</addressType><friendlyName>Queue &lt;1&gt;</friendlyName></additionalInfo></service>";
    };
    // The homepage column has two empty forms. A null pointer marks a description that must be
    // refused, while an empty string marks one that is accepted but yields no homepage, as in the
    // row without an address type.
    struct Case {
        const char* what;
        std::u16string description;
        HRESULT expected;
        const char16_t* homepage;
    } cases[] = {
        {"IPv4", desc(u"urn:WSS:1", u"P1", u"IP", u"10.0.0.5"), S_OK, u"http://10.0.0.5"},
        {"IPv6 in any case", desc(u"urn:WSS:1", u"P1", u"ipv6", u"fe80::1"), S_OK, u"http://[fe80::1]"},
        {"no address type", desc(u"urn:WSS:1", u"P1", u"", u"10.0.0.5"), S_OK, u""},
        {"a raw entry", desc(u"x RAW:1", u"P1", u"IP", u"10.0.0.5"), E_FAIL, nullptr},
        {"the initialize flag", desc(u"urn:WSS:1", u"InitializeFlag", u"IP", u"1.2.3.4"), E_FAIL, nullptr},
        {"not well-formed", u"<service><serviceId>x</service>", E_INVALIDARG, nullptr},
        {"a file name, not XML", u"/etc/hostname", E_INVALIDARG, nullptr},
        {"empty", u"", E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a code that no row expects, so a call that leaves the result unset fails the
        // comparison.
        HRESULT hr = E_UNEXPECTED;
        auto svc = FromDescription(c.description, &hr);
        EXPECT_EQ(c.expected, hr);
        // Tests the pointer and not the text: the row with the empty homepage must go on to the
        // field checks below.
        if (!c.homepage) {
            EXPECT_FALSE(svc);
            continue;
        }
        ASSERT_TRUE(svc);
        ServiceView v = View(svc.get());
        EXPECT_EQ(u"urn:WSS:1", v.serviceID);
        EXPECT_EQ(u"P1", v.portID);
        EXPECT_EQ(u"http://h/svc", v.serviceURI);
        // The description holds M &amp; 'Q', and the property gives the decoded text. The friendly
        // name below is decoded from &lt;1&gt; in the same way.
        EXPECT_EQ(u"M & 'Q'", v.model);
        EXPECT_EQ(u"Queue <1>", v.friendlyName);
        EXPECT_EQ(u"plot", v.hostname);
        EXPECT_EQ(c.homepage, v.homepage);
        EXPECT_EQ(1, v.supported);
        EXPECT_EQ(1, v.inPrintersFolder);
        // additionalInfo is read through IServiceCore, while View reads through IPUService. It
        // comes back as markup, so the test looks for one element inside it and does not pin the
        // whole text.
        Script core(svc.get(), IID_IServiceCore);
        EXPECT_NE(std::u16string::npos, core.Text(u"additionalInfo").find(u"<hostname>plot</hostname>"));
    }
    // Missing elements are empty texts: no service, no printer.
    HRESULT hr = E_UNEXPECTED;
    // An empty root element is well-formed and is therefore accepted, unlike the empty string in
    // the table, which gives E_INVALIDARG.
    auto bare = FromDescription(u"<service/>", &hr);
    ASSERT_EQ(S_OK, hr);
    ServiceView v = View(bare.get());
    EXPECT_EQ(u"", v.serviceID);
    EXPECT_EQ(0, v.supported);
    EXPECT_EQ(0, v.inPrintersFolder);
}

// Picks one service out of a device's list. Without a type the service whose id contains WSS in
// either case is taken; with a type only the service type counts. Asked for papermgmt, the device
// with WSS-id of type DeviceData and other of type PaperMgmt yields other.
TEST_F(ZivTest, TheMainServiceOfADevice) {
    struct Case {
        const char* what;
        std::vector<Svc> services;
        const char16_t* type;  // null: CreateServiceFromDeviceContent
        const char16_t* main;
    } cases[] = {
        {"the WSS service", {{u"urn:svc:A", u"", u"http://a"}, {u"urn:svc:WSS:1", u"", u"http://w"}}, nullptr, u"urn:svc:WSS:1"},
        {"lower-case wss", {{u"urn:svc:wss", u"", u"http://w"}}, nullptr, u"urn:svc:wss"},
        {"none of A and B", {{u"A", u"", u"http://a"}, {u"B", u"", u"http://b"}}, nullptr, u""},
        {"no services", {}, nullptr, u""},
        {"by type, not by id", {{u"WSS-id", u"DeviceData", u"http://d"}, {u"other", u"PaperMgmt", u"http://p"}}, u"papermgmt", u"other"},
        {"a type none has", {{u"WSS-id", u"DeviceData", u"http://d"}}, u"Calibration", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = NetDevice(u"P1", u"10.0.0.7", c.services, u"Queue");
        Script f(Create(VIPROGID_PUService).get());
        HRESULT hr = E_UNEXPECTED;
        // A null type selects the method that takes only the device; otherwise the Ex form gets
        // the type first and the device second.
        auto svc = c.type ? f.Object(u"CreateServiceFromDeviceContentEx", Args().Text(c.type).Object(device.get()), &hr)
                          : f.Object(u"CreateServiceFromDeviceContent", Args().Object(device.get()), &hr);
        // Finding no matching service is still a success: the call returns an object whose service
        // id is empty, which the checks below tell apart through c.main.
        ASSERT_EQ(S_OK, hr);
        ServiceView v = View(svc.get());
        EXPECT_EQ(c.main, v.serviceID);
        // Support follows from the match: 1 when a service was found, 0 when the expected id is
        // empty.
        EXPECT_EQ(*c.main ? 1 : 0, v.supported);
        if (!*c.main) {
            EXPECT_EQ(u"", v.serviceURI);
        }
        // The port, the address and the printers folder flag come from the device record, so they
        // are filled even in the rows where no service matched.
        EXPECT_EQ(u"P1", v.portID);
        EXPECT_EQ(u"10.0.0.7", v.address);
        EXPECT_EQ(1, v.inPrintersFolder);
    }
    // What is no device record is refused, not made into an empty service.
    Script f(Create(VIPROGID_PUService).get());
    // Starts at success, so the refusal has to write its own error code for the comparison below
    // to hold.
    HRESULT hr = S_OK;
    EXPECT_FALSE(f.Object(u"CreateServiceFromDeviceContent", Args().Object(nullptr), &hr));
    EXPECT_EQ(E_INVALIDARG, hr);
    // A live object of the wrong kind gives E_NOINTERFACE, which keeps it apart from the null
    // argument above with E_INVALIDARG.
    auto notADevice = Create(VIPROGID_FriendlyNameList);
    EXPECT_FALSE(f.Object(u"CreateServiceFromDeviceContent", Args().Object(notADevice.get()), &hr));
    EXPECT_EQ(E_NOINTERFACE, hr);
}

// Calls IServiceCore through its vtable and not by name, because only a typed caller can pass a
// null out pointer.
TEST_F(ZivTest, TypedCallersGetNullsAndPointerErrors) {
    HRESULT hr = E_UNEXPECTED;
    auto svc = FromDescription(u"<service><serviceId>WSS</serviceId></service>", &hr);
    ASSERT_EQ(S_OK, hr);
    qv::ComPtr<IServiceCore> core;
    ASSERT_EQ(S_OK, svc->QueryInterface(IID_IServiceCore, core.put_void()));
    // A made-up non-null value that is not dereferenced. If the getter left the out pointer alone,
    // the null check after the call would fail.
    IUnknown* names = reinterpret_cast<IUnknown*>(0x10);
    EXPECT_EQ(S_OK, core->get_friendlyNames(IID_IUnknown, &names));
    EXPECT_EQ(nullptr, names);
    EXPECT_EQ(E_POINTER, core->get_friendlyNames(IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, core->get_portID(nullptr));
    EXPECT_EQ(E_POINTER, core->IsSupported(nullptr));
    EXPECT_EQ(E_POINTER, core->get_additionalInfo(nullptr));
    // The object's IDispatch is the factory's.
    Script disp(svc.get());
    // No interface is named for this Script, so it speaks to the object's default IDispatch, which
    // does not know portID. View reads the same property because it asks for IID_IPUService.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, disp.Call(u"portID", Args(), nullptr, DISPATCH_PROPERTYGET));
}

TEST_F(ZivTest, WithoutATicketAgentClassTheObjectSaysSo) {
    // With the module unregistered the agent's class cannot be found. Making the service object
    // still succeeds, so the lack shows only when GetTicketAgent is called.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliAgent"));
    HRESULT hr = E_UNEXPECTED;
    auto svc = FromDescription(u"<service><serviceId>urn:WSS</serviceId><serviceURI>http://x</serviceURI></service>", &hr);
    ASSERT_EQ(S_OK, hr);
    Script core(svc.get(), IID_IServiceCore);
    EXPECT_FALSE(core.Object(u"GetTicketAgent", Args(), &hr));
    EXPECT_EQ(CO_E_CLASSSTRING, hr);
    // Asked again, it tries again.
    EXPECT_FALSE(core.Object(u"GetTicketAgent", Args(), &hr));
    EXPECT_EQ(CO_E_CLASSSTRING, hr);
}

// The service of a device whose port map entry names the fixture transport
// "B": its agent carries every call a page or facade makes to that transport.
TEST_F(ZivTest, TheServiceOfADeviceGetsAWorkingTicketAgent) {
    ASSERT_TRUE(qv::test::RegisterModule("QvTransportDescFixture"));
    qv::test::AgentInstall install(root());
    install.Transports("A", {{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}});
    // The address is used twice: as the service URI and in the port map entry. Its UTF-8 form a8
    // is what the transport must receive in Initialize.
    const std::u16string address = u"http://127.0.0.1:1/wss";
    const std::string a8 = qv::ToUtf8(address);
    // Ties the service id and address to transport B. The last check of the test relies on this
    // choice, since A is installed as well.
    qv::test::AgentInstall::AddDevice(u"P1", {{u"urn:WSS:1", address, u"B"}});
    // Canned replies, one for each transport function named. The values come back further down: j1
    // as the job URI, sub-1 as the subscription id.
    install.Answer("StartSession", "s1");
    install.Answer("GetWorkflowCapabilities", "<caps/>");
    install.Answer("SubmitJob", "<r><PostURI>http://127.0.0.1:1/post</PostURI><JobUri>j1</JobUri></r>");
    install.Answer("GetData", "<xdm/>");
    install.Answer("SetData", "1");
    install.Answer("Subscribe", "sub-1");
    HRESULT hr = E_UNEXPECTED;
    auto svc = FromDescription(u"<service><serviceId>urn:WSS:1</serviceId><serviceURI>" + address +
                                   u"</serviceURI></service>", &hr);
    ASSERT_EQ(S_OK, hr);
    Script core(svc.get(), IID_IServiceCore);
    auto agent = core.Object(u"GetTicketAgent", Args(), &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(agent);
    // Drops what was recorded while the agent was being made, so the expected list starts with the
    // first call of the script.
    install.Forget();

    // By name, as a page script does.
    Script s(agent.get(), IID_ITicketAgent);
    // Asked twice but sent once: the expected list holds a single GetWorkflowCapabilities, so the
    // second answer comes from the agent without a transport call.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(u"<caps/>", s.Text(u"GetCapabilitiesTicket", Args(), &hr, DISPATCH_METHOD));
        EXPECT_EQ(S_OK, hr);
    }
    auto descriptor = s.Object(u"SendIntentTicket", Args().Text(u"<intent/>"), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(u"j1", Script(descriptor.get()).Text(u"getJobURI", Args(), &hr, DISPATCH_METHOD));
    // Through the agent's other interfaces, as the facades reach them.
    qv::ComPtr<ISessionControl> session;
    qv::ComPtr<IJobControl> jobs;
    qv::ComPtr<ITAXDMAccess> data;
    qv::ComPtr<IPUComBaseEvent> events;
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_ISessionControl, session.put_void()));
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_IJobControl, jobs.put_void()));
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_ITAXDMAccess, data.put_void()));
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_IPUComBaseEvent, events.put_void()));
    EXPECT_EQ(S_OK, session->StartSession());
    EXPECT_EQ(S_OK, session->EndSession());
    qv::Bstr status;
    // Both job calls fail with E_FAIL and leave no entry in the expected list: after EndSession
    // the next entries belong to GetData.
    EXPECT_EQ(E_FAIL, jobs->QueryJobStatus(qv::Bstr(u"j1"), status.put()));
    EXPECT_EQ(E_FAIL, jobs->CancelJob(qv::Bstr(u"j1")));
    qv::Bstr info, doc, setInfo, subInfo, subId, endInfo;
    EXPECT_EQ(S_OK, data->GetData(qv::Bstr(u"/d"), qv::Bstr(u"p=urn:p"), info.put(), doc.put()));
    EXPECT_EQ(u"<xdm/>", doc.str());
    EXPECT_EQ(S_OK, data->SetData(qv::Bstr(u"<set/>"), 1, setInfo.put()));
    // The id returned here comes from the canned reply and is handed to Unsubscribe below, which
    // must pass sub-1 on to the transport.
    EXPECT_EQ(S_OK, events->Subscribe(qv::Bstr(u"<si/>"), qv::Bstr(u"<fp/>"), qv::Bstr(u"progID:RADIZ.EventManagerEx"),
                                      qv::Bstr(u"<SessionInfo/>"), subInfo.put(), subId.put()));
    EXPECT_EQ(u"sub-1", subId.str());
    EXPECT_EQ(S_OK, events->Unsubscribe(subId.get(), nullptr, endInfo.put()));

    // What reached the transport, in order, without the object renewals.
    std::vector<qv::test::Call> reached;
    // Element 0 of a record names the transport and element 1 the operation. Loading, making and
    // unmaking of objects and the descriptor records are left out, so the list shows only the
    // calls made on behalf of the agent's methods.
    for (auto& call : install.Calls())
        if (call.at(1) != "maker" && call.at(1) != "demaker" && call.at(1) != "load" && call.at(0) != "descriptor")
            reached.push_back(call);
    // Most operations below begin with this pair. Subscribe is sent after init alone, and GetData
    // is the one data call that closes its session again.
    const qv::test::Call init{"B", "Initialize", a8, "(null)", "false"}, start{"B", "StartSession"};
    // Compares the complete sequence, so a missing, extra or reordered call fails the test, as
    // does a changed argument.
    EXPECT_EQ((std::vector<qv::test::Call>{
                  init, start,
                  {"B", "GetWorkflowCapabilities",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><capabilitiesRequest><workflowId>urn:WSS:1</workflowId>"
                   "</capabilitiesRequest>", "true"},
                  init, start, {"B", "SubmitJob", "<intent/>", "true"},
                  init, start,
                  init, {"B", "EndSession"},
                  init, start, {"B", "GetData", "/d", "p=urn:p", "true"}, {"B", "GetData.exception-slot", "(null)"},
                  {"B", "EndSession"},
                  init, start, {"B", "SetData", "<set/>", "true", "(null)", "true"},
                  init, {"B", "Subscribe", "<si/>", "<fp/>", "progID:RADIZ.EventManagerEx"},
                  init, start, {"B", "Unsubscribe", "sub-1"},
              }),
              reached);
    // Reads the records again without the filter, so that even loading or making transport A would
    // be noticed.
    const auto all = install.Calls();
    EXPECT_EQ(0, std::count_if(all.begin(), all.end(), [](const qv::test::Call& c) { return c.at(0) == "A"; }));
}

TEST_F(ZivTest, TheTicketAgentIsMadeOnceWithTheServiceItHadThen) {
    // Here the agent comes from the finder fixture, whose agent reports the service id and address
    // it was given.
    ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
    HRESULT hr = E_UNEXPECTED;
    auto svc = FromDescription(u"<service><serviceId>urn:WSS:7</serviceId><serviceURI>http://10.0.0.7/wss</serviceURI></service>", &hr);
    ASSERT_EQ(S_OK, hr);
    Script core(svc.get(), IID_IServiceCore);
    auto first = core.Object(u"GetTicketAgent", Args(), &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(first);
    // The fixture's parent can no longer be made: the kept agent still comes back.
    ASSERT_TRUE(qv::test::UnregisterModule("QvFinderFixture"));
    auto second = core.Object(u"GetTicketAgent", Args(), &hr);
    ASSERT_EQ(S_OK, hr);
    // Pointer equality proves that the object kept the first agent and did not make a second one
    // like it.
    EXPECT_EQ(first.get(), second.get());
    Script agent(first.get(), IID_ITicketAgent);
    EXPECT_EQ(u"<capabilities>urn:WSS:7</capabilities>", agent.Text(u"GetCapabilitiesTicket", Args(), &hr, DISPATCH_METHOD));
    Script made(first.get(), IID_IFixtureTicketAgent);
    EXPECT_EQ(u"http://10.0.0.7/wss", made.Text(u"ServiceAddress"));
}

TEST_F(ZivTest, ASoapWrapperForOneOfTheDevicesServices) {
    // The device lists three services whose types are WSS, DeviceData and PaperMgmt. The wanted
    // one stands last, so a search that stopped at the first entry would miss it.
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(NetDevice(u"P1", u"10.0.0.7", {{u"urn:WSS:1", u"WSS", u"http://w"},
                                                            {u"urn:dd", u"DeviceData", u"http://10.0.0.7:8090/"},
                                                            {u"urn:pm", u"PaperMgmt", u"http://10.0.0.7:8085/"}})
                                 .get()));
    auto list = Create(VIPROGID_PUListServices);
    HRESULT hr = E_UNEXPECTED;
    auto svc = Script(list.get()).Object(u"GetServiceByAddress", Args().Text(u"10.0.0.7"), &hr);
    ASSERT_EQ(S_OK, hr);
    Script s(svc.get(), IID_IPUService);
    // No SOAP wrapper class yet: no interface.
    EXPECT_FALSE(s.Object(u"CreateServiceInstance", Args().Text(u"PaperMgmt"), &hr));
    EXPECT_EQ(E_NOINTERFACE, hr);
    // Registered only now, on purpose. The same service object that just failed succeeds on its
    // next call, so the earlier failure was not remembered.
    ASSERT_TRUE(qv::test::RegisterModule("QvZivSvcFixture"));
    auto wrapper = s.Object(u"CreateServiceInstance", Args().Text(u"PaperMgmt"), &hr);
    ASSERT_EQ(S_OK, hr);
    Script w(wrapper.get(), IID_IFixtureSoapWrapper);
    // The wrapper carries the type and address of the PaperMgmt entry, not those of the WSS
    // service that s itself stands for.
    EXPECT_EQ(u"PaperMgmt", w.Text(u"ServiceType"));
    EXPECT_EQ(u"http://10.0.0.7:8085/", w.Text(u"ServiceAddress"));
    // Types compare exactly, and the whole list is walked.
    for (const char16_t* type : {u"papermgmt", u"Calibration"}) {
        // The lower-case papermgmt is refused here, although CreateServiceFromDeviceContentEx
        // accepts that spelling. No match gives the same E_NOINTERFACE as a missing wrapper class.
        EXPECT_FALSE(s.Object(u"CreateServiceInstance", Args().Text(type), &hr));
        EXPECT_EQ(E_NOINTERFACE, hr);
    }
}

}  // namespace
}  // namespace zivtest
