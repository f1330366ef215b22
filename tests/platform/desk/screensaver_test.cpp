// The screen-saver query against a screen-saver service written here on
// the rig's private bus: active, inactive, absent and silent.
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bus_service.h"
#include "desk/screensaver.h"
#include "desktop.h"

// Checks ScreenSaverActive against a D-Bus service that the test itself puts on the session bus,
// so the right answer is known. Each answer gets a BusService in a block of its own, which is gone
// before the next begins.
QV_TEST_DESKTOP(qv::test::kSessionBus);

namespace {
using qv::desk::ScreenSaverActive;
using qv::test::BusService;

const char kXml[] = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetActive"><arg type="b" direction="out"/></method>
</interface></node>)";

class ScreenSaverTest : public qv::test::DesktopTest {};

enum class Answer { Active, Inactive, Silent };

// A null result from the handler sends no reply, which leaves the caller waiting until its own
// timeout.
void Serve(BusService& s, Answer a) {
    ASSERT_TRUE(s.Export("/org/freedesktop/ScreenSaver", kXml, [a](const std::string&, GVariant*) -> GVariant* {
        if (a == Answer::Silent) return nullptr;
        return g_variant_new("(b)", a == Answer::Active);
    }));
    // The name is taken last, so whoever finds it also finds the object behind it.
    ASSERT_TRUE(s.Own("org.freedesktop.ScreenSaver"));
}

TEST_F(ScreenSaverTest, TheServiceAnswerDecides) {
    {
        BusService s;
        Serve(s, Answer::Active);
        EXPECT_TRUE(ScreenSaverActive());
    }
    {
        BusService s;
        Serve(s, Answer::Inactive);
        EXPECT_FALSE(ScreenSaverActive());
    }
}

TEST_F(ScreenSaverTest, NoServiceNoAnswerOrNoBusMeanNotRunning) {
    EXPECT_FALSE(ScreenSaverActive());
    {
        BusService s;
        Serve(s, Answer::Silent);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(ScreenSaverActive(100));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // At least about 100 ms shows that the query really waited; the upper bound shows that it
        // kept to the given timeout.
        EXPECT_GE(ms, 90);
        EXPECT_LT(ms, 2000);
    }
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    std::string bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(ScreenSaverActive());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(ScreenSaverActive());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

}  // namespace
