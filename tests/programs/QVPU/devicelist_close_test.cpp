// The content package's device list as the launcher opens it, over the
// simulated printer made one of the user's devices, closed as a user
// closes it (WM_CLOSE) while the printer's refresh is under way: the
// launcher's process ends, with success, within a few seconds.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/strconv.h"
#include "component_host.h"
#include "comtest.h"
#include "desktop.h"
#include "installed_desktop.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

extern char** environ;

namespace {

const char16_t kPageClass[] = u"QVPU:devices";

class DeviceListClose : public qv::test::InstalledDesktopTest {
protected:
    void SetUp() override {
        InstalledDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The simulated printer as one of the user's devices, as scripts/start-utility makes it.
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--address", "127.0.0.1", "--port", "0"}));
        int code = -1;
        const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvsimdevice 127.0.0.1 " + std::to_string(sim_.port()) +
                                                         " '" + Package() + "' 'Simulated printer' 2>&1",
                                                     &code);
        ASSERT_EQ(0, code) << out;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        sim_.Stop();
        InstalledDesktopTest::TearDown();
    }
    std::string Package() { return qv::test::BuildDir() + "/content/QVPUContent.zip"; }
    // The exit code of the launcher once it ends within ms, else -1.
    int Ended(unsigned ms) {
        int status = 0;
        if (!qv::test::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms)) return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid_ = 0;
    qv::test::PeerProcess sim_;
};

// The page's window writes into its title whether the printer's row shows.
bool RowShows(HWND w) {
    std::u16string script =
        u"document.title = document.body && document.body.innerText.indexOf('Simulated printer') >= 0 ? 'row seen' : 'no row';";
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    return FindWindowW(kPageClass, u"row seen") == w;
}

TEST_F(DeviceListClose, ClosingTheDeviceListWindowEndsItsLauncherPromptly) {
    std::string prog = qv::test::BinDir() + "/QVPU";
    std::string dll = "--dllname=qvluBrowser", entry = "--entry=QVPBrowserRunDllEntry",
                params = "--params=qvpuzip:///" + Package() + "/devicelist.htm id=devices";
    char* argv[] = {prog.data(), dll.data(), entry.data(), params.data(), nullptr};
    ASSERT_EQ(0, posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv, environ));
    HWND w = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (w = FindWindowW(kPageClass, u"Devices")) != nullptr; }, 60000));
    // The printer's row, and its refresh manager's first request under way (the pool waits 4 s before it serves).
    ASSERT_TRUE(qv::test::WaitUntil([&] { return RowShows(w); }, 60000));
    qv::test::WaitUntil([] { return false; }, 5000);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, Ended(5000));
    EXPECT_EQ(nullptr, FindWindowW(kPageClass, nullptr));
}

}  // namespace
