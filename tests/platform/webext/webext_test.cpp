// Pages in a real web view reach COM through the extension: <object
// classid> objects and their providers, window.external; untrusted pages
// see none of it. ActiveXObject's values and callbacks are page tests
// (values.htm, callbacks.htm).
#include <cstdlib>
#include <string>

#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "webext/host.h"
#include "webext_fixture.h"
#include "webview.h"

// Each test loads HTML under a chosen base URI, which decides whether the page gets the COM
// objects. The fixture configures the extension on its own web context before it makes the view,
// so the view's web process has it from its first page. Objects on a page live in that web process
// and are observed through Eval(); the object behind window.external is created here in the test,
// which can also look at it directly. Releases in the web process happen late, so the tests of
// lifetime poll a count of live objects.
QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

constexpr char kTrusted[] = "qvpufile://test/page.htm";

// The text is 38 characters with its braces, and a terminator, so 40 is enough. Callers that want
// the bare form cut the braces off with substr(1, 36); the tests use both forms after "clsid:".
std::string ClsidOf(const CLSID& c) {
    OLECHAR buf[40];
    StringFromGUID2(c, buf, 40);
    return qv::ToUtf8(buf);
}

class WebExtTest : public qv::test::WebViewTest {
protected:
    // The order matters: the context is configured before the view that uses it is made. After a
    // skip context_ and web_ stay null, which TearDown() accepts.
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        context_ = webkit_web_context_new_ephemeral();
        ASSERT_TRUE(qv::webext::Configure(context_));
        web_ = std::make_unique<qv::test::WebViewHarness>(context_);
    }
    // The view goes before the context it was built on.
    void TearDown() override {
        web_.reset();
        if (context_) g_object_unref(context_);
        qv::test::WebViewTest::TearDown();
    }
    // Gives the value as JSON text, so strings carry quotes. A failure turns into "error: " text
    // that no expectation equals.
    std::string Eval(const std::string& js) { return web_->Eval(js).value_or("error: " + web_->error()); }

    // Holds the reference that came with creating the context; TearDown() gives it back.
    WebKitWebContext* context_ = nullptr;
    std::unique_ptr<qv::test::WebViewHarness> web_;
};

TEST_F(WebExtTest, ObjectElementsAreMadeWithTheirParamsBeforeScriptsAndOnload) {
    std::string html =
        "<object id=src classid='clsid:" + ClsidOf(CLSID_QvWebExtSource).substr(1, 36) + "'><param name=rows value='red,green'></object>"
        "<object id=w classid='clsid:" + ClsidOf(CLSID_QvWebExtWidget) + "'><param name=Name value=fromParam></object>"
        "<script>var early = [w.Name, document.getElementById('w').Add(1, 2)];</script>"
        "<body onload='window.atLoad = src.Listeners === 0 && !!w.object'>";
    ASSERT_TRUE(web_->LoadHtml(html, kTrusted)) << web_->error();
    // The script comes right after the objects in the source, so the parameter was applied and the
    // method callable while the page was still being parsed.
    EXPECT_EQ("[\"fromParam\",3]", Eval("early"));
    EXPECT_EQ("true", Eval("atLoad"));
    // Name is written through the global w and read through the element, so both lead to the same
    // object. tagName shows that the element's own properties are still there.
    EXPECT_EQ("[\"zed\",\"OBJECT\"]", Eval("w.Name = 'zed'; [document.getElementById('w').Name, w.tagName]"));
    // Row 0 is the column's name and is not counted: 'red,green' gives two rows, with data from
    // row 1. find() starts at row 1 and returns 2, the row of green.
    EXPECT_EQ("[2,2,\"text\",\"red\",\"green\",\"US\",false,2]",
              Eval("var p = src.msDataSourceObject(''); [p.getRowCount(), p.getColumnCount(), p.getVariant(0, 1, 0),"
                   " p.getVariant(1, 1, 0), p.getVariant(2, 1, 0), p.getLocale(), p.isAsync(), p.find(1, 1, 'green', 0, 1)]"));
    // Column 2 of a row holds a provider of its own. For red it has three rows, the letters r, e
    // and d, so row 3 is "d".
    EXPECT_EQ("[3,\"d\"]", Eval("var n = p.getVariant(1, 2, 0); [n.getRowCount(), n.getVariant(3, 1, 0)]"));
    // The number is E_FAIL, 0x80004005, read as a signed 32-bit value.
    EXPECT_EQ("true", Eval("try { src.msDataSourceObject('nothing'); false } catch (e) { e.number === -2147467259 }"));
    // Adding the listener already brings transferComplete with 0. A change made by the object and
    // one made by the page both give an about/changed pair, numbered by row and column. The last
    // Change() comes after the removal: it still sets the value to x but adds nothing to the log.
    EXPECT_EQ("[[\"tc0\",\"about11\",\"changed11\",\"about21\",\"changed21\"],\"pink\",0,\"x\"]",
              Eval("var log = []; var l = {transferComplete: function (x) { log.push('tc' + x); },"
                   " aboutToChangeCell: function (r, c) { log.push('about' + r + c); },"
                   " cellChanged: function (r, c) { log.push('changed' + r + c); }};"
                   "p.addOLEDBSimpleProviderListener(l); src.Change(1, 'blue'); p.setVariant(2, 1, 0, 'pink');"
                   "p.removeOLEDBSimpleProviderListener(l); src.Change(1, 'x');"
                   "[log, p.getVariant(2, 1, 0), src.Listeners, p.getVariant(1, 1, 0)]"));
}

// A source and widgets whose script values hold them again (the listener its
// provider, each handler its widget), as a bound page's do; with storm the
// objects call the page from threads of their own while it is replaced.
std::string HoldingPage(int storm) {
    // The number is pasted in as the condition and as the argument of both thread calls, so 0
    // leaves them out. Each widget is made inside its own function call, because a var in the loop
    // would be shared and every handler would hold the last widget only.
    const std::string n = std::to_string(storm);
    return "<object id=src classid='clsid:" + ClsidOf(CLSID_QvWebExtSource).substr(1, 36) + "'><param name=rows value='a,b'></object>"
           "<script>var p = src.msDataSourceObject(''), seen = 0, widgets = [];"
           "var l = {provider: p, cellChanged: function () { seen++; l.provider.getRowCount(); }};"
           "p.addOLEDBSimpleProviderListener(l);"
           "for (var i = 0; i < 10; ++i) (function () { var w = new ActiveXObject('QvWebExt.Widget');"
           " w.attachEvent('tick', function () { seen++; return w.Name; }); widgets.push(w); })();"
           "if (" + n + ") { src.ChangeFromThread(" + n + "); widgets[0].RaiseFromThread('tick', " + n + "); }</script>";
}
// The fixture's objects alive in the web process, by one widget the page keeps.
constexpr char kLive[] = "(window.probe = window.probe || new ActiveXObject('QvWebExt.Widget')).Live";

TEST_F(WebExtTest, AReplacedPageLetsGoOfItsObjectsListenersAndHandlers) {
    for (int round = 0; round < 3; ++round) {
        // Every page starts with its own seen at 0, so the expected 2 is one tick handler and one
        // cellChanged, with none left over from the round before.
        ASSERT_TRUE(web_->LoadHtml(HoldingPage(0), kTrusted)) << web_->error();
        // The page's own still work.
        EXPECT_EQ("[1,2]", Eval("widgets[3].Raise('tick'); src.Change(1, 'z'); [src.Listeners, seen]"));
    }
    ASSERT_TRUE(web_->LoadHtml("<p>after", kTrusted)) << web_->error();
    // The 1 is the probe widget itself, so none of the 30 widgets and three sources of the rounds
    // may remain.
    EXPECT_TRUE(qv::test::WebViewHarness::PumpUntil([&] { return Eval(kLive) == "1"; }, 5000)) << Eval(kLive);
}

TEST_F(WebExtTest, ReloadsWhileTheObjectsCallThePageFromOtherThreads) {
    // The next page is loaded while the threads of the one before may still be calling, so a call
    // can arrive while its page is being torn down.
    for (int round = 0; round < 12; ++round) ASSERT_TRUE(web_->LoadHtml(HoldingPage(300), kTrusted)) << web_->error();
    // The last page gets the calls its objects make from their threads.
    EXPECT_TRUE(qv::test::WebViewHarness::PumpUntil([&] { return Eval("seen > 20") == "true"; }, 10000)) << Eval("seen");
    ASSERT_TRUE(web_->LoadHtml("<p>after", kTrusted)) << web_->error();
    // Each thread lets its object go when it ends; the pages let go of theirs.
    EXPECT_TRUE(qv::test::WebViewHarness::PumpUntil([&] { return Eval(kLive) == "1"; }, 10000)) << Eval(kLive);
}

TEST_F(WebExtTest, WindowExternalReachesTheApplicationsObjectOnItsUiThread) {
    qv::ComPtr<IDispatch> app;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvWebExtWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, app.put_void()));
    qv::webext::SetExternal(web_->view(), app.get());
    ASSERT_TRUE(web_->LoadHtml("<p>x", kTrusted)) << web_->error();
    // The comma expression sets the name and reads it back in one step.
    EXPECT_EQ("[5,\"set by page\",true]", Eval("[external.Add(2, 3), (external.Name = 'set by page', external.Name), external.SameThread]"));
    EXPECT_EQ("\"refused\"", Eval("try { external.Fail('refused'); 'no' } catch (e) { e.description }"));
    qv::ComPtr<IWebExtWidget> w;
    ASSERT_EQ(S_OK, app->QueryInterface(IID_IWebExtWidget, w.put_void()));
    qv::Bstr name;
    // Read on the test's own pointer, so the page has changed this very object and not a copy in
    // the web process.
    ASSERT_EQ(S_OK, w->get_Name(name.put()));
    EXPECT_EQ(u"set by page", name.view());
}

TEST_F(WebExtTest, AViewWithoutExternalGivesNull) {
    ASSERT_TRUE(web_->LoadHtml("<p>x", kTrusted)) << web_->error();
    // The page is trusted here, so the null comes from the view having no object set.
    EXPECT_EQ("null", Eval("window.external"));
}

TEST_F(WebExtTest, UntrustedPagesAndFramesGetNothing) {
    qv::ComPtr<IDispatch> app;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvWebExtWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, app.put_void()));
    qv::webext::SetExternal(web_->view(), app.get());
    std::string html = "<object id=w classid='clsid:" + ClsidOf(CLSID_QvWebExtWidget) + "'></object><p>x";
    // The second value accepts any external without an Add member, since a browser may have a
    // window.external of its own.
    const char probe[] = "[typeof ActiveXObject, window.external === undefined || !('Add' in window.external), w.Add === undefined]";
    // A trusted page first: the next document of the same frame is judged by its own URI.
    ASSERT_TRUE(web_->LoadHtml(html, kTrusted)) << web_->error();
    // Without this check the results below could also come from an object that never worked.
    ASSERT_EQ("3", Eval("w.Add(1, 2)"));
    for (const char* base : {"qvpudcs://printer/status.htm", "http://127.0.0.1/page.htm", "about:blank"}) {
        ASSERT_TRUE(web_->LoadHtml(html, base)) << web_->error();
        EXPECT_EQ("[\"undefined\",true,true]", Eval(probe)) << base;
    }
    ASSERT_TRUE(web_->LoadHtml("<iframe srcdoc='<p>inner'></iframe>", kTrusted)) << web_->error();
    ASSERT_TRUE(qv::test::WebViewHarness::PumpUntil(
        [&] { return Eval("frames[0].document.readyState") == "\"complete\""; }, 5000));
    // A srcdoc frame shares its parent's origin, so the script can look into it, yet its own
    // document is not trusted along with the parent.
    EXPECT_EQ("[\"function\",\"undefined\"]", Eval("[typeof ActiveXObject, typeof frames[0].ActiveXObject]"));
}

}  // namespace
