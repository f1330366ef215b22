// The browser application in real processes on the rig's display: the
// entry, loaded from the module and called in a child, shows a page from a
// zip archive and runs its loop; a second start hands its command line to
// the first (the first's settings kept); a hand-over that is not taken is
// reported; a hung first instance is ended only when it is another process
// of our own executable, and Create's S_FALSE runs no loop; the entry
// leaves the process's other threads to finish.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QVPCtrls.h"
#include "browser_entry.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "peer.h"
#include "qvtest.h"
#include "recording_dialogs.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

LRESULT DeafProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) return 0;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// As the page's encodeURIComponent writes it.
std::string UriComponent(const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        if (isalnum(c) || strchr("-_.!~*'()", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

HWND MakeWindow(const std::u16string& cls, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls.c_str(), u"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// The launcher's part: loads the module, calls its entry with args[2] and
// reports the caption of the window of class args[0] in the file args[1].
QV_CHILD(entry) {
    return browser_entry::RunWatchingTitle(args);
}

// A thread of the process writes a file line by line while the entry runs
// and ends: the entry leaves it alone, so every line is written.
QV_CHILD(entry_beside_writer) {
    if (args.size() != 1) return 10;
    browser_entry::Entry entry = browser_entry::Load();
    if (!entry) return 11;
    std::atomic<bool> started{false}, done{false};
    std::thread writer([&] {
        FILE* f = fopen(args[0].c_str(), "w");
        started = true;
        for (int i = 0; f && i < 200; ++i) {
            fprintf(f, "line %d\n", i);
            fflush(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (f) fclose(f);
        done = true;
    });
    while (!started) std::this_thread::yield();
    entry(nullptr, nullptr, "", 1);
    bool stillWriting = !done;
    writer.join();
    fflush(nullptr);
    _exit(stillWriting ? 0 : 12);
}

// A window of class args[0]: answering 0 to WM_COPYDATA ("deaf"), or never
// looking at its queue again ("hung").
QV_CHILD(other_window) {
    if (args.size() != 2) return 10;
    HWND w = MakeWindow(qv::ToUtf16(args[0]), args[1] == "deaf" ? &DeafProc : &DefWindowProcW);
    if (!w) return 11;
    if (args[1] == "hung") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

namespace {

const char16_t kSettingsMain[] = u"Software\\Corvanne\\Tessaly\\QVPBrowser\\Settings\\Main";

bool SettingsPresent() {
    char16_t buf[16] = {};
    DWORD size = sizeof buf;
    return RegGetValueW(HKEY_CURRENT_USER, kSettingsMain, u"Enable_Disk_Cache", RRF_RT_REG_SZ, nullptr, buf, &size) ==
               ERROR_SUCCESS &&
           std::u16string(buf) == u"no";
}

class AppTest : public qv::test::WebViewTest {
protected:
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        std::string folder = MakeDir("pages");
        ASSERT_TRUE(qv::test::WriteFile(
            folder + "/main.htm",
            "<html><head><title>main page</title><script>"
            "function _OnNewInstance_(cmd, id) { document.title = 'new:' + id + ':' + encodeURIComponent(cmd); }"
            "</script></head><body>main</body></html>"));
        int code = -1;
        std::string out = qv::test::RunCommand("cd '" + folder + "' && zip -qr '" + root() + "/pages.zip' .", &code);
        ASSERT_EQ(0, code) << out;
        base_ = "qvpuzip://" + root() + "/pages.zip/";
        // The permission check writes into the launcher's folder.
        std::string bin = MakeDir("bin");
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        std::u16string run = qv::ToUtf16(bin + "/qvpu.exe");
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()),
                       static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        std::u16string log = qv::ToUtf16("file," + Log() + ",64511");
        RegSetValueExW(k, u"ZEZOD.BrowserUICore", 0, REG_SZ, reinterpret_cast<const BYTE*>(log.c_str()),
                       static_cast<DWORD>((log.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
    std::string Log() { return root() + "/ui.log"; }
    std::string TitleFile(const std::string& name) { return root() + "/" + name + ".title"; }
    bool TitleIs(const std::string& file, const std::string& want, unsigned ms = 20000) {
        return qv::test::WaitUntil([&] { return qv::test::ReadFile(file) == want; }, ms);
    }
    // Closes the window through its page's closing protocol; the entry's
    // process then ends by itself.
    static void CloseWindow(const char16_t* cls) {
        if (HWND w = FindWindowW(cls, nullptr)) PostMessageW(w, WM_CLOSE, 0, 0);
    }
    std::string base_;
};

class InProcessAppTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        com_ = true;
        ASSERT_TRUE(SUCCEEDED(app_.CoCreateInstance(CLSID_BrowserApplication, CLSCTX_ALL)));
    }
    void TearDown() override {
        app_.reset();
        if (com_) CoUninitialize();
        AppTest::TearDown();
    }
    qv::ComPtr<IBrowserApplication> app_;
    bool com_ = false;
};

// The first start shows the page and runs its loop; the second start's
// command line (with every character a script literal needs) reaches the
// first's page as given, and the second process ends without removing
// the settings the first still uses. They go when the first has ended.
TEST_F(AppTest, SecondStartHandsOverAndKeepsTheFirstsSettings) {
    const std::string start = base_ + "main.htm id=main;singleton=yes";
    qv::test::Child first = qv::test::StartChild("entry", {"QVPU:main", TitleFile("first"), start});
    ASSERT_TRUE(TitleIs(TitleFile("first"), "main page")) << qv::test::ReadFile(TitleFile("first"));
    EXPECT_TRUE(SettingsPresent());

    const std::string second = start + " C:\\a'b\"c\t\xE2\x80\xA8</script>";
    EXPECT_EQ(0, qv::test::RunChild("entry", {"QVPU:main", TitleFile("second"), second}, 30000));
    EXPECT_TRUE(TitleIs(TitleFile("first"), "new:main:" + UriComponent(second))) << qv::test::ReadFile(TitleFile("first")) << "\n"
                                                                    << qv::test::ReadFile(Log());
    EXPECT_TRUE(SettingsPresent()) << "the hand-over removed the first's settings";

    CloseWindow(u"QVPU:main");
    EXPECT_EQ(0, first.Wait(20000));
    EXPECT_FALSE(SettingsPresent());
}

// The user closes the only window while its first page has not come: the
// entry's process ends as after a loaded page's close.
TEST_F(AppTest, ClosingTheWindowBeforeItsFirstPageHasComeEndsTheProcess) {
    const std::string log = root() + "/requests.log";
    qv::test::PeerProcess peer;
    ASSERT_TRUE(qv::test::StartScriptedPeer(peer, log));
    const std::string start = "http://127.0.0.1:" + std::to_string(peer.port()) + "/silent id=slow";
    qv::test::Child child = qv::test::StartChild("entry", {"QVPU:slow", TitleFile("slow"), start});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(log).find("GET /silent ") != std::string::npos; }, 30000));
    ASSERT_TRUE(FindWindowW(u"QVPU:slow", nullptr));
    CloseWindow(u"QVPU:slow");
    EXPECT_EQ(0, child.Wait(20000));
    EXPECT_EQ(nullptr, FindWindowW(u"QVPU:slow", nullptr));
}

// The entry returns without cutting the process's other threads off.
TEST_F(AppTest, EntryLeavesOtherThreadsToFinish) {
    const std::string file = root() + "/written.txt";
    EXPECT_EQ(0, qv::test::RunChild("entry_beside_writer", {file}, 30000));
    std::string text = qv::test::ReadFile(file);
    EXPECT_EQ(200, std::count(text.begin(), text.end(), '\n'));
    EXPECT_NE(std::string::npos, text.find("line 199\n"));
}

// A running window that does not take the command: the hand-over fails,
// and says so.
TEST_F(InProcessAppTest, RefusedHandOverIsAFailure) {
    qv::test::Child deaf = qv::test::StartChild("other_window", {"QVPU:deaf", "deaf"});
    ASSERT_TRUE(qv::test::WaitUntil([] { return FindWindowW(u"QVPU:deaf", nullptr) != nullptr; }, 10000));
    HRESULT hr = app_->Run(qv::Bstr(qv::ToUtf16(base_ + "main.htm id=deaf;singleton=yes")), nullptr);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
}

// A hung first instance of our own executable is ended and replaced by
// the second start's window.
TEST_F(AppTest, HungFirstInstanceIsReplaced) {
    setenv("QV_UI_HUNG_MS", "300", 1);
    qv::test::Child hung = qv::test::StartChild("other_window", {"QVPU:hung", "hung"});
    unsetenv("QV_UI_HUNG_MS");
    ASSERT_TRUE(qv::test::WaitUntil([] { return FindWindowW(u"QVPU:hung", nullptr) != nullptr; }, 10000));
    ASSERT_TRUE(qv::test::WaitUntil([] { return IsHungAppWindow(FindWindowW(u"QVPU:hung", nullptr)) != FALSE; }, 5000));

    qv::test::Child second =
        qv::test::StartChild("entry", {"QVPU:hung", TitleFile("second"), base_ + "main.htm id=hung;singleton=yes"});
    EXPECT_EQ(128 + 9, hung.Wait(15000));
    ASSERT_TRUE(TitleIs(TitleFile("second"), "main page")) << qv::test::ReadFile(TitleFile("second"));
    CloseWindow(u"QVPU:hung");
    EXPECT_EQ(0, second.Wait(20000));
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Log()).find("detected existing singleton window but is hung!!!"));
}

// A hung window of another executable is not ended; the window object then
// declines to make a second singleton (S_FALSE), and Run returns at once
// without a loop that nothing would end.
TEST_F(InProcessAppTest, HungWindowOfAnotherProgramIsKeptAndNoLoopRuns) {
    std::string other = root() + "/bin/other_program";
    int code = -1;
    qv::test::RunCommand("cp '" + qv::test::SelfPath() + "' '" + other + "'", &code);
    ASSERT_EQ(0, code);
    setenv("QV_UI_HUNG_MS", "300", 1);
    std::string child = "--qv-child=other_window";
    std::string cls = "QVPU:stuck", how = "hung";
    char* argv[] = {other.data(), child.data(), cls.data(), how.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, other.c_str(), nullptr, nullptr, argv, environ);
    unsetenv("QV_UI_HUNG_MS");
    ASSERT_EQ(0, spawned);
    ASSERT_TRUE(qv::test::WaitUntil([] { return IsHungAppWindow(FindWindowW(u"QVPU:stuck", nullptr)) != FALSE; }, 10000));

    static bool looped;
    looped = false;
    UINT_PTR guard = SetTimer(nullptr, 0, 4000, [](HWND, UINT, UINT_PTR, DWORD) {
        looped = true;
        PostQuitMessage(0);
    });
    auto t0 = std::chrono::steady_clock::now();
    HRESULT hr = app_->Run(qv::Bstr(qv::ToUtf16(base_ + "main.htm id=stuck;singleton=yes")), nullptr);
    auto took = std::chrono::steady_clock::now() - t0;
    KillTimer(nullptr, guard);
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_FALSE(looped);
    EXPECT_LT(took, std::chrono::seconds(3));
    int status = 0;
    EXPECT_EQ(0, waitpid(pid, &status, WNOHANG)) << "the other program's process was ended";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// A window registered for WM_USER + eInactive (twice, and once more with
// no message) hears it once, with no parameters, when the last browser
// window has gone; then Run returns.
TEST_F(InProcessAppTest, LoopRelaysTheEndToRegisteredWindows) {
    static std::vector<std::pair<WPARAM, LPARAM>> heard;
    heard.clear();
    HWND listener = MakeWindow(u"relay-listener", [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + eInactive) heard.emplace_back(w, l);
        return DefWindowProcW(h, m, w, l);
    });
    ASSERT_TRUE(listener);
    LPARAM target = static_cast<LPARAM>(reinterpret_cast<uintptr_t>(listener));
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + eRegThreadMsg, WM_USER + eInactive, target);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + eRegThreadMsg, WM_USER + eInactive, target);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + eRegThreadMsg, 0, target);
    // Closes the window once it shows its page.
    UINT_PTR closer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND w = FindWindowW(u"QVPU:relay", nullptr);
        char16_t text[64] = {};
        if (w && GetWindowTextW(w, text, 64) && std::u16string(text) == u"main page") DestroyWindow(w);
    });
    HRESULT hr = app_->Run(qv::Bstr(qv::ToUtf16(base_ + "main.htm id=relay")), nullptr);
    KillTimer(nullptr, closer);
    EXPECT_EQ(S_OK, hr);
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(0u, heard[0].first);
    EXPECT_EQ(0, heard[0].second);
    DestroyWindow(listener);
}

// The check reads the installation and writes only in the user's own
// folders: a read-only installation still runs; when the check refuses, a
// message says why.
TEST_F(InProcessAppTest, PermissionCheckNeedsNoWriteAccessToTheInstallationAndSaysWhyItRefuses) {
    std::string readOnly = MakeDir("readonly");
    ASSERT_EQ(0, chmod(readOnly.c_str(), 0555));
    const struct {
        std::string launcher;
        const char* why;  // null: runs
    } kCases[] = {
        {"/proc/qvpu.exe", nullptr},
        {readOnly + "/qvpu.exe", nullptr},
        {"/nonexistent/folder/qvpu.exe", "/nonexistent/folder cannot be read"},
        {"qvpu.exe", "launcher is not registered"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.launcher);
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, KEY_ALL_ACCESS, &k));
        std::u16string run = qv::ToUtf16(c.launcher);
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()),
                       static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
        qv::test::RecordingDialogs dialogs;
        // An empty page: past the check, nothing to show.
        HRESULT hr = app_->Run(qv::Bstr(u"\"\""), nullptr);
        if (!c.why) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_TRUE(dialogs.asked.empty());
            continue;
        }
        EXPECT_EQ(E_INVALIDARG, hr);
        ASSERT_EQ(1u, dialogs.asked.size());
        EXPECT_NE(std::u16string::npos, dialogs.asked[0].text.find(qv::ToUtf16(c.why))) << qv::ToUtf8(dialogs.asked[0].text);
        EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), dialogs.asked[0].type);
    }
    chmod(readOnly.c_str(), 0755);
}

// Empty command lines and a start without a launcher key run nothing.
TEST_F(InProcessAppTest, NothingToRun) {
    EXPECT_EQ(E_INVALIDARG, app_->Run(qv::Bstr(u""), nullptr));
    EXPECT_EQ(S_OK, app_->Run(qv::Bstr(u"\"\""), nullptr));
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, KEY_ALL_ACCESS, &k));
    RegDeleteValueW(k, u"RunPU");
    RegCloseKey(k);
    EXPECT_EQ(E_INVALIDARG, app_->Run(qv::Bstr(qv::ToUtf16(base_ + "main.htm")), nullptr));
}

}  // namespace
