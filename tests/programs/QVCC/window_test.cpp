// The colour centre on the rig's display over the installation's
// registration: its window from the plug-in folder's archive, a second start
// that only raises it, and the loading screen's thread ending its own loop
// on the end message while the program goes on.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "ColourCentre.h"
#include "LoadingScreen.h"
#include "base/strconv.h"
#include "common/PlatformServices.h"
#include "component_host.h"
#include "comtest.h"
#include "desktop.h"
#include "installed_desktop.h"
#include "proc/child.h"
#include "qvcc_runs.h"
#include "qvtest.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

// The loading screen in a process of its own: 42 when the end message on
// its thread closed it and this process went on to stop it.
int LoadingScreenChild(const std::vector<std::string>&) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    char* folder = GetPluginFolderFromRegistry();
    if (!folder) return 3;
    qvcc::LoadingScreenState* s = qvcc::StartLoadingScreen(folder);
    free(folder);
    if (!s) return 4;
    if (!qv::test::WaitUntil([&] { return s->window.load() != 0; }, 30000)) return 5;
    const HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(s->window.load()));
    const DWORD thread = GetWindowThreadProcessId(w, nullptr);
    if (!thread || !PostThreadMessageW(thread, qvcc::kEndLoop, 0, 0)) return 6;
    if (!qv::test::WaitUntil([&] { return !IsWindow(w); }, 10000)) return 7;
    const auto start = std::chrono::steady_clock::now();
    qvcc::StopLoadingScreen(s);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) return 8;
    CoUninitialize();
    return 42;
}
qv::test::ChildRegistrar gLoading("loading-screen", &LoadingScreenChild);

class QvccWindow : public qv::test::InstalledDesktopTest {
protected:
    void TearDown() override {
        runs_.StopAll();
        InstalledDesktopTest::TearDown();
    }
    qv::proc::Child& Start(const std::vector<std::string>& args) { return runs_.Start(args); }
    qvcc::test::QvccRuns runs_;
};

TEST_F(QvccWindow, OneWindowPerSessionASecondStartOnlyRaisesIt) {
    qv::proc::Child& first = Start({"Plotter \"east\"", "en-us", "main"});
    HWND w = nullptr;
    // The device-selection page from the plug-in folder's archive, loaded.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return (w = FindWindowW(qvcc::kWindowClass, u"Colour centre")) != nullptr; }, 60000))
        << first.Output();
    qv::proc::Child& second = Start({"Plotter \"east\"", "en-us", "main"});
    ASSERT_TRUE(second.Wait(std::chrono::seconds(20)));
    EXPECT_EQ(0, second.ExitCode()) << second.Output();
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(w, FindWindowW(qvcc::kWindowClass, nullptr));
    // Closed as a user closes it: the program ends, with no notification due.
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(first.Wait(std::chrono::seconds(20))) << "the window closed, the program should end";
    EXPECT_EQ(0, first.ExitCode()) << first.Output();
}

// The end message reaching the loading screen's thread closes the loading
// screen; the program that showed it goes on.
TEST_F(QvccWindow, TheEndMessageOnTheLoadingThreadEndsOnlyThatLoop) {
    EXPECT_EQ(42, qv::test::RunChild("loading-screen", {}, 60000));
}

}  // namespace
