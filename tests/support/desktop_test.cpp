// The headless desktop: displays and buses of their own, side by side, and
// the environment given back.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "desktop.h"

namespace {
using qv::test::Desktop;

std::string Env(const char* name) {
    const char* v = getenv(name);
    // An absent variable reads differently from one set to nothing, so the before-and-after
    // comparisons can tell the two apart.
    return v ? v : "<unset>";
}

// True when the display's socket takes a connection.
bool DisplayListens(const std::string& display) {
    // Drops the colon: ":12" gives /tmp/.X11-unix/X12.
    std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Stops one byte short, so the zeroed structure keeps its terminator.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(DesktopRig, TwoDesktopsRunSideBySideAndTheEnvironmentComesBack) {
    std::string before = Env("DISPLAY"), busBefore = Env("DBUS_SESSION_BUS_ADDRESS");
    {
        Desktop a(qv::test::kDisplay | qv::test::kSessionBus);
        if (!a.missing().empty()) GTEST_SKIP() << a.missing();
        Desktop b(qv::test::kDisplay | qv::test::kSessionBus);
        // The first desktop started, so the programs are installed and a failure here is no reason
        // to skip.
        ASSERT_EQ("", b.missing());
        EXPECT_NE(a.display(), b.display());
        EXPECT_NE(a.busAddress(), b.busAddress());
        // The desktop made last owns the variables; the first is still running but no longer named
        // by them.
        EXPECT_EQ(b.display(), Env("DISPLAY"));
        EXPECT_EQ(b.busAddress(), Env("DBUS_SESSION_BUS_ADDRESS"));
        EXPECT_TRUE(DisplayListens(a.display()));
    }
    // b is destroyed before a: b puts back a's values, then a the original ones.
    EXPECT_EQ(before, Env("DISPLAY"));
    EXPECT_EQ(busBefore, Env("DBUS_SESSION_BUS_ADDRESS"));
}

TEST(DesktopRig, WithoutXvfbItSaysWhatIsMissing) {
    std::string path = Env("PATH");
    // FindProgram searches PATH, so an empty search stops StartDisplay before it spawns anything.
    setenv("PATH", "/nonexistent", 1);
    {
        Desktop d(qv::test::kDisplay);
        EXPECT_NE(std::string::npos, d.missing().find("Xvfb")) << d.missing();
    }
    setenv("PATH", path.c_str(), 1);
}

TEST(DesktopRig, WebKitsSandboxIsOffOnlyForRoot) {
    // An inherited value would hide whether the call set it.
    unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    qv::test::AllowWebKitWithoutSandbox();
    EXPECT_EQ(geteuid() == 0 ? "1" : "<unset>", Env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"));
    unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
}

}  // namespace
