// The tray document of the installation's content package (content/,
// docs/content-package.md) on the rig's display, read from the package as
// the tray's command line names it: its icon and tip, its menu, a delivery
// through the scriptlet channel reaching its TTMAlertClient, and Exit; then
// on a real panel, as a user meets it: the icon on the screen, a click that
// opens the device list, the panel's menu and its Exit.
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "ScriptHost.h"
#include "common/ScriptletText.h"
#include "desk/notifyicon.h"
#include "desk/tray.h"
#include "desktop.h"
#include "panel.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace tray::test {
namespace {

class PackageTrayTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        package_ = (std::filesystem::path(qv::test::LibDir()).parent_path() / "content" / "QVPUContent.zip").string();
        ASSERT_TRUE(std::filesystem::exists(package_)) << package_;
        setenv("QV_TRAY_BACKEND", "recording", 1);
    }
    void TearDown() override {
        Unload();
        unsetenv("QV_TRAY_BACKEND");
        TrayTest::TearDown();
    }
    // The document as the application loads its first token, with the tray's element map, its icon activated.
    void Activate(qv::ComPtr<IDOMFXObject>& top, qv::ComPtr<ITTMTaskTrayIcon>& icon) {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
        ASSERT_EQ(S_OK, doc_->put_ModuleMappings(qv::Bstr(u"<Modules>" + kTrayModules +
                                                          u"<Module id='ServiceRequest' progid='ZEZOD.TTMServiceRequest'/></Modules>")));
        ASSERT_EQ(S_OK, doc_->Load(qv::Bstr(u"qvpuzip:///" + W(package_) + u"/tray.xml")));
        ASSERT_EQ(S_OK, doc_->get_DocumentObject(top.put()));
        ASSERT_TRUE(top && SUCCEEDED(top->QueryInterface(IID_ITTMTaskTrayIcon, icon.put_void())));
        ASSERT_EQ(S_OK, icon->Activate());
    }
    // Activated, with the icon's window and what the recording back end shows of it.
    void ActivateRecorded(qv::ComPtr<IDOMFXObject>& top, qv::ComPtr<ITTMTaskTrayIcon>& icon, HWND& window,
                          std::shared_ptr<qv::desk::RecordedTray>& rec) {
        ASSERT_NO_FATAL_FAILURE(Activate(top, icon));
        window = FindWindowW(u"QVPU:ttmicon", nullptr);
        ASSERT_TRUE(window);
        rec = qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window, 1));
        ASSERT_TRUE(rec && rec->shown());
    }
    std::string package_;
};

TEST_F(PackageTrayTest, ThePackagesTrayShowsItsIconAndMenuTakesDeliveriesAndExits) {
    qv::ComPtr<IDOMFXObject> top;
    qv::ComPtr<ITTMTaskTrayIcon> icon;
    HWND window = nullptr;
    std::shared_ptr<qv::desk::RecordedTray> rec;
    ASSERT_NO_FATAL_FAILURE(ActivateRecorded(top, icon, window, rec));
    EXPECT_EQ("QV Printer Utility", rec->look().tip);
    EXPECT_NE(std::string::npos, rec->look().icon.find("tray.ico")) << rec->look().icon;
    // The menu the desktop gets is the document's, its default item marked.
    const auto menu = rec->menu();
    ASSERT_EQ(4u, menu.size());
    EXPECT_EQ("Devices", menu[0].text);
    EXPECT_TRUE(menu[0].isDefault);
    EXPECT_EQ("Colour centre", menu[1].text);
    EXPECT_EQ("Support alerts", menu[2].text);
    EXPECT_EQ("Exit", menu[3].text);
    EXPECT_FALSE(menu[3].isDefault);

    // The menu: the first opening makes the menu's window, the second is watched there.
    UINT_PTR closer = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
    rec->OpenMenu();
    ASSERT_TRUE(Pump([] { return FindWindowW(u"QVPU:ttmmenu", nullptr) != nullptr; }, 20000));
    HWND menuWindow = FindWindowW(u"QVPU:ttmmenu", nullptr);
    Pump([] { return false; }, 400);
    gOpenedPopup = nullptr;
    gPopupWatchedProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(menuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PopupWatch)));
    rec->OpenMenu();
    ASSERT_TRUE(Pump([] { return gOpenedPopup != nullptr; }, 20000));
    KillTimer(nullptr, closer);
    Pump([] { return false; }, 400);
    SetWindowLongPtrW(menuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gPopupWatchedProc));
    ASSERT_EQ(4, GetMenuItemCount(gOpenedPopup));
    EXPECT_EQ(u"Devices", MenuCaption(gOpenedPopup, 0));
    EXPECT_EQ(u"Colour centre", MenuCaption(gOpenedPopup, 1));
    EXPECT_EQ(u"Support alerts", MenuCaption(gOpenedPopup, 2));
    EXPECT_EQ(u"Exit", MenuCaption(gOpenedPopup, 3));

    // A receiver's delivery reaches the document's TTMAlertClient.
    std::u16string text = u"TTMAlertClient.Deliver( \"<SoftwareEvent/>\");";
    COPYDATASTRUCT data{0, static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
    EXPECT_EQ(1, SendMessageW(window, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data)));
    EXPECT_TRUE(Pump([&] { return ScriptValue(top.get(), u"TTMAlertClient.received + ':' + TTMAlertClient.last") == "1:<SoftwareEvent/>"; }, 20000))
        << ScriptValue(top.get(), u"TTMAlertClient.received + ':' + TTMAlertClient.last");
    // And a local alert queue's, with its queue's id.
    text = qv::ScriptCallText(u"TTMAlertClient", u"DeliverXDM", u"queue-1", u"<xdm:Device/>") + u";";
    data = {0, static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
    EXPECT_EQ(1, SendMessageW(window, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data)));
    const char16_t* seen = u"TTMAlertClient.received + ':' + TTMAlertClient.lastQueue + ':' + TTMAlertClient.last";
    EXPECT_TRUE(Pump([&] { return ScriptValue(top.get(), seen) == "2:queue-1:<xdm:Device/>"; }, 20000)) << ScriptValue(top.get(), seen);

    // Exit ends the icon.
    PostMessageW(menuWindow, WM_MENUCOMMAND, 3, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(gOpenedPopup)));
    EXPECT_TRUE(Pump(
        [&] {
            VARIANT_BOOL active = VARIANT_TRUE;
            return SUCCEEDED(icon->get_Active(&active)) && active == VARIANT_FALSE;
        },
        20000));
}

// Only a printer's pushed event becomes a balloon, with its description as
// the text: a software event, a local queue's device document and text
// that is no XML show nothing, whatever they hold.
TEST_F(PackageTrayTest, APrintersEventDeliveredBecomesABalloonWithItsDescription) {
    qv::ComPtr<IDOMFXObject> top;
    qv::ComPtr<ITTMTaskTrayIcon> icon;
    HWND window = nullptr;
    std::shared_ptr<qv::desk::RecordedTray> rec;
    ASSERT_NO_FATAL_FAILURE(ActivateRecorded(top, icon, window, rec));
    struct Case {
        const char16_t* method;
        const char16_t* document;
    };
    const Case quiet[] = {
        {u"Deliver", u"<SoftwareEvent><Description>scheduled</Description></SoftwareEvent>"},
        {u"DeliverXDM", u"<Event><Properties><Description>status</Description></Properties></Event>"},
        {u"DeliverInternal", u"<Event><Properties><Description>status</Description></Properties></Event>"},
        {u"Deliver", u"<Event><Description>unclosed"},
    };
    auto send = [&](const Case& c) {
        std::u16string text = (std::u16string(c.method) == u"Deliver" ? qv::ScriptCallText(u"TTMAlertClient", c.method, c.document)
                                                                        : qv::ScriptCallText(u"TTMAlertClient", c.method, u"LAQ;1", c.document)) +
                              u";";
        COPYDATASTRUCT data{0, static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
        return SendMessageW(window, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    };
    for (const Case& c : quiet) EXPECT_EQ(1, send(c)) << qv::ToUtf8(c.document);
    // The event as the event manager hands it on: the printer's event element, its properties unprefixed.
    EXPECT_EQ(1, send({u"Deliver", u"<Event><Properties><Name>DeviceAlert</Name><Severity>Info</Severity>"
                                   u"<Description>Toner low &amp; &lt;cyan&gt;</Description></Properties></Event>"}));
    ASSERT_TRUE(Pump([&] { return !rec->balloons().empty(); }, 20000));
    Pump([] { return false; }, 200);
    const auto balloons = rec->balloons();
    ASSERT_EQ(1u, balloons.size());
    EXPECT_EQ("Toner low & <cyan>", balloons[0].text);
    EXPECT_EQ("QV Printer Utility", balloons[0].title);
    EXPECT_EQ(qv::desk::BalloonKind::Info, balloons[0].kind);
    EXPECT_EQ("5", ScriptValue(top.get(), u"TTMAlertClient.received"));
    icon->Deactivate(VARIANT_FALSE, VARIANT_TRUE);
}

TEST_F(PackageTrayTest, OnARealPanelThePackagesIconShowsAndItsMenuOpensTheDevicesAndExits) {
    qv::test::Panel panel;
    if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
    ASSERT_TRUE(panel.WaitForHost(30000)) << "the panel's status-notifier host never came";
    unsetenv("QV_TRAY_BACKEND");
    qv::test::AllowWebKitWithoutSandbox();
    // A colour of the package's icon that the panel does not show yet.
    const uint32_t colour = panel.UnshownColour(qv::test::SourceDir() + "/content/tray.ico");
    ASSERT_NE(0u, colour);

    qv::ComPtr<IDOMFXObject> top;
    qv::ComPtr<ITTMTaskTrayIcon> icon;
    ASSERT_NO_FATAL_FAILURE(Activate(top, icon));

    // The icon's pixels on the panel.
    int pixels = 0;
    EXPECT_TRUE(Pump([&] { return (pixels = qv::test::Screen::Take().Count(colour, 12, 0, panel.height())) >= 40; }, 30000))
        << pixels << " more pixels of the icon's colour on the panel";

    // The panel's host reads the document's menu.
    const std::string service = panel.Item("StatusNotifierItem-", 10000);
    ASSERT_FALSE(service.empty());
    qv::test::SniItem item(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), service);
    EXPECT_EQ("Devices\nColour centre\nSupport alerts [off]\nExit\n", item.Menu());
    EXPECT_EQ("QV Printer Utility", item.Text("Title"));

    // A real double click on the icon opens the device list (the default item).
    int x = 0, y = 0;
    ASSERT_TRUE(qv::test::Screen::Take().Centre(colour, 12, 0, panel.height(), &x, &y));
    ASSERT_TRUE(qv::test::Click(x, y, 1));
    ASSERT_TRUE(qv::test::Click(x, y, 1));
    const char16_t* opened = u"QVPUContent.window ? String(QVPUContent.window.Url).replace(/.*\\//, '') : 'none'";
    EXPECT_TRUE(Pump([&] { return ScriptValue(top.get(), opened) == "devicelist.htm"; }, 20000)) << ScriptValue(top.get(), opened);
    // Put away, so that only the menu changes the screen below.
    ScriptValue(top.get(), u"QVPUContent.window.Show = false");
    Pump([] { return false; }, 1000);

    // A right click opens the panel's drawing of the menu below the icon; a click on its last row, Exit, ends the tray.
    const qv::test::Screen shown = qv::test::Screen::Take();
    ASSERT_TRUE(qv::test::Click(x, y, 3));
    int left = 0, menuTop = 0, right = 0, bottom = 0;
    EXPECT_TRUE(Pump([&] {
        return qv::test::Screen::Take().Changed(shown, &left, &menuTop, &right, &bottom) && bottom > panel.height() + 20;
    }, 20000)) << "no menu opened";
    menuTop = std::max(menuTop, panel.height());
    ASSERT_TRUE(qv::test::Click((left + right) / 2, menuTop + (bottom - menuTop) * 3 / 4, 1));
    EXPECT_TRUE(Pump(
        [&] {
            VARIANT_BOOL active = VARIANT_TRUE;
            return SUCCEEDED(icon->get_Active(&active)) && active == VARIANT_FALSE;
        },
        20000));
    EXPECT_TRUE(Pump([&] { return qv::test::Screen::Take().Count(colour, 12, 0, panel.height()) == 0; }, 30000));
}

}  // namespace
}  // namespace tray::test
