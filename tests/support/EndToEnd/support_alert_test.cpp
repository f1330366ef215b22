// A support alert as the tray shows it, from the utility as a user starts
// it (scripts/start-utility --simulated) on a real panel: delivered as the
// software event "AurnellAlert" to the utility's event manager, it shows
// as a balloon with its title and summary, in the menu's "Support alerts"
// and on the support page with its fix to accept; the printer's next
// payload, its whole list again, clears it.
#include "support_e2e.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

using namespace qv::test::support_e2e;

// On a real panel: the alert's balloon carries its title and summary and
// names the printer, the panel's menu counts it, the menu item opens the
// support page with the alert and its fix to accept; the printer's next,
// empty, list clears the menu and the page.
TEST_F(SupportEndToEnd, ADeliveredSupportAlertShowsInTheTrayAndClearsWithTheNextList) {
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    // A colour of the package's icon that the panel does not show yet.
    const uint32_t colour = panel.UnshownColour(qv::test::SourceDir() + "/content/tray.ico");
    ASSERT_NE(0u, colour);
    qv::test::NotificationServer notes;
    ASSERT_TRUE(notes.Start());
    ASSERT_TRUE(run_.Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return run_.Log(); };
    int port = 0;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (port = SimulatedPort(log())) > 0; }, 60000)) << log();
    const std::u16string device = u"http://127.0.0.1:" + qv::ToUtf16(std::to_string(port + 1)) + u"/";
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(port + 1) + "/";
    const std::string service = TrayItem(panel, colour);
    ASSERT_FALSE(service.empty()) << trayMissing_ << log();
    qv::test::SniItem item(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), service);
    std::map<std::string, int32_t> ids;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return item.Menu(&ids) == "Devices\nColour centre\nSupport alerts [off]\nExit\n"; }, 30000))
        << item.Menu() << log();

    // The tray subscribes as its icon comes up; until then a delivery finds nobody. The alert names a printer the
    // utility does not list, so the utility's own check at its start (which finds nothing) leaves it alone.
    const Alert ink{u"sol-ink-1", u"Error", u"Ink system needs a check", u"Clean the heads &amp; print."};
    std::vector<qv::test::Note> seen;
    HRESULT delivered = E_FAIL;
    ASSERT_TRUE(qv::test::WaitUntil(
        [&] {
            delivered = DeliverSupportEvent(Payload(device, {ink}));
            return qv::test::WaitUntil([&] { return !(seen = notes.Notes()).empty(); }, 2000);
        },
        60000))
        << std::hex << delivered << "\n" << log();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Ink system needs a check", seen[0].title);
    EXPECT_EQ("Clean the heads & print. (" + elsewhere + ")", seen[0].body);
    EXPECT_EQ("dialog-error", seen[0].icon);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return item.Menu(&ids) == "Devices\nColour centre\nSupport alerts (1)\nExit\n"; }, 10000)) << item.Menu();

    // The same list again shows no second balloon.
    ASSERT_EQ(S_OK, DeliverSupportEvent(Payload(device, {ink})));
    ASSERT_TRUE(item.MenuEvent(ids["Support alerts (1)"], "clicked"));
    HWND page = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (page = FindWindowW(kSupportWindow, nullptr)) != nullptr; }, 30000)) << log();
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return qv::test::PageSays(page, u"document.querySelector('#support .printer').textContent == '" + device + u"' ? " + kRowsJs +
                                            u".replace('" + device + u"', 'P') : 'another printer'",
                                        u"P|Ink system needs a check|Clean the heads & print.", kSupportWindow); },
        30000))
        << log();
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return qv::test::PageSays(page, u"document.querySelector('#support button').textContent", u"Accept", kSupportWindow); },
        10000));
    Shot("support-alert");
    EXPECT_EQ(1u, notes.Notes().size());
    // Accepting reaches the engine through the tray; this alert was never in the inbox, which a balloon says.
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return qv::test::PageSays(page, u"(document.querySelector('#support button').click(), document.querySelector('#support .note').textContent)",
                                        u"Fix requested", kSupportWindow); },
        10000))
        << log();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (seen = notes.Notes()).size() == 2; }, 10000)) << log();
    EXPECT_EQ("The fix could not start", seen[1].title);
    EXPECT_EQ(0u, seen[1].body.rfind("Ink system needs a check: ", 0)) << seen[1].body;

    // The printer's whole list, now empty: the alert leaves the menu and the open page.
    ASSERT_EQ(S_OK, DeliverSupportEvent(Payload(device, {})));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return item.Menu() == "Devices\nColour centre\nSupport alerts [off]\nExit\n"; }, 10000)) << item.Menu();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::PageSays(page, kRowsJs, u"No support alerts", kSupportWindow); }, 30000))
        << log();
    EXPECT_EQ(2u, notes.Notes().size());
}

}  // namespace
