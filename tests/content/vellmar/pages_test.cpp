// The colour centre's pages from the installed qvcc.zip in real browser
// windows on the rig's display, with the environment the program gives
// them: the real ticket object in the web process against the simulated
// colour printer on a loopback address of the test's own. The paper list
// shows the simulator's media (its snapshot compared with the same page
// drawn with the expected texts as static text), "add paper" creates the
// medium on the printer, a printer that does not answer is said so, and
// every page of the package shows in a real view with its snapshot kept.
// The installation is the one scripts/register-modules makes: the pages
// reach the action mapper, the ICC profile accessor and the alert handlers
// by ProgID, and the mapper reads the installed action map.
#include <map>

#include "TicketComm.h"
#include "package_rig.h"
#include "jcsim_control.h"
#include "peer.h"
#include "colour_printer.h"
#include "cupsd_peer.h"
#include "twin_queues.h"
#include "icc_profiles.h"
#include "installation.h"
#include "own_loopback.h"
#include "registry/registry.h"
#include "vellmar_rig.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace vellmar::test {
namespace {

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
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
        ASSERT_NO_FATAL_FAILURE(qv::test::AddColourPrinter(address_));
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
        return OpenUrl(Url(page), env, width, height);
    }
    qv::ComPtr<IBrowserWindow> OpenUrl(const std::string& url, const Environment& env, int width = 800, int height = 620) {
        qv::ComPtr<IBrowserWindow> w;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, w));
        if (!w) return w;
        windows_.push_back(w);
        for (const auto& [name, value] : env) {
            qv::Variant v(qv::ToUtf16(value));
            EXPECT_EQ(S_OK, w->SetEnvironment(qv::Bstr(name), v.v));
        }
        EXPECT_EQ(S_OK, w->Create(0, 20, 20, width, height, 0, 0));
        EXPECT_EQ(S_OK, w->put_Url(qv::Bstr(qv::ToUtf16(url))));
        EXPECT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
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
    std::optional<content::test::Image> Shot(IBrowserWindow* w, const std::string& name) {
        return PackageTest::Shot(w, shots_ + "/" + name + ".png");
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

    std::string address_, shots_;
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

    const std::optional<content::test::Image> shown = Shot(w.get(), "advanced");
    ASSERT_TRUE(shown);
    qv::ComPtr<IBrowserWindow> still = OpenPage("loading.html", {});
    ASSERT_TRUE(still && Loaded(still.get(), "loading.html"));
    const std::string html = ExpectedPaperList("Colour printer", {{"Plain Paper 80 g", "Plain papers", "plain-80"},
                                                                  {"Glossy Photo", "Photo papers", "photo-gloss"}});
    webkit_web_view_load_html(ViewOf(still.get()), html.c_str(), Url("advanced.html").c_str());
    ASSERT_TRUE(WaitFor(still.get(), "document.readyState == 'complete' && !window.qvcc && document.styleSheets.length == 1", "true", 20000));
    const std::optional<content::test::Image> expected = Shot(still.get(), "advanced-expected");
    ASSERT_TRUE(expected);
    EXPECT_LT(content::test::Differing(*shown, *expected), 50u) << "see " << shots_;

    // A paper chosen, its properties: the simulator names none of them but the cutter.
    ASSERT_TRUE(Eval(w.get(), "document.querySelector('#papers tbody tr').click(), document.getElementById('properties').click(), 1"));
    ASSERT_TRUE(Loaded(w.get(), "paperPropertiesLight.html?mediumId=plain-80", &last)) << last;
    EXPECT_EQ("OK|Done.", Outcome(w.get()));
    EXPECT_EQ("\"plain-80|true|false\"",
              Eval(w.get(), "document.querySelector('.medium').textContent + '|' + document.getElementById('InkVolume').disabled +"
                            " '|' + document.getElementById('Cutter').disabled"));
    Shot(w.get(), "paperPropertiesLight");
}

// The address the colour-centre program opens a page by: the secured
// archive's scheme, the plug-in folder, the archive with the installation's
// token when it has one, and the page's path with "\\" separators. The page,
// its stylesheet and its script all come from the archive.
TEST_F(VellmarPages, ThePagesOpenByTheProgramsAddress) {
    const std::string folder = PluginFolder();
    for (const std::string& url : {"QVPUSAM:///" + folder + "qvcc.zip\\vellmar\\advanced.html",
                                   "QVPUSAM:///" + folder + "qvcc.zip:{7C2D1B83-E6F0-4A17-B2C8-91D3A5E06B42}\\vellmar\\advanced.html?action=none"}) {
        SCOPED_TRACE(url);
        qv::ComPtr<IBrowserWindow> w = OpenUrl(url, Printer());
        std::string last;
        ASSERT_TRUE(w && WaitFor(w.get(), "document.readyState == 'complete' && document.title", "\"Paper list\"", 20000, &last)) << last;
        EXPECT_EQ("OK|Done.", Outcome(w.get()));
        EXPECT_TRUE(WaitFor(w.get(), "document.querySelectorAll('#papers > tbody > tr').length", "2", 10000, &last)) << last;
        EXPECT_EQ("\"rgb(42, 79, 128)\"", Eval(w.get(), "getComputedStyle(document.querySelector('h1')).color").value_or("")) << "no stylesheet";
        w->Close();
        windows_.pop_back();
    }
}

// "Add paper" makes the paper on the printer from the chosen donor, shows
// the new paper's id, and the paper list then shows it; "Delete" there
// takes it away again.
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

    // Chosen and deleted, it goes from the printer and from the list.
    ASSERT_TRUE(Eval(w.get(), "Array.prototype.filter.call(document.querySelectorAll('#papers > tbody > tr'), function (r) {"
                              " return r.cells[0].textContent == 'Test canvas'; })[0].click(), document.getElementById('delete').click(), 1"));
    ASSERT_TRUE(WaitFor(w.get(), "document.querySelectorAll('#papers > tbody > tr').length", "2", 10000, &last)) << last;
    EXPECT_EQ("OK|Done.", Outcome(w.get()));
    EXPECT_EQ(std::string::npos, Control("media").find("Test canvas"));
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

// "Update" on the paper list and on the paper-list alert brings both print
// queues of the printer in step with the printer's list: the page follows
// the ticket's worker to its end and says so.
TEST_F(VellmarPages, UpdateBringsThePrintersQueuesInStep) {
    qv::test::CupsdPeer cupsd;
    ASSERT_NO_FATAL_FAILURE(tickettest::StartTwinQueues(cupsd));
    auto count = [](const char16_t* queue) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        std::u16string n = queue;
        HANDLE h = nullptr;
        DWORD value = 0, type = 0, needed = 0;
        if (!OpenPrinterW(n.data(), &h, &d)) return -1;
        const LONG r = GetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"PaperCount", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed);
        ClosePrinter(h);
        return r == ERROR_SUCCESS ? static_cast<int>(value) : -1;
    };
    Environment plotter = Printer();
    plotter[u"FriendlyName"] = "PlotA";
    const struct {
        const char* page;
        const char* click;  // the button, if the page does not update by itself
    } pages[] = {{"advanced.html?action=update_papers", nullptr}, {"paperListAlert.html", "update"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        Control("medium added-" + std::string(p.page).substr(0, 5) + " CUSTOM en_US=Added_paper");
        qv::ComPtr<IBrowserWindow> w = OpenPage(p.page, plotter, 390, 300);
        std::string last;
        ASSERT_TRUE(w && Loaded(w.get(), p.page, &last)) << last;
        if (p.click) {
            ASSERT_TRUE(Eval(w.get(), std::string("document.getElementById('") + p.click + "').click(), 1"));
        }
        // The start answers at once; the page then follows the worker to its last word.
        std::string outcome;
        Pump([&] {
            outcome = Outcome(w.get(), 2000);
            return outcome.find("RUNNING|") != 0 && Eval(w.get(), "document.querySelector('.progress').textContent").value_or("") == "\"\"";
        }, 30000);
        EXPECT_EQ("OK|Done.", outcome);
        int media = 0;
        for (const auto& row : qv::test::SimTable(Control("media"))) media += row.size() == 4;
        EXPECT_EQ(media, count(u"PlotA"));
        EXPECT_EQ(media, count(u"PlotB"));
        Shot(w.get(), std::string("update-") + std::string(p.page).substr(0, 5));
        w->Close();
        windows_.pop_back();
    }
}

// "Start" on the calibration page and "Create" on the profiling page start
// the printer's run on the chosen paper and follow its stages to the end.
TEST_F(VellmarPages, CalibrationAndProfilingFollowThePrintersRunToItsEnd) {
    Control("stage 30");
    const struct {
        const char* page;
        const char* request;  // what the printer is sent
    } runs[] = {{"calibrate.html?action=calibrate_color&mediumId=plain-80", "NEW-CALIBRATION-REQUEST"},
                {"createICC.html", "NEW-PROFILE-REQUEST"}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.page);
        qv::ComPtr<IBrowserWindow> w = OpenPage(r.page, Printer());
        std::string last;
        ASSERT_TRUE(w && Loaded(w.get(), r.page, &last)) << last;
        ASSERT_TRUE(WaitFor(w.get(), "document.getElementById('medium').value", "\"plain-80\"", 10000, &last)) << last;
        Control("clear");
        ASSERT_TRUE(Eval(w.get(), "document.getElementById('start').click(), 1"));
        EXPECT_TRUE(WaitFor(w.get(), "document.getElementById('start').disabled + '|' + document.querySelector('.progress').textContent",
                            "\"false|DONE 100%\"", 30000, &last)) << last;
        EXPECT_EQ("OK|Done.", Outcome(w.get()));
        size_t starts = 0, asks = 0;
        for (const auto& row : qv::test::SimTable(Control("messages"))) {
            if (row.size() != 6) continue;
            starts += row[3] == r.request && row[5].find("plain-80") != std::string::npos;
            asks += row[3] == "GET-STATUS-REQUEST";
        }
        EXPECT_EQ(1u, starts) << Control("messages").substr(0, 2000);
        EXPECT_GE(asks, 2u) << "the page follows the run";
        Shot(w.get(), std::string(r.page).substr(0, std::string(r.page).find('.')) + "-done");
        w->Close();
        windows_.pop_back();
    }
}

// "Install ICC" reads the chosen file with the ICC profile accessor and
// shows the medium name and print quality the profile was made for, and
// which paper it goes to, before anything is uploaded; a file that is no
// output profile of the chosen colour space cannot be installed; "Install"
// uploads the checked one to the printer for that paper.
TEST_F(VellmarPages, InstallIccShowsTheProfilesPaperAndQualityBeforeUploading) {
    qv::test::IccProfileSpec spec;
    spec.description = "Canvas CMYK";
    spec.target = qv::test::It8Target({"QV_PRINTCOND_PQ \"BEST\"", "QV_PRINTCOND_MID \"photo-gloss\"",
                                       "QV_PRINTCOND_MNAME \"Glossy Photo\"", "QV_PRINTCOND_GL \"ON\""});
    const std::string good = root() + "/canvas.icc", display = root() + "/display.icc";
    ASSERT_TRUE(qv::test::WriteFile(good, qv::test::IccProfileBytes(spec)));
    spec.kind = cmsSigDisplayClass;
    ASSERT_TRUE(qv::test::WriteFile(display, qv::test::IccProfileBytes(spec)));

    qv::test::CupsdPeer cupsd;
    ASSERT_NO_FATAL_FAILURE(tickettest::StartTwinQueues(cupsd));
    Environment plotter = Printer();
    plotter[u"FriendlyName"] = "PlotA";
    qv::ComPtr<IBrowserWindow> w = OpenPage("installICC.html", plotter);
    std::string last;
    ASSERT_TRUE(w && Loaded(w.get(), "installICC.html", &last)) << last;
    ASSERT_TRUE(WaitFor(w.get(), "document.getElementById('medium').options.length", "2", 10000, &last)) << last;
    const std::string read = "document.querySelector('.profileName').textContent + '|' + document.querySelector('.mediaName').textContent"
                             " + '|' + document.querySelector('.quality').textContent + '|' + document.getElementById('medium').value"
                             " + '|' + document.getElementById('install').disabled";
    const struct {
        std::string file, space, shows, outcome;
    } cases[] = {
        {good, "CMYK", "\"Canvas CMYK|Glossy Photo|BEST|photo-gloss|false\"", "The profile can be installed."},
        {good, "RGB", "\"Canvas CMYK|||photo-gloss|true\"", "This file is no output profile of the chosen colour space."},
        {display, "CMYK", "\"Canvas CMYK|||photo-gloss|true\"", "This file is no output profile of the chosen colour space."},
        {root() + "/none.icc", "CMYK", "\"|||photo-gloss|true\"", "This file is no output profile of the chosen colour space."},
    };
    Control("clear");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.space);
        ASSERT_TRUE(Eval(w.get(), "document.querySelector('.outcome').removeAttribute('data-outcome'), document.getElementById('path').value = " +
                                      std::string("'") + c.file + "', document.getElementById('space').value = '" + c.space +
                                      "', document.getElementById('check').click(), 1"));
        EXPECT_EQ(c.outcome + "|" + c.outcome, Outcome(w.get()));
        EXPECT_EQ(c.shows, Eval(w.get(), read).value_or(""));
    }
    EXPECT_TRUE(qv::test::SimTable(Control("messages")).empty()) << "nothing is uploaded by a check";
    // The good one again, shown, then installed on the paper it names.
    ASSERT_TRUE(Eval(w.get(), "document.getElementById('path').value = '" + good +
                                  "', document.getElementById('space').value = 'CMYK', document.getElementById('check').click(), 1"));
    ASSERT_TRUE(WaitFor(w.get(), "document.getElementById('install').disabled", "false", 5000));
    Shot(w.get(), "installICC-checked");
    ASSERT_TRUE(Eval(w.get(), "document.querySelector('.outcome').removeAttribute('data-outcome'), document.getElementById('install').click(), 1"));
    // The upload runs on the ticket's worker, followed to its end.
    std::string installed;
    Pump([&] {
        installed = Outcome(w.get(), 2000);
        return installed.find("RUNNING|") != 0 && !installed.empty();
    }, 30000);
    EXPECT_EQ("OK|Done.", installed);
    bool uploaded = false;
    for (const auto& row : qv::test::SimTable(Control("messages")))
        uploaded = uploaded || (row.size() == 6 && row[3].find("PROFILE") != std::string::npos && row[5].find("photo-gloss") != std::string::npos);
    EXPECT_TRUE(uploaded) << Control("messages");
}

// The notification settings read and switch the user's own setting through
// the alert handlers.
TEST_F(VellmarPages, TheNotificationSettingsSwitchTheUsersNotifications) {
    auto value = [] {
        char16_t text[16] = {};
        DWORD type = 0, size = sizeof text - sizeof(char16_t);
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Corvanne\\Vellmar", 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string("none");
        const LONG r = RegQueryValueExW(k, u"Notification", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? qv::ToUtf8(text) : std::string("none");
    };
    qv::ComPtr<IBrowserWindow> w = OpenPage("alertSettings.html", {}, 450, 300);
    std::string last;
    ASSERT_TRUE(w && Loaded(w.get(), "alertSettings.html", &last)) << last;
    for (const char* want : {"on", "off"}) {
        SCOPED_TRACE(want);
        const bool on = std::string(want) == "on";
        ASSERT_TRUE(Eval(w.get(), std::string("document.querySelector('.outcome').removeAttribute('data-outcome'),") +
                                      "document.getElementById('notify').checked = " + (on ? "true" : "false") +
                                      ", document.getElementById('save').click(), 1"));
        EXPECT_EQ("OK|Done.", Outcome(w.get()));
        EXPECT_EQ(want, value());
        // A page opened afterwards shows the setting.
        qv::ComPtr<IBrowserWindow> again = OpenPage("alertSettings.html", {}, 450, 300);
        ASSERT_TRUE(again && Loaded(again.get(), "alertSettings.html", &last)) << last;
        EXPECT_EQ(on ? "true" : "false", Eval(again.get(), "document.getElementById('notify').checked").value_or(""));
        again->Close();
        windows_.pop_back();
    }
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
        const std::optional<content::test::Image> shot = Shot(w.get(), std::to_string(++n) + "-" + std::string(p.page).substr(0, std::string(p.page).find('.')));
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
