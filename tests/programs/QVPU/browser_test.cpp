// The launcher calls the browser's entry in its own process: the page from
// a zip archive shows in the entry's window, and the launcher ends, with
// success, once the window has gone.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/strconv.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

extern char** environ;

namespace {

class LauncherBrowser : public qv::test::WebViewTest {
protected:
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        const std::string folder = MakeDir("pages");
        ASSERT_TRUE(qv::test::WriteFile(folder + "/main.htm", "<html><head><title>main page</title></head><body>main</body></html>"));
        int code = -1;
        const std::string out = qv::test::RunCommand("cd '" + folder + "' && zip -qr '" + root() + "/pages.zip' .", &code);
        ASSERT_EQ(0, code) << out;
        // The browser's permission check writes into the launcher's folder.
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        const std::u16string run = qv::ToUtf16(MakeDir("bin") + "/qvpu.exe");
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()),
                       static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
};

TEST_F(LauncherBrowser, TheBrowserEntryRunsInTheLaunchersProcessUntilItsWindowGoes) {
    std::string prog = qv::test::BinDir() + "/QVPU";
    std::string dll = "--dllname=qvluBrowser", entry = "--entry=QVPBrowserRunDllEntry",
                params = "--params=qvpuzip://" + root() + "/pages.zip/main.htm id=main;singleton=yes";
    char* argv[] = {prog.data(), dll.data(), entry.data(), params.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ));
    HWND w = nullptr;
    const bool shown = qv::test::WaitUntil(
        [&] { return (w = FindWindowW(u"QVPU:main", u"main page")) != nullptr; },
        30000);
    EXPECT_TRUE(shown);
    DWORD owner = 0;
    if (w) GetWindowThreadProcessId(w, &owner);
    EXPECT_EQ(static_cast<DWORD>(pid), owner);
    if (w) PostMessageW(w, WM_CLOSE, 0, 0);
    int status = -1;
    const bool ended = qv::test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
