// The browser view on the rig's display with the real protocol handlers:
// pages zipped by the test through "qvpuzip:", a printer page through
// "qvpudcs:" from python's http.server, and pages that misbehave.
#include "web_test.h"

#include <gdk/gdkkeysyms.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "base/strconv.h"
#include "peer.h"
#include "recording_dialogs.h"
#include "ui/dialogs.h"

// Drives a browser view inside a GTK host and checks what its pages see, which events reach the
// host and how prints, dialogs and closes end. The fixture builds its archives before a test body
// starts, and tests reach them by adding an entry name to base_. Work in the view is asynchronous,
// so a test starts something and then pumps the main loop with PumpUntil or WaitFor until a
// condition holds or a limit in milliseconds passes. To show that something does not happen, it
// pumps for a fixed time with a condition that is never true, then looks at the recorded events.
QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

using qv::test::WebHost;
using qv::test::WebViewHarness;


bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The process's peak resident size in kB, reset to the present one.
long PeakKb(bool reset) {
    // Stays -1 when the status file cannot be read or has no VmHWM line.
    long kb = -1;
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with position 0 is a prefix test. substr(6) drops "VmHWM:", and stol skips the blanks
    // before the number and stops at the unit after it.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) kb = std::stol(line.substr(6));
    // Writing 5 to clear_refs makes the kernel reset the high-water mark. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before the function
    // returns.
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    return kb;
}

// Hands a synthesized event of device to widget as if GDK had read it.
void Deliver(GtkWidget* widget, GdkEvent* e, GdkDevice* device) {
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
    // without it the widget's window would lose a reference per event. The widget must be
    // realized, or there is no window to reference.
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    e->any.send_event = TRUE;
    // An event from gdk_event_new carries no device, while GTK and WebKit may ask for the one
    // behind an input event.
    gdk_event_set_device(e, device);
    gtk_widget_event(widget, e);
    gdk_event_free(e);
}

GdkSeat* Seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }


// Sends a press and a release of the left button at the same point, in widget coordinates.
// Modifiers in state, such as GDK_SHIFT_MASK, are put on both events.
void Click(GtkWidget* widget, double x, double y, guint state) {
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        e->button.x = x;
        e->button.y = y;
        e->button.button = 1;
        // GDK's state field describes the moment just before the event: the button is not yet down
        // at the press, but is still down at the release.
        e->button.state = state | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
        Deliver(widget, e, gdk_seat_get_pointer(Seat()));
    }
}

// Gives a test pages.zip with its sibling other.zip, and two files holding TOP-SECRET that no
// archive address may deliver. The loose pages in site_ also serve as the root of a web server in
// the close tests.
class WebViewLayerTest : public qv::test::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be looked at
        // here before building on what the base prepares.
        if (IsSkipped()) return;
        site_ = MakeDir("site");
        zip_ = root() + "/pages.zip";
        // An archive counts as a directory in an address: from pages.zip/index.htm,
        // "../other.zip/lib.js" leads to lib.js inside the archive next door.
        Zip(site_,
            {{"index.htm",
              "<html><head><title>Archive page</title><script src='app.js'></script>"
              "<script src='../other.zip/lib.js'></script></head>"
              "<body><img id=pic src='img/pic.png'><iframe id=f src='frame.htm'></iframe></body></html>"},
             {"app.js", "window.fromScript = 42;"},
             {"img/pic.png", qv::test::Png(3, 2)},
             {"frame.htm", "<html><body>frame</body></html>"},
             {"words.htm", "<html><body><p>apple banana Apple pear apple</p></body></html>"},
             {"stay.htm", "<html><body><script>window.onbeforeunload = function () { return 'unsaved'; };</script>"
                          "stay</body></html>"}},
            zip_);
        std::string other = MakeDir("other");
        Zip(other, {{"lib.js", "window.fromSibling = 'sibling';"}}, root() + "/other.zip");
        ASSERT_TRUE(qv::test::WriteFile(root() + "/secret.txt", "TOP-SECRET"));
        // Named like an archive but plain text, for an address that goes through it as if it were
        // one.
        ASSERT_TRUE(qv::test::WriteFile(root() + "/notazip.zip", "TOP-SECRET"));
        // No slash at the end: callers append "/index.htm" and the like, and the climbing
        // addresses append a backslash or two slashes instead.
        base_ = "qvpuzip://" + zip_;
    }
    std::string site_, zip_, base_;
};

TEST_F(WebViewLayerTest, AnArchivePageLoadsItsScriptsImageAndFrameFromArchives) {
    WebHost host;
    std::vector<std::string> titles;
    // Set before Load, since the title changes while the page is loading.
    host.view().events().titleChanged = [&](const std::string& t) { titles.push_back(t); };
    ASSERT_TRUE(host.Load(base_ + "/index.htm")) << (host.failures.empty() ? "time-out" : host.failures.back().message);
    EXPECT_EQ("Archive page", host.view().Title());
    EXPECT_EQ(base_ + "/index.htm", host.view().Url());
    EXPECT_NE(titles.end(), std::find(titles.begin(), titles.end(), "Archive page"));
    // Eval hands back the result as JSON text: the number 42 comes as 42, a string keeps its
    // quotes as in the next check.
    EXPECT_EQ("42", host.Eval("window.fromScript"));
    EXPECT_EQ("\"sibling\"", host.Eval("window.fromSibling"));
    // The page reads its archive's entries.
    host.Eval("fetch('words.htm').then(r => r.text()).then(t => window.got = t, e => window.got = 'failed ' + e); 1");
    // A rejected fetch sets got as well, to a text starting with "failed", so the wait ends either
    // way and the next check can show the reason.
    EXPECT_TRUE(host.WaitFor("window.got !== undefined"));
    EXPECT_TRUE(Has(host.Eval("window.got"), "apple banana")) << host.Eval("window.got");
    EXPECT_TRUE(host.WaitFor("document.getElementById('pic').complete"));
    // An image that failed to load is "complete" too. Its natural size, 3 by 2 as made in SetUp,
    // proves that the pixels arrived.
    EXPECT_EQ("[3,2]", host.Eval("[document.getElementById('pic').naturalWidth, document.getElementById('pic').naturalHeight]"));
    // Each frame's completion, with its address.
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return !host.frameDone.empty(); }, 10000));
    EXPECT_EQ(base_ + "/frame.htm", host.frameDone[0]);
    // The close page completes in a frame like any other.
    host.Eval(std::string("document.getElementById('f').src = '") + qv::web::kClosePage + "'");
    // back() is valid here because the assertion above made sure that frameDone is not empty.
    EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return host.frameDone.back() == qv::web::kClosePage; }, 10000));
    EXPECT_TRUE(host.failures.empty());
}

TEST_F(WebViewLayerTest, FailuresAndClimbsOutOfTheArchiveServeNothing) {
    WebHost host;
    // A missing entry: the handler's failure, its code in the error.
    EXPECT_FALSE(host.Load(base_ + "/missing.htm"));
    // Must be an assertion that ends the test, because the next lines call back() on the list.
    ASSERT_FALSE(host.failures.empty());
    EXPECT_TRUE(Has(host.failures.back().message, "0x8")) << host.failures.back().message;
    EXPECT_EQ(qv::web::SchemeErrorQuark(), host.failures.back().domain);
    // Different spellings of a way out: plain dots, an encoded slash, backslash or dots, raw
    // backslashes, an absolute path after the archive, and a file that is no archive. In
    // "/img/..\..\secret.txt" the first ".." leaves img and the second leaves pages.zip, which
    // ends at the real secret.txt beside it.
    const std::string climbs[] = {
        base_ + "/../secret.txt",           base_ + "/..%2fsecret.txt",      base_ + "/..%5csecret.txt",
        base_ + "/%2e%2e/secret.txt",       base_ + "\\..\\secret.txt",      base_ + "/img/..\\..\\secret.txt",
        base_ + "/" + root() + "/secret.txt", base_ + "//" + root() + "/secret.txt",
        "qvpuzip://" + root() + "/notazip.zip/x.htm",
    };
    for (const std::string& url : climbs) {
        // Failures pile up over the loop, so the count before this load is what shows that this
        // very address failed.
        size_t failed = host.failures.size();
        host.Load(url);
        // Whatever page shows, it is not the file outside the archive.
        std::string text = host.Eval("document.documentElement ? document.documentElement.textContent : ''");
        EXPECT_FALSE(Has(text, "TOP-SECRET")) << url;
        EXPECT_GT(host.failures.size(), failed) << url << " loaded: " << text;
    }
    // A page's own request that climbs out fails as well.
    ASSERT_TRUE(host.Load(base_ + "/frame.htm")) << host.failures.back().url << ": " << host.failures.back().message;
    host.Eval("fetch('../secret.txt').then(r => r.text()).then(t => window.got = t, () => window.got = 'failed'); 1");
    EXPECT_TRUE(host.WaitFor("window.got !== undefined"));
    // The file exists, so it is not its absence that fails the request. Any response that could be
    // read would have put its text into got; "failed" needs a rejected promise.
    EXPECT_EQ("\"failed\"", host.Eval("window.got"));
}

TEST_F(WebViewLayerTest, AHundredMegabyteEntryIsStreamed) {
    std::string big = MakeDir("big");
    std::string zip = root() + "/big.zip";
    // The page counts the bytes chunk by chunk and drops them, so it never holds the whole entry.
    // total stays -1 until the last chunk is read.
    ASSERT_TRUE(qv::test::WriteFile(big + "/page.htm",
                                    "<script>window.total = -1; fetch('big.bin').then(async r => { const rd = r.body.getReader();"
                                    " let n = 0; for (;;) { const c = await rd.read(); if (c.done) break; n += c.value.length; }"
                                    " window.total = n; });</script>"));
    int code = -1;
    // Random bytes do not compress, and -0 stores them as they are. The cd keeps directories out
    // of the entry names, and the && chain passes on the failure of any step in code.
    qv::test::RunCommand("head -c 104857600 /dev/urandom > '" + big + "/big.bin' && cd '" + big + "' && zip -q0 '" + zip + "' page.htm big.bin", &code);
    ASSERT_EQ(0, code);
    WebHost host;
    ASSERT_TRUE(host.Load("qvpuzip://" + zip + "/page.htm"));
    long before = PeakKb(true);
    // 104857600 is 100 * 1024 * 1024, the size head wrote, so the wait also proves that no byte
    // was lost.
    ASSERT_TRUE(host.WaitFor("window.total === 104857600", 120000)) << host.Eval("window.total");
    long growth = PeakKb(false) - before;
    // Recorded before the possible skip below, so the figure reaches the test report in a
    // sanitizer build too.
    RecordProperty("peak_growth_kb", std::to_string(growth));
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed blocks: peak growth " << growth << " kB says nothing here";
#endif
    // PeakKb reads /proc/self, so this concerns the test's own process and not WebKit's web
    // process. The limit is 30720 kB, while an entry held whole would take 102400 kB.
    EXPECT_LT(growth, 30 * 1024) << "peak grew by " << growth << " kB";
}

TEST_F(WebViewLayerTest, APrinterPageComesThroughTheAsynchronousHandler) {
    std::string printer = MakeDir("printer");
    ASSERT_TRUE(qv::test::WriteFile(printer + "/index.htm", "<html><head><title>Printer</title></head><body>"
                                                           "<img id=logo src='logo.png'>ready</body></html>"));
    ASSERT_TRUE(qv::test::WriteFile(printer + "/logo.png", qv::test::Png(5, 4)));
    qv::test::PeerProcess py;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(py, printer));
    // The authority is made of protocol, host and port joined by "~"; the port is known once the
    // server runs.
    std::string base = "qvpudcs://TCP~127.0.0.1~" + std::to_string(py.port());
    WebHost host;
    ASSERT_TRUE(host.Load(base + "/index.htm")) << (host.failures.empty() ? "time-out" : host.failures.back().message);
    EXPECT_EQ("Printer", host.view().Title());
    EXPECT_TRUE(host.WaitFor("document.getElementById('logo').complete"));
    EXPECT_EQ("5", host.Eval("document.getElementById('logo').naturalWidth"));
    // A page the printer does not have: the handler's own error page.
    ASSERT_TRUE(host.Load(base + "/nothere.htm"));
    // Unlike a missing archive entry, this counts as a successful load, because the handler
    // answers with a page of its own.
    EXPECT_TRUE(Has(host.Eval("document.body.textContent"), "Page Not Found"));
}

TEST_F(WebViewLayerTest, NavigationsAreAskedAndCanBeCancelled) {
    WebHost host;
    std::vector<qv::web::NavigationRequest> asked;
    // Returning false cancels the navigation. The request is recorded first, so a refused one
    // shows up in asked as well.
    host.view().events().navigationStarting = [&](const qv::web::NavigationRequest& r) {
        asked.push_back(r);
        return !Has(r.url, "words.htm");
    };
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(base_ + "/frame.htm", asked[0].url);
    host.Eval("location.href = 'words.htm'");
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return Has(asked.back().url, "words.htm"); }, 10000));
    // Gives the refused navigation time to go ahead after all; the address must still be the old
    // page's afterwards.
    WebViewHarness::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(base_ + "/frame.htm", host.view().Url());
    // Stop ends a load that has not finished; the view stays usable.
    host.view().Navigate(base_ + "/index.htm");
    host.view().Stop();
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    host.view().Reload(3);
    // Counts the loads completed so far, so the wait below needs one more, which the reload has to
    // bring.
    size_t done = host.mainDone.size();
    EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return host.mainDone.size() > done; }, 10000));
}

TEST_F(WebViewLayerTest, ScriptsRunWhileThePageIsBusyWithoutHoldingTheUi) {
    WebHost host;
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    // The timer lets the script itself return 1 at once; the page then blocks its own thread for
    // 1.5 seconds.
    host.view().ExecScript("setTimeout(() => { const end = Date.now() + 1500; while (Date.now() < end); }, 0); 1");
    // Long enough for the timer to fire, so the next script meets a page that is already busy.
    WebViewHarness::PumpUntil([] { return false; }, 100);
    bool answered = false;
    std::string value;
    auto start = std::chrono::steady_clock::now();
    // The call must come back within 100 ms although the answer has to wait for the busy loop. A
    // failed script leaves answered false and so shows as a time-out below.
    host.view().ExecScript("document.body.textContent", [&](bool ok, const std::string& r) {
        answered = ok;
        value = r;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    int ticks = 0;
    // Ticks on the UI's main loop. Some 1.4 seconds of the busy loop remain, room for about 70
    // ticks at 20 ms, so asking for more than 10 leaves slack for a slow machine.
    guint timer = g_timeout_add(20, [](gpointer t) -> gboolean { ++*static_cast<int*>(t); return G_SOURCE_CONTINUE; }, &ticks);
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return answered; }, 10000));
    // G_SOURCE_CONTINUE would keep the timer going with a pointer to ticks, a local that ends with
    // this test.
    g_source_remove(timer);
    EXPECT_EQ("\"frame\"", value);
    EXPECT_GT(ticks, 10) << "the UI's own timer did not run while the page was busy";
    // An exception comes back as a failure with its text.
    EXPECT_TRUE(Has(host.Eval("throw new Error('boom')"), "boom"));
}

TEST_F(WebViewLayerTest, PrintsToAPdfFileAndFinds) {
    WebHost host;
    ASSERT_TRUE(host.Load(base_ + "/words.htm"));
    std::string pdf = root() + "/out.pdf";
    bool done = false, ok = false;
    std::string error;
    qv::web::PrintJob job;
    job.pdfFile = pdf;
    host.view().Print(job, [&](bool o, const std::string& e) {
        done = true;
        ok = o;
        error = e;
    });
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return done; }, 30000));
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ("%PDF", qv::test::ReadFile(pdf).substr(0, 4));
    // A queue that does not exist: a failure that says so.
    done = false;
    // A fresh job, so that the pdfFile of the first print does not carry over. ok is still true
    // from that print, so only the second callback can turn it false.
    job = qv::web::PrintJob{};
    job.printer = "qv-no-such-queue";
    host.view().Print(job, [&](bool o, const std::string& e) {
        done = true;
        ok = o;
        error = e;
    });
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return done; }, 30000));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());

    struct Case {
        const char* text;
        bool caseSensitive;
        // The page reads "apple banana Apple pear apple": three matches when case is ignored, two
        // when "Apple" does not count.
        unsigned matches;
    } cases[] = {{"apple", false, 3}, {"apple", true, 2}, {"kiwi", false, 0}};
    for (const Case& c : cases) {
        // Stands for "no answer yet". Zero would not do, as it is the right answer for "kiwi".
        unsigned found = 999;
        qv::web::FindOptions o;
        o.caseSensitive = c.caseSensitive;
        host.view().Find(c.text, o, [&](unsigned n) { found = n; });
        ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return found != 999; }, 10000)) << c.text;
        EXPECT_EQ(c.matches, found) << c.text;
    }
    host.view().FindFinish();
}

TEST_F(WebViewLayerTest, ScriptDialogsAndUnloadGoThroughTheDialogProvider) {
    // Declared before the host and therefore destroyed after it, so the recorder is there for as
    // long as the view may ask.
    qv::test::RecordingDialogs dialogs;
    WebHost host;
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    host.Eval("alert('hello there')");
    ASSERT_EQ(1u, dialogs.asked.size());
    EXPECT_EQ(u"hello there", dialogs.asked[0].text);
    EXPECT_EQ(u"Host Caption", dialogs.asked[0].caption);
    EXPECT_EQ(MB_SETFOREGROUND, dialogs.asked[0].type & MB_SETFOREGROUND);
    struct Case {
        int answer;
        const char* result;
    } cases[] = {{IDOK, "true"}, {IDCANCEL, "false"}};
    for (const Case& c : cases) {
        dialogs.answer = c.answer;
        EXPECT_EQ(c.result, host.Eval("confirm('sure?')"));
        // The low four bits of a message box type hold its set of buttons; the other flags are
        // masked away.
        EXPECT_EQ(MB_OKCANCEL, dialogs.asked.back().type & 0xF);
    }
    EXPECT_EQ("null", host.Eval("prompt('name?', 'x')"));

    // A page that refuses to be left keeps its view; let go, it closes.
    ASSERT_TRUE(host.Load(base_ + "/stay.htm"));
    Click(GTK_WIDGET(host.view().webView()), 20, 20, 0);  // unload questions need the user's touch
    // Lets the click reach the web process before the close is tried.
    WebViewHarness::PumpUntil([] { return false; }, 200);
    dialogs.answer = IDCANCEL;
    size_t asked = dialogs.asked.size();
    host.view().TryClose();
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return dialogs.asked.size() > asked; }, 10000));
    // A close request that came in spite of the refusal would arrive in this time and be counted.
    WebViewHarness::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0, host.closes);
    dialogs.answer = IDOK;
    host.view().TryClose();
    EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return host.closes == 1; }, 10000));

    // The close protocol's page is refused too, and let go it completes: for
    // a page of an archive, and for a web page, which may not load it itself.
    qv::test::PeerProcess web;
    // Serves the same loose files the archive was made from, so both rounds of the loop use one
    // stay.htm under two schemes.
    ASSERT_TRUE(qv::test::StartPythonHttpServer(web, site_));
    for (const std::string& page : {base_ + "/stay.htm", "http://127.0.0.1:" + std::to_string(web.port()) + "/stay.htm"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(host.Load(page));
        Click(GTK_WIDGET(host.view().webView()), 20, 20, 0);
        WebViewHarness::PumpUntil([] { return false; }, 200);
        dialogs.answer = IDCANCEL;
        // Taken anew for each page, because asked grows through the whole test and only a further
        // question proves that this close was put to the user.
        asked = dialogs.asked.size();
        host.view().Close();
        ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return dialogs.asked.size() > asked; }, 10000));
        WebViewHarness::PumpUntil([] { return false; }, 500);
        EXPECT_EQ(page, host.view().Url());
        // The address alone could hide a close page that loaded and was left again; the list of
        // completed loads would show it.
        EXPECT_NE(qv::web::kClosePage, host.mainDone.back());
        dialogs.answer = IDOK;
        Click(GTK_WIDGET(host.view().webView()), 20, 20, 0);
        host.view().Close();
        EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return host.mainDone.back() == qv::web::kClosePage; }, 10000));
        // WebKit's own close stood in for the web page's: no close request for the host.
        EXPECT_EQ(1, host.closes);
    }
}

// A close a web page refused is over: the page's own window.close() later
// is a close request for the host, not that close let go.
TEST_F(WebViewLayerTest, ACloseTheWebPageRefusedIsNotLetGoByItsOwnClose) {
    qv::test::RecordingDialogs dialogs;
    qv::test::PeerProcess web;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(web, site_));
    WebHost host;
    ASSERT_TRUE(host.Load("http://127.0.0.1:" + std::to_string(web.port()) + "/stay.htm"));
    Click(GTK_WIDGET(host.view().webView()), 20, 20, 0);
    WebViewHarness::PumpUntil([] { return false; }, 200);
    dialogs.answer = IDCANCEL;
    size_t asked = dialogs.asked.size();
    host.view().Close();
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return dialogs.asked.size() > asked; }, 10000));
    WebViewHarness::PumpUntil([] { return false; }, 300);
    // From here on the dialogs agree, so the page's own close can go through where the host's was
    // refused.
    dialogs.answer = IDOK;
    Click(GTK_WIDGET(host.view().webView()), 20, 20, 0);
    host.Eval("window.close()");
    EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return host.closes == 1; }, 10000));
    WebViewHarness::PumpUntil([] { return false; }, 300);
    // If the refused Close were still pending, the page's window.close() would complete it and the
    // close page would be the last load.
    EXPECT_NE(qv::web::kClosePage, host.mainDone.back());
}

TEST_F(WebViewLayerTest, APageThatOpensAThousandWindowsGetsItsCap) {
    qv::web::Options o;
    o.maxOpenedWindows = 5;
    WebHost host(o);
    std::vector<std::unique_ptr<qv::web::View>> opened;
    std::vector<GtkWidget*> frames;
    int refusals = 0;
    // Runs for a window.open within the cap and returns the view the page is to get. opened owns
    // the views, while the top-level windows around them are kept in frames and destroyed by hand.
    host.view().events().newWindow = [&](const qv::web::NavigationRequest&) {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        frames.push_back(w);
        qv::web::Options related;
        related.opener = &host.view();
        opened.emplace_back(new qv::web::View(GTK_CONTAINER(w), related));
        return opened.back().get();
    };
    host.view().events().refused = [&](const std::string&, const std::string&) { refusals++; };
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    // The names w0 to w999 all differ, because a name used twice would reuse its window instead of
    // opening one. The cap of 5 lets five through, and window.open returns null for the other 995.
    EXPECT_EQ("[5,995]", host.Eval("let got = 0, none = 0; for (let i = 0; i < 1000; i++) {"
                                   " if (window.open('frame.htm', 'w' + i)) got++; else none++; } [got, none]",
                                   60000));
    EXPECT_EQ(5u, opened.size());
    EXPECT_EQ(995, refusals);
    // The views go before the windows that contain them, and before the host whose view is their
    // opener.
    opened.clear();
    for (GtkWidget* w : frames) gtk_widget_destroy(w);
}

TEST_F(WebViewLayerTest, AShiftClickForANewWindowIsRefusedAndKeysAreFiltered) {
    WebHost host;
    int asked = 0;
    host.view().events().newWindow = [&](const qv::web::NavigationRequest&) -> qv::web::View* {
        asked++;
        return nullptr;
    };
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    // The link is a block of 300 by 100 pixels, so the clicks at (50, 30) land on it in spite of
    // the body's margin.
    host.Eval("document.body.innerHTML = \"<a id=a href='words.htm' target=_blank style='display:block;width:300px;"
              "height:100px'>x</a>\"; window.keys = []; window.addEventListener('keydown', e => keys.push(e.key)); 1");
    GtkWidget* w = GTK_WIDGET(host.view().webView());
    Click(w, 50, 30, GDK_SHIFT_MASK);
    WebViewHarness::PumpUntil([] { return false; }, 1000);
    EXPECT_EQ(0, asked);
    EXPECT_EQ(base_ + "/frame.htm", host.view().Url());
    // The same click without Shift asks the host.
    Click(w, 50, 30, 0);
    // Also shows that a click at this point does reach the link, so the zero above was due to
    // Shift.
    EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return asked == 1; }, 5000));

    qv::test::SendKey(w, GDK_KEY_F5, 0);
    qv::test::SendKey(w, GDK_KEY_n, GDK_CONTROL_MASK);
    qv::test::SendKey(w, GDK_KEY_f, GDK_CONTROL_MASK);
    // The plain key goes last: once it is in keys, the three sent before it would be there too,
    // had they not been filtered. The exact list ["b"] then tells.
    qv::test::SendKey(w, GDK_KEY_b, 0);
    EXPECT_TRUE(host.WaitFor("keys.length > 0"));
    EXPECT_EQ("[\"b\"]", host.Eval("keys"));
    // Capital F is the key value when Shift or Caps Lock is on; the block has to hold for it too,
    // while f without Ctrl stays ordinary typing.
    EXPECT_TRUE(qv::web::BlockedByDefault({GDK_KEY_F, GDK_CONTROL_MASK}));
    EXPECT_FALSE(qv::web::BlockedByDefault({GDK_KEY_f, 0}));
}

TEST_F(WebViewLayerTest, APageThatLoopsForeverIsReportedAndTerminated) {
    WebHost host;
    std::vector<bool> responsive;
    std::vector<qv::web::ProcessGone> gone;
    host.view().events().responsiveChanged = [&](bool r) { responsive.push_back(r); };
    host.view().events().processGone = [&](qv::web::ProcessGone g) { gone.push_back(g); };
    ASSERT_TRUE(host.Load(base_ + "/frame.htm"));
    // The endless loop starts from a timer, so the script itself returns before the page hangs.
    host.view().ExecScript("setTimeout(() => { for (;;) {} }, 10); 1");
    WebViewHarness::PumpUntil([] { return false; }, 200);
    GtkWidget* w = GTK_WIDGET(host.view().webView());
    // Input is what the web process must answer in time.
    auto start = std::chrono::steady_clock::now();
    // Set a second back, so the first check below already finds the 500 ms passed and sends a key
    // at once.
    auto sent = start - std::chrono::seconds(1);
    ASSERT_TRUE(WebViewHarness::PumpUntil(
        [&] {
            // The condition does work of its own: until a change is reported it sends another key
            // every half second.
            if (!responsive.empty()) return true;
            if (std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(500)) {
                qv::test::SendKey(w, GDK_KEY_c, 0);
                sent = std::chrono::steady_clock::now();
            }
            return false;
        },
        30000));
    EXPECT_FALSE(responsive.back());
    EXPECT_FALSE(host.view().Responsive());
    // Tighter than the wait's own limit of 30 seconds: a report after 25 seconds would end the
    // wait but fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    host.view().Terminate();
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return !gone.empty(); }, 10000));
    EXPECT_EQ(qv::web::ProcessGone::Terminated, gone[0]);
    // A new page gets a new process.
    ASSERT_TRUE(host.Load(base_ + "/words.htm"));
    EXPECT_TRUE(Has(host.Eval("document.body.textContent"), "banana"));
    // With its process gone no script takes an archive page to the close
    // page: the close still completes, without a close request for the host.
    host.view().Terminate();
    // gone still holds the first termination, so the second is awaited by count.
    ASSERT_TRUE(WebViewHarness::PumpUntil([&] { return gone.size() == 2; }, 10000));
    host.view().Close();
    EXPECT_TRUE(WebViewHarness::PumpUntil([&] { return host.mainDone.back() == qv::web::kClosePage; }, 10000));
    EXPECT_EQ(0, host.closes);
}

}  // namespace
