// The session, power and device messages against a login manager written
// here on the rig's private bus, given to the process as its system bus.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bus_service.h"
#include "desk/sysevents.h"
#include "desktop.h"

// Plays a login manager on a private bus and checks which window messages its signals turn into.
// The fixture points the system bus address at that bus, serves a manager with one session, opens
// two windows and registers one of them for session changes. Tests then emit signals through
// login_ or hand over device changes; Proc stores the resulting messages in gSeen, and Wait pumps
// the queue and takes them out. The order in SetUp matters: the manager is up before the
// registration, and a test starts only after the session's state was read.
QV_TEST_DESKTOP(qv::test::kSessionBus);

namespace {
using qv::test::BusService;

constexpr char kSessionPath[] = "/org/freedesktop/login1/session/_31";

const char kManagerXml[] = R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
  <signal name="PrepareForShutdown"><arg type="b"/></signal>
  <signal name="SessionRemoved"><arg type="s"/><arg type="o"/></signal>
</interface></node>)";
const char kSessionXml[] = R"(<node><interface name="org.freedesktop.login1.Session">
  <property name="Active" type="b" access="read"/>
  <signal name="Lock"/>
  <signal name="Unlock"/>
</interface></node>)";

// The defaulted comparison covers all four fields, so a message at the wrong window counts as a
// difference. The device name stays empty for other messages.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    std::u16string device;  // the name a WM_DEVICECHANGE record carries
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> gSeen;

// Answers TRUE to what it records; for WM_QUERYENDSESSION that is the consent to end the session.
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_WTSSESSION_CHANGE:
    case WM_POWERBROADCAST:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION: gSeen.push_back({h, m, w, {}}); return TRUE;
    case WM_DEVICECHANGE: {
        const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(l);
        EXPECT_EQ(static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE), d->dbcc_devicetype);
        // dbcc_name is declared with a length of one while the name runs on past it, so it is
        // reached by its offset. The text is copied at once, because the record belongs to the
        // sender of the message.
        gSeen.push_back({h, m, w, reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(d) +
                                                                   offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))});
        return TRUE;
    }
    default: return DefWindowProcW(h, m, w, l);
    }
}

class SystemEventsTest : public qv::test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the desktop is used.
        if (IsSkipped()) return;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", qv::test::Desktop::Current()->busAddress().c_str(), 1);
        // A failed ASSERT inside a helper leaves just the helper; this wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(Serve(kSessionPath, true));
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"QvSystemEventsTest";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        // Two windows of one class: asked_ will register for session changes and other_ will not,
        // which shows who gets what.
        for (HWND* w : {&asked_, &other_}) {
            *w = CreateWindowExW(0, u"QvSystemEventsTest", u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(*w);
        }
        ASSERT_TRUE(WTSRegisterSessionNotification(asked_, NOTIFY_FOR_THIS_SESSION));
        // The session's state is read last, when the watch of its signals is in place.
        ASSERT_TRUE(qv::test::PumpUntil([&] { return asked_for_session_.load(); }, 10000));
        // Messages from creating and registering the windows do not belong to the test.
        gSeen.clear();
    }
    void TearDown() override {
        // The handles are still null if SetUp stopped early.
        for (HWND w : {asked_, other_})
            if (w) DestroyWindow(w);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        DesktopTest::TearDown();
    }
    // A login manager whose session of this process is `session`, active or not.
    void Serve(const char* session, bool active) {
        login_ = std::make_unique<BusService>();
        // Cleared before the new session is exported, so a true value can come only from a read of
        // the new one.
        asked_for_session_ = false;
        ASSERT_TRUE(login_->Export("/org/freedesktop/login1", kManagerXml, [session](const std::string& m, GVariant*) -> GVariant* {
            return m == "GetSessionByPID" ? g_variant_new("(o)", session) : nullptr;
        }));
        ASSERT_TRUE(login_->Export(session, kSessionXml, [this, active](const std::string& m, GVariant*) -> GVariant* {
            // Property reads reach the handler under the name "Get:" and the property, so this is
            // the query for the session's state.
            if (m != "Get:Active") return nullptr;
            asked_for_session_ = true;
            return g_variant_new_boolean(active);
        }));
        // Takes the name once both objects are exported, so a client that sees the manager appear
        // can query it at once.
        ASSERT_TRUE(login_->Own("org.freedesktop.login1"));
    }
    void Emit(const char* path, const char* iface, const char* signal, GVariant* args) {
        ASSERT_TRUE(login_->Emit(path, iface, signal, args));
    }
    // Sends the standard D-Bus signal for a changed property: the interface, the changed values
    // and the list of invalidated names, which the null leaves empty.
    void Active(bool active, const char* session = kSessionPath) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "Active", g_variant_new_boolean(active));
        Emit(session, "org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &b, nullptr));
    }
    // Pumps until `n` messages came, then a little longer for any that should not (n 0: only that).
    std::vector<Seen> Wait(size_t n) {
        // The result is not checked: after a timeout the list is simply too short, and the
        // comparison in the test shows what is missing.
        qv::test::PumpUntil([&] { return gSeen.size() >= n; }, 10000);
        // The condition never holds, so this pumps for the full 200 ms and lets surplus messages
        // arrive.
        qv::test::PumpUntil([] { return false; }, 200);
        std::vector<Seen> out;
        // Swapping also empties gSeen, so the next wait starts afresh.
        out.swap(gSeen);
        return out;
    }
    std::unique_ptr<BusService> login_;
    std::atomic<bool> asked_for_session_{false};
    HWND asked_ = nullptr, other_ = nullptr;
};

TEST_F(SystemEventsTest, TheSessionSleepAndDevicesReachTheWindowsThatGetThem) {
    // Session changes go to the window that asked; a repeated Active is no change.
    Emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr);
    Emit(kSessionPath, "org.freedesktop.login1.Session", "Unlock", nullptr);
    // The fixture served an active session, so this says nothing new; with the repeated false
    // below, six signals make four messages.
    Active(true);
    Active(false);
    Active(false);
    Active(true);
    EXPECT_EQ((std::vector<Seen>{{asked_, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, {}},
                                 {asked_, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, {}},
                                 {asked_, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, {}},
                                 {asked_, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, {}}}),
              Wait(4));

    // Sleep and resume go to every top-level window; another sender's signal to no one.
    Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", TRUE));
    Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
    // Each of the two windows gets one message for the suspend and two for the resume, 6 in all.
    std::vector<Seen> power = Wait(6);
    {
        // Uses the same paths and interfaces from another connection, which has not taken the
        // manager's name; matching on the path alone would let these through.
        BusService stranger;
        ASSERT_TRUE(stranger.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", TRUE)));
        ASSERT_TRUE(stranger.Emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr));
        EXPECT_EQ(std::vector<Seen>{}, Wait(0));
    }
    // The order is checked within each window; nothing is required of the order between the two.
    for (HWND w : {asked_, other_}) {
        std::vector<WPARAM> got;
        for (const Seen& s : power)
            if (s.hwnd == w && s.msg == WM_POWERBROADCAST) got.push_back(s.wParam);
        EXPECT_EQ((std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}), got) << (w == asked_);
    }
    EXPECT_EQ(6u, power.size());

    // A device node added and removed, as the monitor hands it on.
    qv::desk::BroadcastDeviceChange({true, "/dev/bus/usb/001/007"});
    qv::desk::BroadcastDeviceChange({false, "/dev/bus/usb/001/007"});
    // Two changes for two windows make 4 messages, and neither window had to register for them.
    std::vector<Seen> devices = Wait(4);
    for (WPARAM what : {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE})
        for (HWND w : {asked_, other_})
            EXPECT_EQ(1, std::count(devices.begin(), devices.end(), Seen{w, WM_DEVICECHANGE, what, u"/dev/bus/usb/001/007"}));
    // The real monitor of the system's devices starts (its events need a device plugged in).
    EXPECT_TRUE(qv::desk::WatchDevices());

    // After unregistering, no session change comes.
    EXPECT_TRUE(WTSUnregisterSessionNotification(asked_));
    // The registration is already gone, so a second call reports failure.
    EXPECT_FALSE(WTSUnregisterSessionNotification(asked_));
    Emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr);
    EXPECT_EQ(std::vector<Seen>{}, Wait(0));
}

TEST_F(SystemEventsTest, TheSessionEndsOnceWhenItIsRemovedOrTheSystemShutsDown) {
    // Another session's removal and a cancelled shutdown end nothing.
    Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "SessionRemoved",
         g_variant_new("(so)", "4", "/org/freedesktop/login1/session/_34"));
    Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown", g_variant_new("(b)", FALSE));
    EXPECT_EQ(std::vector<Seen>{}, Wait(0));
    // Both reasons to end follow each other here, and the second must add nothing: one query and
    // one end for each window make 4 messages.
    Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "SessionRemoved", g_variant_new("(so)", "31", kSessionPath));
    Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown", g_variant_new("(b)", TRUE));
    std::vector<Seen> end = Wait(4);
    for (HWND w : {asked_, other_}) {
        EXPECT_EQ(1, std::count(end.begin(), end.end(), Seen{w, WM_QUERYENDSESSION, 0, {}}));
        EXPECT_EQ(1, std::count(end.begin(), end.end(), Seen{w, WM_ENDSESSION, TRUE, {}}));
    }
    EXPECT_EQ(4u, end.size());
    MSG quit;
    // Ending the session also leaves a quit message for the thread. Taking it out shows that it
    // was posted and keeps it from later pumps.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(SystemEventsTest, AManagerThatStartsAgainIsFollowedToTheSessionItNames) {
    constexpr char kLater[] = "/org/freedesktop/login1/session/_35";
    // The old manager has to leave the bus first: Serve builds the new service before its
    // assignment would destroy the old one, and both want the same name.
    login_.reset();
    // Starts inactive, unlike the fixture's session, so that a later change to active is one.
    ASSERT_NO_FATAL_FAILURE(Serve(kLater, false));
    // The flag turns true again only when the new session's state is read, which shows that the
    // new manager was followed.
    ASSERT_TRUE(qv::test::PumpUntil([&] { return asked_for_session_.load(); }, 10000));
    // The session's state is the new manager's: active is a change.
    Emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr);
    Emit(kLater, "org.freedesktop.login1.Session", "Lock", nullptr);
    Active(true, kLater);
    // Three signals but two messages: the lock of the former session no longer counts.
    EXPECT_EQ((std::vector<Seen>{{asked_, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, {}},
                                 {asked_, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, {}}}),
              Wait(2));
}

}  // namespace
