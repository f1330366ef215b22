// The colour centre as a user opens it against the simulated colour printer
// made one of the user's devices, on the rig's display: the paper list from
// the printer in one window (its screenshot compared with the same page
// drawn by a browser window of the test's own), a second start that only
// raises it, "add paper" from that page making the medium on the printer,
// and command lines it refuses.
#include <chrono>
#include <string>
#include <vector>

#include "ColourCentre.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "component_host.h"
#include "comtest.h"
#include "desktop.h"
#include "installation.h"
#include "jcsim_control.h"
#include "own_loopback.h"
#include "peer.h"
#include "proc/child.h"
#include "qvcc_runs.h"
#include "pump.h"
#include "qvtest.h"
#include "spool/spool.h"
#include "ui/ui.h"
#include "args.h"
#include "script.h"
#include "icc_profiles.h"
#include "package_rig.h"
#include "pixel_diff.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

const char kPrinter[] = "Colour printer";

// The X window whose name is title, as "0x..." ("" when none).
std::string XWindowNamed(const std::string& title) {
    const std::string tree = qv::test::RunCommand("xwininfo -root -tree 2>/dev/null");
    const std::string quoted = " \"" + title + "\"";
    for (size_t at = tree.find(quoted); at != std::string::npos; at = tree.find(quoted, at + 1)) {
        const size_t line = tree.rfind('\n', at) + 1;
        const size_t id = tree.find("0x", line);
        if (id != std::string::npos && id < at) return tree.substr(id, tree.find(' ', id) - id);
    }
    return {};
}

// The window's pixels as the X server shows them, also kept as png.
std::optional<qv::test::Image> Capture(const std::string& xid, const std::string& png) {
    int code = -1;
    qv::test::RunCommand("import -window " + xid + " '" + png + "' 2>&1", &code);
    if (code != 0) return std::nullopt;
    return qv::test::ImageFromPng(png);
}

// Runs script text in the window's page (the window's own channel for scripts).
void Script(HWND w, const std::u16string& script) {
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), const_cast<char16_t*>(script.data())};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
}
// The names of the paper list's rows, once it shows some, put into the title.
const char16_t kRowsToTitle[] =
    u"if (document.querySelectorAll('#papers > tbody > tr').length) document.title = 'rows=' +"
    u" Array.prototype.map.call(document.querySelectorAll('#papers > tbody > tr'), function (r) { return r.cells[0].textContent; }).join('|');";

class QvccEndToEnd : public content::test::PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
        address_ = qv::test::OwnLoopback();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086"}));
        // As scripts/start-utility --simulated makes it one of the user's devices.
        int code = -1;
        const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvsimdevice --colour " + address_ + " 8085 '" +
                                                         qv::test::BuildDir() + "/content/QVPUContent.zip' '" + kPrinter +
                                                         "' 'QV Plotara Colour Simulated' 2>&1",
                                                     &code);
        ASSERT_EQ(0, code) << out;
    }
    void TearDown() override {
        runs_.StopAll();
        sim_.Stop();
        qv::test::EndComponentHosts();
        PackageTest::TearDown();
    }
    qv::proc::Child& Start(const std::vector<std::string>& args) { return runs_.Start(args); }
    // A window of the class titled title, once there is one.
    static HWND Titled(const char16_t* cls, const std::u16string& title, int ms = 30000) {
        HWND w = nullptr;
        PumpMessagesUntil([&] { return (w = FindWindowW(cls, title.c_str())) != nullptr; }, ms);
        return w;
    }
    // The paper list's rows once shown, into the window's title.
    static bool RowsShown(HWND w, const std::u16string& rows) {
        return PumpMessagesUntil(
            [&] {
                Script(w, kRowsToTitle);
                return FindWindowW(nullptr, (u"rows=" + rows).c_str()) == w;
            },
            20000);
    }
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    // The printer's print queue, on a port of its address.
    void AddQueue() {
        const std::u16string address = qv::ToUtf16(address_), port = u"IP_" + address;
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qv::spool::StoreAddTcpPort(port, 1, 9100, address, address));
        qv::spool::StoreQueue queue;
        queue.name = qv::ToUtf16(kPrinter);
        queue.port = port;
        queue.driver = u"QV Plotara Colour Simulated";
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qv::spool::StoreAddQueue(queue));
    }
    // A number of the printer queue's paper list; ~0 when it has none.
    static DWORD QueueDword(const char* name) {
        std::u16string queue = qv::ToUtf16(kPrinter);
        HANDLE p = nullptr;
        if (!OpenPrinterW(queue.data(), &p, nullptr)) return ~0u;
        DWORD value = ~0u, type = 0, needed = 0;
        if (GetPrinterDataExW(p, u"PrinterDriverData\\PaperList", qv::ToUtf16(name).c_str(), &type, reinterpret_cast<BYTE*>(&value),
                              sizeof value, &needed) != ERROR_SUCCESS || type != REG_DWORD)
            value = ~0u;
        ClosePrinter(p);
        return value;
    }
    std::string address_;
    qv::test::PeerProcess sim_;
    qvcc::test::QvccRuns runs_;
};

TEST_F(QvccEndToEnd, ThePaperListFromThePrinterInOneWindowThenAddPaper) {
    qv::proc::Child& first = Start({kPrinter, "en-us", "advanced"});
    const HWND w = Titled(qvcc::kWindowClass, u"Paper list", 60000);
    ASSERT_TRUE(w) << first.Output();
    const std::u16string rows = u"Plain Paper 80 g|Glossy Photo";
    ASSERT_TRUE(RowsShown(w, rows)) << first.Output();

    // A second start only raises the first one's window.
    qv::proc::Child& second = Start({kPrinter, "en-us", "advanced"});
    ASSERT_TRUE(second.Wait(std::chrono::seconds(20)));
    EXPECT_EQ(0, second.ExitCode()) << second.Output();
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(w, FindWindowW(qvcc::kWindowClass, nullptr));

    // Its screenshot against the same page and printer in a window of the test's own.
    Script(w, u"document.title = 'qvcc shown';");
    ASSERT_TRUE(Titled(qvcc::kWindowClass, u"qvcc shown"));
    const std::string shots = MakeDir("shots");
    const std::string shownId = XWindowNamed("qvcc shown");
    ASSERT_FALSE(shownId.empty()) << qv::test::RunCommand("xwininfo -root -tree");
    const std::optional<qv::test::Image> shown = Capture(shownId, shots + "/qvcc.png");
    ASSERT_TRUE(shown);
    {
        qv::ComPtr<IBrowserWindow> mine;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, mine));
        windows_.push_back(mine);
        char* folder = GetPluginFolderFromRegistry();
        ASSERT_TRUE(folder);
        const std::u16string url = qvcc::PageUrl(folder, "\\vellmar\\advanced.html");
        free(folder);
        for (const auto& [name, value] : std::vector<std::pair<const char16_t*, std::string>>{
                 {u"host", address_}, {u"FriendlyName", kPrinter}, {u"model", "QV Plotara Colour Simulated"}, {u"language", "en-us"}}) {
            qv::Variant v{std::u16string_view(qv::ToUtf16(value))};
            ASSERT_EQ(S_OK, mine->SetEnvironment(qv::Bstr(name), v.v));
        }
        mine->ParseFeatures(qv::Bstr(qv::ToUtf16(qvcc::FeaturesFor("advanced", false))), nullptr);
        ASSERT_EQ(S_OK, mine->Create(0, -1, -1, -1, -1, 0, 0));
        ASSERT_EQ(S_OK, mine->put_Url(qv::Bstr(url)));
        ASSERT_EQ(S_OK, mine->put_Show(VARIANT_TRUE));
        std::string last;
        ASSERT_TRUE(WaitFor(mine.get(), "document.querySelectorAll('#papers > tbody > tr').length", "2", 30000, &last)) << last;
        ASSERT_TRUE(Eval(mine.get(), "document.title = 'test shown', 1"));
        ASSERT_TRUE(Pump([&] { return !XWindowNamed("test shown").empty(); }, 10000));
        Pump([] { return false; }, 500);
        const std::optional<qv::test::Image> expected = Capture(XWindowNamed("test shown"), shots + "/expected.png");
        ASSERT_TRUE(expected);
        EXPECT_LT(qv::test::Differing(*shown, *expected), 200u) << "see " << shots;
    }

    // "Add paper" from that page makes the medium on the printer.
    Script(w, u"document.getElementById('add').click();");
    ASSERT_TRUE(Titled(qvcc::kWindowClass, u"Add paper"));
    ASSERT_TRUE(PumpMessagesUntil(
        [&] {
            Script(w, u"if (document.getElementById('donor').options.length == 2) document.title = 'donors';");
            return FindWindowW(qvcc::kWindowClass, u"donors") == w;
        },
        20000));
    Script(w, u"document.getElementById('donor').value = 'photo-gloss'; document.getElementById('name').value = 'Test canvas';"
              u"document.getElementById('vendor').value = 'Maker'; document.getElementById('add').click();");
    bool onPrinter = false;
    PumpMessagesUntil(
        [&] {
            for (const auto& row : qv::test::SimTable(Control("media")))
                onPrinter = onPrinter || (row.size() == 4 && row[3] == "Test canvas");
            return onPrinter;
        },
        20000);
    EXPECT_TRUE(onPrinter) << Control("media");
    // The page has said how it went before it is closed.
    EXPECT_TRUE(PumpMessagesUntil(
        [&] {
            Script(w, u"if (document.querySelector('.outcome').getAttribute('data-outcome') == 'OK') document.title = 'added';");
            return FindWindowW(qvcc::kWindowClass, u"added") == w;
        },
        20000));

    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpMessagesUntil([&] { return !IsWindow(w); }, 20000)) << "the window did not close";
    ASSERT_TRUE(first.Wait(std::chrono::seconds(20))) << "the window closed, the program should end";
    EXPECT_EQ(0, first.ExitCode()) << first.Output();
}

// The printer's medium list changes (through the simulator's control
// path): the alert handlers, given the printer's event as the event manager
// delivers it, mark its queue out of date and, with the colour centre
// closed, start it on the paper-list alert page, whose "update" brings the
// queue's list to the printer's version.
TEST_F(QvccEndToEnd, AChangedMediumListBringsUpTheAlertPageWhoseUpdateSynchronisesTheList) {
    const std::u16string address = qv::ToUtf16(address_), port = u"IP_" + address;
    ASSERT_NO_FATAL_FAILURE(AddQueue());
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Corvanne\\Vellmar", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &k, nullptr));
    RegSetValueExA(k, "Notification", 0, REG_SZ, reinterpret_cast<const BYTE*>("on"), 3);
    RegCloseKey(k);

    const std::string changed = Control("medium canvas-1 Photo en-us=Canvas");
    const size_t at = changed.find("list version ");
    ASSERT_NE(std::string::npos, at) << changed;
    const std::string version = changed.substr(at + 13, changed.find('\n', at) - at - 13);
    qv::ComPtr<IDispatch> handlers;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"RAZAD.Handlers", handlers));
    const std::u16string payload = u"<EventPayload><ClientCookie>" + port + u"__QVCC_IP__:" + address +
                                   u"</ClientCookie><ChangedValue><Value>" + qv::ToUtf16(version) + u"</Value></ChangedValue></EventPayload>";
    HRESULT hr = E_FAIL;
    qv::test::Script(handlers.get()).Text(u"Deliver", qv::test::Args().Text(payload), &hr, DISPATCH_METHOD);
    ASSERT_EQ(S_OK, hr);
    const HWND w = Titled(qvcc::kWindowClass, u"Paper list changed", 60000);
    ASSERT_TRUE(w) << "the handlers did not start the colour centre on the alert page";

    EXPECT_EQ(0u, QueueDword("IsUpdated")) << "the handlers mark the queue's list out of date";

    Script(w, u"document.getElementById('update').click();");
    EXPECT_TRUE(PumpMessagesUntil([&] { return QueueDword("IsUpdated") == 1 && QueueDword("PaperCount") == 3; }, 30000))
        << "the queue's list: current " << QueueDword("IsUpdated") << ", papers " << QueueDword("PaperCount");
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpMessagesUntil([] { return FindWindowW(qvcc::kWindowClass, nullptr) == nullptr; }, 20000));
}

// "Install ICC": an lcms2-built profile's medium name and print quality
// are shown, and the paper it names chosen, before anything goes to the
// printer.
TEST_F(QvccEndToEnd, InstallIccShowsTheProfilesPaperAndQualityBeforeUploading) {
    qv::test::IccProfileSpec spec;
    spec.description = "Canvas CMYK";
    spec.target = qv::test::It8Target({"QV_PRINTCOND_PQ \"BEST\"", "QV_PRINTCOND_MID \"photo-gloss\"",
                                       "QV_PRINTCOND_MNAME \"Glossy Photo\"", "QV_PRINTCOND_GL \"ON\""});
    const std::string profile = root() + "/canvas.icc";
    ASSERT_TRUE(qv::test::WriteFile(profile, qv::test::IccProfileBytes(spec)));
    qv::proc::Child& run = Start({kPrinter, "en-us", "install_icc"});
    const HWND w = Titled(qvcc::kWindowClass, u"Install an ICC profile", 60000);
    ASSERT_TRUE(w) << run.Output();
    ASSERT_TRUE(PumpMessagesUntil(
        [&] {
            Script(w, u"if (document.getElementById('medium').options.length == 2) document.title = 'media';");
            return FindWindowW(qvcc::kWindowClass, u"media") == w;
        },
        20000));
    Control("clear");
    Script(w, u"document.getElementById('path').value = '" + qv::ToUtf16(profile) +
                  u"'; document.getElementById('space').value = 'CMYK'; document.getElementById('check').click();");
    const char16_t kShown[] =
        u"if (!document.getElementById('install').disabled) document.title = document.querySelector('.profileName').textContent +"
        u" '|' + document.querySelector('.mediaName').textContent + '|' + document.querySelector('.quality').textContent +"
        u" '|' + document.getElementById('medium').value;";
    EXPECT_TRUE(PumpMessagesUntil(
        [&] {
            Script(w, kShown);
            return FindWindowW(qvcc::kWindowClass, u"Canvas CMYK|Glossy Photo|BEST|photo-gloss") == w;
        },
        20000));
    EXPECT_TRUE(qv::test::SimTable(Control("messages")).empty()) << "nothing is uploaded by a check";
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(run.Wait(std::chrono::seconds(20)));
}

// The tray's "Colour centre" opens the colour centre through the shell:
// on its printer choice here, where none of the user's devices is a plotter.
TEST_F(QvccEndToEnd, TheTraysEntryOpensTheColourCentre) {
    qv::ComPtr<IDOMFXDocument> doc;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void()));
    ASSERT_EQ(S_OK, doc->put_ModuleMappings(qv::Bstr(u"<Modules>" + tray::test::kTrayModules + u"</Modules>")));
    ASSERT_EQ(S_OK, doc->Load(qv::Bstr(u"qvpuzip:///" + qv::ToUtf16(qv::test::BuildDir()) + u"/content/QVPUContent.zip/tray.xml")));
    EXPECT_EQ("\"-\" \"en-us\" \"main\"", tray::test::ScriptValue(doc.get(), u"QVPUColourCentre.Open()"));
    const HWND w = Titled(qvcc::kWindowClass, u"Colour centre", 60000);
    EXPECT_TRUE(w);
    if (w) PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpMessagesUntil([] { return FindWindowW(qvcc::kWindowClass, nullptr) == nullptr; }, 20000));
    qv::ComPtr<IDOMFXObject> top;
    doc->get_DocumentObject(top.put());
    if (top) top->RemoveAll();
}

// Command lines the program refuses, with the printer reachable: counts
// without a form, and an action no page serves (also an address read as
// the action).
TEST_F(QvccEndToEnd, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "Usage: "},
        {{kPrinter, "en-us"}, "Usage: "},
        {{kPrinter, "en-us", "x", "advanced", "m", "six"}, "Usage: "},
        {{kPrinter, "en-us", "calibrate"}, "Error - Invalid Action"},
        {{kPrinter, "en-us", "\"advanced\""}, "Error - Invalid Action"},
        {{kPrinter, "en-us", address_, "add_paper"}, "Error - Invalid Action"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        qv::proc::Child& run = Start(c.args);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(30)));
        EXPECT_EQ(1, run.ExitCode()) << run.Output();
        EXPECT_NE(std::string::npos, run.Output().find(c.says)) << run.Output();
        EXPECT_EQ(nullptr, FindWindowW(qvcc::kWindowClass, nullptr));
    }
}

}  // namespace
