// The notification-area icon: the recording back end as data, and the
// indicator back end against a status-notifier watcher and a notification
// server written here, on the rig's private session bus.
#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"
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

const char kNotificationsXml[] = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// What the notification server was sent (read on the test's thread after
// the synchronous calls returned, or under PumpUntil).
struct Note {
    std::string app, icon, title, body;
    std::vector<std::string> actions;
    int timeout = 0;
};

class IndicatorTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(watcher_.Start());
        ASSERT_TRUE(notes_.Export("/org/freedesktop/Notifications", kNotificationsXml, [this](const std::string& m, GVariant* args) -> GVariant* {
            if (m == "GetCapabilities") {
                const char* caps[] = {"actions", "body"};
                return g_variant_new("(@as)", g_variant_new_strv(caps, 2));
            }
            if (m == "GetServerInformation") return g_variant_new("(ssss)", "fake", "qv", "1", "1.2");
            if (m == "CloseNotification") return g_variant_new("()");
            if (m == "Notify") {
                Note n;
                const char *app, *icon, *title, *body;
                guint32 replaces;
                GVariantIter* actions;
                GVariant* hints;
                gint32 timeout;
                g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
                n = {app, icon, title, body, {}, timeout};
                const char* a;
                while (g_variant_iter_next(actions, "&s", &a)) n.actions.push_back(a);
                g_variant_iter_free(actions);
                g_variant_unref(hints);
                std::lock_guard l(mu_);
                notes_seen_.push_back(n);
                return g_variant_new("(u)", static_cast<guint32>(notes_seen_.size()));
            }
            return nullptr;
        }));
        ASSERT_TRUE(notes_.Own("org.freedesktop.Notifications"));
    }

    size_t Registered() { return static_cast<size_t>(watcher_.registered()); }
    std::string RegisteredPath() { return watcher_.lastItem(); }
    std::vector<Note> Notes() { std::lock_guard l(mu_); return notes_seen_; }

    qv::test::SniWatcher watcher_;
    BusService notes_;
    std::mutex mu_;
    std::vector<Note> notes_seen_;
};

std::string StringProperty(GDBusConnection* c, const std::string& owner, const std::string& path, const char* name) {
    GVariant* r = qv::test::CallPumping(c, owner.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return "<no answer>";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "<not a string>";
    g_variant_unref(v);
    g_variant_unref(r);
    return s;
}

// The exported menu as text: one line per entry, "label [flags]", nested
// entries indented; the ids of the entries by label into *ids.
void Layout(GVariant* node, int depth, std::string* out, std::map<std::string, gint32>* ids) {
    gint32 id;
    GVariant* props;
    GVariant* children;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    if (depth > 0) {
        const char *label = "", *type = "", *toggle = "", *display = "";
        gboolean enabled = TRUE;
        gint32 state = 0;
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        g_variant_lookup(props, "toggle-type", "&s", &toggle);
        g_variant_lookup(props, "toggle-state", "i", &state);
        g_variant_lookup(props, "children-display", "&s", &display);
        g_variant_lookup(props, "enabled", "b", &enabled);
        *out += std::string(2 * (depth - 1), ' ') + (g_strcmp0(type, "separator") == 0 ? "---" : label);
        if (!enabled) *out += " [off]";
        if (*toggle) *out += std::string(" [") + toggle + (state == 1 ? " on]" : "]");
        if (*display) *out += std::string(" [") + display + "]";
        *out += "\n";
        (*ids)[label] = id;
    }
    GVariantIter it;
    g_variant_iter_init(&it, children);
    GVariant* child;
    while (g_variant_iter_next(&it, "v", &child)) {
        Layout(child, depth + 1, out, ids);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

TEST_F(IndicatorTest, TheIconRegistersWithTheWatcherAndItsBalloonReachesTheNotificationServer) {
    Seen seen;
    auto icon = CreateTrayIcon("qvtesttray", Recorder(seen));
    ASSERT_EQ(TrayBackend::Indicator, icon->backend());
    icon->SetMenu(SampleMenu());
    ASSERT_TRUE(icon->Add({"printer", "Printers ready"}));
    // The indicator library registers from its own idle callbacks, which a loaded machine runs late.
    ASSERT_TRUE(qv::test::PumpUntil([&] { return Registered() > 0; }, 30000)) << "the item never registered";

    // The item as a host reads it, from the bus name of this process.
    const char* owner = g_dbus_connection_get_unique_name(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    std::string path = RegisteredPath();
    if (path.empty() || path[0] != '/') path = "/org/ayatana/NotificationItem/qvtesttray";
    EXPECT_EQ("qvtesttray", StringProperty(watcher_.connection(), owner, path, "Id"));
    EXPECT_EQ("printer", StringProperty(watcher_.connection(), owner, path, "IconName"));
    EXPECT_EQ("Printers ready", StringProperty(watcher_.connection(), owner, path, "Title"));
    EXPECT_EQ("Active", StringProperty(watcher_.connection(), owner, path, "Status"));

    // The menu as a host gets it, and a host's click reported as the choice.
    GVariant* menuPath = qv::test::CallPumping(watcher_.connection(), owner, path.c_str(), "org.freedesktop.DBus.Properties",
                                               "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_TRUE(menuPath);
    GVariant* v;
    g_variant_get(menuPath, "(v)", &v);
    std::string menuObject = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(menuPath);
    GVariant* layout = qv::test::CallPumping(watcher_.connection(), owner, menuObject.c_str(), "com.canonical.dbusmenu",
                                             "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout);
    GVariant* root = g_variant_get_child_value(layout, 1);
    std::string text;
    std::map<std::string, gint32> ids;
    Layout(root, 0, &text, &ids);
    g_variant_unref(root);
    g_variant_unref(layout);
    EXPECT_EQ("Open\n---\nUnavailable [off]\nMore [submenu]\n  Alerts [checkmark on]\n  Quit\n", text);
    GVariant* r = qv::test::CallPumping(watcher_.connection(), owner, menuObject.c_str(), "com.canonical.dbusmenu", "Event",
                                        g_variant_new("(isvu)", ids["Quit"], "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    EXPECT_TRUE(qv::test::PumpUntil([&] { return !seen.chosen.empty(); }, 10000));
    EXPECT_EQ(std::vector<std::string>{"quit"}, seen.chosen);
    // A host's secondary activation (a middle click) runs the default entry.
    r = qv::test::CallPumping(watcher_.connection(), owner, path.c_str(), "org.kde.StatusNotifierItem",
                              "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (r) g_variant_unref(r);
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.chosen.size() == 2; }, 10000));
    EXPECT_EQ((std::vector<std::string>{"quit", "open"}), seen.chosen);

    ASSERT_TRUE(icon->Modify({"printer-warning", "Ink low"}));
    EXPECT_TRUE(qv::test::PumpUntil([&] {
        return StringProperty(watcher_.connection(), owner, path, "Title") == "Ink low";
    }, 10000));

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
    ASSERT_TRUE(notes_.Emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                            g_variant_new("(us)", 1u, "default")));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return seen.clicked == 1; }, 10000));
    ASSERT_TRUE(notes_.Emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
                            g_variant_new("(uu)", 1u, 1u)));
    EXPECT_TRUE(qv::test::PumpUntil([&] { return !seen.closed.empty(); }, 10000));
    EXPECT_EQ(std::vector<BalloonEnd>{BalloonEnd::TimedOut}, seen.closed);

    icon->Delete();
    EXPECT_FALSE(icon->shown());
    EXPECT_FALSE(icon->ShowBalloon({.title = "t", .text = "x"}));
}

}  // namespace
