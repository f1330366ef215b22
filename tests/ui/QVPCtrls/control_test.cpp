// The browser control in a frame of platform/ui on the rig's display: pages
// from a real zip archive through "qvpuzip:" (also from a read-only folder,
// with nothing written beside it), the control's events at a sink of the
// test, window.external for trusted pages only (as the control's own zone
// answers say), the environment the host and the page share, and the keys
// the control keeps from its page. The environment on its own first.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "QVPCtrls.h"
#include "base/strconv.h"
#include "browser_rig.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/PackageCache.h"
#include "comtest.h"
#include "event_sink.h"
#include "qvtest.h"
#include "recording_dialogs.h"
#include "ui/dialogs.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

using qv::test::WebViewHarness;

// An integer VARIANT (nothing to free), with .v as an owner has.
struct Num {
    // The temporary lives to the end of the full expression, so Num(1).v can be passed straight to
    // a call.
    explicit Num(LONG n) { v.vt = VT_I4, v.lVal = n; }
    VARIANT v{};
};
// Returned by value: use its .v within the same expression, as the text goes with the temporary.
qv::Variant Text(std::u16string_view s) { return qv::Variant(s); }
// "?" stands for another type and also for a null BSTR, so a failed comparison shows that no text
// came.
std::u16string Str(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"?"; }

class EnvironmentTest : public qv::test::ComTest {
protected:
    // A failure to create is recorded but still returns a null pointer, which is why the tests
    // check it before use.
    qv::ComPtr<IBrowserControlEnvironment> NewEnv() {
        qv::ComPtr<IBrowserControlEnvironment> env;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserCtrlEnv, env));
        return env;
    }
    // Gives -999 when the item came back empty, so a missing entry differs from a stored 0. Other
    // results are read as VT_I4 without a check, so use it for integers only.
    static LONG Int(IBrowserControlEnvironment* env, VARIANT id, HRESULT expected = S_OK) {
        qv::Variant out;
        EXPECT_EQ(expected, env->Item(id, out.put()));
        return out.v.vt == VT_EMPTY ? -999 : out.v.lVal;
    }
    static ULONG Count(IBrowserControlEnvironment* env) {
        ULONG n = 0;
        EXPECT_EQ(S_OK, env->get_Count(&n));
        return n;
    }
};

TEST_F(EnvironmentTest, NamesKeepTheirFirstPlaceAndIndexesAreUnsigned) {
    auto env = NewEnv();
    ASSERT_TRUE(env);
    qv::Bstr a(u"a"), b(u"b");
    EXPECT_EQ(S_OK, env->Add(a, Num(1).v));
    EXPECT_EQ(S_OK, env->Add(b, Num(2).v));
    // Adding "a" again replaces its value in place: index 0 now reads 3, index 1 still 2, and the
    // count stays 2.
    EXPECT_EQ(S_OK, env->Add(a, Num(3).v));
    EXPECT_EQ(2u, Count(env.get()));
    EXPECT_EQ(3, Int(env.get(), Num(0).v));
    EXPECT_EQ(2, Int(env.get(), Num(1).v));
    EXPECT_EQ(3, Int(env.get(), Text(u"a").v));
    // Not held: an empty value and S_FALSE.
    EXPECT_EQ(-999, Int(env.get(), Text(u"A").v, S_FALSE));
    // With two entries, 2 is the first index past the end; -1 taken as unsigned is 4294967295 and
    // misses in the same way, rather than counting from the back.
    for (LONG index : {2, -1}) EXPECT_EQ(-999, Int(env.get(), Num(index).v, S_FALSE));
    EXPECT_EQ(E_INVALIDARG, env->get_Count(nullptr));
    // Removing what is not there changes nothing.
    EXPECT_EQ(S_OK, env->Remove(Text(u"missing").v));
    EXPECT_EQ(S_OK, env->Remove(Num(5).v));
    EXPECT_EQ(2u, Count(env.get()));
    // Removal closes the gap, so "b" moves from index 1 to 0.
    EXPECT_EQ(S_OK, env->Remove(Num(0).v));
    EXPECT_EQ(1u, Count(env.get()));
    EXPECT_EQ(2, Int(env.get(), Num(0).v));
    EXPECT_EQ(S_OK, env->Clear());
    EXPECT_EQ(0u, Count(env.get()));
}

TEST_F(EnvironmentTest, ObjectsAreHeldByReferenceAndACloneIsIndependent) {
    auto env = NewEnv();
    auto other = NewEnv();
    ASSERT_TRUE(env && other);
    qv::Variant obj;
    obj.v.vt = VT_DISPATCH;
    obj.v.pdispVal = other.get();
    // The Variant holds one reference of its own and gives it up when it is destroyed; this call
    // supplies it.
    other->AddRef();
    qv::Bstr o(u"opener"), n(u"n");
    ASSERT_EQ(S_OK, env->Add(o, obj.v));
    ASSERT_EQ(S_OK, env->Add(n, Num(7).v));
    qv::Variant got;
    ASSERT_EQ(S_OK, env->Item(Text(u"opener").v, got.put()));
    ASSERT_EQ(VT_DISPATCH, got.v.vt);
    // The cast matters: an object's interfaces may have different addresses, so both sides must be
    // IDispatch pointers.
    EXPECT_EQ(static_cast<IDispatch*>(other.get()), got.v.pdispVal);

    qv::ComPtr<IBrowserControlEnvironment> copy;
    ASSERT_EQ(S_OK, env->Clone(copy.put()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(2u, Count(copy.get()));
    EXPECT_EQ(7, Int(copy.get(), Text(u"n").v));
    qv::Bstr later(u"later");
    // Changes are made on both sides: an entry added to the copy must not raise the original's
    // count, and the original's new 8 must not replace the copy's 7.
    ASSERT_EQ(S_OK, copy->Add(later, Num(1).v));
    ASSERT_EQ(S_OK, env->Add(n, Num(8).v));
    EXPECT_EQ(2u, Count(env.get()));
    EXPECT_EQ(7, Int(copy.get(), Text(u"n").v));
    qv::ComPtr<IBrowserControlEnvironment> empty;
    // The source is a temporary that is gone after this statement, so the copy must stand without
    // it. Cloning an environment with no entries still gives an object.
    ASSERT_EQ(S_OK, NewEnv()->Clone(empty.put()));
    EXPECT_EQ(0u, Count(empty.get()));
}

// An argument of the control's events as the sink reads it: a text as such,
// numbers in decimal.
std::string EventText(const VARIANT& a) {
    if (a.vt == VT_BSTR) return qv::ToUtf8(Str(a));
    // The prefix keeps the type visible: a short 0 reads "i2:0", an unsigned long 0 just "0".
    if (a.vt == VT_I2) return "i2:" + std::to_string(a.iVal);
    if (a.vt == VT_UI4) return std::to_string(a.ulVal);
    // An unexpected type shows its number in the recorded line instead of passing for a value.
    return "vt" + std::to_string(a.vt);
}

// Each test gets a frame with an activated control, a sink already connected to its events, and
// the archive of Pages() with its address in base_. Loading is left to the test, so the state
// before the first page can be checked too.
class ControlTest : public browser::test::ComRigTest {
protected:
    void SetUp() override {
        ComRigTest::SetUp();
        // A skip or fatal failure in the base's SetUp only returns from that function, so it has
        // to be looked at here before any window is made.
        if (IsSkipped() || HasFatalFailure()) return;
        // A window class can be registered once per process under its name; the static keeps the
        // result for the later tests.
        static ATOM cls = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = u"QvControlTestFrame";
            return RegisterClassW(&wc);
        }();
        ASSERT_TRUE(cls);
        frame_ = CreateWindowExW(0, u"QvControlTestFrame", u"Host Frame", WS_OVERLAPPEDWINDOW, 10, 10, 640, 480, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_TRUE(frame_);
        ShowWindow(frame_, SW_SHOW);
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserControl, control_));
        ASSERT_EQ(S_OK, control_.As(site_));
        ASSERT_EQ(S_OK, site_->Activate(frame_));
        sink_ = qv::test::EventSink::New(IID__IBrowserControlEvents, EventText);
        qv::ComPtr<IConnectionPointContainer> cpc;
        ASSERT_EQ(S_OK, control_.As(cpc));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IBrowserControlEvents, point_.put()));
        // The sink is connected before anything loads, so it misses no event of the first page.
        ASSERT_EQ(S_OK, point_->Advise(static_cast<IDispatch*>(sink_.get()), &cookie_));
        // A fatal failure inside ZipPages would only leave ZipPages; the macro makes it end SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(ZipPages(Pages(), &base_));
    }
    // Takes things down in the reverse of SetUp: the sink is disconnected, the control deactivated
    // and released, and only then its frame destroyed. Each step checks its pointer, because this
    // also runs after a SetUp that stopped halfway.
    void TearDown() override {
        if (point_) point_->Unadvise(cookie_);
        point_.reset();
        if (site_) site_->Deactivate();
        site_.reset();
        control_.reset();
        if (frame_ && IsWindow(frame_)) DestroyWindow(frame_);
        // The condition is never true, so this simply runs the event loop for 20 ms and lets work
        // left by the destroyed window finish before the base cleans up.
        WebViewHarness::PumpUntil([] { return false; }, 20);
        ComRigTest::TearDown();
    }
    // "external.htm" sends its commands only while "refreshed" is not set. The entry lives in the
    // environment and not in the page, so a run after its own Refresh skips the block and does not
    // ask for another. "keys.htm" lists every key it receives in its title, in order.
    static std::vector<std::pair<std::string, std::string>> Pages() {
        return {
            {"title.htm", "<html><head><title>Archive page</title></head><body>x</body></html>"},
            {"external.htm",
             "<html><body><script>"
             "external.SetEnvironment('fromPage', 42);"
             "document.title = 'env:' + external.GetEnvironment('fromHost') + ':' + (external.GetEnvironment('none') === undefined);"
             "if (!external.GetEnvironment('refreshed')) {"
             " external.SetEnvironment('refreshed', 1);"
             " external.SetWindowPos(1, 2, 3, 4, 5);"
             " external.ExecuteCommand('Refresh', true, 5); }"
             "</script></body></html>"},
            {"closing.htm", "<html><head><title>closing</title></head><body><script>"
                            "setTimeout(function () { external.Close(); }, 50);</script></body></html>"},
            {"keys.htm", "<html><head><title>keys</title></head><body><input id=i><script>"
                         "var keys = []; window.addEventListener('keydown', function (e) {"
                         " keys.push(e.key); document.title = 'keys:' + keys.join(','); });"
                         "document.getElementById('i').focus();</script></body></html>"},
        };
    }
    // S_OK says only that the load was accepted; the page arrives while events are pumped, so a
    // test has to wait for its title.
    HRESULT Load(const std::string& url) {
        qv::Bstr u(qv::ToUtf16(url));
        return control_->LoadDocument(u);
    }
    // Lines are not cleared between loads, so a line that an earlier page produced satisfies this
    // at once. Where titles repeat, compare from a remembered count instead.
    bool WaitSeen(const std::string& line, int timeoutMs = 20000) {
        return WebViewHarness::PumpUntil([&] { return Saw(line); }, timeoutMs);
    }
    // Whether the sink got the event with these arguments ("<dispid> <arguments>").
    bool Saw(const std::string& line) const {
        // One copy is kept so that begin() and end() belong to the same vector.
        const std::vector<std::string> seen = sink_->Lines();
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    }
    // Meant for failure messages: gtest evaluates them only after the check has failed, so this is
    // the last event at the end of the wait.
    std::string LastSeen() const {
        const std::vector<std::string> seen = sink_->Lines();
        return seen.empty() ? "" : seen.back();
    }
    HWND ControlWindow() {
        // The handle travels as a 64-bit integer and is narrowed to pointer width before it
        // becomes a handle again.
        LONGLONG h = 0;
        EXPECT_EQ(S_OK, control_->get_HWND(&h));
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    }
    // The web view is the child of the frame's container; the result is null while there is no
    // container or no child.
    GtkWidget* ViewWidget() {
        GtkWidget* box = qv::ui::FrameContainer(frame_);
        return box ? gtk_bin_get_child(GTK_BIN(box)) : nullptr;
    }

    HWND frame_ = nullptr;
    qv::ComPtr<IBrowserControl> control_;
    qv::ComPtr<IBrowserControlSite> site_;
    qv::ComPtr<qv::test::EventSink> sink_;
    qv::ComPtr<IConnectionPoint> point_;
    // What Advise gave for the sink; valid only with point_, so a test that disconnects the sink
    // itself must also reset point_.
    DWORD cookie_ = 0;
    std::string base_;
};

TEST_F(ControlTest, AnArchivePageReachesTheSinkAndTheWindowTextWithoutOne) {
    qv::ComPtr<IDispatch> web;
    ASSERT_EQ(S_OK, control_->get_WebBrowserDispatch(web.put()));
    // Before the first load the call succeeds but there is no browser object to hand out.
    EXPECT_FALSE(web);
    // Each flag starts as the opposite of what is expected, so an answer that was never written
    // fails.
    VARIANT_BOOL active = VARIANT_FALSE, hooked = VARIANT_TRUE;
    EXPECT_EQ(S_OK, control_->get_Active(&active));
    EXPECT_EQ(VARIANT_TRUE, active);
    EXPECT_EQ(S_OK, control_->get_HookKeyboardMsgs(&hooked));
    EXPECT_EQ(VARIANT_FALSE, hooked);

    ASSERT_EQ(S_OK, Load(base_ + "title.htm"));
    // 100 is the event's dispid and the rest its argument, here the page's title.
    ASSERT_TRUE(WaitSeen("100 Archive page")) << LastSeen();
    EXPECT_EQ(S_OK, control_->get_HookKeyboardMsgs(&hooked));
    EXPECT_EQ(VARIANT_TRUE, hooked);
    // The sink answered S_OK: the control's window keeps its text.
    char16_t text[64] = {};
    GetWindowTextW(ControlWindow(), text, 64);
    EXPECT_EQ(u"", std::u16string(text));

    // A second load only navigates; without a sink the title is the window's text.
    ASSERT_EQ(S_OK, point_->Unadvise(cookie_));
    // Keeps TearDown from disconnecting the same cookie a second time.
    point_.reset();
    ASSERT_EQ(S_OK, Load(base_ + "keys.htm"));
    // The title arrives some time after the load, so the window's text is read again on each turn.
    ASSERT_TRUE(WebViewHarness::PumpUntil(
        [&] {
            GetWindowTextW(ControlWindow(), text, 64);
            return std::u16string(text) == u"keys";
        },
        20000));
    GList* views = gtk_container_get_children(GTK_CONTAINER(qv::ui::FrameContainer(frame_)));
    // One child after two loads shows that the first view was used again and no second one was
    // added.
    EXPECT_EQ(1u, g_list_length(views));
    // Frees only the list; the widgets still belong to the container.
    g_list_free(views);
}

TEST_F(ControlTest, APageOfAPackageInAReadOnlyFolderLoadsAndNothingIsWrittenBesideIt) {
    namespace fs = std::filesystem;
    const std::string content = MakeDir("install/content"), zip = content + "/pages.zip";
    // SetUp left pages.zip in the root; the copy gets a folder of its own, so the listing below
    // has one expected name.
    fs::copy_file(root() + "/pages.zip", zip);
    // The mode makes a write beside the archive fail for an ordinary user; root is not held by it,
    // and then the listing still shows a stray file.
    ASSERT_EQ(0, chmod(content.c_str(), 0555));
    ASSERT_EQ(S_OK, Load("qvpuzip://" + zip + "/title.htm"));
    EXPECT_TRUE(WaitSeen("100 Archive page")) << LastSeen();
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(content)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"pages.zip"}, beside);
    // The page was unpacked, but into the cache folder that belongs to this archive's path.
    EXPECT_TRUE(fs::exists(qv::PackageCacheFolder(zip) + "/title.htm"));
    // Write permission comes back so that the folder's contents can be removed again. The checks
    // above are EXPECTs and do not return before this line.
    chmod(content.c_str(), 0755);
}

TEST_F(ControlTest, ATrustedPageSharesTheEnvironmentAndItsCallsReachTheSink) {
    qv::ComPtr<IBrowserControlEnvironment> env;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserCtrlEnv, env));
    qv::Bstr fromHost(u"fromHost");
    ASSERT_EQ(S_OK, env->Add(fromHost, Text(u"hello").v));
    // Given before the load, since the page reads "fromHost" as soon as its script runs.
    ASSERT_EQ(S_OK, control_->put_Environment(env.get()));

    ASSERT_EQ(S_OK, Load(base_ + "external.htm"));
    // "hello" is the host's value seen by the page; "true" says that a name not held is undefined
    // there.
    ASSERT_TRUE(WaitSeen("100 env:hello:true")) << LastSeen();
    EXPECT_TRUE(WaitSeen("103 1 2 3 4 5"));
    EXPECT_TRUE(WaitSeen("101 5"));
    qv::Variant got;
    ASSERT_EQ(S_OK, env->Item(Text(u"fromPage").v, got.put()));
    // The script's number 42 reaches the host as a 32-bit integer, not as a double.
    EXPECT_EQ(VT_I4, got.v.vt);
    EXPECT_EQ(42, got.v.lVal);
    qv::ComPtr<IBrowserControlEnvironment> same;
    ASSERT_EQ(S_OK, control_->get_Environment(same.put()));
    // The control hands back the very object it was given, not a copy, which is what lets both
    // sides see each other's entries.
    EXPECT_EQ(env.get(), same.get());

    // The close protocol ends in OnClose with 0.
    ASSERT_EQ(S_OK, Load(base_ + "closing.htm"));
    EXPECT_TRUE(WaitSeen("102 i2:0"));
}

// What the control's zone answers and what pages of the same address get:
// window.external and the page services for trusted pages only.
TEST_F(ControlTest, OnlyTrustedPagesGetTheServicesAndTheControlsAnswersAgree) {
    std::string file = root() + "/plain.htm";
    // The null test is needed because typeof null is "object" in JavaScript too.
    std::string probe = "<script>document.title = 'probe:' + (typeof external == 'object' && external !== null);</script>";
    ASSERT_TRUE(qv::test::WriteFile(file, "<html><body>" + probe + "</body></html>"));
    ASSERT_TRUE(qv::test::WriteFile(MakeDir("probe") + "/probe.htm", "<html><body>" + probe + "</body></html>"));
    int code = -1;
    // Changing into the folder first stores the page under its bare name, so it is found directly
    // below "probe.zip/".
    qv::test::RunCommand("cd '" + root() + "/probe' && zip -q '" + root() + "/probe.zip' probe.htm", &code);
    ASSERT_EQ(0, code);
    qv::ComPtr<IInternetSecurityManager> zones;
    // The control itself answers as security manager, so these are the same answers its own pages
    // are judged by.
    ASSERT_EQ(S_OK, control_.As(zones));
    struct Case {
        std::string url;
        bool trusted;
    } cases[] = {
        {"qvpuzip://" + root() + "/probe.zip/probe.htm", true},
        {"QVPUZIP://" + root() + "/probe.zip/probe.htm", true},
        {"qvpufile://" + root() + "/plain.htm", true},
        {"file://" + file, false},
        {"data:text/html," + probe, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Several cases end in the same title, so only lines after this count belong to the
        // current load.
        size_t before = sink_->Count();
        ASSERT_EQ(S_OK, Load(c.url));
        ASSERT_TRUE(WebViewHarness::PumpUntil(
            [&] {
                const std::vector<std::string> seen = sink_->Lines();
                for (size_t i = before; i < seen.size(); ++i)
                    if (seen[i].rfind("100 probe:", 0) == 0) return true;
                return false;
            },
            20000));
        std::string title;
        const std::vector<std::string> seen = sink_->Lines();
        for (size_t i = before; i < seen.size(); ++i)
            if (seen[i].rfind("100 probe:", 0) == 0) title = seen[i];
        EXPECT_EQ(c.trusted ? "100 probe:true" : "100 probe:false", title);
        std::u16string url = qv::ToUtf16(c.url);
        // 99 is no answer of either kind: an untrusted address must leave it untouched along with
        // the returned code.
        DWORD zone = 99;
        EXPECT_EQ(c.trusted ? S_OK : INET_E_DEFAULT_ACTION, zones->MapUrlToZone(url.c_str(), &zone, 0));
        EXPECT_EQ(c.trusted ? URLZONE_TRUSTED : 99u, zone);
        BYTE policy[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.trusted ? S_OK : INET_E_DEFAULT_ACTION,
                  zones->ProcessUrlAction(url.c_str(), 0x1200, policy, sizeof policy, nullptr, 0, 0, 0));
    }
    // Printer pages and bare paths are untrusted too; trusted pages share one id.
    for (const char16_t* url : {u"qvpudcs://127.0.0.1/status.htm", u"c:\\pages\\a.htm", u"http://example.com/"}) {
        DWORD zone = 99;
        EXPECT_EQ(INET_E_DEFAULT_ACTION, zones->MapUrlToZone(url, &zone, 0));
        BYTE id[512];
        DWORD size = sizeof id;
        EXPECT_EQ(INET_E_DEFAULT_ACTION, zones->GetSecurityId(url, id, &size, 0));
    }
    BYTE a[512], b[512];
    DWORD na = sizeof a, nb = sizeof b;
    ASSERT_EQ(S_OK, zones->GetSecurityId(u"qvpuzip:///x.zip/a.htm", a, &na, 0));
    ASSERT_EQ(S_OK, zones->GetSecurityId(u"QVPUSAM:///y.sam/b.htm", b, &nb, 0));
    // 9 is the five characters of "file:" and four zero bytes.
    EXPECT_EQ(9u, na);
    // The two addresses differ in scheme, letter case, archive and page, yet their ids must be
    // equal byte for byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), na), std::string(reinterpret_cast<char*>(b), nb));
    // The length is passed because a string built from the literal alone would stop at its first
    // zero byte.
    EXPECT_EQ(std::string("file:\0\0\0\0", 9), std::string(reinterpret_cast<char*>(a), na));
}

TEST_F(ControlTest, RefreshNewWindowAndFindKeysAreKeptFromThePageAndTabReachesIt) {
    ASSERT_EQ(S_OK, Load(base_ + "keys.htm"));
    ASSERT_TRUE(WaitSeen("100 keys"));
    GtkWidget* view = ViewWidget();
    ASSERT_TRUE(view);
    gtk_widget_grab_focus(view);
    qv::test::SendKey(view, GDK_KEY_F5, 0);
    qv::test::SendKey(view, GDK_KEY_n, GDK_CONTROL_MASK);
    qv::test::SendKey(view, GDK_KEY_f, GDK_CONTROL_MASK);
    qv::test::SendKey(view, GDK_KEY_Tab, 0);
    // The last key closes the proof: the title keeps every key in order, so "keys:Tab,b" means F5
    // and both Ctrl keys never arrived. The page listens on its window, so "b" counts wherever Tab
    // moved the focus.
    qv::test::SendKey(view, GDK_KEY_b, 0);
    EXPECT_TRUE(WaitSeen("100 keys:Tab,b")) << LastSeen();
    EXPECT_FALSE(Saw("100 keys:F5"));

    // Unhooked, the view's own filter keeps the same keys with the host.
    ASSERT_EQ(S_OK, control_->put_HookKeyboardMsgs(VARIANT_FALSE));
    VARIANT_BOOL hooked = VARIANT_TRUE;
    EXPECT_EQ(S_OK, control_->get_HookKeyboardMsgs(&hooked));
    EXPECT_EQ(VARIANT_FALSE, hooked);
    ASSERT_EQ(S_OK, control_->put_HookKeyboardMsgs(VARIANT_TRUE));
    EXPECT_EQ(S_OK, control_->get_HookKeyboardMsgs(&hooked));
    EXPECT_EQ(VARIANT_TRUE, hooked);
}


// A page's message boxes carry the host frame's caption whatever caption it
// asks for; the commands the window list answers find no browser window.
TEST_F(ControlTest, APagesMessagesCarryTheHostsCaptionAndCommandsAnswerWithoutABrowserWindow) {
    // Stands in for the real message box and answers Cancel, so ShowMessage returns without a
    // user; it must exist before the call.
    qv::test::RecordingDialogs dialogs(IDCANCEL);
    ASSERT_EQ(S_OK, Load(base_ + "title.htm"));
    ASSERT_TRUE(WaitSeen("100 Archive page"));
    LONGLONG answer = 0;
    ASSERT_EQ(S_OK, control_->ShowMessage(qv::Bstr(u"Delete it?"), qv::Bstr(u"Page caption"), MB_OKCANCEL, &answer));
    EXPECT_EQ(IDCANCEL, answer);
    ASSERT_EQ(1u, dialogs.asked.size());
    EXPECT_EQ(u"Delete it?", dialogs.asked[0].text);
    EXPECT_EQ(u"Host Frame", dialogs.asked[0].caption);
    // The control adds MB_SETFOREGROUND to the flags the page asked for.
    EXPECT_EQ(static_cast<UINT>(MB_OKCANCEL | MB_SETFOREGROUND), dialogs.asked[0].type);
    EXPECT_EQ(frame_, dialogs.asked[0].owner);

    qv::Variant count;
    VARIANT none{};
    // VT_ERROR is how automation marks an argument that was left out.
    none.vt = VT_ERROR;
    ASSERT_EQ(S_OK, control_->ExecuteCommand(qv::Bstr(u"activeBrowserWindows"), VARIANT_TRUE, none, count.put()));
    EXPECT_EQ(VT_UI4, count.v.vt);
    EXPECT_EQ(0u, count.v.ulVal);  // a plain frame is no browser window of the list
    qv::Variant found;
    ASSERT_EQ(S_OK, control_->ExecuteCommand(qv::Bstr(u"GetBrowserWindow"), VARIANT_TRUE, none, found.put()));
    // Finding no window is not an error: the call succeeds and the result stays empty.
    EXPECT_EQ(VT_EMPTY, found.v.vt);
    // Refresh without a level: OnRefresh(0).
    ASSERT_EQ(S_OK, control_->ExecuteCommand(qv::Bstr(u"refresh"), VARIANT_TRUE, none, nullptr));
    EXPECT_TRUE(WaitSeen("101 0"));
    EXPECT_EQ(S_OK, control_->LogMessage(0, qv::Bstr(u"a page's line")));
}

// The hook loads the services script into pages of the file and archive
// schemes, "qvpufile:" among them, and into no others.
TEST_F(ControlTest, TheScriptHookMatchesTheArchiveSchemes) {
    qv::Bstr hook;
    ASSERT_EQ(S_OK, control_->get_ScriptHook(hook.put()));
    const std::string text = hook.utf8();
    // The pattern is cut out of the script's own text, so this test depends on the hook being
    // written as match(/.../i).
    const size_t from = text.find("match(/"), to = text.find("/i)");
    ASSERT_NE(std::string::npos, from);
    ASSERT_NE(std::string::npos, to);
    // "match(/" is 7 characters long, so the pattern starts at from + 7 and ends before "/i)";
    // icase takes the place of the script's "i" flag.
    const std::regex pattern(text.substr(from + 7, to - from - 7), std::regex::ECMAScript | std::regex::icase);
    for (const char* protocol : {"qvpufile:", "file:", "QVPUZIP:", "qvpusam:"})
        EXPECT_TRUE(std::regex_search(protocol, pattern)) << protocol;
    for (const char* protocol : {"http:", "https:", "qvpudcs:", "about:"}) EXPECT_FALSE(std::regex_search(protocol, pattern)) << protocol;
}

// "_blank" hands web addresses, and only those, to the desktop's browser as
// one argument; the test's xdg-open records what it was given.
TEST_F(ControlTest, ABlankWindowOpensOnlyWebAddressesInTheDesktopsBrowser) {
    std::string bin = MakeDir("bin"), record = root() + "/opened.txt";
    // Writes the number of arguments and the first one, so an address split into two would show as
    // "2|".
    ASSERT_TRUE(qv::test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record + "'\n"));
    ASSERT_EQ(0, chmod((bin + "/xdg-open").c_str(), 0755));
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    // The test's folder goes first and so hides an installed xdg-open, while the script still
    // finds the system's tools.
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    struct Case {
        // The target is compared without regard to case. The address with $(id) must arrive letter
        // for letter, which shows that no shell expands it, and the one with a space is refused
        // although it starts with "http:".
        const char16_t* url;
        const char16_t* target;
        HRESULT hr;
    } cases[] = {
        {u"http://example.com/a?b=1&c=2", u"_BLANK", S_OK},
        {u"HTTPS://example.com/$(id)`id`", u"_blank", S_OK},
        {u"file:///etc/passwd", u"_blank", S_FALSE},
        {u"javascript:alert(1)", u"_blank", S_FALSE},
        {u"http://example.com/ --help", u"_blank", S_FALSE},
        {u"qvpuzip:///x.zip/a.htm", u"_blank", S_FALSE},
    };
    for (const Case& c : cases) {
        qv::ComPtr<IDispatch> window;
        EXPECT_EQ(c.hr, control_->Open(qv::Bstr(c.url), qv::Bstr(c.target), qv::Bstr(u""), window.put()));
        // Nothing is returned even on S_OK, as the page opens in another program.
        EXPECT_FALSE(window);
    }
    // Used only for its length: the two lines add up to the same size in whichever order they were
    // written.
    std::string expected = "1|http://example.com/a?b=1&c=2\n1|HTTPS://example.com/$(id)`id`\n";
    std::string got;
    EXPECT_TRUE(WebViewHarness::PumpUntil(
        [&] {
            got = qv::test::ReadFile(record);
            return got.size() >= expected.size();
        },
        10000));
    WebViewHarness::PumpUntil([] { return false; }, 200);
    // The environment belongs to the whole process, so the old PATH is put back for the tests that
    // follow.
    setenv("PATH", path.c_str(), 1);
    // Started in turn, they may finish in either order.
    std::vector<std::string> lines;
    // Takes only lines ended by a newline, so a last one still being written is left out.
    for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(got.substr(at, nl - at));
    std::sort(lines.begin(), lines.end());
    // Capitals sort before small letters in ASCII, which puts "HTTPS" first.
    EXPECT_EQ((std::vector<std::string>{"1|HTTPS://example.com/$(id)`id`", "1|http://example.com/a?b=1&c=2"}), lines);
}

}  // namespace
