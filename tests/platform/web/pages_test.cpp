// The pieces together as the utility's pages use them: a page from a zip
// archive through "qvpuzip:" in a browser view binds a table to an <object>
// data source, reaches the application through window.external, and opens
// a modal dialog in a window of its own that answers a value. Its
// synchronous call of a COM object is a page test (synchronous_call.htm).
#include <string>

#include "base/strconv.h"
#include "com/dispatch.h"
#include "com/object.h"
#include "com/owners.h"
#include "ui/ui.h"
#include "peer.h"
#include "web_test.h"
#include "webext_fixture.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

std::string Clsid(const CLSID& c) {
    OLECHAR buf[40];
    StringFromGUID2(c, buf, 40);
    std::string s = qv::ToUtf8(buf);
    return s.substr(1, s.size() - 2);
}

// A frame of platform/ui with a view in its client area.
struct Frame {
    explicit Frame(HWND owner = nullptr) {
        static ATOM cls = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = u"QvPagesTestFrame";
            return RegisterClassW(&wc);
        }();
        (void)cls;
        hwnd = CreateWindowExW(0, u"QvPagesTestFrame", u"Pages", WS_OVERLAPPEDWINDOW, 10, 10, 640, 480, owner, nullptr,
                               nullptr, nullptr);
        if (GtkWidget* box = qv::ui::FrameContainer(hwnd)) view = std::make_unique<qv::web::View>(GTK_CONTAINER(box));
        ShowWindow(hwnd, SW_SHOW);
    }
    ~Frame() {
        view.reset();
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    HWND hwnd = nullptr;
    std::unique_ptr<qv::web::View> view;
};

// The application's page services as far as the test needs them: a modal
// dialog in a frame owned by the opener's, and the value it answers.
class PageServices final : public qv::ComObject<PageServices, qv::UntypedDispatch<>> {
public:
    explicit PageServices(HWND owner) : owner_(owner) {}
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        std::u16string name = names[0];
        ids[0] = name == u"ShowModalDialog" ? 1 : name == u"SetReturnValue" ? 2 : DISPID_UNKNOWN;
        for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id == 2 && params->cArgs == 1) return VariantCopy(&returnValue_, &params->rgvarg[0]);
        if (id != 1 || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
        // The opener's page waits in this call while the dialog runs.
        VariantClear(&returnValue_);
        Frame dialog(owner_);
        if (!dialog.view) return E_FAIL;
        bool closed = false;
        // A GLib callback ends the loop: a message wakes its GetMessageW.
        dialog.view->events().closeRequested = [&] { closed = true, PostMessageW(dialog.hwnd, WM_NULL, 0, 0); };
        dialog.view->SetExternal(this);
        EnableWindow(owner_, FALSE);
        ownerDisabled = !IsWindowEnabled(owner_);
        dialog.view->Navigate(qv::ToUtf8(params->rgvarg[0].bstrVal));
        // The dialog's loop; a test never waits on it for ever.
        UINT_PTR timer = SetTimer(nullptr, 0, 20000, nullptr);
        MSG msg;
        while (!closed && GetMessageW(&msg, nullptr, 0, 0)) {
            if (msg.message == WM_TIMER && msg.wParam == timer) break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(nullptr, timer);
        EnableWindow(owner_, TRUE);
        if (!closed) return E_ABORT;
        if (result) VariantCopy(result, &returnValue_);
        return S_OK;
    }
    bool ownerDisabled = false;

private:
    ~PageServices() override { VariantClear(&returnValue_); }
    HWND owner_;
    VARIANT returnValue_{};
};

class PagesTest : public qv::test::WebTest {
protected:
    void SetUp() override {
        qv::test::WebTest::SetUp();
        if (IsSkipped()) return;
        if (!qv::ui::FramesHaveDisplay()) GTEST_SKIP() << "no GTK frames on this display";
        folder_ = MakeDir("pages");
    }
    // Zips files and answers the archive's "qvpuzip:" address.
    std::string Archive(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string zip = root() + "/pages.zip";
        Zip(folder_, files, zip);
        return "qvpuzip://" + zip + "/";
    }
    // Loads url in frame's view and waits for its main frame.
    static bool Load(Frame& frame, const std::string& url, std::string* why) {
        bool done = false, failed = false;
        frame.view->events().navigationComplete = [&](const std::string&, bool main) { done = done || main; };
        frame.view->events().loadFailed = [&](const qv::web::LoadError& e) { failed = true, *why = e.message; };
        frame.view->Navigate(url);
        return qv::test::WebViewHarness::PumpUntil([&] { return done || failed; }, 20000) && !failed;
    }
    static std::string Eval(Frame& frame, const std::string& code, int timeoutMs = 20000) {
        return qv::test::EvalIn(*frame.view, code, timeoutMs);
    }
    static bool WaitFor(Frame& frame, const std::string& condition) { return qv::test::WaitIn(*frame.view, condition, 20000); }
    std::string folder_;
};

TEST_F(PagesTest, AnObjectDataSourceBindsAThousandRowsAndOneChangedCell) {
    std::string rows;
    for (int i = 1; i <= 1000; ++i) rows += (i > 1 ? "," : "") + std::string("row") + std::to_string(i);
    std::string base = Archive({{"table.htm",
                                 "<html><body><object id=dso classid=\"clsid:" + Clsid(CLSID_QvWebExtSource) +
                                     "\"><param name=Rows value=\"" + rows +
                                     "\"></object>"
                                     "<table id=t datasrc=\"#dso\"><tbody><tr><td><span datafld=text></span></td></tr>"
                                     "</tbody></table></body></html>"}});
    Frame frame;
    ASSERT_TRUE(frame.view);
    std::string why;
    ASSERT_TRUE(Load(frame, base + "table.htm", &why)) << why;
    ASSERT_TRUE(WaitFor(frame, "document.querySelectorAll('#t tbody tr').length == 1000"))
        << Eval(frame, "document.querySelectorAll('#t tbody tr').length");
    EXPECT_EQ("[\"row1\",\"row1000\"]",
              Eval(frame, "var s = document.querySelectorAll('#t span'); [s[0].textContent, s[999].textContent]"));
    // The provider tells its listeners; only that cell changes.
    EXPECT_EQ("\"undefined\"", Eval(frame,
                                    "window.seen = 0; new MutationObserver(function (m) { window.seen += m.length; })"
                                    ".observe(document.getElementById('t'), {subtree: true, childList: true, characterData: true});"
                                    "String(dso.Change(500, 'changed'))"));
    ASSERT_TRUE(WaitFor(frame, "document.querySelectorAll('#t span')[499].textContent == 'changed'"));
    EXPECT_EQ("[\"row499\",\"row501\",1000]",
              Eval(frame, "var s = document.querySelectorAll('#t span');"
                          "[s[498].textContent, s[500].textContent, document.querySelectorAll('#t tbody tr').length]"));
}

TEST_F(PagesTest, AModalDialogAnswersItsValueToTheOpenersCall) {
    std::string base = Archive({{"opener.htm", "<html><body>opener</body></html>"},
                                {"dialog.htm",
                                 "<html><body>dialog<script>"
                                 "setTimeout(function () { external.SetReturnValue('chosen ' + (6 * 7)); window.close(); }, 50);"
                                 "</script></body></html>"}});
    Frame opener;
    ASSERT_TRUE(opener.view);
    qv::ComPtr<PageServices> services(new PageServices(opener.hwnd));
    opener.view->SetExternal(services.get());
    std::string why;
    ASSERT_TRUE(Load(opener, base + "opener.htm", &why)) << why;
    EXPECT_EQ("\"chosen 42\"", Eval(opener, "external.ShowModalDialog('" + base + "dialog.htm')", 30000));
    EXPECT_TRUE(services->ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(opener.hwnd));
    // The opener's page goes on answering after the dialog.
    EXPECT_EQ("\"opener\"", Eval(opener, "document.body.textContent"));
}

// Only a store page whose frames above and opener are store pages too gets
// the COM world, and no page scripts another origin's frame: a local file
// framing or opening a store page reaches nothing through it.
TEST_F(PagesTest, StorePagesGetTheComWorldOnlyAmongStorePages) {
    // The store page tells whoever framed or opened it what it has.
    const std::string report =
        "<html><body><script>var w = (window.parent !== window ? window.parent : window.opener);"
        "var has = typeof ActiveXObject == 'function' ? (function () { try { return new ActiveXObject('QvWebExt.Widget').Add(1, 2); }"
        " catch (e) { return 'threw'; } })() : 'none';"
        "w.postMessage('got:' + has, '*');</script>store</body></html>";
    qv::test::PeerProcess web;
    std::string site = MakeDir("site");
    ASSERT_TRUE(qv::test::WriteFile(site + "/plain.htm", "<html><body>web</body></html>"));
    ASSERT_TRUE(qv::test::StartPythonHttpServer(web, site));
    std::string http = "http://127.0.0.1:" + std::to_string(web.port()) + "/plain.htm";
    const std::string listen = "<script>window.got = []; addEventListener('message', function (e) { got.push(e.data); });"
                               "function reach(f) { try { return typeof f.ActiveXObject + ':' + f.location.protocol; }"
                               " catch (e) { return 'blocked'; } }</script>";
    std::string base = Archive({{"report.htm", report},
                                {"framing.htm", "<html><body>" + listen + "<iframe src='report.htm'></iframe></body></html>"},
                                {"http.htm", "<html><body>" + listen + "<iframe src='" + http + "'></iframe></body></html>"},
                                {"opening.htm", "<html><body>" + listen + "</body></html>"}});
    ASSERT_TRUE(qv::test::WriteFile(root() + "/framing.htm",
                                    "<html><body>" + listen + "<iframe src='" + base + "report.htm'></iframe></body></html>"));
    ASSERT_TRUE(qv::test::WriteFile(root() + "/opening.htm", "<html><body>" + listen + "</body></html>"));
    const std::string file = "file://" + root() + "/";
    const struct {
        std::string page;
        bool opens;         // the page opens the store page instead of framing it
        const char* heard;  // what the store page reported
        const char* reach;  // what the page reads of its frame
    } kCases[] = {
        {base + "framing.htm", false, "[\"got:3\"]", "\"function:qvpuzip:\""},
        {base + "opening.htm", true, "[\"got:3\"]", nullptr},
        {file + "framing.htm", false, "[\"got:none\"]", "\"blocked\""},
        {file + "opening.htm", true, "[\"got:none\"]", nullptr},
        {base + "http.htm", false, nullptr, "\"blocked\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.page);
        qv::test::WebHost host;
        std::vector<std::unique_ptr<qv::web::View>> opened;
        std::vector<GtkWidget*> windows;
        host.view().events().newWindow = [&](const qv::web::NavigationRequest&) {
            windows.push_back(gtk_window_new(GTK_WINDOW_TOPLEVEL));
            qv::web::Options related;
            related.opener = &host.view();
            opened.emplace_back(new qv::web::View(GTK_CONTAINER(windows.back()), related));
            return opened.back().get();
        };
        ASSERT_TRUE(host.Load(c.page)) << (host.failures.empty() ? "time-out" : host.failures.back().message);
        if (c.opens) host.Eval("window.open('" + base + "report.htm', 'store'); 1");
        if (c.heard) {
            EXPECT_TRUE(host.WaitFor("got.length > 0")) << host.Eval("got");
            EXPECT_EQ(c.heard, host.Eval("got"));
        }
        if (c.reach) {
            EXPECT_TRUE(host.WaitFor("frames[0] && (function () { try { return frames[0].document.readyState == 'complete'; }"
                                     " catch (e) { return true; } })()"));
            EXPECT_TRUE(qv::test::WebViewHarness::PumpUntil([&] { return host.frameDone.size() > 0; }, 10000));
            EXPECT_EQ(c.reach, host.Eval("reach(frames[0])"));
        }
        opened.clear();
        for (GtkWidget* w : windows) gtk_widget_destroy(w);
    }
}

}  // namespace
