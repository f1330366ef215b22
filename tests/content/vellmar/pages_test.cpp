// The colour centre's pages from the installed qvcc.zip in real browser
// windows on the rig's display, with the environment the program gives
// them: the real ticket object in the web process against the simulated
// colour printer on a loopback address of the test's own. The paper list
// shows the simulator's media (its snapshot compared with the same page
// drawn with the expected texts as static text), "add paper" creates the
// medium on the printer, a printer that does not answer is said so, and
// every page of the package shows in a real view with its snapshot kept.
//
// The pages run their actions through "RAZAD.ActionMapper"; until the
// mapper is built, the test gives the pages a stand-in in script that runs
// the installed map file's calls on the real ticket object as the mapper
// does (stopping at the first failing call with "outcome" "ERROR").
#include <cairo.h>

#include <map>

#include "TicketComm.h"
#include "package_rig.h"
#include "jcsim_control.h"
#include "peer.h"
#include "ticket_rig.h"
#include "vellmar_rig.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace vellmar::test {
namespace {

// A snapshot's pixels (cairo ARGB32, rows of width pixels).
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Pixels whose channels differ by more than a step of antialiasing.
size_t Differing(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((a.pixels[i] >> shift) & 0xFF) - static_cast<int>((b.pixels[i] >> shift) & 0xFF);
            if (d > 40 || d < -40) {
                ++n;
                break;
            }
        }
    return n;
}

// The stand-in mapper: the map's calls in order on a ticket object of its
// own, inputs and outputs as the map file defines them.
const char kMapperScript[] = R"JS(
(function () {
    var Real = window.ActiveXObject;
    if (!Real) return;
    var map = new DOMParser().parseFromString(QV_MAP_TEXT, 'application/xml');
    function child(el, name) {
        for (var c = el.firstElementChild; c; c = c.nextElementSibling) if (c.localName == name) return c.textContent;
        return '';
    }
    function Mapper() { this.ticket = new Real('RAZAD.TicketComm'); this.context = new Real('RAZAD.ICCParameters'); }
    Mapper.prototype.SetContext = function (c) { this.context = c; };
    Mapper.prototype.ExecuteAction = function (name, keep) {
        var action = Array.prototype.filter.call(map.getElementsByTagName('action'), function (a) {
            return a.getAttribute('name') === name;
        })[0];
        if (!action) throw new Error('Could not locate action!');
        var ctx = this.context;
        if (!keep) ctx.Clear();
        var calls = action.getElementsByTagName('call');
        for (var i = 0; i < calls.length; ++i) {
            Array.prototype.forEach.call(calls[i].getElementsByTagName('input'), function (input) {
                var key = child(input, 'key'), value = child(input, 'value'), mapping = child(input, 'mapping');
                if (value) ctx.Set(key, value);
                else if (mapping) ctx.Set(key, ctx.Get(mapping));
            });
            var result;
            try {
                result = this.ticket[calls[i].getAttribute('name')](ctx);
            } catch (e) {
                ctx.Set('outcome', 'ERROR');
                return ctx;
            }
            var outputs = calls[i].getElementsByTagName('output');
            if (!outputs.length) continue;
            var doc = new DOMParser().parseFromString(String(result), 'application/xml');
            if (doc.getElementsByTagName('parsererror').length) throw new Error('Could not load return ticket!');
            Array.prototype.forEach.call(outputs, function (output) {
                var key = child(output, 'key'), xpath = child(output, 'xpath');
                if (!xpath) {
                    ctx.Set(key, new XMLSerializer().serializeToString(doc));
                    return;
                }
                var node = doc.evaluate(xpath, doc, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
                if (node) ctx.Set(key, node.textContent);
            });
        }
        return ctx;
    };
    window.ActiveXObject = function (id) { return id === 'RAZAD.ActionMapper' ? new Mapper() : new Real(id); };
})();
)JS";

std::string JsString(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "'";
}

using Environment = std::map<std::u16string, std::string>;

class VellmarPages : public content::test::PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(std::filesystem::exists(ArchivePath())) << ArchivePath();
        address_ = qv::test::OwnLoopback();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086"}));
        ASSERT_NO_FATAL_FAILURE(tickettest::AddPrinter(address_));
        std::string script = kMapperScript;
        const std::string map = qv::test::ReadFile(PluginFolder() + "actionController.xml");
        ASSERT_FALSE(map.empty());
        script.replace(script.find("QV_MAP_TEXT"), 11, JsString(map));
        mapper_ = script;
        shots_ = MakeDir("shots");
    }
    void TearDown() override {
        sim_.Stop();
        PackageTest::TearDown();
    }
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    Environment Printer(const std::string& address = {}) const {
        return {{u"host", address.empty() ? address_ : address}, {u"FriendlyName", "Colour printer"},
                {u"model", "QV Plotara Colour Simulated"}, {u"language", "en-us"}};
    }
    static std::string Url(const std::string& page) { return "qvpuzip://" + ArchivePath() + "/vellmar/" + page; }
    // A shown window on the page with the program's environment values.
    qv::ComPtr<IBrowserWindow> OpenPage(const std::string& page, const Environment& env, int width = 800, int height = 620) {
        qv::ComPtr<IBrowserWindow> w;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, w));
        if (!w) return w;
        windows_.push_back(w);
        for (const auto& [name, value] : env) {
            qv::Variant v(qv::ToUtf16(value));
            EXPECT_EQ(S_OK, w->SetEnvironment(qv::Bstr(name), v.v));
        }
        EXPECT_EQ(S_OK, w->Create(0, 20, 20, width, height, 0, 0));
        // The view is made at the first showing; the page then follows.
        EXPECT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
        WebKitWebView* view = ViewOf(w.get());
        EXPECT_TRUE(view);
        if (!view) return w;
        WebKitUserScript* s = webkit_user_script_new(mapper_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), s);
        webkit_user_script_unref(s);
        EXPECT_EQ(S_OK, w->put_Url(qv::Bstr(qv::ToUtf16(Url(page)))));
        return w;
    }
    static bool Loaded(IBrowserWindow* w, const std::string& page, std::string* last = nullptr) {
        return WaitFor(w, "location.href.indexOf('/vellmar/" + page + "') > 0 && document.readyState == 'complete'", "true", 20000, last);
    }
    // The outcome the page shows, once it shows one: "word|text".
    static std::string Outcome(IBrowserWindow* w, int timeoutMs = 20000) {
        std::string seen;
        Pump(
            [&] {
                seen = Eval(w, "(function (o) { return o && o.hasAttribute('data-outcome') ? o.getAttribute('data-outcome') + '|' +"
                               " o.textContent : ''; })(document.querySelector('.outcome'))", 2000)
                           .value_or("");
                return seen.size() > 2;
            },
            timeoutMs);
        return seen.size() >= 2 && seen.front() == '"' ? seen.substr(1, seen.size() - 2) : seen;
    }
    // The window's snapshot, also kept as <root>/shots/<name>.png.
    std::optional<Image> Shot(IBrowserWindow* w, const std::string& name) {
        WebKitWebView* view = ViewOf(w);
        if (!view) return std::nullopt;
        auto image = std::make_shared<std::optional<Image>>();
        auto done = std::make_shared<bool>(false);
        const std::string file = shots_ + "/" + name + ".png";
        qv::web::Snapshot(view, nullptr, [image, done, file](cairo_surface_t* s) {
            *done = true;
            if (!s || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) return;
            cairo_surface_flush(s);
            cairo_surface_write_to_png(s, file.c_str());
            Image i;
            i.width = cairo_image_surface_get_width(s);
            i.height = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            for (int y = 0; y < i.height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
                i.pixels.insert(i.pixels.end(), row, row + i.width);
            }
            *image = std::move(i);
        });
        if (!Pump([&] { return *done; }, 10000)) return std::nullopt;
        return *image;
    }
    // The paper list page as the package has it, its data written in as
    // static text: no scripts, no objects.
    static std::string ExpectedPaperList(const std::string& printer, const std::vector<std::array<std::string, 3>>& rows) {
        std::string page = Entry("vellmar/advanced.html");
        for (size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at)) {
            const size_t end = page.find("</script>", at);
            if (end == std::string::npos) break;
            page.erase(at, end + 9 - at);
        }
        auto put = [&](const std::string& from, const std::string& to) {
            const size_t at = page.find(from);
            EXPECT_NE(std::string::npos, at) << from;
            if (at != std::string::npos) page.replace(at, from.size(), to);
        };
        put("<span class=\"printer\"></span>", "<span class=\"printer\">" + printer + "</span>");
        put("<div class=\"outcome\"></div>", "<div class=\"outcome\" data-outcome=\"OK\">Done.</div>");
        std::string body;
        for (const auto& r : rows) body += "<tr><td>" + r[0] + "</td><td>" + r[1] + "</td><td>" + r[2] + "</td></tr>";
        put("<tbody></tbody>", "<tbody>" + body + "</tbody>");
        return page;
    }

    std::string address_, mapper_, shots_;
    qv::test::PeerProcess sim_;
};

const char kRowsJs[] =
    "JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#papers > tbody > tr'), function (r) {"
    " return Array.prototype.map.call(r.cells, function (c) { return c.textContent; }).join('|'); }))";

// The paper list shows the printer's media with their category names; its
// snapshot is the page drawn with those texts; a paper's properties page
// shows what the printer says of it.
TEST_F(VellmarPages, ThePaperListShowsThePrintersMediaAndAPapersProperties) {
    qv::ComPtr<IBrowserWindow> w = OpenPage("advanced.html", Printer());
    std::string last;
    ASSERT_TRUE(w && Loaded(w.get(), "advanced.html", &last)) << last;
    EXPECT_EQ("OK|Done.", Outcome(w.get()));
    const std::string want = "\"[\\\"Plain Paper 80 g|Plain papers|plain-80\\\",\\\"Glossy Photo|Photo papers|photo-gloss\\\"]\"";
    ASSERT_TRUE(WaitFor(w.get(), kRowsJs, want, 10000, &last)) << last;
    EXPECT_EQ("\"Colour printer\"", Eval(w.get(), "document.querySelector('.printer').textContent").value_or(""));

    const std::optional<Image> shown = Shot(w.get(), "advanced");
    ASSERT_TRUE(shown);
    qv::ComPtr<IBrowserWindow> still = OpenPage("loading.html", {});
    ASSERT_TRUE(still && Loaded(still.get(), "loading.html"));
    const std::string html = ExpectedPaperList("Colour printer", {{"Plain Paper 80 g", "Plain papers", "plain-80"},
                                                                  {"Glossy Photo", "Photo papers", "photo-gloss"}});
    webkit_web_view_load_html(ViewOf(still.get()), html.c_str(), Url("advanced.html").c_str());
    ASSERT_TRUE(WaitFor(still.get(), "document.readyState == 'complete' && !window.qvcc && document.styleSheets.length == 1", "true", 20000));
    const std::optional<Image> expected = Shot(still.get(), "advanced-expected");
    ASSERT_TRUE(expected);
    EXPECT_LT(Differing(*shown, *expected), 50u) << "see " << shots_;

    // A paper chosen, its properties: the simulator names none of them but the cutter.
    ASSERT_TRUE(Eval(w.get(), "document.querySelector('#papers tbody tr').click(), document.getElementById('properties').click(), 1"));
    ASSERT_TRUE(Loaded(w.get(), "paperPropertiesLight.html?mediumId=plain-80", &last)) << last;
    EXPECT_EQ("OK|Done.", Outcome(w.get()));
    EXPECT_EQ("\"plain-80|true|false\"",
              Eval(w.get(), "document.querySelector('.medium').textContent + '|' + document.getElementById('InkVolume').disabled +"
                            " '|' + document.getElementById('Cutter').disabled"));
    Shot(w.get(), "paperPropertiesLight");
}

// "Add paper" makes the paper on the printer from the chosen donor, shows
// the new paper's id, and the paper list then shows it.
TEST_F(VellmarPages, AddPaperCreatesThePaperOnThePrinter) {
    qv::ComPtr<IBrowserWindow> w = OpenPage("addPaper.html", Printer());
    std::string last;
    ASSERT_TRUE(w && Loaded(w.get(), "addPaper.html", &last)) << last;
    ASSERT_TRUE(WaitFor(w.get(), "document.getElementById('donor').options.length", "2", 10000, &last)) << last;
    Shot(w.get(), "addPaper");
    // Without a name nothing is sent.
    Control("clear");
    ASSERT_TRUE(Eval(w.get(), "document.querySelector('.outcome').removeAttribute('data-outcome'), document.getElementById('add').click(), 1"));
    EXPECT_EQ("Give the new paper a name.|Give the new paper a name.", Outcome(w.get()));
    EXPECT_TRUE(qv::test::SimTable(Control("messages")).empty());

    ASSERT_TRUE(Eval(w.get(), "document.querySelector('.outcome').removeAttribute('data-outcome'),"
                              "document.getElementById('donor').value = 'photo-gloss',"
                              "document.getElementById('name').value = 'Test canvas',"
                              "document.getElementById('vendor').value = 'Maker', document.getElementById('add').click(), 1"));
    EXPECT_EQ("OK|Done.", Outcome(w.get()));
    const std::string made = Eval(w.get(), "document.getElementById('made').hidden + '|' + document.querySelector('#made .id').textContent").value_or("");
    EXPECT_EQ(0u, made.find("\"false|")) << made;
    EXPECT_GT(made.size(), 9u) << "the new paper's id is shown";
    bool onPrinter = false;
    for (const auto& row : qv::test::SimTable(Control("media")))
        onPrinter = onPrinter || (row.size() == 4 && row[3] == "Test canvas");
    EXPECT_TRUE(onPrinter) << Control("media");

    ASSERT_TRUE(Eval(w.get(), "document.getElementById('back').click(), 1"));
    ASSERT_TRUE(Loaded(w.get(), "advanced.html", &last)) << last;
    ASSERT_TRUE(WaitFor(w.get(), "document.querySelectorAll('#papers > tbody > tr').length", "3", 10000, &last)) << last;
    EXPECT_NE(std::string::npos, Eval(w.get(), kRowsJs).value_or("").find("Test canvas"));
}

// A printer that does not answer: the list's action stops at the failing
// binding, the page says so and lists nothing.
TEST_F(VellmarPages, APrinterThatDoesNotAnswerIsSaidSo) {
    const std::string nowhere = qv::test::OwnLoopback(7);
    ASSERT_NE(nowhere, address_);
    qv::ComPtr<IBrowserWindow> w = OpenPage("advanced.html", Printer(nowhere));
    std::string last;
    ASSERT_TRUE(w && Loaded(w.get(), "advanced.html", &last)) << last;
    EXPECT_EQ("ERROR|The printer could not carry out the request.", Outcome(w.get()));
    EXPECT_EQ("0", Eval(w.get(), "document.querySelectorAll('#papers > tbody > tr').length").value_or(""));
    EXPECT_EQ("\"outcome failed\"", Eval(w.get(), "document.querySelector('.outcome').className").value_or(""));
    Shot(w.get(), "advanced-no-printer");
}

// Every page of the package in a real view of the window size the program
// gives it, with its texts and what it read from the printer; each
// snapshot is drawn (not blank) and kept.
TEST_F(VellmarPages, EveryPageShowsInARealView) {
    const Environment none;
    const struct {
        const char* page;
        int width, height;
        bool printer;      // opened for the printer (environment values)
        const char* ready;  // script that answers true once the page shows what it read
        const char* text;   // a text the page shows
    } pages[] = {
        {"loading.html", 250, 190, false, "document.images[0].complete && document.images[0].naturalWidth == 96", "Loading"},
        {"deviceSelectNoPrinter.html", 300, 200, false, "true", "No printer is selected."},
        {"sharedPrinterError.html", 400, 190, false, "true", "not installed on this computer"},
        {"setAddressError.html", 400, 190, false, "true", "could not be found on the network"},
        {"alertSettings.html", 450, 300, false, "document.querySelector('.outcome').hasAttribute('data-outcome') || !document.getElementById('notify').disabled",
         "paper list has changed"},
        {"paperListAlert.html", 390, 300, true, "document.querySelector('.printer').textContent == 'Colour printer'", "has changed on the printer"},
        {"calibrate.html", 800, 620, true, "document.getElementById('medium').options.length == 2", "Load the paper"},
        {"calibrate.html?action=calibrate_color&mediumId=photo-gloss", 800, 620, true,
         "document.getElementById('medium').value == 'photo-gloss'", "Calibrate the colour"},
        {"createICC.html", 800, 620, true, "document.getElementById('medium').options.length == 2", "Create an ICC profile"},
        {"installICC.html", 800, 620, true, "document.getElementById('medium').options.length == 2", "Install an ICC profile"},
        {"qfx.html", 800, 620, true, "document.querySelector('.outcome').hasAttribute('data-outcome')", "Cameras and lights"},
        {"chartool.html", 800, 620, true, "document.querySelector('.outcome').hasAttribute('data-outcome')", "Colour charts"},
    };
    int n = 0;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        qv::ComPtr<IBrowserWindow> w = OpenPage(p.page, p.printer ? Printer() : none, p.width, p.height);
        std::string last;
        ASSERT_TRUE(w && Loaded(w.get(), p.page, &last)) << last;
        EXPECT_TRUE(WaitFor(w.get(), std::string("!!(") + p.ready + ")", "true", 15000, &last)) << last;
        EXPECT_NE(std::string::npos, Eval(w.get(), "document.body.textContent").value_or("").find(p.text));
        const std::optional<Image> shot = Shot(w.get(), std::to_string(++n) + "-" + std::string(p.page).substr(0, std::string(p.page).find('.')));
        ASSERT_TRUE(shot);
        EXPECT_GT(shot->width, 0);
        size_t other = 0;
        for (uint32_t px : shot->pixels) other += px != shot->pixels[0];
        EXPECT_GT(other, shot->pixels.size() / 200) << "a blank page";
        w->Close();
        windows_.pop_back();
    }
}

}  // namespace
}  // namespace vellmar::test
