// The support loop end to end, from the utility as a user starts it
// (scripts/start-utility --simulated) on a real panel: the utility's
// client registered, an update from the simulated support server, a check
// that finds the signed solutions for the simulated printer, their alerts
// in the tray, a fix accepted on the support page and run by the tray (a
// prompt answered in its real dialog, a wait, payload files, a zip unpacked, a raw file to the
// printer's port, a registry value), its alert gone after the
// re-evaluation and nothing outside the allowed places changed; a stop
// during a long wait; an update that withdraws a solution.
#include <X11/keysym.h>
#include <unistd.h>

#include "file_listing.h"
#include "support_e2e.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

using namespace qv::test::support_e2e;

using qv::ComPtr;
constexpr char16_t kStateKey[] = u"Software\\Corvanne\\Tessaly\\SupportCheck";

bool SetUserSetting(const char16_t* key, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return false;
    const bool ok = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// A rule: the product's setting kStateKey\name under HKCU reads value.
std::string SettingIs(const std::string& name, const std::string& value) {
    return "<Atom type=\"string\"><Rel>equal</Rel><Var><Source>Registry</Source><Xpath>/root[@key='HKCU']/key[@name='Software']"
           "/key[@name='Corvanne']/key[@name='Tessaly']/key[@name='SupportCheck']/value[@name='" + name + "']</Xpath></Var>"
           "<Ind format=\"caseInsensitive\"><Value>" + value + "</Value></Ind></Atom>";
}

// A solution for the simulated printer's model: its rule, its actions and what ends it.
std::string Solution(const std::string& id, const std::string& title, const std::string& summary, const std::string& rule,
                     const std::string& actions, const std::string& onComplete = "REEVALTHIS") {
    return "<XSD id=\"" + id + "\" collectionID=\"c-1\" solutionDate=\"20260301\" schemaVersion=\"1.1\"><XMD><Severity>Critical"
           "</Severity><Languages/><Models><Value>QV Simulated</Value></Models><Products/><OperatingSystems/><Targets/></XMD>"
           "<XID><Title>" + title + "</Title><Summary>" + summary + "</Summary><Paragraph><Body>b</Body></Paragraph>"
           "<Message><Name>Intro</Name><Value>The ink system is cleaned now.</Value></Message></XID><XRD>" + rule +
           "</XRD><XAD><onComplete><Value>" + onComplete + "</Value></onComplete>" + actions + "</XAD></XSD>";
}

std::string Action(const std::string& type, const std::vector<std::pair<std::string, std::string>>& params) {
    std::string text = "<Action status=\"new\" critical=\"TRUE\"><Type>" + type + "</Type>";
    for (const auto& [name, value] : params) text += "<Parameter><Name>" + name + "</Name>" + value + "</Parameter>";
    return text + "</Action>";
}
std::string Value(const std::string& v) { return "<Value>" + qv::XmlEscaped(v) + "</Value>"; }
// A payload carried in the solution: bytes outside plain text as "&#N;".
std::string Carried(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes)
        text += c >= 0x20 && c < 0x7F && c != '&' && c != ']' ? std::string(1, static_cast<char>(c)) : "&#" + std::to_string(c) + ";";
    return "<Value ascii=\"TRUE\"><![CDATA[" + text + "]]></Value>";
}

// Accepts the ink fix on the support page: the row's note then.
constexpr char16_t kAcceptInkJs[] =
    u"(function () { var r = Array.prototype.filter.call(document.querySelectorAll('#support tr.alert'), function (r) {"
    u" return r.querySelector('.title').textContent == 'Ink system needs a check'; })[0];"
    u" r.querySelector('button').click(); return r.querySelector('.note').textContent; })()";

class SupportLoop : public SupportEndToEnd {
protected:
    void SetUp() override {
        SupportEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ca_ = MakeDir("sim");
        ASSERT_TRUE(qv::test::StartSupportSim(sim_, ca_, qv::test::OwnLoopback(), &base_));
        // The support server and its key, and the printer's raw port, are the test's peers.
        for (auto [name, value] : {std::pair{u"SupportServerUrlDefault", base_ + "/yox/YoxRequestListener"},
                                   {u"SupportServerCAFile", ca_ + "/ca.pem"}, {u"SupportServerPassword", std::string("abcd1234")},
                                   {u"ServerKeyFile", ca_ + "/signing.pem"}})
            qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Aurnell", name, qv::ToUtf16(value));
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(port_.port()));
        // The utility shows its dialogs on the rig's display, as a user's does.
        unsetenv("QV_DIALOGS");
    }
    void TearDown() override {
        if (point_) point_->Unadvise(cookie_);
        point_ = nullptr;
        manager_ = nullptr;
        SupportEndToEnd::TearDown();
    }
    void Control(const std::string& command) const {
        const qv::net::HttpResponse rs = qv::test::SupportSimControl(base_, ca_, command);
        EXPECT_EQ(200, rs.status) << command << ": " << rs.body;
    }
    void Manager() {
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_AutomatedSupportManager, manager_));
        ComPtr<IConnectionPointContainer> c;
        ASSERT_EQ(S_OK, manager_.As(c));
        ASSERT_EQ(S_OK, c->FindConnectionPoint(IID_IAutomatedSupportManagerEvents, point_.put()));
        ASSERT_EQ(S_OK, point_->Advise(sink_.get(), &cookie_));
    }
    // Waits (serving this thread's messages: the client's devices are asked through it) for one of the events.
    bool Seen(DISPID a, DISPID b, unsigned ms) {
        return qv::test::PumpWindowsUntil([&] { return sink_->Count(a) + sink_->Count(b) > 0; }, ms);
    }
    qv::Bstr App() const { return qv::Bstr(qv::ui::kSupportApplication); }
    std::vector<std::string> Prescribed() {
        ComPtr<IPrescriptionsInbox> inbox;
        std::vector<std::string> ids;
        if (FAILED(qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox))) return ids;
        inbox->put_Application(App().get());
        ComPtr<IPrescriptions> all;
        LONG n = 0;
        if (FAILED(inbox->get_Prescriptions(nullptr, all.put())) || !all || FAILED(all->get_Count(&n))) return ids;
        for (LONG i = 1; i <= n; ++i) {
            ComPtr<IPrescription> p;
            qv::Bstr id;
            if (SUCCEEDED(all->get_Item(i, p.put())) && p && SUCCEEDED(p->get_solutionID(id.put())))
                ids.push_back(qv::ToUtf8(qv::View(id.get())));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::string ca_, base_;
    qv::test::PeerProcess sim_;
    qv::test::RawListener port_;
    ComPtr<IAutomatedSupportManager> manager_;
    ComPtr<IConnectionPoint> point_;
    ComPtr<qv::test::EventSink> sink_ = qv::test::EventSink::New(IID_IAutomatedSupportManagerEvents);
    DWORD cookie_ = 0;
};

TEST_F(SupportLoop, AnUpdatedSolutionShowsInTheTrayItsFixRunsAndItsAlertClears) {
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    // A colour of the package's icon that the panel does not show yet.
    const uint32_t colour = panel.UnshownColour(qv::test::SourceDir() + "/content/tray.ico");
    ASSERT_NE(0u, colour);
    qv::test::NotificationServer notes;
    ASSERT_TRUE(notes.Start());

    // The fix's files: a zip it carries, unpacked into the user's downloads.
    const std::string work = MakeDir("work");
    int rc = -1;
    ASSERT_TRUE(qv::test::WriteFile(work + "/readme.txt", "cleaning done\n"));
    qv::test::RunCommand("cd '" + work + "' && zip -q -X notes.zip readme.txt", &rc);
    ASSERT_EQ(0, rc);
    const std::string data = qv::fs::LocalAppDataFolder() + "/Corvanne/SupportCheck";
    const std::string unpacked = qv::fs::DownloadsFolder() + "/SupportCheck";
    const std::string actions =
        Action("Prompt", {{"PromptMessage", Value("Intro")}}) + Action("Wait", {{"WaitLength", Value("200")}}) +
        Action("CopyFile", {{"Source", Carried("Printheads cleaned.\n")}, {"Destination", Value("file://" + data + "/report.txt")}}) +
        Action("CopyFile", {{"Source", Carried(qv::test::ReadFile(work + "/notes.zip"))}, {"Destination", Value("file://" + data + "/notes.zip")}}) +
        Action("UnCompress", {{"Source", Value("file://" + data + "/notes.zip")}, {"Destination", Value("file://" + unpacked)}, {"Method", Value("zip")}}) +
        Action("SendFile", {{"File", Carried("\x1b%-12345X@PJL CLEAN\r\n")}}) +
        Action("SetRegValue", {{"Key", Value("HKCU\\" + qv::ToUtf8(kStateKey))}, {"Name", Value("Ink")}, {"Data", Value("cleaned")}});
    Control("reset");
    Control("put 20260301000000\n" + Solution("sol-ink", "Ink system needs a check", "Clean the printheads.", SettingIs("Ink", "dirty"), actions));
    Control("put 20260301000000\n" + Solution("sol-slow", "Calibration pending", "Calibrate the printer.", SettingIs("Slow", "yes"),
                                              Action("Wait", {{"WaitLength", Value("60000")}})));
    // A command fix whose arguments are the printer's name and address, from the device it is accepted for.
    const std::string tool = data + "/echo-args", args = data + "/args.txt", marker = data + "/injected";
    Control("put 20260301000000\n" + Solution("sol-cmd", "Printer name check", "Names the printer.", SettingIs("Cmd", "yes"),
                                              Action("Command", {{"Command", Value(tool) + Value("%THISPRINTER%") + Value("%THISPRINTERIP%")}}),
                                              "NOEVAL"));
    ASSERT_TRUE(SetUserSetting(kStateKey, u"Ink", u"dirty"));
    ASSERT_TRUE(SetUserSetting(kStateKey, u"Slow", u"yes"));

    ASSERT_TRUE(run_.Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return run_.Log(); };
    int port = 0;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (port = SimulatedPort(log())) > 0; }, 60000)) << log();
    const std::string service = TrayItem(panel, colour);
    ASSERT_FALSE(service.empty()) << trayMissing_ << log();
    qv::test::SniItem item(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), service);
    std::map<std::string, int32_t> ids;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return item.Menu(&ids) == "Devices\nColour centre\nSupport alerts [off]\nExit\n"; }, 30000)) << item.Menu() << log();

    // The utility's client lists the simulated printer (its data manager reads the user's devices).
    LONG listed = 0;
    HRESULT enumerated = E_FAIL;
    ASSERT_TRUE(qv::test::PumpWindowsUntil([&] {
        ComPtr<IAutomatedSupportClientApplication> client;
        ComPtr<IDevicesEnumerator> e;
        ComPtr<IDevices> all;
        if (FAILED(qv::CreateByProgId(qv::ui::kSupportClientProgId, IID_IAutomatedSupportClientApplication, client.put_void())) ||
            FAILED(client->GetDevicesEnumerator(e.put())) || FAILED(qv::CreateByProgId(VIPROGID_Devices, all)))
            return false;
        enumerated = e->Enumerate(all.get());
        return SUCCEEDED(all->get_Count(&listed)) && listed > 0;
    }, 30000)) << std::hex << enumerated;

    // The utility registered its client and checked as it started; the update brings both solutions, signed by the server.
    ASSERT_NO_FATAL_FAILURE(Manager());
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        return manager_->RegisterApplication(App().get(), qv::Bstr(qv::ui::kSupportApplicationUuid).get(),
                                             qv::Bstr(qv::ui::kSupportClientProgId).get()) == S_OK;
    }, 30000));
    // (Each waits while the utility's own check at its start runs.)
    ASSERT_TRUE(qv::test::WaitUntil([&] { return manager_->UpdateSolutions(App().get()) == S_OK; }, 30000));
    ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsEnd, DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStopped, 60000));
    const auto updated = sink_->Lines();
    ASSERT_NE(updated.end(), std::find(updated.begin(), updated.end(), "18 Tessaly true")) << ::testing::PrintToString(updated);

    // The check finds both for the simulated printer, and the tray shows them.
    sink_->Clear();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return manager_->CheckSystem(App().get()) == S_OK; }, 30000));
    ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnCheckEnd, DISPID_IAutomatedSupportManagerEvents_OnCheckStopped, 60000));
    EXPECT_EQ((std::vector<std::string>{"sol-ink", "sol-slow"}), Prescribed())
        << ::testing::PrintToString(updated) << ::testing::PrintToString(sink_->Lines());
    std::vector<qv::test::Note> seen;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (seen = notes.Notes()).size() >= 2; }, 30000)) << log();
    std::vector<std::string> shown;
    for (const auto& n : seen) shown.push_back(n.title + ": " + n.body);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ((std::vector<std::string>{"Calibration pending: Calibrate the printer. (Simulated printer)",
                                        "Ink system needs a check: Clean the printheads. (Simulated printer)"}),
              shown);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return item.Menu(&ids) == "Devices\nColour centre\nSupport alerts (2)\nExit\n"; }, 10000)) << item.Menu();
    ASSERT_TRUE(item.MenuEvent(ids["Support alerts (2)"], "clicked"));
    HWND page = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (page = FindWindowW(kSupportWindow, nullptr)) != nullptr; }, 30000)) << log();
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        return qv::test::PageSays(page, kTitlesJs, u"Calibration pending; Ink system needs a check", kSupportWindow);
    }, 30000)) << qv::test::RunCommand("xwininfo -root -tree 2>&1 | grep -i qvpu") << log();
    Shot("support-loop-alerts");

    // Accepting the ink fix on the page: it runs in the tray, and only what fixes may touch changes.
    const std::vector<std::string> allowed = {qv::fs::LocalAppDataFolder(), qv::fs::DownloadsFolder(), qv::fs::TempFolder(),
                                              root() + "/registry", root() + "/run", root() + "/home/.cache", root() + "/sim", root() + "/work",
                                              root() + "/start-utility.out", root() + "/support-loop-prompt.png",
                                              // The utility's ticket cache, which the tray's upload pass touches every minute.
                                              qv::fs::AppDataFolder() + "/QV/Tessaly/XMLCacheMgrData.xml",
                                              qv::fs::AppDataFolder() + "/QV/Tessaly/cache"};
    // The build's folders, but the script host's diagnostic dump there, which tests run beside this one write.
    auto installed = [] {
        const std::string lib = qv::test::BuildDir() + "/lib";
        return qv::test::FileListing(qv::test::BuildDir() + "/bin", {}) + qv::test::FileListing(lib, {lib + "/DOMFXScriptHost_Cache"});
    };
    const std::string report = data + "/report.txt";
    // The fix's prompt shows in the tray as a real dialog; the fix waits for the user's answer (a click on its
    // button, or Esc) and goes on only after it.
    auto answerPrompt = [&](bool click, const std::string& shot) {
        qv::test::WindowBox box;
        EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ShownWindow("Tessaly", &box); }, 60000))
            << qv::test::RunCommand("xwininfo -root -children 2>&1") << log();
        if (!shot.empty()) Shot(shot);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_TRUE(qv::test::ShownWindow("Tessaly", &box)) << "the prompt went by itself";
        EXPECT_NE(0, access(report.c_str(), F_OK)) << "copied before the answer";
        const auto answeredAt = std::chrono::system_clock::now();
        // Its one button fills the bottom of the box.
        EXPECT_TRUE(click ? qv::test::Click(box.x + box.width / 2, box.y + box.height - 22, 1)
                          : qv::test::Key(box.x + box.width / 2, box.y + box.height / 2, XK_Escape));
        EXPECT_TRUE(qv::test::WaitUntil([&] { return !qv::test::ShownWindow("Tessaly", &box); }, 10000)) << "the answer did not close the prompt";
        return answeredAt;
    };
    const std::string before = qv::test::FileListing(root(), allowed) + installed();
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        return qv::test::PageSays(page, kAcceptInkJs, u"Fix requested", kSupportWindow);
    }, 10000)) << qv::test::RunCommand("xwininfo -root -tree 2>&1 | grep -i qvpu") << log();
    const auto clicked = answerPrompt(true, "support-loop-prompt");
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::PageSays(page, kTitlesJs, u"Calibration pending", kSupportWindow); }, 60000))
        << log();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return item.Menu() == "Devices\nColour centre\nSupport alerts (1)\nExit\n"; }, 10000)) << item.Menu();
    EXPECT_EQ("Printheads cleaned.\n", qv::test::ReadFile(report));
    // The 200 ms wait came between the click and the copy.
    EXPECT_GE(Modified(report) - clicked, std::chrono::milliseconds(200));
    EXPECT_EQ("cleaning done\n", qv::test::ReadFile(unpacked + "/readme.txt"));
    EXPECT_TRUE(port_.WaitForBytes(19, 10000));
    EXPECT_EQ("\x1b%-12345X@PJL CLEAN\r\n", port_.Received());
    EXPECT_EQ((std::vector<std::string>{"sol-slow"}), Prescribed());
    const std::string after = qv::test::FileListing(root(), allowed) + installed();
    EXPECT_EQ(before, after);
    Shot("support-loop-fixed");

    // Found again and accepted again, its prompt closed with Esc: closed is answered, so the fix runs as well.
    ASSERT_TRUE(SetUserSetting(kStateKey, u"Ink", u"dirty"));
    ASSERT_EQ(0, unlink(report.c_str()));
    sink_->Clear();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return manager_->CheckSystem(App().get()) == S_OK; }, 30000));
    ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnCheckEnd, DISPID_IAutomatedSupportManagerEvents_OnCheckStopped, 60000));
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        return qv::test::PageSays(page, kTitlesJs, u"Calibration pending; Ink system needs a check", kSupportWindow);
    }, 30000)) << log();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::PageSays(page, kAcceptInkJs, u"Fix requested", kSupportWindow); }, 10000)) << log();
    const auto escaped = answerPrompt(false, "");
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::PageSays(page, kTitlesJs, u"Calibration pending", kSupportWindow); }, 60000))
        << log();
    EXPECT_EQ("Printheads cleaned.\n", qv::test::ReadFile(report));
    EXPECT_GE(Modified(report) - escaped, std::chrono::milliseconds(200));
    EXPECT_EQ((std::vector<std::string>{"sol-slow"}), Prescribed());

    // A stop during the long wait of the other fix ends it as stopped, soon.
    sink_->Clear();
    ComPtr<IDevice> device;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Device, device));
    device->put_IDType(MorvikURI);
    device->put_ID(qv::Bstr(u"http://127.0.0.1:" + qv::ToUtf16(std::to_string(port)) + u"/").get());
    device->put_FriendlyName(qv::Bstr(u"Simulated printer").get());
    device->put_DeviceModel(qv::Bstr(u"QV Simulated").get());
    ASSERT_EQ(S_OK, manager_->AcceptPrescription(App().get(), qv::Bstr(u"sol-slow").get(), device.get()));
    ASSERT_TRUE(qv::test::PumpWindowsUntil([&] { return sink_->Count(DISPID_IAutomatedSupportManagerEvents_OnIndividualActionStart) > 0; }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopAt = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, manager_->StopAcceptPrescription(App().get()));
    ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStopped, DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionEnd, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(1100));
    EXPECT_EQ(1u, sink_->Count(DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStopped));
    EXPECT_EQ((std::vector<std::string>{"sol-slow"}), Prescribed());

    // The server withdraws it: the next update takes its prescriptions.
    sink_->Clear();
    Control("obsolete sol-slow 20260302000000");
    ASSERT_EQ(S_OK, manager_->UpdateSolutions(App().get()));
    ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsEnd, DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStopped, 60000));
    EXPECT_EQ(std::vector<std::string>{}, Prescribed());

    // Printer names from the network expanded into a command fix's arguments arrive whole and are never run.
    ASSERT_TRUE(qv::test::WriteFile(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + args + "'\n"));
    ASSERT_EQ(0, chmod(tool.c_str(), 0755));
    ASSERT_TRUE(SetUserSetting(kStateKey, u"Cmd", u"yes"));
    sink_->Clear();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return manager_->CheckSystem(App().get()) == S_OK; }, 30000));
    ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnCheckEnd, DISPID_IAutomatedSupportManagerEvents_OnCheckStopped, 60000));
    ASSERT_EQ((std::vector<std::string>{"sol-cmd"}), Prescribed());
    const std::u16string m = qv::ToUtf16(marker);
    for (const std::u16string& name : std::vector<std::u16string>{u"Front \"desk\" & co", u"a;b $(touch " + m + u")", u"'quoted' `touch " + m + u"` | x"}) {
        SCOPED_TRACE(qv::ToUtf8(name));
        sink_->Clear();
        device->put_FriendlyName(qv::Bstr(name).get());
        // (The session before may still be on its way out after its end event.)
        ASSERT_TRUE(qv::test::WaitUntil([&] { return manager_->AcceptPrescription(App().get(), qv::Bstr(u"sol-cmd").get(), device.get()) == S_OK; },
                                        10000));
        ASSERT_TRUE(Seen(DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionEnd,
                         DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStopped, 30000));
        EXPECT_EQ("[" + qv::ToUtf8(name) + "]\n[127.0.0.1]\n", qv::test::ReadFile(args));
    }
    struct stat st {};
    EXPECT_NE(0, stat(marker.c_str(), &st));
}

}  // namespace
