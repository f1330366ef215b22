// The session manager by its ProgID, as the utility's support client meets
// it: registration into the store, check sessions on their own threads over
// the client's devices and the workstation with solutions of the test's own
// (signed by the signing tool, read through the fixture data adapter), the
// alerts that reach the client, or the outside event manager when its
// Notify fails, and the busy claims of sessions started at once.
#include "SupportStores.h"
#include "sessions_fixture.h"

namespace {

using namespace sessions_test;
using qv::ComPtr;

TEST_F(SessionsTest, RegistrationAnswersAsTheStoreDecides) {
    struct Case {
        const char16_t *name, *uuid, *progId;
        HRESULT expected;
    };
    const Case cases[] = {
        {kApp, u"{1}", kClient, S_OK},
        {kApp, u"{1}", kClient, S_OK},  // the same application again
        {kApp, u"{2}", kClient, sessions::kNameTaken},
        {u"Other", u"{1}", kClient, sessions::kUuidTaken},
        {u"Other", u"{3}", u"Qv.NoSuchClass", sessions::kNoClient},
        {nullptr, u"{3}", kClient, E_POINTER},
        {u"Other", u"", nullptr, E_POINTER},
        {u"Other", u"", kClient, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.name ? c.name : u"(null)") + " " + qv::ToUtf8(c.uuid));
        HRESULT hr = manager_->RegisterApplication(c.name ? qv::Bstr(c.name).get() : nullptr, qv::Bstr(c.uuid).get(),
                                                   c.progId ? qv::Bstr(c.progId).get() : nullptr);
        EXPECT_EQ(c.expected, hr);
    }
    auto stored = qv::support::RegisteredApplications::Find(kApp);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(kClient, stored->progId);
    EXPECT_FALSE(qv::support::RegisteredApplications::Find(u"Other").has_value());
    EXPECT_EQ(S_OK, manager_->UnregisterApplication(qv::Bstr(kApp).get()));
    EXPECT_EQ(sessions::kNotRegistered, manager_->UnregisterApplication(qv::Bstr(kApp).get()));
    EXPECT_EQ(sessions::kNotRegistered, manager_->CheckSystem(qv::Bstr(kApp).get()));
    EXPECT_EQ(sessions::kNotRegistered, manager_->StopCheck(qv::Bstr(kApp).get()));
}

// Every registration made at once is kept: each rewrite of the store holds its mutex.
TEST_F(SessionsTest, RegistrationsAtOnceAreAllKept) {
    constexpr int kClients = 8;
    const auto results = AtOnce(kClients, [](IAutomatedSupportManager* m, int i) {
        const std::u16string n = u"App" + qv::ToUtf16(std::to_string(i)), u = u"{" + n + u"}";
        return m->RegisterApplication(qv::Bstr(n).get(), qv::Bstr(u).get(), qv::Bstr(kClient).get());
    });
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(S_OK, results[i]) << i;
        EXPECT_TRUE(qv::support::RegisteredApplications::Find(u"App" + qv::ToUtf16(std::to_string(i))).has_value()) << i;
    }
}

// Registrations of one name at once: the store keeps one entry, and of several UUIDs exactly one gets the name.
TEST_F(SessionsTest, RegistrationsOfOneNameAtOnceKeepOneEntry) {
    constexpr int kClients = 6;
    struct Case {
        const char16_t* name;
        bool sameUuid;
    };
    for (const Case& c : {Case{u"Same", true}, Case{u"Contested", false}}) {
        SCOPED_TRACE(qv::ToUtf8(c.name));
        const auto results = AtOnce(kClients, [&](IAutomatedSupportManager* m, int i) {
            const std::u16string u = c.sameUuid ? u"{same}" : u"{" + qv::ToUtf16(std::to_string(i)) + u"}";
            return m->RegisterApplication(qv::Bstr(c.name).get(), qv::Bstr(u).get(), qv::Bstr(kClient).get());
        });
        const long ok = std::count(results.begin(), results.end(), S_OK);
        EXPECT_EQ(c.sameUuid ? kClients : 1, ok);
        EXPECT_EQ(kClients - ok, std::count(results.begin(), results.end(), sessions::kNameTaken));
        std::u16string text;
        ASSERT_EQ(S_OK, qv::support::ProtectedFile(qv::support::RegisteredApplications::kDescription)
                            .Read(qv::support::RegisteredApplications::Path(), text));
        const std::u16string entry = u"<Name>" + std::u16string(c.name) + u"</Name>";
        size_t n = 0;
        for (size_t at = text.find(entry); at != std::u16string::npos; at = text.find(entry, at + 1)) ++n;
        EXPECT_EQ(1u, n);
    }
}

// Of checks started at once exactly one runs; the others see it busy.
TEST_F(SessionsTest, ChecksStartedAtOnceRunOneSession) {
    ASSERT_EQ(S_OK, Register());
    Devices("");
    ASSERT_TRUE(qv::test::WriteFile(client_ + "hold", ""));
    constexpr int kStarts = 6;
    const auto results =
        AtOnce(kStarts, [](IAutomatedSupportManager* m, int) { return m->CheckSystem(qv::Bstr(kApp).get()); });
    EXPECT_EQ(1, std::count(results.begin(), results.end(), S_OK));
    EXPECT_EQ(kStarts - 1, std::count(results.begin(), results.end(), sessions::kCheckRunning));
    EXPECT_TRUE(Running());
    std::remove((client_ + "hold").c_str());
    WaitIdle();
    EXPECT_FALSE(Running());
    EXPECT_EQ(sessions::kNoCheck, manager_->StopCheck(qv::Bstr(kApp).get()));
}

// A stop asked for while the check starts: the general recommendations end with their alert, no device is started.
TEST_F(SessionsTest, AStoppedCheckStartsNoDevice) {
    ASSERT_EQ(S_OK, Register());
    Devices("10.0.0.1|2|Model X|a\n");
    EXPECT_EQ(sessions::kNoCheck, manager_->StopCheck(qv::Bstr(kApp).get()));
    ASSERT_TRUE(qv::test::WriteFile(client_ + "hold", ""));
    ASSERT_EQ(S_OK, manager_->CheckSystem(qv::Bstr(kApp).get()));
    EXPECT_EQ(sessions::kCheckRunning, manager_->UpdateSolutions(qv::Bstr(kApp).get()));
    EXPECT_EQ(S_OK, manager_->StopCheck(qv::Bstr(kApp).get()));
    std::remove((client_ + "hold").c_str());
    const std::string app = qv::ToUtf8(kApp);
    EXPECT_EQ((std::vector<std::string>{"1 " + app, "3 " + app, "4 " + app, "7 " + app}), Ended());
    EXPECT_EQ(1u, Entries("notified").size());
    // The next start clears the stop.
    sink_->Clear();
    ASSERT_EQ(S_OK, manager_->CheckSystem(qv::Bstr(kApp).get()));
    Ended();
    EXPECT_EQ(1u, sink_->Count(DISPID_IAutomatedSupportManagerEvents_OnDeviceEvaluationStart));
    EXPECT_EQ(1u, sink_->Count(DISPID_IAutomatedSupportManagerEvents_OnCheckEnd));
}

TEST_F(SessionsTest, CheckFindsPrescriptionsOfDevicesAndWorkstationAndAlertsThem) {
    ASSERT_EQ(S_OK, Register());
    CacheSolutions({
        {Document("s-dev", "Critical", "<Value>Model X</Value>", "/r/d[@ip='%THISPRINTERIP%']/model", "Jam &amp; stop"), {u"Model X"}},
        {Document("s-gen", "Non critical", "<Value>NONE</Value>", "/r/flag", "Workstation"), {u"NONE"}},
    });
    if (HasFatalFailure()) return;
    const std::string data = MakeDir("fixture-data");
    ASSERT_TRUE(qv::test::WriteFile(data + "/10.0.0.1.xml", "<r><d ip='10.0.0.1'><model>bad</model></d></r>"));
    ASSERT_TRUE(qv::test::WriteFile(data + "/10.0.0.2.xml", "<r><d ip='10.0.0.2'><model>good</model></d></r>"));
    ASSERT_TRUE(qv::test::WriteFile(data + "/workstation.xml", "<r><flag>bad</flag></r>"));
    Devices("10.0.0.1|2| Model X |a\n10.0.0.2|2|Model X|b\n");

    ASSERT_EQ(S_OK, manager_->CheckSystem(qv::Bstr(kApp).get()));
    const std::string app = qv::ToUtf8(kApp);
    EXPECT_EQ((std::vector<std::string>{"1 " + app, "3 " + app, "4 " + app, "5 " + app + " object", "6 " + app + " object",
                                        "5 " + app + " object", "6 " + app + " object", "2 " + app}),
              Ended());
    const std::string ns = "<dd:DeviceAlerts xmlns:dd=\"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/\"";
    EXPECT_EQ((std::vector<std::string>{
                  "<Payload>\n<Plugin>TTMAurnell</Plugin>\n<deviceURI/>\n" + ns +
                      ">\n<dd:Alert>\n<dd:ID>s-gen</dd:ID>\n<dd:Category>Aurnell</dd:Category>\n<dd:Severity>Warning</dd:Severity>\n"
                      "<SD_String>Workstation</SD_String>\n<LD_String>sum of s-gen</LD_String>\n</dd:Alert>\n</dd:DeviceAlerts>\n"
                      "</Payload>\n",
                  "<Payload>\n<Plugin>TTMAurnell</Plugin>\n<deviceURI>10.0.0.1</deviceURI>\n" + ns +
                      ">\n<dd:Alert>\n<dd:ID>s-dev</dd:ID>\n<dd:Category>Aurnell</dd:Category>\n<dd:Severity>Error</dd:Severity>\n"
                      "<SD_String>Jam &amp; stop</SD_String>\n<LD_String>sum of s-dev</LD_String>\n</dd:Alert>\n"
                      "</dd:DeviceAlerts>\n</Payload>\n",
                  "<Payload>\n<Plugin>TTMAurnell</Plugin>\n<deviceURI>10.0.0.2</deviceURI>\n" + ns + "/>\n</Payload>\n"}),
              Entries("notified"));
    EXPECT_TRUE(Entries("outside").empty());

    // A disabled solution is not evaluated again, and its device's prescriptions leave the inbox.
    sink_->Clear();
    EXPECT_EQ(S_OK, manager_->DisableSolution(qv::Bstr(kApp).get(), qv::Bstr(u"s-dev").get()));
    EXPECT_EQ(sessions::kAlreadyDisabled, manager_->DisableSolution(qv::Bstr(kApp).get(), qv::Bstr(u"s-dev").get()));
    EXPECT_EQ(sessions::kNotCached, manager_->DisableSolution(qv::Bstr(kApp).get(), qv::Bstr(u"s-none").get()));
    ComPtr<ISolutions> disabled;
    ASSERT_EQ(S_OK, manager_->get_DisabledSolutions(qv::Bstr(kApp).get(), disabled.put()));
    LONG n = 0;
    disabled->get_Count(&n);
    EXPECT_EQ(1, n);
    std::remove((client_ + "notified").c_str());
    ComPtr<IDevice> d = NewDevice(u"10.0.0.1", IPAddress, u"Model X", u"a");
    ASSERT_TRUE(d);
    ASSERT_EQ(S_OK, manager_->CheckDevice(qv::Bstr(kApp).get(), d.get()));
    Ended();
    EXPECT_EQ((std::vector<std::string>{"<Payload>\n<Plugin>TTMAurnell</Plugin>\n<deviceURI>10.0.0.1</deviceURI>\n" + ns +
                                        "/>\n</Payload>\n"}),
              Entries("notified"));
    EXPECT_EQ(S_OK, manager_->EnableSolution(qv::Bstr(kApp).get(), qv::Bstr(u"s-dev").get()));
    EXPECT_EQ(sessions::kNotDisabled, manager_->EnableSolution(qv::Bstr(kApp).get(), qv::Bstr(u"s-dev").get()));
}

// A client whose Notify fails: the alert goes to the outside event manager as the software event.
TEST_F(SessionsTest, FailingNotifyPostsTheSoftwareEvent) {
    ASSERT_EQ(S_OK, Register());
    Devices("");
    ASSERT_TRUE(qv::test::WriteFile(client_ + "notify-fails", ""));
    ComPtr<IOutsideEventManager> o;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"RUVIVOV.EventManagerEx", o));
    ASSERT_EQ(S_OK, manager_->CheckSystem(qv::Bstr(kApp).get()));
    Ended();
    EXPECT_TRUE(Entries("notified").empty());
    EXPECT_EQ((std::vector<std::string>{
                  "<SoftwareEvent><Properties><SubscriptionID>AurnellAlert</SubscriptionID></Properties><Payload>\n"
                  "<Plugin>TTMAurnell</Plugin>\n<deviceURI/>\n<dd:DeviceAlerts "
                  "xmlns:dd=\"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/\"/>\n</Payload>\n"
                  "</SoftwareEvent>\n"}),
              Entries("outside"));
}

TEST_F(SessionsTest, DevicesToCheckAreChecked) {
    ASSERT_EQ(S_OK, Register());
    struct Case {
        const char16_t *id, *model, *name;
        LONG type;
    };
    const Case cases[] = {{u"", u"M", u"n", 2}, {u"1", u"  ", u"n", 2}, {u"1", u"M", u"", 2}, {u"1", u"M", u"n", 0}};
    for (const Case& c : cases) {
        ComPtr<IDevice> d = NewDevice(c.id, c.type, c.model, c.name);
        ASSERT_TRUE(d);
        EXPECT_EQ(E_INVALIDARG, manager_->CheckDevice(qv::Bstr(kApp).get(), d.get()));
    }
    EXPECT_EQ(E_POINTER, manager_->CheckDevice(qv::Bstr(kApp).get(), nullptr));
    EXPECT_FALSE(Running());
    EXPECT_EQ(0u, sink_->Count());
}

// An update: per model, the general one first; a solution the server withdraws loses its prescriptions for every
// device and for none.
TEST_F(UpdateTest, WithdrawnSolutionsLoseTheirPrescriptions) {
    ASSERT_EQ(S_OK, Register());
    Devices("10.0.0.1|2|Model X|a\n10.0.0.2|2| Model X|b\n10.0.0.3|2|NONE|c\n");
    Control("put 20260301000000\n" + qv::test::SolutionDoc("a", "Model X", "kept"));
    Control("put 20260301000000\n" + qv::test::SolutionDoc("b", "Model X", "withdrawn"));
    ASSERT_EQ(S_OK, manager_->UpdateSolutions(qv::Bstr(kApp).get()));
    const std::string app = qv::ToUtf8(kApp);
    EXPECT_EQ((std::vector<std::string>{"17 " + app, "19 " + app + " ", "20 " + app + "  true", "19 " + app + " Model X",
                                        "20 " + app + " Model X true", "18 " + app + " true"}),
              Ended(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsEnd,
                    DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStopped));

    ComPtr<IPrescriptionsInbox> inbox;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox));
    inbox->put_Application(qv::Bstr(kApp).get());
    ComPtr<IDevice> d = NewDevice(u"10.0.0.1", IPAddress, u"Model X", u"a");
    ASSERT_TRUE(d);
    for (const char16_t* s : {u"a", u"b"}) {
        ASSERT_EQ(S_OK, inbox->AddPrescription(qv::Bstr(s).get(), d.get()));
        ASSERT_EQ(S_OK, inbox->AddPrescription(qv::Bstr(s).get(), nullptr));
    }
    sink_->Clear();
    Control("obsolete b 20260302000000");
    ASSERT_EQ(S_OK, manager_->UpdateSolutions(qv::Bstr(kApp).get()));
    const auto lines = Ended(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsEnd,
                             DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStopped);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "9 " + app + " b"));
    ComPtr<IPrescriptions> left;
    ASSERT_EQ(S_OK, inbox->get_Prescriptions(nullptr, left.put()));
    std::vector<std::string> ids;
    LONG n = 0;
    left->get_Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IPrescription> p;
        qv::Bstr id;
        left->get_Item(i, p.put());
        p->get_solutionID(id.put());
        ids.push_back(qv::ToUtf8(qv::View(id.get())));
    }
    EXPECT_EQ((std::vector<std::string>{"a", "a"}), ids);
}

}  // namespace
