// The utility as a user starts it: scripts/start-utility --simulated on the
// rig's display and private session bus, with the test's own root and the
// simulated printer on a loopback address and free port of the test's. The
// utility comes up from what the installation registered, on a real panel,
// shows each printer's state and follows it, shows a printer's pushed event
// as a balloon, and ends on Ctrl-C, SIGTERM or
// its window closing.
#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "component_host.h"
#include "comtest.h"
#include "desktop.h"
#include "file_listing.h"
#include "installed_desktop.h"
#include "jcsim_control.h"
#include "notification_server.h"
#include "peer.h"
#include "qvtest.h"
#include "panel.h"
#include "sni_watcher.h"
#include "ui/ui.h"
#include "utility_run.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

// The device list's window (its id in the script's command line) and the
// name the simulated printer is given.
const char16_t kPageClass[] = u"QVPU:devices";
const char16_t kSimulatedRow[] = u"Simulated printer";

// The fixture's GTK start also puts what WebKit's processes need on the rig (no sandbox, no GPU, the sanitizer's
// runtime first) into the environment the script and its programs inherit.
class StartUtility : public qv::test::InstalledDesktopTest {
protected:
    void TearDown() override {
        run_.reset();
        InstalledDesktopTest::TearDown();
    }
    // The script in a session of its own, its output in the root.
    bool Start(const std::vector<std::string>& args) {
        run_ = std::make_unique<qv::test::UtilityRun>(Output());
        return run_->Start(args);
    }
    std::string Output() { return root() + "/start-utility.out"; }
    // The exit code of the script once it ends within ms, else -1.
    int Ended(unsigned ms) { return run_->Ended(ms); }
    pid_t script() const { return run_ ? run_->pid() : 0; }
    std::unique_ptr<qv::test::UtilityRun> run_;
};

// The page's window runs a script that writes into its title whether the
// text shows in the page; the title is looked at through the window list.
bool PageShows(HWND w, const std::u16string& text) {
    std::u16string script = u"document.title = document.body && document.body.innerText.indexOf('" + text +
                            u"') >= 0 ? 'row seen' : 'no row';";
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    return FindWindowW(kPageClass, u"row seen") == w;
}

// Every file below the build's installed folders with its size and time. The
// script host's diagnostic dump (only with the logger's 0x80 bit, which
// tests of it set) is left out.
std::string InstallationListing() {
    std::string text;
    for (const char* folder : {"bin", "lib", "content", "xmlreg"})
        text += qv::test::FileListing(qv::test::BuildDir() + "/" + folder, {qv::test::BuildDir() + "/lib/DOMFXScriptHost_Cache"}, true);
    return text;
}

// Each row of the device list as "name: state|note", through the title.
const char16_t kStatesJs[] =
    u"Array.prototype.map.call(document.querySelectorAll('#devices > tbody > tr'), function (r) {"
    u" return r.querySelector('.name').textContent + ': ' + Array.prototype.map.call(r.querySelectorAll('.status'),"
    u" function (s) { return s.textContent; }).join('/') + '|' + r.querySelector('.note').textContent; }).sort().join('; ')";

bool PageSays(HWND w, const std::u16string& js, const std::u16string& want, const char16_t* windowClass = kPageClass) {
    std::u16string script = u"document.title = " + js + u";";
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    return FindWindowW(windowClass, want.c_str()) == w;
}

// The windows' titles on the display, for a failure's message.
std::string Titles() {
    return qv::test::RunCommand("xwininfo -root -tree 2>&1 | grep -i qvpu");
}

// The port of the simulated printer the script started, from its output.
int SimulatedPort(const std::string& output) {
    const std::string mark = "simulated printer at http://127.0.0.1:";
    const size_t at = output.find(mark);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + mark.size());
}

// On a real panel: the starter and the component host come up, the tray's
// icon shows among the panel's pixels and its menu is the document's, the
// device list shows the simulated printer; a real click on the icon opens
// the device list of the tray's own (its default item, "Devices"), the
// host's "Exit" ends the tray; Ctrl-C as a terminal sends it (to the
// script's process group) ends everything else, and nothing was written
// into the installation.
TEST_F(StartUtility, OnARealPanelTheTraysMenuWorksAndCtrlCEndsAll) {
    const std::string installed = InstallationListing();
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    // A colour of the package's icon that the panel does not show yet.
    const uint32_t colour = panel.UnshownColour(qv::test::SourceDir() + "/content/tray.ico");
    ASSERT_NE(0u, colour);

    ASSERT_TRUE(Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return qv::test::ReadFile(Output()); };
    EXPECT_TRUE(qv::test::WaitUntil([] { return !qv::test::ProcessesOnThisRoot("QVPUStarter").empty(); }, 30000)) << log();
    EXPECT_TRUE(qv::test::WaitUntil([] { return !qv::test::ProcessesOnThisRoot("QVPUHost").empty(); }, 30000)) << log();
    HWND page = nullptr;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return (page = FindWindowW(kPageClass, nullptr)) != nullptr; }, 60000)) << log();
    if (page) {
        EXPECT_TRUE(qv::test::WaitUntil([&] { return PageShows(page, kSimulatedRow); }, 60000))
            << (FindWindowW(kPageClass, u"no row") ? "the page has no row of the printer" : "the page's title stays") << "\n" << log();
    }

    // The icon's pixels on the panel, and the menu the panel's host reads.
    int pixels = 0;
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return (pixels = qv::test::Screen::Take().Count(colour, 12, 0, panel.height())) >= 40; }, 30000))
        << pixels << " pixels of the icon's colour on the panel\n" << log();
    const std::string service = panel.Item("StatusNotifierItem-", 10000);
    ASSERT_FALSE(service.empty()) << log();
    qv::test::SniItem item(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), service);
    std::map<std::string, int32_t> ids;
    EXPECT_EQ("Devices\nColour centre\nSupport alerts [off]\nExit\n", item.Menu(&ids));

    // A real double click on the icon: the tray's own device list (its default item).
    int x = 0, y = 0;
    ASSERT_TRUE(qv::test::Screen::Take().Centre(colour, 12, 0, panel.height(), &x, &y));
    ASSERT_TRUE(qv::test::Click(x, y, 1));
    ASSERT_TRUE(qv::test::Click(x, y, 1));
    const char16_t kTrayWindow[] = u"QVPU:~BrowserWindow";
    HWND devices = nullptr;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return (devices = FindWindowW(kTrayWindow, nullptr)) != nullptr; }, 30000))
        << Titles() << "\n" << log();
    if (devices) {
        EXPECT_TRUE(qv::test::WaitUntil([&] { return PageSays(devices, kStatesJs, u"Simulated printer: Idle|", kTrayWindow); }, 30000))
            << Titles() << "\n" << log();
    }

    // The host's "Exit": the tray's process ends and its icon leaves the panel.
    const size_t launchers = qv::test::ProcessesOnThisRoot("QVPU").size();
    ASSERT_TRUE(item.MenuEvent(ids["Exit"], "clicked"));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ProcessesOnThisRoot("QVPU").size() == launchers - 1; }, 30000))
        << log();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::Screen::Take().Count(colour, 12, 0, panel.height()) == 0; }, 30000));
    EXPECT_TRUE(IsWindow(page)) << "the device list went with the tray";

    const pid_t sid = script();
    ASSERT_FALSE(qv::test::InSession(sid).empty());
    kill(-script(), SIGINT);
    EXPECT_EQ(130, Ended(60000)) << log();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::InSession(sid).empty(); }, 10000)) << qv::test::InSession(sid).size() << "\n" << log();
    for (const char* program : {"QVPUStarter", "QVPUHost", "QVPU", "qvjcsim"})
        EXPECT_TRUE(qv::test::ProcessesOnThisRoot(program).empty()) << program << "\n" << log();
    EXPECT_EQ(installed, InstallationListing());
}

// The device list window closed as a user closes it: its launcher ends at
// once, and the script, seeing it go, stops the rest and exits 0.
TEST_F(StartUtility, ClosingTheDeviceListWindowEndsItsLauncherAndTheRun) {
    qv::test::SniWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return qv::test::ReadFile(Output()); };
    HWND page = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (page = FindWindowW(kPageClass, nullptr)) != nullptr; }, 60000)) << log();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return PageShows(page, kSimulatedRow); }, 60000)) << log();
    DWORD owner = 0;
    GetWindowThreadProcessId(page, &owner);
    ASSERT_NE(0u, owner);
    PostMessageW(page, WM_CLOSE, 0, 0);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return kill(static_cast<pid_t>(owner), 0) != 0; }, 5000)) << log();
    EXPECT_EQ(0, Ended(60000)) << log();
}

// Without a build the script says so and fails.
TEST_F(StartUtility, AMissingBuildIsAClearFailure) {
    ASSERT_TRUE(Start({"--build-dir", root() + "/no-build"}));
    EXPECT_EQ(1, Ended(20000));
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Output()).find("run scripts/setup first")) << qv::test::ReadFile(Output());
}

// The device list shows each printer's state as it answers and follows it:
// a change on the printer, a second printer added while it runs, a printer
// switched off (one refresh interval, 15 s, later). SIGTERM ends it all.
TEST_F(StartUtility, TheDeviceListShowsEachPrintersStateAndFollowsIt) {
    ASSERT_TRUE(Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return qv::test::ReadFile(Output()); };
    HWND page = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (page = FindWindowW(kPageClass, nullptr)) != nullptr; }, 60000)) << log();
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return PageSays(page, kStatesJs, u"Simulated printer: Idle|"); }, 20000))
        << Titles() << "\n" << log();
    // The pool's first worker waits four seconds before it serves; a state
    // that came only with the pages' 15 s poll would be later than these
    // bounds, which leave a loaded machine (and the sanitizers) the rest.
#if defined(__SANITIZE_ADDRESS__)
    const auto inTime = std::chrono::seconds(12);
#else
    const auto inTime = std::chrono::seconds(8);
#endif
    EXPECT_LT(std::chrono::steady_clock::now() - opened, inTime) << "the state came late";
    const int port = SimulatedPort(log());
    ASSERT_GT(port, 0) << log();

    EXPECT_EQ("state Printing\n", qv::test::SimControlAt("127.0.0.1", port, "state Printing"));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return PageSays(page, kStatesJs, u"Simulated printer: Printing|"); }, 20000))
        << Titles() << "\n" << log();

    // A printer is known by its address: the second has one of its own.
    const std::string address = "127.0.47." + std::to_string(1 + getpid() % 250);
    qv::test::PeerProcess second;
    ASSERT_TRUE(second.Start({qv::test::BinDir() + "/qvjcsim", "--address", address, "--port", "0"}));
    EXPECT_EQ("state Warming up\n", qv::test::SimControlAt(address, second.port(), "state Warming up"));
    int code = -1;
    const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvsimdevice " + address + " " + std::to_string(second.port()) + " '" +
                                                     qv::test::BuildDir() + "/content/QVPUContent.zip' 'Second printer' 2>&1",
                                                 &code);
    ASSERT_EQ(0, code) << out;
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return PageSays(page, kStatesJs, u"Second printer: Warming up|; Simulated printer: Printing|"); }, 30000))
        << Titles() << "\n" << log();

    second.Stop();
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] { return PageSays(page, kStatesJs, u"Second printer: |not responding; Simulated printer: Printing|"); }, 25000))
        << Titles() << "\n" << log();

    const pid_t sid = script();
    kill(script(), SIGTERM);
    EXPECT_EQ(143, Ended(60000)) << log();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::InSession(sid).empty(); }, 10000)) << log();
}

// A printer's pushed event reaches the user as a balloon: as the tray
// starts, its alert client subscribes at the simulated printer, and the
// event the printer then delivers shows as a desktop notification with the
// event's text, soon.
TEST_F(StartUtility, APrintersPushedEventShowsAsATrayBalloon) {
    qv::test::SniWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    qv::test::NotificationServer notes;
    ASSERT_TRUE(notes.Start());
    ASSERT_TRUE(Start({"--simulated", "--build-dir", qv::test::BuildDir()}));
    auto log = [&] { return qv::test::ReadFile(Output()); };
    int port = 0;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (port = SimulatedPort(log())) > 0; }, 60000)) << log();
    std::string subscriptions;
    ASSERT_TRUE(qv::test::WaitUntil(
        [&] { return (subscriptions = qv::test::SimControlAt("127.0.0.1", port, "subscriptions")).find("DeviceAlert") != std::string::npos; },
        60000))
        << subscriptions << "\n" << log();
    EXPECT_TRUE(notes.Notes().empty());

    const auto pushed = std::chrono::steady_clock::now();
    EXPECT_EQ("delivered 1 failed 0\n", qv::test::SimControlAt("127.0.0.1", port, "deliver 1 DeviceAlert"));
    std::vector<qv::test::Note> seen;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return !(seen = notes.Notes()).empty(); }, 30000)) << log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pushed);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(took.count(), 10000) << "the balloon came late";
#else
    EXPECT_LT(took.count(), 5000) << "the balloon came late";
#endif
    ASSERT_EQ(1u, seen.size()) << log();
    EXPECT_EQ("Simulated event", seen[0].body);
    EXPECT_EQ("QV Printer Utility", seen[0].title);
    EXPECT_EQ("dialog-information", seen[0].icon);

    kill(script(), SIGTERM);
    EXPECT_EQ(143, Ended(60000)) << log();
}

}  // namespace
