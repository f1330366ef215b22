// Browser windows on the rig's display, with pages from a real zip archive
// through "qvpuzip:": a window configured by a features string, its caption
// following the page, a modal window returning its value, the singleton
// rule, closing through the page's close protocol (also with the page's
// web process gone), the window list's end
// message, an icon from an archive item, and script text sent by
// WM_COPYDATA from a second process; a modal dialog over its opener and a
// second window beside or inside the first, each drawn.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QVPCtrls.h"
#include "base/strconv.h"
#include "browser_rig.h"
#include "panel.h"
#include "peer.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "sync/sync.h"
#include "ui/ui.h"
#include "webview.h"

// Creates browser windows through their COM interface, runs the message loop in the test's own
// thread and waits for visible effects such as a caption, a size, a vanished handle or pixels on
// the screen. WindowTest zips a fixed set of small pages before each test, keeps a reference to
// each window it makes, and closes them in TearDown. Pages signal through their title, so most
// waits are a Pump on the caption. A Pump whose condition is always false simply lets the loop run
// for the given time, which the window list needs to drop destroyed windows. Two child processes
// supply messages from outside.
QV_TEST_DESKTOP(qv::test::kDisplay);

// The second process: sends script text to the window of class args[0].
QV_CHILD(send_script) {
    // The exit code tells the parent which step failed: 10 for wrong arguments, 11 for no such
    // window, 12 for a message that was not accepted.
    if (args.size() != 3) return 10;
    HWND target = FindWindowW(qv::ToUtf16(args[0]).c_str(), nullptr);
    if (!target) return 11;
    std::u16string text = qv::ToUtf16(args[1]);
    // The size is in bytes and leaves out the terminating null, so the receiver has to take the
    // length from cbData.
    COPYDATASTRUCT data{7, static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
    // args[2] becomes wParam, which for WM_COPYDATA names the sending window; 0 means no sender.
    // The message has to be sent, not posted, because the text is valid just for the duration of
    // the call.
    LRESULT answer = SendMessageW(target, WM_COPYDATA, static_cast<WPARAM>(std::stoul(args[2])), reinterpret_cast<LPARAM>(&data));
    return answer == 1 ? 0 : 12;
}

// Posts WM_USER + 1 with a number for lParam, as the window's own queued
// script message carries none: nothing may run, nothing may break.
QV_CHILD(post_scriptlet) {
    HWND target = args.empty() ? nullptr : FindWindowW(qv::ToUtf16(args[0]).c_str(), nullptr);
    if (!target) return 11;
    // Exit code 0 means merely that the message was queued. The parent has to keep its loop
    // running for a while before it can judge the effect.
    return PostMessageW(target, WM_USER + 1, 7, 0x12345678) ? 0 : 12;
}

namespace {

using qv::test::WebViewHarness;

// The hook procedure is a plain function without a context argument, so the messages it sees are
// kept in a static list, which SetUp empties for each test.
std::vector<UINT>& ThreadMessages() {
    static std::vector<UINT> seen;
    return seen;
}
HHOOK gRecorder = nullptr;
// Runs for the messages this thread takes from its queue. The window list's notices are posted to
// the thread and not to a window, so a null hwnd singles them out from window messages with the
// same numbers. The call is passed on in any case, as other hooks may be installed.
LRESULT Recorder(int code, WPARAM wParam, LPARAM lParam) {
    auto* m = reinterpret_cast<MSG*>(lParam);
    if (code >= 0 && m && !m->hwnd && (m->message == WM_USER + eActive || m->message == WM_USER + eInactive))
        ThreadMessages().push_back(m->message);
    return CallNextHookEx(gRecorder, code, wParam, lParam);
}

// The web view a window's page is shown in, found among the widgets of its
// frame.
WebKitWebView* WebViewOf(HWND hwnd) {
    // A std::function rather than a plain lambda, because the search calls itself by name. It goes
    // depth first and stops at the first web view.
    std::function<WebKitWebView*(GtkWidget*)> find = [&](GtkWidget* w) -> WebKitWebView* {
        if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
        if (!GTK_IS_CONTAINER(w)) return nullptr;
        WebKitWebView* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c && !found; c = c->next) found = find(GTK_WIDGET(c->data));
        // The list of children is a fresh copy that the caller frees; the widgets in it are
        // borrowed and stay with their container.
        g_list_free(children);
        return found;
    };
    GtkWidget* box = qv::ui::FrameContainer(hwnd);
    return box ? find(box) : nullptr;
}

// The web processes this process started.
std::vector<pid_t> OwnWebProcesses() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = qv::test::ReadFile(e.path().string() + "/stat");
        // The process name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields after it are counted from the last closing one. Text without them is skipped,
        // as a process may end while the folder is read.
        const size_t paren = stat.rfind(')');
        const size_t open = stat.find('(');
        if (paren == std::string::npos || open == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        // After the name come the state letter and the parent's number; a process with another
        // parent is not ours.
        if (sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid()) continue;
        // The kernel keeps 15 characters of a process name, so the full name "WebKitWebProcess"
        // would never match here.
        if (stat.compare(open + 1, 15, "WebKitWebProces") == 0) pids.push_back(std::stoi(name));
    }
    return pids;
}

// A 16 x 16 icon file of one 32-bit image.
std::string IconFile() {
    auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    std::string image;
    // The bitmap header gives twice the real height, 32 for 16 rows, because in an icon the colour
    // rows and the mask rows are counted together.
    u32(image, 40), u32(image, 16), u32(image, 32), u16(image, 1), u16(image, 32);
    for (int i = 0; i < 6; ++i) u32(image, 0);
    // 16 x 16 = 256 pixels of four bytes each, all of one opaque colour.
    for (int i = 0; i < 256; ++i) u32(image, 0xFF2080E0u);
    // The mask has one bit per pixel with rows padded to four bytes: 16 rows of 4 bytes are 64.
    // Zero bits leave the pixels visible.
    image.append(64, '\0');
    std::string file;
    u16(file, 0), u16(file, 1), u16(file, 1);
    file += std::string{16, 16, 0, 0};
    // The size comes to 40 + 1024 + 64 = 1128 bytes, and the image starts at 22, right after the
    // header of 6 and the entry of 16 bytes. The offset would have to grow by 16 for a second
    // entry.
    u16(file, 1), u16(file, 32), u32(file, static_cast<uint32_t>(image.size())), u32(file, 22);
    return file + image;
}

// Fixture for tests that drive IBrowserWindow directly. windows_ holds the references that
// TearDown closes, and base_ is the address of the zipped pages, ending in a separator so that a
// file name can be appended.
class WindowTest : public browser::test::ComRigTest {
protected:
    void SetUp() override {
        ComRigTest::SetUp();
        // A skip or a fatal failure in the base class returns from the base's SetUp alone, so it
        // has to be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        ThreadMessages().clear();
        // The hook is bound to this thread, the one whose loop the tests run and to which the
        // list's notices are posted.
        gRecorder = SetWindowsHookExW(WH_GETMESSAGE, &Recorder, nullptr, GetCurrentThreadId());
        ASSERT_NO_FATAL_FAILURE(ZipPages(Pages(), &base_));
    }
    void TearDown() override {
        // Windows are closed before their references go, and some may have been closed by the test
        // already. The hook comes off after the last pumping, so notices that arrive during the
        // wait still find it in place.
        for (auto& w : windows_) w->Close();
        windows_.clear();
        // The list lets the windows go at its next tick.
        if (com_) Pump([] { return false; }, 600);
        if (gRecorder) UnhookWindowsHookEx(gRecorder);
        gRecorder = nullptr;
        ComRigTest::TearDown();
    }
    // Each page has a title of its own, which is how a test knows that it has loaded. Pages that
    // close themselves do so from a timer, after their script has finished. The two run() helpers
    // differ: the one in opener.htm first sets 'running', so that a second "done:1" can be told
    // from the one before; resize.htm does without, as its tests mostly watch the window's size.
    static std::vector<std::pair<std::string, std::string>> Pages() {
        return {
            {"title.htm", "<html><head><title>Archive page</title></head><body>x</body></html>"},
            {"retitle.htm", "<html><head><title>first</title></head><body><script>"
                            "setTimeout(function () { document.title = 'second'; }, 50);</script></body></html>"},
            {"closing.htm", "<html><head><title>closing</title></head><body><script>"
                            "setTimeout(function () { external.Close(); }, 50);</script></body></html>"},
            {"dialog.htm", "<html><head><title>dialog</title></head><body><script>"
                           "external.SetEnvironment('returnValue', 'ok:' + external.GetEnvironment('dialogArguments') + ':' +"
                           " external.GetEnvironment('WindowId'));"
                           "setTimeout(function () { external.Close(); }, 50);</script></body></html>"},
            {"app.ico", IconFile()},
            {"resize.htm", "<html><head><title>resize</title>"
                           "<script src='qvpuzip:///QVPBrowserControlServices.js'></script></head><body><script>"
                           "function run(what) { setTimeout(function () { try { document.title = 'done:' + what(); } catch (e) { document.title = 'done:error:' + e; } }, 0); }"
                           "</script></body></html>"},
            {"red.htm", "<html><head><title>red</title></head><body style='margin:0;background:#ff0000'></body></html>"},
            {"green.htm", "<html><head><title>green</title></head><body style='margin:0;background:#00ff00'></body></html>"},
            {"greendialog.htm", "<html><head><title>green</title></head><body style='margin:0;background:#00ff00'><script>"
                                "setTimeout(function () { external.Close(); }, 4000);</script></body></html>"},
            {"opener.htm", "<html><head><title>opener</title></head><body><script>"
                           "function run(what) { document.title = 'running'; setTimeout(function () { try { document.title = 'done:' + what(); } catch (e) { document.title = 'done:error:' + e; } }, 0); }"
                           "</script></body></html>"},
        };
    }
    // The reference kept in windows_ lets TearDown close the window even when the test stops half
    // way. Creation failures are recorded, and the caller still has to test the pointer.
    qv::ComPtr<IBrowserWindow> NewWindow() {
        qv::ComPtr<IBrowserWindow> w;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, w));
        if (w) windows_.push_back(w);
        return w;
    }
    static std::u16string Env(IBrowserWindow* w, const char16_t* name) {
        qv::Variant id(name), value;
        w->GetEnvironment(id.v, value.put());
        return value.v.vt == VT_BSTR && value.v.bstrVal ? std::u16string(value.v.bstrVal) : u"<none>";
    }
    // The four -1 values leave position and size to what the window was configured with; the
    // features test depends on this when it expects 520 x 410 at 30,40.
    static HRESULT Create(IBrowserWindow* w, HWND parent = nullptr) {
        return w->Create(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(parent)), -1, -1, -1, -1, 0, 0);
    }
    static ULONG Active(IBrowserWindow* w) {
        // Starts at a count that no test expects, so a call that wrote nothing would not pass for
        // zero windows.
        ULONG n = 99;
        EXPECT_EQ(S_OK, w->get_ActiveWindows(&n));
        return n;
    }
    std::u16string Base() const { return qv::ToUtf16(base_); }

    std::vector<qv::ComPtr<IBrowserWindow>> windows_;
    std::string base_;
};

TEST_F(WindowTest, AFeaturesStringShapesTheWindowAndTheCaptionFollowsThePage) {
    auto w = NewWindow();
    ASSERT_TRUE(w);
    // Configured before it exists: no window yet, so placement has nothing to act on.
    ULONG left = 0;
    // Placement and showing need an existing window and are refused before Create, while features
    // and the address are stored for later.
    EXPECT_EQ(E_UNEXPECTED, w->get_Left(&left));
    EXPECT_EQ(E_UNEXPECTED, w->put_Show(VARIANT_TRUE));
    // Entries are separated by semicolons here, so the comma in the title belongs to its value.
    std::u16string features = u"id=main;width=520;height=410;left=30;top=40;resizable=no;help=yes;basepath=" + Base() +
                              u";title=Start, page";
    ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(features), nullptr));
    ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"title.htm")));
    ASSERT_EQ(S_OK, Create(w.get()));
    // A second Create answers S_FALSE, which still passes a SUCCEEDED check; a caller that needs
    // to know has to compare with S_OK.
    EXPECT_EQ(S_FALSE, Create(w.get()));
    HWND hwnd = Hwnd(w.get());
    ASSERT_TRUE(hwnd);
    // Create leaves the window hidden and disabled, and put_Show(VARIANT_TRUE) below changes both.
    // Until then the caption is the title from the features string.
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_FALSE(IsWindowEnabled(hwnd));
    EXPECT_EQ(u"Start, page", Caption(w.get()));
    EXPECT_EQ(u"main", Env(w.get(), u"WindowId"));
    ULONG style = 0, exStyle = 0;
    ASSERT_EQ(S_OK, w->GetStyle(&style));
    ASSERT_EQ(S_OK, w->GetExStyle(&exStyle));
    // resizable=no takes WS_THICKFRAME out of the usual set, and WS_DISABLED is there because the
    // window has not been shown. The comparison is exact, so an extra bit would fail too.
    EXPECT_EQ(static_cast<ULONG>((WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME) | WS_CLIPCHILDREN | WS_DISABLED), style);
    EXPECT_EQ(static_cast<ULONG>(WS_EX_WINDOWEDGE | WS_EX_CONTEXTHELP), exStyle);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(520, r.right - r.left);
    EXPECT_EQ(410, r.bottom - r.top);
    EXPECT_EQ(30, r.left);
    EXPECT_EQ(40, r.top);

    ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"Archive page"; }, 20000)) << qv::ToUtf8(Caption(w.get()));
    qv::Bstr url;
    ASSERT_EQ(S_OK, w->get_Url(url.put()));
    // The address was given as "title.htm" and reads back in full, joined to the base address.
    EXPECT_EQ(base_ + "title.htm", url.utf8());
    // An address for a title is no caption.
    ASSERT_EQ(S_OK, w->TitleChange(qv::Bstr(u"qvpuzip:///x.zip/a.htm")));
    EXPECT_EQ(u"Archive page", Caption(w.get()));
    // A visible window loads a new address at once, relative to its base.
    ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"retitle.htm")));
    // The page starts as "first" and renames itself 50 ms later, so waiting for "second" covers
    // title changes after loading as well.
    ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"second"; }, 20000)) << qv::ToUtf8(Caption(w.get()));

    // On the existing window a features string changes it at once.
    ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(u"resizable=yes;width=300;height=200"), nullptr));
    ASSERT_EQ(S_OK, w->GetStyle(&style));
    EXPECT_TRUE(style & WS_THICKFRAME);
    ULONG width = 0;
    ASSERT_EQ(S_OK, w->get_Width(&width));
    // put_Width and Create are not involved here: parsing alone resized the existing window.
    EXPECT_EQ(300u, width);
    EXPECT_EQ(1u, Active(w.get()));
}

TEST_F(WindowTest, ABaseAddressIsUnescapedAndEndsWithASeparator) {
    auto w = NewWindow();
    ASSERT_TRUE(w);
    // Percent escapes are decoded and a slash is appended when none is there:
    // "c:\pages\my%20folder" becomes "c:\pages\my folder/", with its backslashes kept. An address
    // that already ends in a slash is unchanged, and an empty one stays empty instead of turning
    // into "/".
    struct Case {
        const char16_t* given;
        const char16_t* stored;
    } cases[] = {
        {u"c:\\pages\\my%20folder", u"c:\\pages\\my folder/"},
        {u"qvpuzip:///a.zip/sub/", u"qvpuzip:///a.zip/sub/"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, w->put_BaseUrl(qv::Bstr(c.given)));
        qv::Bstr got;
        ASSERT_EQ(S_OK, w->get_BaseUrl(got.put()));
        EXPECT_EQ(std::u16string(c.stored), got.str());
    }
}

// A value the host sets before the window exists reaches the page: the
// window keeps its environment from then on.
TEST_F(WindowTest, AModalWindowReturnsItsValueAfterItHasGone) {
    auto w = NewWindow();
    ASSERT_TRUE(w);
    qv::Variant args(u"42");
    // Set before Create. The dialog's script can read it just because the same environment carries
    // over into the window.
    ASSERT_EQ(S_OK, w->SetEnvironment(qv::Bstr(u"dialogArguments"), args.v));
    EXPECT_EQ(u"42", Env(w.get(), u"dialogArguments"));
    ASSERT_EQ(S_OK, w->put_Id(qv::Bstr(u"dlg")));
    ASSERT_EQ(S_OK, w->put_BaseUrl(qv::Bstr(Base())));
    ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"dialog.htm")));
    ASSERT_EQ(S_OK, w->put_Modal(VARIANT_TRUE));
    ASSERT_EQ(S_OK, Create(w.get()));
    // For a modal window this call runs a loop of its own and returns after the page has closed
    // the window. If the page never closed it, the test would hang here.
    ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
    // Show returned: the page closed the window through the close protocol.
    EXPECT_FALSE(Hwnd(w.get()));
    // The page joins 'ok', its argument 42 and its id dlg. The value is still readable because the
    // environment belongs to the object, which outlives its window.
    EXPECT_EQ(u"ok:42:dlg", Env(w.get(), u"returnValue"));
    EXPECT_EQ(0u, Active(w.get()));
    // A window that has gone is treated like one that was never created.
    EXPECT_EQ(E_UNEXPECTED, w->put_Show(VARIANT_TRUE));
}

TEST_F(WindowTest, ASingletonIdHasOneWindowAndTheOthersStayAlone) {
    auto first = NewWindow(), second = NewWindow(), plain = NewWindow(), plain2 = NewWindow();
    ASSERT_TRUE(first && second && plain && plain2);
    for (auto* w : {first.get(), second.get()})
        ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(u"id=status;singleton=yes"), nullptr));
    ASSERT_EQ(S_OK, Create(first.get()));
    // The refusal comes as S_FALSE without a window, so a caller that tests for failure alone
    // would go on with a null handle.
    EXPECT_EQ(S_FALSE, Create(second.get()));
    EXPECT_FALSE(Hwnd(second.get()));
    // Without an id, or without the flag, the rule does not apply.
    ASSERT_EQ(S_OK, plain->ParseFeatures(qv::Bstr(u"singleton=yes"), nullptr));
    ASSERT_EQ(S_OK, plain2->ParseFeatures(qv::Bstr(u"id=status"), nullptr));
    EXPECT_EQ(S_OK, Create(plain.get()));
    EXPECT_EQ(S_OK, Create(plain2.get()));
    // Counts first, plain and plain2. The question is put to an object that has no window itself,
    // so the count covers the windows of the process and not those of the object asked.
    EXPECT_EQ(3u, Active(second.get()));
    // Lookups: the newest of an id wins, case counts, handles match their window.
    qv::ComPtr<IBrowserWindow> found;
    qv::Variant id(u"status");
    ASSERT_EQ(S_OK, second->GetBrowserWindow(id.v, found.put()));
    // first and plain2 both have the id "status"; plain2 was created last.
    EXPECT_EQ(plain2.get(), found.get());
    qv::Variant upper(u"STATUS");
    // found still points to plain2 from the lookup above, so the null pointer afterwards shows
    // that a miss resets the out parameter.
    EXPECT_EQ(S_FALSE, second->GetBrowserWindow(upper.v, found.put()));
    EXPECT_FALSE(found);
    VARIANT handle;
    handle.vt = VT_UI4;
    // A number in the variant is taken as a window handle, a string as an id. With the handle
    // first is found although plain2 is newer.
    handle.ulVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(Hwnd(first.get())));
    ASSERT_EQ(S_OK, second->GetBrowserWindow(handle, found.put()));
    EXPECT_EQ(first.get(), found.get());
}

TEST_F(WindowTest, ThePagesCloseProtocolEndsTheWindowAndTheLastOneEndsTheLoop) {
    auto keep = NewWindow(), closing = NewWindow(), hiding = NewWindow();
    ASSERT_TRUE(keep && closing && hiding);
    for (auto* w : {keep.get(), closing.get(), hiding.get()}) {
        ASSERT_EQ(S_OK, w->put_BaseUrl(qv::Bstr(Base())));
        ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"title.htm")));
        ASSERT_EQ(S_OK, Create(w));
    }
    // Three windows that differ in how they end: one closes from its own script, one merely hides
    // when the user closes it, and one closes in the ordinary way.
    ASSERT_EQ(S_OK, hiding->put_HideOnClose(VARIANT_TRUE));
    ASSERT_EQ(S_OK, closing->put_Url(qv::Bstr(u"closing.htm")));
    for (auto* w : {keep.get(), closing.get(), hiding.get()}) ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
    ASSERT_TRUE(Pump([&] { return !Hwnd(closing.get()); }, 20000));
    // The hiding window and the kept one remain.
    EXPECT_EQ(2u, Active(keep.get()));
    // The user's close of a HideOnClose window only hides it.
    SendMessageW(Hwnd(hiding.get()), WM_CLOSE, 0, 0);
    EXPECT_TRUE(Hwnd(hiding.get()));
    EXPECT_FALSE(IsWindowVisible(Hwnd(hiding.get())));
    // A destroyed window leaves the list at its next tick; two stay, so the
    // loop is not told to end. An empty id finds nothing.
    windows_.erase(std::find(windows_.begin(), windows_.end(), closing));
    closing.reset();
    // Nothing to wait for: the time gives the list a chance to drop the window, after which a
    // wrongly posted end message would be in the record.
    Pump([] { return false; }, 600);
    EXPECT_EQ(0, std::count(ThreadMessages().begin(), ThreadMessages().end(), UINT(WM_USER + eInactive)));
    qv::ComPtr<IBrowserWindow> found;
    VARIANT none{};
    EXPECT_EQ(S_FALSE, keep->GetBrowserWindow(none, found.put()));

    // The user's close of a plain window runs the page's close protocol.
    SendMessageW(Hwnd(keep.get()), WM_CLOSE, 0, 0);
    ASSERT_TRUE(Pump([&] { return !Hwnd(keep.get()); }, 20000));
    // HideOnClose applies to the user's close; Close called by the host ends the window all the
    // same. It is the last one, so the end message follows.
    ASSERT_EQ(S_OK, hiding->Close());
    ASSERT_TRUE(Pump(
        [] { return std::count(ThreadMessages().begin(), ThreadMessages().end(), UINT(WM_USER + eInactive)) > 0; }, 5000));
    // A further wait after the first end message, because the count of exactly 1 would otherwise
    // be taken before a second one could arrive.
    Pump([] { return false; }, 600);
    EXPECT_EQ(1, std::count(ThreadMessages().begin(), ThreadMessages().end(), UINT(WM_USER + eInactive)));
    EXPECT_EQ(0u, Active(keep.get()));
}

TEST_F(WindowTest, AnIconFromAnArchiveItemOrItsAddressWhenItCannotBeRead) {
    auto w = NewWindow(), missing = NewWindow();
    ASSERT_TRUE(w && missing);
    for (auto* x : {w.get(), missing.get()}) {
        ASSERT_EQ(S_OK, x->put_BaseUrl(qv::Bstr(Base())));
        ASSERT_EQ(S_OK, x->put_Url(qv::Bstr(u"title.htm")));
    }
    ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(u"icon=app.ico"), nullptr));
    ASSERT_EQ(S_OK, missing->ParseFeatures(qv::Bstr(u"icon=none.ico"), nullptr));
    for (auto* x : {w.get(), missing.get()}) {
        // Hidden: kept as given until the first showing.
        qv::Variant icon;
        ASSERT_EQ(S_OK, x->get_Icon(icon.put()));
        // The icon reads back as a string before the first showing, which is when it gets loaded.
        EXPECT_EQ(VT_BSTR, icon.v.vt);
        ASSERT_EQ(S_OK, Create(x));
        ASSERT_EQ(S_OK, x->put_Show(VARIANT_TRUE));
    }
    qv::Variant icon;
    ASSERT_EQ(S_OK, w->get_Icon(icon.put()));
    // The type of the value tells whether loading worked: a number is the handle of the loaded
    // icon, the same one that WM_GETICON gives.
    ASSERT_EQ(VT_UI4, icon.v.vt);
    auto shown = reinterpret_cast<HICON>(SendMessageW(Hwnd(w.get()), WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(reinterpret_cast<HICON>(static_cast<uintptr_t>(icon.v.ulVal)), shown);
    EXPECT_FALSE(qv::ui::IconFile(shown).empty());
    qv::Variant address;
    ASSERT_EQ(S_OK, missing->get_Icon(address.put()));
    ASSERT_EQ(VT_BSTR, address.v.vt);
    // When loading fails the property keeps the address, now joined to the base, instead of the
    // bare "none.ico".
    EXPECT_EQ(Base() + u"none.ico", std::u16string(address.v.bstrVal));

    // A handle is copied: the caller's may go.
    HICON mine = CopyIcon(shown);
    ASSERT_TRUE(mine);
    VARIANT handle;
    handle.vt = VT_UI4;
    handle.ulVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(mine));
    // The window has to make its own copy here, since the caller destroys its icon on the next
    // line.
    ASSERT_EQ(S_OK, missing->put_Icon(handle));
    DestroyIcon(mine);
    qv::Variant copy;
    ASSERT_EQ(S_OK, missing->get_Icon(copy.put()));
    ASSERT_EQ(VT_UI4, copy.v.vt);
    // A different handle proves the copy, and the icon file behind it shows that it is still valid
    // after the original was destroyed.
    EXPECT_NE(handle.ulVal, copy.v.ulVal);
    EXPECT_FALSE(qv::ui::IconFile(reinterpret_cast<HICON>(static_cast<uintptr_t>(copy.v.ulVal))).empty());
}

// Pages open windows and dialogs through their control: a named target
// once (the second call only navigates it), relative addresses from the
// page's own folder, a modeless dialog with its arguments, and a modal one
// whose value comes back to the page.
TEST_F(WindowTest, PagesOpenWindowsAndDialogsAndAModalOneReturnsItsValue) {
    auto w = NewWindow();
    ASSERT_TRUE(w);
    ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(u"id=opener;title=Host;basepath=" + Base()), nullptr));
    ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"opener.htm")));
    ASSERT_EQ(S_OK, Create(w.get()));
    ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
    ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"opener"; }, 20000));
    auto run = [&](const std::u16string& call) { return RunInPage(w.get(), call); };
    qv::ComPtr<IBrowserWindow> found;
    // The second argument names the target and becomes the window's id, under which it is looked
    // up below. The call returns before the new page has loaded, hence the wait for its caption.
    EXPECT_EQ("done:1", run(u"external.Open('title.htm', 'second', 'width=300,height=200'); return 1;"));
    qv::Variant second(u"second");
    ASSERT_EQ(S_OK, w->GetBrowserWindow(second.v, found.put()));
    ASSERT_TRUE(Pump([&] { return Caption(found.get()) == u"Archive page"; }, 20000)) << qv::ToUtf8(Caption(found.get()));
    qv::Bstr base;
    ASSERT_EQ(S_OK, found->get_BaseUrl(base.put()));
    // The new window was given no base address; it takes the folder of the page that opened it.
    EXPECT_EQ(Base(), base.str());
    ULONG width = 0;
    ASSERT_EQ(S_OK, found->get_Width(&width));
    EXPECT_EQ(300u, width);
    EXPECT_EQ("done:1", run(u"external.Open('retitle.htm', 'second', 'width=500'); return 1;"));
    ASSERT_TRUE(Pump([&] { return Caption(found.get()) == u"second"; }, 20000));
    ASSERT_EQ(S_OK, found->get_Width(&width));
    // Still 300 although the second call asked for 500: for an existing target the features are
    // ignored and the address alone is used.
    EXPECT_EQ(300u, width);
    // Holds when two windows are counted, the opener and its single target, so the second Open
    // made no new one.
    EXPECT_EQ(3u, Active(w.get()) + 1);

    EXPECT_EQ("done:1", run(u"external.ShowModelessDialog('title.htm', 'hello', 'id=modeless'); return 1;"));
    qv::Variant modeless(u"modeless");
    ASSERT_EQ(S_OK, w->GetBrowserWindow(modeless.v, found.put()));
    EXPECT_EQ(u"hello", Env(found.get(), u"dialogArguments"));
    // The dialog is owned by the window whose page opened it, which keeps it above that window.
    EXPECT_EQ(Hwnd(w.get()), GetWindow(Hwnd(found.get()), GW_OWNER));

    // The script stands still inside this call until the dialog closes, then gets its value: 'ok',
    // the argument 7 and the id modal, with "done:" put before it by run().
    EXPECT_EQ("done:ok:7:modal", run(u"return external.ShowModalDialog('dialog.htm', 7, 'id=modal');"));
    qv::Variant modal(u"modal");
    Pump([] { return false; }, 600);
    EXPECT_EQ(S_FALSE, w->GetBrowserWindow(modal.v, found.put()));
    // The opener has to accept input again once the modal dialog has gone.
    EXPECT_TRUE(IsWindowEnabled(Hwnd(w.get())));
}

// A page's resizeBy grows the window by its arguments and resizeTo gives it
// their size; neither moves nor hides it.
TEST_F(WindowTest, APagesResizeByIsRelativeAndResizeToAbsolute) {
    auto w = NewWindow();
    ASSERT_TRUE(w);
    ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(u"id=resizer;width=400;height=300;left=20;top=30;basepath=" + Base()), nullptr));
    ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"resize.htm")));
    ASSERT_EQ(S_OK, Create(w.get()));
    ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
    ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"resize"; }, 20000));
    HWND hwnd = Hwnd(w.get());
    // Measures the outer rectangle with its frame, the same one that the width and height of the
    // features string set.
    auto size = [&] {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return std::make_pair(static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
    };
    // The wait ends early on success; the comparison after it reports the size actually reached.
    // Steps build on one another, so one that fails throws off the relative ones after it.
    auto run = [&](const std::u16string& call, std::pair<int, int> expected) {
        std::u16string script = u"run(function () { " + call + u" return 1; });";
        COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
        SendMessageW(hwnd, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
        Pump([&] { return size() == expected; }, 5000);
        EXPECT_EQ(expected, size()) << qv::ToUtf8(call);
        EXPECT_TRUE(IsWindowVisible(hwnd));
    };
    ASSERT_EQ(std::make_pair(400, 300), size());
    // The services script takes over the page's window functions once the
    // control is active.
    auto wrapped = [&] {
        // The script compares the page's function with the wrapper and answers through the title.
        // Without this wait an early call could reach the browser's own resizeBy.
        std::u16string script = u"run(function () { return window.resizeBy === __ResizeBy__ ? 'yes' : 'no'; });";
        COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
        SendMessageW(hwnd, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
        return Pump([&] { return Caption(w.get()) == u"done:yes"; }, 200);
    };
    // The condition itself sends the question and pumps for up to 200 ms, so the page is asked
    // again until the wrapper is in place.
    ASSERT_TRUE(Pump(wrapped, 20000));
    // From 400 x 300 the size goes to 440 x 330, then to 340 x 330 as the width shrinks by 100 and
    // the height stays; resizeTo then sets 500 x 350 regardless of the size before.
    run(u"window.resizeBy(40, 30);", {440, 330});
    run(u"window.resizeBy(-100, 0);", {340, 330});
    run(u"window.resizeTo(500, 350);", {500, 350});
}

// A second process finds the window by its class and sends script text: at
// once with a sender, from the window's queue without one.
TEST_F(WindowTest, ScriptTextFromAnotherProcessRunsInThePage) {
    auto w = NewWindow();
    ASSERT_TRUE(w);
    ASSERT_EQ(S_OK, w->ParseFeatures(qv::Bstr(u"id=scripted;basepath=" + Base()), nullptr));
    ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(u"title.htm")));
    ASSERT_EQ(S_OK, Create(w.get()));
    ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
    ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"Archive page"; }, 20000));
    // The two values become wParam in the child: "1" stands for a sender, "0" for none. Different
    // titles keep the second round from passing on the result of the first.
    for (const char* sender : {"1", "0"}) {
        SCOPED_TRACE(sender);
        std::string title = std::string("sent-") + sender;
        qv::test::Child child = qv::test::StartChild("send_script", {"QVPU:scripted", "document.title = '" + title + "';", sender});
        int code = -1;
        // The child is polled, not waited for: its SendMessageW returns after this thread has
        // handled the message, so a blocking wait here would leave both processes waiting for each
        // other. Wait(0) gives -1 while the child still runs.
        ASSERT_TRUE(Pump(
            [&] {
                code = child.Wait(0);
                return code != -1;
            },
            20000));
        EXPECT_EQ(0, code);
        EXPECT_TRUE(Pump([&] { return qv::ToUtf8(Caption(w.get())) == title; }, 20000)) << qv::ToUtf8(Caption(w.get()));
    }
    qv::test::Child poster = qv::test::StartChild("post_scriptlet", {"QVPU:scripted"});
    int code = -1;
    ASSERT_TRUE(Pump([&] { return (code = poster.Wait(0)) != -1; }, 20000));
    EXPECT_EQ(0, code);
    // Time for the posted message to be taken from the queue. Afterwards the caption is still that
    // of the last script and the window still exists.
    Pump([] { return false; }, 300);
    EXPECT_EQ(u"sent-0", Caption(w.get()));
    EXPECT_TRUE(Hwnd(w.get()));
}

// A modal dialog over its opener is drawn while its page runs.
TEST_F(WindowTest, AModalDialogOverItsOpenerIsDrawn) {
    auto opener = NewWindow();
    ASSERT_TRUE(opener);
    ASSERT_EQ(S_OK, opener->ParseFeatures(qv::Bstr(u"left=20;top=20;width=600;height=400;basepath=" + Base()), nullptr));
    ASSERT_EQ(S_OK, opener->put_Url(qv::Bstr(u"red.htm")));
    ASSERT_EQ(S_OK, Create(opener.get()));
    ASSERT_EQ(S_OK, opener->put_Show(VARIANT_TRUE));
    ASSERT_TRUE(Pump([&] { return Caption(opener.get()) == u"red"; }, 20000));
    auto dialog = NewWindow();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(S_OK, dialog->ParseFeatures(qv::Bstr(u"width=240;height=160;basepath=" + Base()), nullptr));
    ASSERT_EQ(S_OK, dialog->put_Url(qv::Bstr(u"greendialog.htm")));
    ASSERT_EQ(S_OK, dialog->put_Modal(VARIANT_TRUE));
    // The opener's handle is passed as the parent, which puts the dialog over the red page.
    ASSERT_EQ(S_OK, Create(dialog.get(), Hwnd(opener.get())));
    // The screen as it is while the dialog's loop runs.
    std::atomic<int> green{-1};
    // put_Show below blocks this thread until the dialog closes, so the picture is taken from
    // another one. At 2.5 seconds it falls before the page closes itself at 4 seconds; either time
    // can be changed only with an eye on the other.
    std::thread look([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const qv::test::Screen shot = qv::test::Screen::Take();
        green = shot.Count(0x00ff00, 16, 0, shot.height);
    });
    ASSERT_EQ(S_OK, dialog->put_Show(VARIANT_TRUE));
    // Joined before green is read and before the locals captured by reference go out of scope.
    look.join();
    // The opener's page is red, so the green comes from the dialog. 200 x 120 of its 240 x 160
    // leaves room for frame and caption, and the initial -1 would fail as well.
    EXPECT_GT(green.load(), 200 * 120);
}

// Two windows of the process, one beside the other and one inside it, are
// both drawn: each its own page's colour.
TEST_F(WindowTest, SecondWindowsBesideAndInsideAnotherAreDrawn) {
    struct Case { const char16_t* second; int inside; };
    // The first window spans 20 to 620 across and 20 to 420 down. A second one at 640 lies clear
    // of it, while one at 120,120 with 300 x 200 lies wholly within.
    for (const Case c : {Case{u"left=640;top=20;width=300;height=200;", 0}, Case{u"left=120;top=120;width=300;height=200;", 1}}) {
        SCOPED_TRACE(c.inside ? "inside" : "beside");
        auto first = NewWindow();
        ASSERT_TRUE(first);
        ASSERT_EQ(S_OK, first->ParseFeatures(qv::Bstr(u"left=20;top=20;width=600;height=400;basepath=" + Base()), nullptr));
        ASSERT_EQ(S_OK, first->put_Url(qv::Bstr(u"red.htm")));
        ASSERT_EQ(S_OK, Create(first.get()));
        ASSERT_EQ(S_OK, first->put_Show(VARIANT_TRUE));
        ASSERT_TRUE(Pump([&] { return Caption(first.get()) == u"red"; }, 20000));
        auto second = NewWindow();
        ASSERT_TRUE(second);
        ASSERT_EQ(S_OK, second->ParseFeatures(qv::Bstr(c.second + (u"basepath=" + Base())), nullptr));
        ASSERT_EQ(S_OK, second->put_Url(qv::Bstr(u"green.htm")));
        ASSERT_EQ(S_OK, Create(second.get()));
        ASSERT_EQ(S_OK, second->put_Show(VARIANT_TRUE));
        ASSERT_TRUE(Pump([&] { return Caption(second.get()) == u"green"; }, 20000));
        // The screen is taken off the loop's thread, so the views draw meanwhile.
        std::atomic<int> green{0}, red{0};
        std::atomic<bool> seen{false};
        std::thread look([&] {
            for (int i = 0; i < 40 && !seen; ++i) {
                // Both colours are counted in the same picture, so the two windows have to be
                // visible at one moment, not one after the other.
                const qv::test::Screen shot = qv::test::Screen::Take();
                green = shot.Count(0x00ff00, 16, 0, shot.height);
                red = shot.Count(0xff0000, 16, 0, shot.height);
                // Green needs 280 x 180 = 50400 of the second window's 60000 pixels. Red needs
                // 30000, well below the 180000 that remain of the first window when the second
                // covers part of it.
                seen = green > 280 * 180 && red > 200 * 150;
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            // Also set when the tries are used up, since the main thread's Pump waits for it; the
            // counts below then decide the result.
            seen = true;
        });
        Pump([&] { return seen.load(); }, 30000);
        look.join();
        EXPECT_GT(green.load(), 280 * 180);
        EXPECT_GT(red.load(), 200 * 150);
        // Both windows go before the next case, or their colours would be counted again in its
        // pictures.
        first->Close();
        second->Close();
        windows_.clear();
        Pump([] { return false; }, 600);
    }
}

// A window closed while its page still loads closes as a loaded one does:
// before the first document has come (the empty document before it may not
// load the close page itself), with an archive page waiting on a
// subresource, and on a web page, loaded or still arriving.
TEST_F(WindowTest, AWindowClosedWhileItsPageLoadsCloses) {
    const std::string log = root() + "/requests.log";
    qv::test::PeerProcess peer;
    // The peer writes the requests it receives to the log, which is how the test learns that a
    // load has begun: a page that never finishes gives no caption to wait for.
    ASSERT_TRUE(qv::test::StartScriptedPeer(peer, log));
    const std::string http = "http://127.0.0.1:" + std::to_string(peer.port());
    const std::string folder = MakeDir("slow");
    ASSERT_TRUE(qv::test::WriteFile(folder + "/image.htm", "<html><body><img src='" + http + "/silent?image'></body></html>"));
    ASSERT_TRUE(qv::test::WriteFile(folder + "/script.htm", "<html><body><script src='" + http + "/silent?script'></script></body></html>"));
    int code = -1;
    const std::string out = qv::test::RunCommand("cd '" + folder + "' && zip -qr '" + root() + "/slow.zip' .", &code);
    ASSERT_EQ(0, code) << out;
    const std::string slow = "qvpuzip://" + root() + "/slow.zip/";
    // The log is shared by all cases, so each has a request text that no other case produces. The
    // trailing space makes the match cover the whole address; the slow-loris entry leaves it out
    // because a query follows there.
    struct Case {
        const char* name;
        std::string url;
        const char* request;  // the peer has it once the load is under way
        int afterMs;          // and then
    } cases[] = {
        {"no document yet", http + "/silent?document", "GET /silent?document ", 300},
        {"archive page waiting on an image", slow + "image.htm", "GET /silent?image ", 300},
        {"archive page waiting on a script", slow + "script.htm", "GET /silent?script ", 300},
        {"web page still arriving", http + "/slow-loris?gap=200&n=200", "GET /slow-loris", 1000},
        {"loaded web page", http + "/plain.htm", "GET /plain.htm ", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = NewWindow();
        ASSERT_TRUE(w);
        ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(qv::ToUtf16(c.url))));
        ASSERT_EQ(S_OK, Create(w.get()));
        ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
        ASSERT_TRUE(Pump([&] { return qv::test::ReadFile(log).find(c.request) != std::string::npos; }, 20000));
        // The request has been sent but the window may not have got further, so the loop runs a
        // little longer to bring the load into the state that the case names.
        Pump([] { return false; }, c.afterMs);
        SendMessageW(Hwnd(w.get()), WM_CLOSE, 0, 0);
        // The page cannot be counted on to answer, yet the window has to be gone within 5 seconds.
        EXPECT_TRUE(Pump([&] { return !Hwnd(w.get()); }, 5000));
    }
}

TEST_F(WindowTest, AWindowWhosePagesProcessIsGoneCloses) {
    // Two ways to lose the process: ended through the web view's own call, or killed from outside
    // as in a crash.
    struct Case {
        const char* name;
        std::function<void(WebKitWebView*)> end;
    } cases[] = {
        {"terminated", [](WebKitWebView* view) { webkit_web_view_terminate_web_process(view); }},
        // The window's process among them: no other page is shown.
        {"crashed",
         [](WebKitWebView*) {
             // SIGKILL cannot be caught, so the process gets no chance to say goodbye. This hits
             // each web process started by the test program, not just the one behind this view.
             for (pid_t pid : OwnWebProcesses()) kill(pid, SIGKILL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = NewWindow();
        ASSERT_TRUE(w);
        ASSERT_EQ(S_OK, w->put_Url(qv::Bstr(Base() + u"title.htm")));
        ASSERT_EQ(S_OK, Create(w.get()));
        ASSERT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
        ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"Archive page"; }, 20000)) << qv::ToUtf8(Caption(w.get()));
        // The pointer is borrowed from the window's frame and is valid as long as the window
        // lives, so it is not used after WM_CLOSE.
        WebKitWebView* view = WebViewOf(Hwnd(w.get()));
        ASSERT_TRUE(view);
        bool gone = false;
        // Connected before the process is ended, so that the signal cannot be missed. The callback
        // writes to the local variable gone through its address.
        gulong handler = g_signal_connect(view, "web-process-terminated",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                                              *static_cast<bool*>(p) = true;
                                          }),
                                          &gone);
        c.end(view);
        const bool ended = Pump([&] { return gone; }, 10000);
        // Disconnected before the assertion, which may leave the function: a later signal would
        // otherwise write to a variable that no longer exists.
        g_signal_handler_disconnect(view, handler);
        ASSERT_TRUE(ended);
        // The close is sent after the loss has been reported, so the window has to manage without
        // a page that could take part in the close protocol.
        SendMessageW(Hwnd(w.get()), WM_CLOSE, 0, 0);
        EXPECT_TRUE(Pump([&] { return !Hwnd(w.get()); }, 5000));
    }
}

}  // namespace
