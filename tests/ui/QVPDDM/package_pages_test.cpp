// The package's pages in real browser windows on the rig's display, over
// the data manager they load from the package: the simulated printer is a
// device of the user's (made by a device list of this process, as a page
// makes it), the page's own list in the web process shows it with the
// state its refresh manager read from the printer; the status page shows
// one device; a snapshot of the device list is compared with the page's
// expected parts; a user archive that cannot be read is kept and the list
// page says so.
#include <filesystem>

#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "TicketInterfaces.h"
#include "UserArchive.h"
#include "common/ComText.h"
#include "e2e_printer.h"
#include "fs/fs.h"
#include "package_rig.h"
#include "peer.h"
#include "portmap_fixture.h"
#include "script.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace content::test {
namespace {

constexpr char kXdm[] = "http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/";

class PagesTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(0, chdir(root().c_str()));
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
        // The installation's own copy, so the items extracted beside it are this test's.
        package_ = install_->folder() + "/content/QVPUContent.zip";
        std::filesystem::create_directories(install_->folder() + "/content");
        std::filesystem::copy_file(PackagePath(), package_);
        // The simulated printer, idle, at the device-data port of an address of the test's own.
        address_ = e2e::OwnLoopback();
        const std::string device = MakeDir("printer") + "/device.xml";
        ASSERT_NO_FATAL_FAILURE(StartPrinter("Idle"));
        qv::test::AgentInstall::AddDevice(u"P1", {{u"WSS1", ServiceUrl(), u"SOAP"}});
    }
    void TearDown() override {
        if (tree_) tree_->RemoveAll();
        tree_ = nullptr;
        sim_.Stop();
        install_.reset();
        PackageTest::TearDown();
    }
    // The simulated printer (again) with the given device state.
    void StartPrinter(const std::string& state) {
        sim_.Stop();
        const std::string device = MakeDir("printer") + "/device.xml";
        ASSERT_TRUE(qv::test::WriteFile(device, std::string("<x:Device xmlns:x=\"") + kXdm + "\" xmlns:d=\"" + e2e::kDd +
                                                    "\"><x:Status><x:StatusCollection><d:DeviceState>" + state +
                                                    "</d:DeviceState></x:StatusCollection></x:Status></x:Device>"));
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--address", address_, "--port", std::to_string(e2e::kDevicePort),
                                "--device", device}));
    }
    std::u16string ServiceUrl() const { return qv::ToUtf16("http://" + address_ + ":" + std::to_string(e2e::kDevicePort) + "/"); }
    std::string Url(const std::string& item) const { return "qvpuzip://" + package_ + "/" + item; }
    // The simulated printer as a device of the user's, through the package's
    // own data tree in this process (made on the first call); its id. A
    // port the list has already renames that device (S_FALSE).
    std::u16string AddPrinter(const std::u16string& name, const std::u16string& port = {}, HRESULT expected = S_OK) {
        if (!tree_) {
            qv::ComPtr<IDOMFXDocument> doc;
            EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void()));
            if (!doc) return {};
            EXPECT_EQ(S_OK, doc->Load(qv::Bstr(qv::ToUtf16("qvpuzip:///" + package_ + "/devices.xml"))));
            tree_ = doc.As<IDOMFXObject>();
        }
        qv::ComPtr<IDOMFXObject> list;
        EXPECT_EQ(S_OK, tree_->GetObjectById(qv::Bstr(u"AllDevices"), qv::Bstr(u""), VARIANT_TRUE, list.put()));
        if (!list) return {};
        const std::u16string address = qv::ToUtf16(address_);
        qv::Variant element(u"<Device model='QV 5000' name='" + name + u"' portid='" + (port.empty() ? u"IP_" + address : port) +
                                u"' serviceid='WSS1' serviceuri='" +
                            ServiceUrl() + u"' address='" + address + u"'/>"),
            id;
        EXPECT_EQ(expected, qv::test::ScriptCall(list.get(), u"CreateDevice", {element.v}, id.put()));
        return id.v.vt == VT_BSTR ? std::u16string(qv::View(id.v.bstrVal)) : std::u16string();
    }
    // A printer of the user's, the device list and its status page, loaded.
    void OpenBothPages(const std::u16string& name, qv::ComPtr<IBrowserWindow>& list, qv::ComPtr<IBrowserWindow>& status) {
        const std::u16string id = AddPrinter(name);
        ASSERT_EQ(38u, id.size());
        list = Open(Url("devicelist.htm"));
        ASSERT_TRUE(list && Loaded(list.get(), "devicelist.htm"));
        status = Open(Url("status.htm?id=" + qv::ToUtf8(id)));
        ASSERT_TRUE(status && Loaded(status.get(), "status.htm"));
    }
    // Waits for the window's page to be the item, loaded.
    static bool Loaded(IBrowserWindow* w, const std::string& item) {
        std::string last;
        return WaitFor(w, "location.href.indexOf('/" + item + "') > 0 && document.readyState == 'complete'", "true", 20000, &last);
    }
    // The device list page as the package has it, its data written in as
    // static text: no data manager, no binding, no scripts.
    std::string ExpectedDeviceList(const std::string& name, const std::string& model, const std::string& state) {
        int code = -1;
        std::string page = qv::test::RunCommand("unzip -p '" + package_ + "' devicelist.htm", &code);
        EXPECT_EQ(0, code);
        auto cut = [&](const std::string& from, const std::string& to) {
            for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at)) {
                size_t end = page.find(to, at);
                if (end == std::string::npos) break;
                page.erase(at, end + to.size() - at);
            }
        };
        auto put = [&](const std::string& from, const std::string& to) {
            size_t at = page.find(from);
            EXPECT_NE(std::string::npos, at) << from;
            if (at != std::string::npos) page.replace(at, from.size(), to);
        };
        cut("<object", "</object>");
        cut("<script", "</script>");
        put(" datasrc=\"#DataManager\"", "");
        put(" datafld=\"XDM\"", "");
        put("datafld=\"name\"></span>", ">" + name + "</span>");
        put("datafld=\"model\"></span>", ">" + model + "</span>");
        put("datafld=\"$Text\"></span>", ">" + state + "</span>");
        return page;
    }
    static bool ShowStatic(IBrowserWindow* w, const std::string& html, const std::string& base) {
        WebKitWebView* view = ViewOf(w);
        if (!view) return false;
        webkit_web_view_load_html(view, html.c_str(), base.c_str());
        return WaitFor(w, "document.readyState == 'complete' && !document.getElementById('DataManager')", "true", 20000);
    }

    std::unique_ptr<qv::test::AgentInstall> install_;
    qv::test::PeerProcess sim_;
    std::string package_, address_;
    qv::ComPtr<IDOMFXObject> tree_;
};

const char kRowsJs[] =
    "JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#devices > tbody > tr'), function (r) {"
    " return [r.querySelector('.name').textContent, r.querySelector('.model').textContent,"
    " Array.prototype.map.call(r.querySelectorAll('.status'), function (s) { return s.textContent; }).join('/')]; }))";

// The list page's own message: "hidden|" or "shown|<text>".
const char kMessageJs[] =
    "(function (m) { return (m.hidden ? 'hidden' : 'shown') + '|' + m.textContent; })(document.querySelector('.message'))";

// The device list shows the user's device with the state the page's refresh
// read from the printer; the status page the device its "id" names.
TEST_F(PagesTest, TheDeviceListAndTheStatusPageShowTheDeviceFromItsDataSources) {
    const std::u16string id = AddPrinter(u"Plotter A");
    ASSERT_EQ(38u, id.size());
    auto list = Open(Url("devicelist.htm"));
    ASSERT_TRUE(list && Loaded(list.get(), "devicelist.htm"));
    std::string rows;
    // The pool's first worker waits four seconds before it serves.
    EXPECT_TRUE(WaitFor(list.get(), kRowsJs, "\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"Idle\\\"]]\"", 60000, &rows)) << "rows: " << rows;
    EXPECT_EQ("\"hidden|\"", Eval(list.get(), kMessageJs).value_or("<none>"));

    auto status = Open(Url("status.htm?id=" + qv::ToUtf8(id)));
    ASSERT_TRUE(status && Loaded(status.get(), "status.htm"));
    std::string fields;
    const char fieldsJs[] = "['name','model','address','status'].map(function (c) { return document.querySelector('.' + c).textContent; }).join('|')";
    EXPECT_TRUE(WaitFor(status.get(), fieldsJs, "\"Plotter A|QV 5000|" + address_ + "|Idle\"", 60000, &fields)) << "fields: " << fields;
}

// Asks the page's refresh managers for device data again; their number.
const char kRefreshJs[] =
    "(function () { var m = DataManager.GetObjectById('AllDevices', '', true).GetObjectsByType('XDM', '', 2);"
    " for (var i = 0; i < m.Count; ++i) m.Item(i, '').Refresh(); return m.Count; })()";

// A printer whose state names a target ("script:", "archive:") is shown
// as its text: the state is the device's, not the installation's, so
// nothing is evaluated or read in the page's data tree.
TEST_F(PagesTest, APrintersStateThatNamesATargetIsShownAsText) {
    const std::string states[] = {"script:'ran'", "archive:devicelist.htm"};
    ASSERT_NO_FATAL_FAILURE(StartPrinter(states[0]));
    ASSERT_EQ(38u, AddPrinter(u"Plotter A").size());
    auto list = Open(Url("devicelist.htm"));
    ASSERT_TRUE(list && Loaded(list.get(), "devicelist.htm"));
    std::string rows;
    for (const std::string& state : states) {
        SCOPED_TRACE(state);
        if (state != states[0]) {
            ASSERT_NO_FATAL_FAILURE(StartPrinter(state));
            EXPECT_EQ("1", Eval(list.get(), kRefreshJs).value_or("<none>"));
        }
        EXPECT_TRUE(WaitFor(list.get(), kRowsJs, "\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"" + state + "\\\"]]\"", 60000, &rows))
            << "rows: " << rows;
    }
}

// A new device state reaches the bound elements the page already shows:
// the record set that holds the refresh manager tells its bindings.
TEST_F(PagesTest, ThePagesShowTheDevicesNewStateInTheElementsTheyBound) {
    qv::ComPtr<IBrowserWindow> list, status;
    ASSERT_NO_FATAL_FAILURE(OpenBothPages(u"Plotter A", list, status));
    struct Page {
        IBrowserWindow* window;
        std::string js, idle, printing;
    } pages[] = {
        {list.get(), kRowsJs, "\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"Idle\\\"]]\"",
         "\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"Printing\\\"]]\""},
        {status.get(), "document.querySelector('.status').textContent", "\"Idle\"", "\"Printing\""},
    };
    std::string seen;
    for (const Page& p : pages) {
        EXPECT_TRUE(WaitFor(p.window, p.js, p.idle, 60000, &seen)) << "seen: " << seen;
        EXPECT_EQ("true", Eval(p.window, "window.qvShown = document.querySelector('.status'); true").value_or("<none>"));
    }
    ASSERT_NO_FATAL_FAILURE(StartPrinter("Printing"));
    for (const Page& p : pages) {
        EXPECT_EQ("1", Eval(p.window, kRefreshJs).value_or("<none>"));
        EXPECT_TRUE(WaitFor(p.window, p.js, p.printing, 60000, &seen)) << "seen: " << seen;
        EXPECT_EQ("true", Eval(p.window, "document.querySelector('.status') === window.qvShown").value_or("<none>"));
    }
}

// A device added while the list page shows no device appears in it: the
// empty list answers an empty "Device" record set that follows the list.
TEST_F(PagesTest, AnEmptyDeviceListShowsADeviceAddedWhileItIsOpen) {
    auto list = Open(Url("devicelist.htm"));
    ASSERT_TRUE(list && Loaded(list.get(), "devicelist.htm"));
    EXPECT_EQ("\"[]\"", Eval(list.get(), kRowsJs).value_or("<none>"));
    Pump([] { return false; }, 7000);  // longer than the binding waits for a source
    // Made by a list of this process, as the data manager's tests add one.
    ASSERT_EQ(38u, AddPrinter(u"Plotter A").size());
    std::string rows;
    EXPECT_TRUE(WaitFor(list.get(), kRowsJs, "\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"Idle\\\"]]\"", 60000, &rows))
        << "rows: " << rows;
}

// A user archive that cannot be read stays as it is, and the list page
// says that the stored devices could not be read instead of a bare list.
TEST_F(PagesTest, TheDeviceListSaysWhenTheStoredDevicesCannotBeRead) {
    bool checked = true;
    const std::string archive = qv::fs::NativePath(ddm::PrepareUserArchive(u"", checked).path);
    const std::string damaged = "PK\x03\x04 not an archive any more";
    ASSERT_TRUE(qv::test::WriteFile(archive, damaged));
    auto list = Open(Url("devicelist.htm"));
    ASSERT_TRUE(list && Loaded(list.get(), "devicelist.htm"));
    std::string said;
    EXPECT_TRUE(WaitFor(list.get(), kMessageJs, "\"shown|Your stored devices could not be read.\"", 20000, &said)) << said;
    EXPECT_EQ("\"[]\"", Eval(list.get(), kRowsJs).value_or("<none>"));
    EXPECT_EQ(damaged, qv::test::ReadFile(archive));
}

// Devices added and renamed while the list page is open reach its rows:
// its binding, in the web process, hears each add as rows and each rename
// as the cell that changed.
TEST_F(PagesTest, TheDeviceListShowsDevicesAddedAndRenamedWhileItIsOpen) {
    auto list = Open(Url("devicelist.htm"));
    ASSERT_TRUE(list && Loaded(list.get(), "devicelist.htm"));
    const char namesJs[] = "Array.prototype.map.call(document.querySelectorAll('#devices .name'), function (n) { return n.textContent; }).join('|')";
    const std::u16string second = u"IP_" + qv::ToUtf16(address_) + u"_2";
    std::string names;
    ASSERT_EQ(38u, AddPrinter(u"Plotter A").size());
    EXPECT_TRUE(WaitFor(list.get(), namesJs, "\"Plotter A\"", 30000, &names)) << names;
    ASSERT_EQ(38u, AddPrinter(u"Plotter B", second).size());
    EXPECT_TRUE(WaitFor(list.get(), namesJs, "\"Plotter A|Plotter B\"", 30000, &names)) << names;
    EXPECT_EQ(38u, AddPrinter(u"Plotter R", second, S_FALSE).size());
    EXPECT_TRUE(WaitFor(list.get(), namesJs, "\"Plotter A|Plotter R\"", 30000, &names)) << names;
    EXPECT_EQ(38u, AddPrinter(u"Plotter S", {}, S_FALSE).size());
    EXPECT_TRUE(WaitFor(list.get(), namesJs, "\"Plotter S|Plotter R\"", 30000, &names)) << names;
}

// The snapshot of the bound device list against the same page rendered in
// the same view with the expected name, model and state as static text. A
// stored reference image would compare this machine's fonts and WebKit
// with another's; the page drawn twice by the same engine at the same size
// differs only where the bound rows' contents do. The texts are checked
// too, and a wrong state must fail the comparison.
TEST_F(PagesTest, TheDeviceListsSnapshotMatchesItsExpectedParts) {
    ASSERT_EQ(38u, AddPrinter(u"Plotter A").size());
    auto w = Open(Url("devicelist.htm"));
    ASSERT_TRUE(w && Loaded(w.get(), "devicelist.htm"));
    std::string rows;
    ASSERT_TRUE(WaitFor(w.get(), kRowsJs, "\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"Idle\\\"]]\"", 60000, &rows)) << "rows: " << rows;
    Pump([] { return false; }, 300);  // the last layout reaches the screen
    auto bound = Shot(w.get());
    ASSERT_TRUE(bound && bound->width > 0 && bound->height > 0);

    ASSERT_TRUE(ShowStatic(w.get(), ExpectedDeviceList("Plotter A", "QV 5000", "Idle"), Url("devicelist.htm")));
    EXPECT_EQ("\"[[\\\"Plotter A\\\",\\\"QV 5000\\\",\\\"Idle\\\"]]\"", Eval(w.get(), kRowsJs).value_or("<none>"));
    Pump([] { return false; }, 300);
    auto expected = Shot(w.get());
    ASSERT_TRUE(expected);
    const size_t tolerance = bound->pixels.size() / 500;  // 0.2%: antialiasing at glyph edges
    const size_t same = Differing(*bound, *expected);
    EXPECT_LE(same, tolerance);

    ASSERT_TRUE(ShowStatic(w.get(), ExpectedDeviceList("Plotter A", "QV 5000", "Offline"), Url("devicelist.htm")));
    Pump([] { return false; }, 300);
    auto wrong = Shot(w.get());
    ASSERT_TRUE(wrong);
    const size_t other = Differing(*bound, *wrong);
    EXPECT_GT(other, tolerance);
    printf("differing pixels of %zu: expected page %zu, wrong state %zu\n", bound->pixels.size(), same, other);
}

// What the status says of each device on a page: its state from the
// device and the note that stands in for one, "state|note" each.
const char kStatesJs[] =
    "JSON.stringify(Array.prototype.map.call(document.querySelectorAll('.state'), function (s) {"
    " return Array.prototype.map.call(s.querySelectorAll('.status'), function (t) { return t.textContent; }).join('/') + '|' +"
    " s.querySelector('.note').textContent; }))";

// Never a silent blank: "reading..." until the first answer, the device's
// state, "not responding" (and not the last state) once it stops
// answering, and its state again when it is back.
TEST_F(PagesTest, TheStatusSaysReadingThenTheStateAndNotRespondingOnceThePrinterStops) {
    qv::ComPtr<IBrowserWindow> list, status;
    ASSERT_NO_FATAL_FAILURE(OpenBothPages(u"Plotter A", list, status));
    std::string seen;
    // The pool's first worker waits four seconds before it serves.
    for (IBrowserWindow* w : {list.get(), status.get()}) EXPECT_TRUE(WaitFor(w, kStatesJs, "\"[\\\"|reading...\\\"]\"", 3000, &seen)) << seen;
    for (IBrowserWindow* w : {list.get(), status.get()}) EXPECT_TRUE(WaitFor(w, kStatesJs, "\"[\\\"Idle|\\\"]\"", 60000, &seen)) << seen;

    sim_.Stop();
    for (IBrowserWindow* w : {list.get(), status.get()}) {
        EXPECT_EQ("1", Eval(w, kRefreshJs).value_or("<none>"));
        EXPECT_TRUE(WaitFor(w, kStatesJs, "\"[\\\"|not responding\\\"]\"", 30000, &seen)) << seen;
    }
    ASSERT_NO_FATAL_FAILURE(StartPrinter("Printing"));
    for (IBrowserWindow* w : {list.get(), status.get()}) {
        EXPECT_EQ("1", Eval(w, kRefreshJs).value_or("<none>"));
        EXPECT_TRUE(WaitFor(w, kStatesJs, "\"[\\\"Printing|\\\"]\"", 30000, &seen)) << seen;
    }
}

}  // namespace
}  // namespace content::test
