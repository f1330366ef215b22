// The notification-area icon: the recording back end as data, the
// indicator back end against a status-notifier watcher and a notification
// server written here, on the rig's private session bus, and on a real
// xfce4-panel.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"
#include "notification_server.h"
#include "panel.h"
#include "sni_watcher.h"
#include "desk/tray.h"
#include "desktop.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {
using namespace qv::desk;
using qv::test::BusService;

struct Seen {
    std::vector<std::string> chosen;
    int activations = 0, menus = 0, shown = 0, clicked = 0;
    std::vector<BalloonEnd> closed;
};

TrayEvents Recorder(Seen& s) {
    TrayEvents e;
    e.activate = [&s] { ++s.activations; };
    e.contextMenu = [&s] { ++s.menus; };
    e.balloonShown = [&s] { ++s.shown; };
    e.balloonClicked = [&s] { ++s.clicked; };
    e.balloonClosed = [&s](BalloonEnd why) { s.closed.push_back(why); };
    e.menuChosen = [&s](const std::string& id) { s.chosen.push_back(id); };
    return e;
}

MenuEntry Entry(const char* id, const char* text) {
    MenuEntry e;
    e.id = id;
    e.text = text;
    return e;
}

std::vector<MenuEntry> SampleMenu() {
    MenuEntry open = Entry("open", "Open");
    open.isDefault = true;
    MenuEntry sep;
    sep.separator = true;
    MenuEntry off = Entry("off", "Unavailable");
    off.enabled = false;
    MenuEntry alerts = Entry("alerts", "Alerts");
    alerts.checked = true;
    MenuEntry sub = Entry("more", "More");
    sub.submenu = {alerts, Entry("quit", "Quit")};
    return {open, sep, off, sub};
}

class TrayTest : public qv::test::DesktopTest {};

TEST_F(TrayTest, TheRecordingIconKeepsWhatItShowsAndDrivesTheEvents) {
    Seen seen;
    auto icon = CreateTrayIcon("rec1", Recorder(seen), TrayBackend::Recording);
    ASSERT_EQ(TrayBackend::Recording, icon->backend());
    auto rec = FindRecordedTray("rec1");
    ASSERT_TRUE(rec);
    EXPECT_FALSE(icon->Modify({"x", "y"}));
    EXPECT_FALSE(icon->ShowBalloon({.title = "t", .text = "x"}));

    ASSERT_TRUE(icon->Add({"/opt/icons/tray.png", "Printers ready"}));
    icon->SetMenu(SampleMenu());
    EXPECT_TRUE(rec->shown());
    EXPECT_EQ("/opt/icons/tray.png", rec->look().icon);
    EXPECT_EQ("Printers ready", rec->look().tip);
    ASSERT_TRUE(icon->Modify({"warn", "Ink low"}));
    EXPECT_EQ("Ink low", rec->look().tip);

    auto menu = rec->menu();
    ASSERT_EQ(4u, menu.size());
    EXPECT_TRUE(menu[0].isDefault);
    EXPECT_TRUE(menu[1].separator);
    ASSERT_EQ(2u, menu[3].submenu.size());
    EXPECT_TRUE(menu[3].submenu[0].checked);

    // Only enabled leaf entries can be chosen.
    EXPECT_TRUE(rec->Choose("quit"));
    EXPECT_FALSE(rec->Choose("off"));
    EXPECT_FALSE(rec->Choose("more"));
    EXPECT_FALSE(rec->Choose("nothing"));
    EXPECT_EQ(std::vector<std::string>{"quit"}, seen.chosen);
    rec->Activate();
    rec->OpenMenu();
    EXPECT_EQ(1, seen.activations);
    EXPECT_EQ(1, seen.menus);

    ASSERT_TRUE(icon->ShowBalloon({.title = "Ink", .text = "Cyan is low", .kind = BalloonKind::Warning, .timeoutMs = 4000}));
    ASSERT_TRUE(icon->ShowBalloon({.title = "Paper", .text = "Roll ends", .kind = BalloonKind::Error}));
    auto balloons = rec->balloons();
    ASSERT_EQ(2u, balloons.size());
    EXPECT_EQ("Cyan is low", balloons[0].text);
    EXPECT_EQ(BalloonKind::Warning, balloons[0].kind);
    EXPECT_EQ(4000u, balloons[0].timeoutMs);
    EXPECT_EQ("Paper", balloons[1].title);
    rec->ClickBalloon();
    rec->ClickBalloon();  // already gone
    EXPECT_EQ(2, seen.shown);
    EXPECT_EQ(1, seen.clicked);
    EXPECT_EQ(std::vector<BalloonEnd>{BalloonEnd::Replaced}, seen.closed);

    icon->Delete();
    EXPECT_FALSE(rec->shown());
    EXPECT_FALSE(icon->ShowBalloon({.title = "t", .text = "x"}));
    icon.reset();
    EXPECT_FALSE(FindRecordedTray("rec1"));
}

TEST_F(TrayTest, WithoutAWatcherOrWhenAskedTheIconRecords) {
    Seen seen;
    EXPECT_EQ(TrayBackend::Recording, CreateTrayIcon("auto1", Recorder(seen))->backend());
    setenv("QV_TRAY_BACKEND", "recording", 1);
    BusService watcher;
    ASSERT_TRUE(watcher.Own("org.kde.StatusNotifierWatcher"));
    EXPECT_EQ(TrayBackend::Recording, CreateTrayIcon("auto2", Recorder(seen))->backend());
    unsetenv("QV_TRAY_BACKEND");
}

class IndicatorTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(watcher_.Start());
        ASSERT_TRUE(notes_.Start());
    }

    size_t Registered() { return static_cast<size_t>(watcher_.registered()); }
    std::string RegisteredPath() { return watcher_.lastItem(); }
    std::vector<qv::test::Note> Notes() { return notes_.Notes(); }

    qv::test::SniWatcher watcher_;
    qv::test::NotificationServer notes_;
};

TEST_F(IndicatorTest, TheIconRegistersWithTheWatcherAndItsBalloonReachesTheNotificationServer) {
    Seen seen;
    auto icon = CreateTrayIcon("qvtesttray", Recorder(seen));
    ASSERT_EQ(TrayBackend::Indicator, icon->backend());
    icon->SetMenu(SampleMenu());
    ASSERT_TRUE(icon->Add({"printer", "Printers ready"}));
    ASSERT_TRUE(qv::test::PumpUntil([&] { return Registered() > 0; }, 30000)) << "the item never registered";

    // The item as a host reads it, by the name it registered.
    qv::test::SniItem item(watcher_.connection(), RegisteredPath());
    EXPECT_EQ("qvtesttray", item.Text("Id"));
    EXPECT_EQ("printer", item.Text("IconName"));
    EXPECT_EQ("Printers ready", item.Text("Title"));
    EXPECT_EQ("Active", item.Text("Status"));

    // The menu as a host gets it, and a host's click reported as the choice.
    std::map<std::string, int32_t> ids;
    EXPECT_EQ("Open\n---\nUnavailable [off]\nMore [submenu]\n  Alerts [checkmark on]\n  Quit\n", item.Menu(&ids));
    EXPECT_TRUE(item.MenuEvent(ids["Quit"], "clicked"));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return !seen.chosen.empty(); }, 10000));
    EXPECT_EQ(std::vector<std::string>{"quit"}, seen.chosen);
    // A disabled entry and a submenu's own entry are no choice.
    EXPECT_TRUE(item.MenuEvent(ids["Unavailable"], "clicked"));
    EXPECT_TRUE(item.MenuEvent(ids["More"], "clicked"));
    // A host's secondary activation (a middle click) runs the default entry;
    // its activation (a click) and its asking for the menu are the icon's events.
    EXPECT_TRUE(item.Call("SecondaryActivate"));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.chosen.size() == 2; }, 10000));
    EXPECT_EQ((std::vector<std::string>{"quit", "open"}), seen.chosen);
    EXPECT_TRUE(item.Call("Activate"));
    EXPECT_TRUE(item.Call("ContextMenu"));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.activations == 1 && seen.menus == 1; }, 10000));

    ASSERT_TRUE(icon->Modify({"printer-warning", "Ink low"}));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return item.Text("Title") == "Ink low"; }, 10000));

    ASSERT_TRUE(icon->ShowBalloon({.title = "Ink low", .text = "Cyan < 10% & \"falling\"", .kind = BalloonKind::Warning, .timeoutMs = 7000}));
    auto notes = Notes();
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ("Ink low", notes[0].title);
    EXPECT_EQ("Cyan < 10% & \"falling\"", notes[0].body);
    EXPECT_EQ("dialog-warning", notes[0].icon);
    EXPECT_EQ(7000, notes[0].timeout);
    ASSERT_EQ(2u, notes[0].actions.size());
    EXPECT_EQ("default", notes[0].actions[0]);
    EXPECT_EQ(1, seen.shown);

    // The server's answers come back as the balloon's events.
    ASSERT_TRUE(notes_.Emit("ActionInvoked", g_variant_new("(us)", 1u, "default")));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.clicked == 1; }, 10000));
    ASSERT_TRUE(notes_.Emit("NotificationClosed", g_variant_new("(uu)", 1u, 1u)));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return !seen.closed.empty(); }, 10000));
    EXPECT_EQ(std::vector<BalloonEnd>{BalloonEnd::TimedOut}, seen.closed);

    icon->Delete();
    EXPECT_FALSE(icon->shown());
    EXPECT_FALSE(icon->ShowBalloon({.title = "t", .text = "x"}));
}

// The signals the item sends, by name, as the watcher's connection hears them.
struct Signals {
    explicit Signals(GDBusConnection* c) : bus(c) {
        id = g_dbus_connection_signal_subscribe(c, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                &OnSignal, this, nullptr);
    }
    ~Signals() { g_dbus_connection_signal_unsubscribe(bus, id); }
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* args, gpointer data) {
        auto* self = static_cast<Signals*>(data);
        gchar* text = g_variant_print(args, FALSE);
        std::lock_guard l(self->mu);
        self->seen.push_back(std::string(name) + text);
        g_free(text);
    }
    bool Heard(const std::string& start) {
        std::lock_guard l(mu);
        for (const auto& s : seen)
            if (s.rfind(start, 0) == 0) return true;
        return false;
    }
    GDBusConnection* bus;
    guint id;
    std::mutex mu;
    std::vector<std::string> seen;
};

// The pixmap property's first image: width, height and its first pixel's bytes (ARGB).
std::string FirstPixmap(const qv::test::SniItem& item) {
    GVariant* v = item.Property("IconPixmap");
    if (!v) return "<no answer>";
    std::string out = "<none>";
    if (g_variant_n_children(v) > 0) {
        gint32 w, h;
        GVariant* bytes;
        g_variant_get_child(v, 0, "(ii@ay)", &w, &h, &bytes);
        gsize n = 0;
        const auto* px = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
        char buf[64];
        snprintf(buf, sizeof buf, "%dx%d %zu %02x%02x%02x%02x", w, h, static_cast<size_t>(n), px[0], px[1], px[2], px[3]);
        out = buf;
        g_variant_unref(bytes);
    }
    g_variant_unref(v);
    return out;
}

TEST_F(IndicatorTest, AnIconFileReachesTheHostAsPixmapAndThemeImageAndTheMenuFollowsItsEntries) {
    const std::string dir = MakeDir("icons");
    ASSERT_TRUE(qv::test::WriteIcon(dir + "/tray.ico", 0xFF00FF, 24));
    ASSERT_TRUE(qv::test::WriteIcon(dir + "/warn.ico", 0x00C000, 16));
    Seen seen;
    auto icon = CreateTrayIcon("qvpixtray", Recorder(seen), TrayBackend::Indicator);
    icon->SetMenu(SampleMenu());
    ASSERT_TRUE(icon->Add({dir + "/tray.ico", "Ready"}));
    ASSERT_TRUE(qv::test::PumpUntil([&] { return Registered() > 0; }, 30000)) << "the item never registered";
    qv::test::SniItem item(watcher_.connection(), RegisteredPath());
    Signals signals(watcher_.connection());

    // A desktop's icon theme reads no .ico: the host gets the image itself and a PNG of it.
    EXPECT_EQ("24x24 2304 ffff00ff", FirstPixmap(item));
    const std::string png = item.Text("IconThemePath") + "/" + item.Text("IconName") + ".png";
    EXPECT_EQ(std::vector<uint32_t>{0xFF00FF}, qv::test::Colours(png)) << png;
    GVariant* tip = item.Property("ToolTip");
    ASSERT_TRUE(tip);
    const char* tipTitle = nullptr;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tipTitle, nullptr);
    EXPECT_STREQ("Ready", tipTitle);
    g_variant_unref(tip);

    // A new look: the signals, the new image, the old PNG gone.
    ASSERT_TRUE(icon->Modify({dir + "/warn.ico", "Ink low"}));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return signals.Heard("NewIcon") && signals.Heard("NewToolTip"); }, 10000));
    EXPECT_EQ("16x16 1024 ff00c000", FirstPixmap(item));
    const std::string png2 = item.Text("IconThemePath") + "/" + item.Text("IconName") + ".png";
    EXPECT_NE(png, png2);
    EXPECT_EQ(std::vector<uint32_t>{0x00C000}, qv::test::Colours(png2));
    EXPECT_FALSE(std::filesystem::exists(png));

    // Entries that change in place are sent as new properties, a new shape as a new layout.
    auto menu = SampleMenu();
    menu[0].text = "Open_now";
    menu[2].enabled = true;
    icon->SetMenu(menu);
    EXPECT_TRUE(qv::test::PumpUntil([&] { return signals.Heard("ItemsPropertiesUpdated"); }, 10000));
    EXPECT_FALSE(signals.Heard("LayoutUpdated"));
    EXPECT_EQ("Open__now\n---\nUnavailable\nMore [submenu]\n  Alerts [checkmark on]\n  Quit\n", item.Menu());
    menu.pop_back();
    icon->SetMenu(menu);
    EXPECT_TRUE(qv::test::PumpUntil([&] { return signals.Heard("LayoutUpdated"); }, 10000));
    std::map<std::string, int32_t> ids;
    EXPECT_EQ("Open__now\n---\nUnavailable\n", item.Menu(&ids));
    EXPECT_TRUE(item.MenuEvent(ids["Unavailable"], "clicked"));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.chosen == std::vector<std::string>{"off"}; }, 10000));

    // The icon's end takes its bus name, so hosts drop it, and its image.
    const std::string owner = RegisteredPath();
    icon.reset();
    EXPECT_FALSE(std::filesystem::exists(png2));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return item.Text("Id") == "<no answer>"; }, 10000)) << owner;
}

// On a real panel: the icon's pixels on the screen, and the panel's own host
// driving it.
class PanelTest : public TrayTest {};

TEST_F(PanelTest, TheIconShowsOnARealPanelAndItsHostDrivesIt) {
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    const std::string dir = MakeDir("icons");
    ASSERT_TRUE(qv::test::WriteIcon(dir + "/tray.ico", 0xE01CB4, 32));
    EXPECT_EQ(0, qv::test::Screen::Take().Count(0xE01CB4, 8, 0, panel.height()));

    Seen seen;
    auto icon = CreateTrayIcon("qvpaneltray", Recorder(seen));
    ASSERT_EQ(TrayBackend::Indicator, icon->backend());
    icon->SetMenu(SampleMenu());
    ASSERT_TRUE(icon->Add({dir + "/tray.ico", "On the panel"}));
    int pixels = 0;
    EXPECT_TRUE(qv::test::PumpUntil([&] { return (pixels = qv::test::Screen::Take().Count(0xE01CB4, 8, 0, panel.height())) >= 100; }, 30000))
        << pixels << " of the icon's pixels on the panel";

    // The item as the panel's watcher lists it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string service = panel.Item("StatusNotifierItem-", 10000);
    ASSERT_FALSE(service.empty());
    qv::test::SniItem item(bus, service);
    std::map<std::string, int32_t> ids;
    EXPECT_EQ("Open\n---\nUnavailable [off]\nMore [submenu]\n  Alerts [checkmark on]\n  Quit\n", item.Menu(&ids));
    EXPECT_TRUE(item.MenuEvent(ids["Quit"], "clicked"));
    EXPECT_TRUE(item.Call("Activate"));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.chosen.size() == 1 && seen.activations == 1; }, 10000));
    EXPECT_EQ(std::vector<std::string>{"quit"}, seen.chosen);
    // A real double click on the icon: the panel reports each click as an activation.
    int x = 0, y = 0;
    ASSERT_TRUE(qv::test::Screen::Take().Centre(0xE01CB4, 8, 0, panel.height(), &x, &y));
    ASSERT_TRUE(qv::test::Click(x, y, 1));
    ASSERT_TRUE(qv::test::Click(x, y, 1));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.activations == 3; }, 10000)) << seen.activations;
    qv::test::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(3, seen.activations);

    // Gone from the panel with the icon.
    icon.reset();
    EXPECT_TRUE(qv::test::PumpUntil([&] { return qv::test::Screen::Take().Count(0xE01CB4, 8, 0, panel.height()) == 0; }, 30000));
    g_object_unref(bus);
}

TEST_F(PanelTest, AnIconAddedBeforeThePanelStartsShowsOnIt) {
    const std::string dir = MakeDir("icons");
    ASSERT_TRUE(qv::test::WriteIcon(dir + "/early.ico", 0x1CB4E0, 32));
    Seen seen;
    auto icon = CreateTrayIcon("qvearlytray", Recorder(seen), TrayBackend::Indicator);
    ASSERT_TRUE(icon->Add({dir + "/early.ico", "Early"}));
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    int pixels = 0;
    EXPECT_TRUE(qv::test::PumpUntil([&] { return (pixels = qv::test::Screen::Take().Count(0x1CB4E0, 8, 0, panel.height())) >= 100; }, 30000))
        << pixels << " of the icon's pixels on the panel";
    icon->Delete();
    EXPECT_TRUE(qv::test::PumpUntil([&] { return qv::test::Screen::Take().Count(0x1CB4E0, 8, 0, panel.height()) == 0; }, 30000));
}

}  // namespace
