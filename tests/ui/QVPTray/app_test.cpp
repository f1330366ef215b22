// The tray application in real processes on the rig's display and private
// session bus: the entry, loaded from the module in a child, shows the icon
// of a tray document (recording back end, and a status-notifier item with
// a watcher of the test's) with the raw command line in its script; a
// second start with "/u" ends it; a restart asked by the icon starts the
// process again; an exception after loading is reported as a failure; the
// permission check needs no write access to machine-wide folders.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "QVPTray.h"
#include "bus_service.h"
#include "sni_watcher.h"
#include "com/object.h"
#include "com/owners.h"
#include "desk/notifyicon.h"
#include "desk/tray.h"
#include "fs/fs.h"
#include "desktop.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "text.h"
#include "tray_test.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

std::string gWatchFile;
std::string gLastSeen;

// Writes "<pid>|<tip>" of the tray icon the process shows to the watch file.
void WatchIcon(HWND, UINT, UINT_PTR, DWORD) {
    HWND w = FindWindowW(u"QVPU:ttmicon", nullptr);
    auto rec = w ? qv::desk::FindRecordedTray(qv::desk::NotifyIconId(w, 1)) : nullptr;
    std::string seen = std::to_string(getpid()) + "|" + (rec && rec->shown() ? rec->look().tip : std::string("-"));
    if (seen != gLastSeen && qv::test::WriteFile(gWatchFile + ".new", seen)) {
        rename((gWatchFile + ".new").c_str(), gWatchFile.c_str());
        gLastSeen = seen;
    }
}

using Entry = void (*)(HWND, HINSTANCE, const char*, int);
Entry LoadEntry() {
    void* module = dlopen((qv::test::LibDir() + "/qvluTray.so").c_str(), RTLD_NOW);
    return module ? reinterpret_cast<Entry>(dlsym(module, "TTMRunDllEntry")) : nullptr;
}

}  // namespace

// The launcher's part: calls the entry with args[1], reports the icon in
// the file args[0] while it runs and "<pid>|ended" when the entry returned.
QV_CHILD(tray_entry) {
    if (args.size() != 2) return 10;
    Entry entry = LoadEntry();
    if (!entry) return 11;
    gWatchFile = args[0];
    SetTimer(nullptr, 0, 50, &WatchIcon);
    entry(nullptr, nullptr, args[1].c_str(), 1);
    qv::test::WriteFile(args[0] + ".end", std::to_string(getpid()) + "|ended");
    fflush(nullptr);
    _exit(0);
}

// Run with the command line args[0] while the uploader's per-user event
// name is taken by a mutex, so that its scheduler cannot start once the
// document is loaded: 0 when Run reports a failure and the icon is gone.
QV_CHILD(tray_run_blocked_uploader) {
    if (args.size() != 1) return 10;
    HANDLE squatter = CreateMutexW(nullptr, FALSE, u"QVPU_CloseEvent");
    if (!squatter) return 11;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 12;
    int code = 0;
    {
        qv::ComPtr<ITaskTrayApplication> app;
        if (FAILED(CoCreateInstance(CLSID_TaskTrayApplication, nullptr, CLSCTX_ALL, IID_ITaskTrayApplication, app.put_void()))) {
            code = 13;
        } else {
            HRESULT hr = app->Run(qv::Bstr(qv::ToUtf16(args[0])));
            if (SUCCEEDED(hr)) code = 14;
            else if (FindWindowW(u"QVPU:ttmicon", nullptr)) code = 15;
        }
    }
    CoUninitialize();
    CloseHandle(squatter);
    fflush(nullptr);
    _exit(code);
}

namespace tray::test {
namespace {

// The icon's tip follows the script's _Environment_.cmdline; a delivery
// through the channel asks for a restart, unless this tray is the restarted one.
const char kTrayDocument[] =
    "<TaskTrayIcon id='ttmicon'>"
    "<Image id='img' src='icons/tray.ico' tip='start'/>"
    "<Script>var _Environment_ = { set cmdline(v) { this.line = v; ttmicon.GetObjectById('img').Tip = v; } };"
    "var TTMAlertClient = { Deliver: function (d) {"
    "  if (_Environment_.line.indexOf('tbxrestart=true') == -1) { ttmicon.Restart = true; ttmicon.Deactivate(false, true); } } };"
    "</Script></TaskTrayIcon>";

void SetString(HKEY root, const char16_t* key, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(k);
}

class TrayAppTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        // A folder with a blank, so the document path needs its quotes.
        folder_ = dir_ + "/my tray";
        ASSERT_TRUE(qv::test::WriteFile(folder_ + "/tray.xml", kTrayDocument));
        ASSERT_TRUE(qv::test::WriteFile(folder_ + "/icons/tray.ico", IconFileBytes()));
        ASSERT_TRUE(qv::test::WriteFile(folder_ + "/plain.xml", "<Tray id='plain'/>"));
        SetLauncher(MakeDir("bin") + "/qvpu.exe");
        SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", u"ZEZOD.TaskTrayMgr", W("file," + Log() + ",64511"));
        setenv("QV_TRAY_BACKEND", "recording", 1);
        unsetenv("TbxRestart");
    }
    void TearDown() override {
        unsetenv("QV_TRAY_BACKEND");
        unsetenv("TbxRestart");
        TrayTest::TearDown();
    }
    void SetLauncher(const std::string& path) { SetString(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", u"RunPU", W(path)); }
    std::string Log() { return dir_ + "/tray.log"; }
    std::string Watch() { return dir_ + "/icon.watch"; }
    std::string Start() { return "\"" + folder_ + "/tray.xml\" /x C:\\a'b\"c"; }
    bool Seen(const std::string& file, const std::function<bool(const std::string&)>& want, unsigned ms = 30000) {
        return qv::test::WaitUntil([&] { return want(qv::test::ReadFile(file)); }, ms);
    }
    static std::string TipOf(const std::string& seen) { return seen.substr(seen.find('|') + 1); }
    HRESULT RunInProcess(const std::string& line) {
        qv::ComPtr<ITaskTrayApplication> app;
        HRESULT hr = CoCreateInstance(CLSID_TaskTrayApplication, nullptr, CLSCTX_ALL, IID_ITaskTrayApplication, app.put_void());
        return FAILED(hr) ? hr : app->Run(qv::Bstr(W(line)));
    }
    std::string folder_;
};

// The entry shows the icon; the script received the raw command line (its
// quotes and backslashes as written); "/u" from a second start ends it.
TEST_F(TrayAppTest, EntryShowsTheIconAndASecondStartWithUEndsIt) {
    qv::test::Child first = qv::test::StartChild("tray_entry", {Watch(), Start()});
    ASSERT_TRUE(Seen(Watch(), [&](const std::string& s) { return TipOf(s) == Start(); }))
        << qv::test::ReadFile(Watch()) << "\n" << qv::test::ReadFile(Log());
    EXPECT_EQ(0, qv::test::RunChild("tray_entry", {dir_ + "/second.watch", "/u QVPU:ttmicon"}, 30000));
    EXPECT_EQ(0, first.Wait(20000));
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Watch() + ".end").find("|ended"));
    EXPECT_EQ(nullptr, FindWindowW(u"QVPU:ttmicon", nullptr));
    std::string log = qv::test::ReadFile(Log());
    EXPECT_NE(std::string::npos, log.find("TTMRunDllEntry Entry | Commandline: /u QVPU:ttmicon")) << log;
    EXPECT_NE(std::string::npos, log.find("CTaskTrayApplication::RunPermissionsCheck - can run:true")) << log;
}

// Deactivated with Restart set while a toolbox window exists: Run answers
// E_OUTOFMEMORY and the entry starts the process again, whose script sees
// "tbxrestart=true" behind the command line.
TEST_F(TrayAppTest, RestartAskedByTheIconStartsTheProcessAgain) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QVPU:toolbox";
    RegisterClassW(&wc);
    HWND toolbox = CreateWindowExW(0, u"QVPU:toolbox", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(toolbox);
    qv::test::Child first = qv::test::StartChild("tray_entry", {Watch(), Start()});
    ASSERT_TRUE(Seen(Watch(), [&](const std::string& s) { return TipOf(s) == Start(); })) << qv::test::ReadFile(Log());
    const std::string firstPid = std::to_string(first.pid());

    std::u16string text = u"TTMAlertClient.Deliver('restart');";
    COPYDATASTRUCT data{0, static_cast<DWORD>(text.size() * 2), text.data()};
    EXPECT_EQ(1, SendMessageW(FindWindowW(u"QVPU:ttmicon", nullptr), WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(0, first.Wait(20000));
    const std::string restarted = Start() + " \"tbxrestart=true\"";
    ASSERT_TRUE(Seen(Watch(), [&](const std::string& s) { return TipOf(s) == restarted && !s.starts_with(firstPid + "|"); }))
        << qv::test::ReadFile(Watch()) << "\n" << qv::test::ReadFile(Log());
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Log()).find("TTMRunDllEntry Restarting New Task Tray Instance!!!"));
    DestroyWindow(toolbox);

    // The restarted tray ends on "/u" as any other.
    EXPECT_EQ(S_FALSE, RunInProcess("/u QVPU:ttmicon"));
    EXPECT_TRUE(Seen(Watch() + ".end", [&](const std::string& s) { return s.ends_with("|ended") && !s.starts_with(firstPid + "|"); }))
        << qv::test::ReadFile(Watch() + ".end");
}

// An exception once the document is loaded (the uploader's scheduler
// cannot start) is a failure of Run, and the icon goes with the document.
TEST_F(TrayAppTest, AnExceptionAfterLoadingIsAFailure) {
    EXPECT_EQ(0, qv::test::RunChild("tray_run_blocked_uploader", {Start()}, 30000)) << qv::test::ReadFile(Log());
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Log()).find("CTaskTrayApplication::Run - error: uncaught exception!!!"))
        << qv::test::ReadFile(Log());
}

// The icon as a status-notifier item, registered with the test's watcher.
TEST_F(TrayAppTest, EntryRegistersTheIconAsAStatusNotifierItem) {
    unsetenv("QV_TRAY_BACKEND");
    qv::test::SniWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    qv::test::Child tray = qv::test::StartChild("tray_entry", {Watch(), Start()});
    ASSERT_TRUE(qv::test::WaitUntil(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return watcher.registered() > 0;
        },
        30000))
        << "the item never registered\n" << qv::test::ReadFile(Log());
    EXPECT_EQ(S_FALSE, RunInProcess("/u QVPU:ttmicon"));
    EXPECT_EQ(0, tray.Wait(20000));
}

// "/u <class>": the script name is the class's second ':' part, or the
// whole class; it is sent at once (wParam 1, eInvoke) and Run answers the
// window's reply. No window, or a name that is no script identifier: E_FAIL.
TEST_F(TrayAppTest, DeactivationCommandSendsTheCallToTheWindowOfTheClass) {
    static std::vector<std::string> heard;
    heard.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m != WM_COPYDATA) return DefWindowProcW(h, m, w, l);
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        heard.push_back(std::to_string(w) + ":" + std::to_string(cds->dwData) + ":" +
                        U8(std::u16string(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2)));
        return 7;
    };
    std::vector<HWND> windows;
    for (const char16_t* cls : {u"QVPU:listener", u"listener2", u"QVPU:a:b", u"QVPU:bad-name"}) {
        wc.lpszClassName = cls;
        RegisterClassW(&wc);
        windows.push_back(CreateWindowExW(0, cls, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(windows.back());
    }
    const struct {
        const char* line;
        HRESULT result;
        const char* sent;
    } kCases[] = {
        {"/u QVPU:listener", 7, "1:0:listener.Deactivate(true,true);"},
        {"  /u   listener2  ", 7, "1:0:listener2.Deactivate(true,true);"},
        {"/u QVPU:a:b", 7, "1:0:a.Deactivate(true,true);"},
        {"/u QVPU:bad-name", E_FAIL, nullptr},
        {"/u QVPU:nowhere", E_FAIL, nullptr},
        {"/U QVPU:listener", S_OK, nullptr},  // not the command: a document path that does not load
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        heard.clear();
        HRESULT hr = RunInProcess(c.line);
        if (c.result == S_OK) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(c.result, hr) << std::hex << hr;
        }
        EXPECT_EQ(c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{}, heard);
    }
    for (HWND w : windows) DestroyWindow(w);
}

// The check reads the installation and writes only in the user's own
// folder: a launcher folder that nobody may write (not even the machine's
// administrator) still lets the user run; no launcher, or a folder that
// cannot be read, does not. A document that is no tray icon returns at once.
TEST_F(TrayAppTest, PermissionCheckNeedsNoWriteAccessToMachineWideFolders) {
    const std::string plain = "\"" + folder_ + "/plain.xml\"";
    const struct {
        const char* launcher;
        HRESULT result;
    } kCases[] = {
        {"/proc/qvpu.exe", S_OK},
        {"/nonexistent/folder/qvpu.exe", E_FAIL},
        {"qvpu.exe", E_FAIL},
        {"", E_FAIL},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.launcher);
        SetLauncher(c.launcher);
        EXPECT_EQ(c.result, RunInProcess(plain));
    }
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, KEY_ALL_ACCESS, &k));
    RegDeleteValueW(k, u"RunPU");
    RegCloseKey(k);
    EXPECT_EQ(E_FAIL, RunInProcess(plain));
    EXPECT_EQ(E_FAIL, RunInProcess(""));
    std::string log = qv::test::ReadFile(Log());
    EXPECT_NE(std::string::npos, log.find("RunPermissionsCheck - can run:false")) << log;
}

// The module's diagnostic dump appends each document under a time stamp to a
// file of the user's private log folder, whatever the name parts hold.
TEST_F(TrayAppTest, TheDiagnosticDumpAppendsStampedDocumentsInThePrivateLogFolder) {
    void* module = dlopen((qv::test::LibDir() + "/qvluTray.so").c_str(), RTLD_NOW);
    ASSERT_TRUE(module) << dlerror();
    using Dump = void (*)(const WCHAR*, const WCHAR*, const WCHAR*, BSTR);
    auto dump = reinterpret_cast<Dump>(dlsym(module, "SaveDiagnosticDump"));
    ASSERT_TRUE(dump);
    qv::Bstr first(u"<XDM id='\u00E9'/>"), empty(u"");
    dump(u"XDM", u"../dev:1", u".xml", first.get());
    dump(u"XDM", u"../dev:1", u".xml", empty.get());
    dump(u"XDM", u"../dev:1", u".xml", nullptr);
    const std::string folder = qv::fs::LocalAppDataFolder() + "/QV/Tessaly/Logs";
    struct stat st{};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    const std::string file = folder + "/XDM.._dev_1.xml";
    ASSERT_EQ(0, stat(file.c_str(), &st)) << file;
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const std::string stamp = "\n\n[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}\n";
    EXPECT_TRUE(std::regex_match(qv::test::ReadFile(file), std::regex(stamp + "<XDM id='\xC3\xA9'/>\n" + stamp + "\n" + stamp + "\n")))
        << qv::test::ReadFile(file);
    dlclose(module);
}

}  // namespace
}  // namespace tray::test
