// The automated support as a user meets it: the utility started by
// scripts/start-utility --simulated from the installation's registration,
// on a real panel, on the rig's display and private session bus. A support
// alert for the simulated printer, delivered as the software event
// "AurnellAlert" to the utility's event manager, shows in the tray (a
// balloon with its title and summary, the menu's "Support alerts") and on
// the support page with its fix to accept; the next payload, the printer's
// whole list again, clears it.
#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "component_host.h"
#include "comtest.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "desktop.h"
#include "installation.h"
#include "notification_server.h"
#include "panel.h"
#include "qvtest.h"
#include "utility_run.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

const char16_t kSupportWindow[] = u"QVPU:supportalerts";
const char16_t kDictionaries[] = u"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";

struct Alert {
    std::u16string id, severity, title, summary;
};

// A support payload for one printer, as the session manager writes it.
std::u16string Payload(const std::u16string& device, const std::vector<Alert>& alerts) {
    std::u16string text = u"<Payload>\n<Plugin>TTMAurnell</Plugin>\n<deviceURI>" + device + u"</deviceURI>\n<dd:DeviceAlerts xmlns:dd=\"" +
                          kDictionaries + u"\">\n";
    for (const Alert& a : alerts)
        text += u"<dd:Alert>\n<dd:ID>" + a.id + u"</dd:ID>\n<dd:Category>Aurnell</dd:Category>\n<dd:Severity>" + a.severity +
                u"</dd:Severity>\n<SD_String>" + a.title + u"</SD_String>\n<LD_String>" + a.summary + u"</LD_String>\n</dd:Alert>\n";
    return text + u"</dd:DeviceAlerts>\n</Payload>\n";
}

// The software event the utility's support plug-in hands its event manager.
HRESULT DeliverSupportEvent(const std::u16string& payload) {
    qv::ComPtr<IPUComBaseClient> em;
    HRESULT hr = qv::CreateByProgId(u"RADIZ.EventManagerEx", em);
    if (FAILED(hr)) return hr;
    const std::u16string event = u"<SoftwareEvent><Properties><SubscriptionID>AurnellAlert</SubscriptionID></Properties>" + payload +
                                 u"</SoftwareEvent>";
    BSTR exc = nullptr;
    hr = em->Deliver(qv::Bstr(event).get(), &exc);
    SysFreeString(exc);
    return hr;
}

// The port of the simulated printer the script started, from its output.
int SimulatedPort(const std::string& output) {
    const std::string mark = "simulated printer at http://127.0.0.1:";
    const size_t at = output.find(mark);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + mark.size());
}

// The support page's rows as "printer|title|summary", joined by "; ".
const char16_t kRowsJs[] =
    u"(Array.prototype.map.call(document.querySelectorAll('#support tr.alert'), function (r) {"
    u" return r.querySelector('.printer').textContent + '|' + r.querySelector('.title').textContent + '|' +"
    u" r.querySelector('.summary').textContent; }).join('; ') || document.getElementById('alert').textContent)";

class SupportEndToEnd : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        if (!qv::test::InitGtk()) GTEST_SKIP() << "no display for GTK";
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
    }
    void TearDown() override {
        run_.Kill();
        qv::test::EndComponentHosts();
        ComTest::TearDown();
    }
    // A screenshot for a person to look at: into QV_SHOT_DIR when set, else the test's root.
    void Shot(const std::string& name) {
        const char* dir = getenv("QV_SHOT_DIR");
        qv::test::RunCommand("import -window root '" + (dir ? std::string(dir) : root()) + "/" + name + ".png' 2>&1");
    }
    qv::test::UtilityRun run_{root() + "/start-utility.out"};
};

// On a real panel: the alert's balloon carries its title and summary and
// names the printer, the panel's menu counts it, the menu item opens the
// support page with the alert and its fix to accept; the printer's next,
// empty, list clears the menu and the page.
TEST_F(SupportEndToEnd, ADeliveredSupportAlertShowsInTheTrayAndClearsWithTheNextList) {
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    qv::test::NotificationServer notes;
    ASSERT_TRUE(notes.Start());
    ASSERT_TRUE(run_.Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return run_.Log(); };
    int port = 0;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (port = SimulatedPort(log())) > 0; }, 60000)) << log();
    const std::u16string device = u"http://127.0.0.1:" + qv::ToUtf16(std::to_string(port)) + u"/";
    const std::string service = panel.Item("StatusNotifierItem-", 60000);
    ASSERT_FALSE(service.empty()) << log();
    qv::test::SniItem item(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), service);
    std::map<std::string, int32_t> ids;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return item.Menu(&ids) == "Devices\nSupport alerts [off]\nExit\n"; }, 30000))
        << item.Menu() << log();

    // The tray subscribes as its icon comes up; until then a delivery finds nobody.
    const Alert ink{u"sol-ink-1", u"Error", u"Ink system needs a check", u"Clean the printheads &amp; run a test print."};
    std::vector<qv::test::Note> seen;
    HRESULT delivered = E_FAIL;
    ASSERT_TRUE(qv::test::WaitUntil(
        [&] {
            delivered = DeliverSupportEvent(Payload(device, {ink}));
            return qv::test::WaitUntil([&] { return !(seen = notes.Notes()).empty(); }, 2000);
        },
        60000))
        << std::hex << delivered << "\n" << qv::test::RunCommand(qv::test::BinDir() + "/qvreg query 'HKCU\\Software\\Corvanne\\Tessaly\\Events' /s 2>&1")
        << log();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Ink system needs a check", seen[0].title);
    EXPECT_EQ("Clean the printheads & run a test print. (Simulated printer)", seen[0].body);
    EXPECT_EQ("dialog-error", seen[0].icon);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return item.Menu(&ids) == "Devices\nSupport alerts (1)\nExit\n"; }, 10000)) << item.Menu();

    // The same list again shows no second balloon.
    ASSERT_EQ(S_OK, DeliverSupportEvent(Payload(device, {ink})));
    ASSERT_TRUE(item.MenuEvent(ids["Support alerts (1)"], "clicked"));
    HWND page = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (page = FindWindowW(kSupportWindow, nullptr)) != nullptr; }, 30000)) << log();
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return qv::test::PageSays(page, kRowsJs, u"Simulated printer|Ink system needs a check|Clean the printheads & run a test print.",
                                        kSupportWindow); },
        30000))
        << log();
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return qv::test::PageSays(page, u"document.querySelector('#support button').textContent", u"Accept", kSupportWindow); },
        10000));
    Shot("support-alert");
    EXPECT_EQ(1u, notes.Notes().size());
    // Accepting reaches the engine through the tray; this alert was never in the inbox, which the page says.
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return qv::test::PageSays(page, u"(document.querySelector('#support button').click(), document.querySelector('#support .note').textContent.split(':')[0])",
                                        u"The fix could not start", kSupportWindow); },
        10000))
        << log();

    // The printer's whole list, now empty: the alert leaves the menu and the open page.
    ASSERT_EQ(S_OK, DeliverSupportEvent(Payload(device, {})));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return item.Menu() == "Devices\nSupport alerts [off]\nExit\n"; }, 10000)) << item.Menu();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::PageSays(page, kRowsJs, u"No support alerts", kSupportWindow); }, 30000))
        << log();
    EXPECT_EQ(1u, notes.Notes().size());
}

}  // namespace
