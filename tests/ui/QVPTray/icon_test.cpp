// The task-tray icon from a real tray document on the rig's display and
// private session bus: the icon in the recording back end and as a
// status-notifier item, its tip and image, the context menu from its own
// and its modules' menus with catalogue texts, the deactivation query, and
// the scriptlet channel from a second process.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "JITLMgr.h"
#include "ScriptHost.h"
#include "bus_service.h"
#include "sni_watcher.h"
#include "common/ScriptletText.h"
#include "desk/notifyicon.h"
#include "desk/sysevents.h"
#include "desk/tray.h"
#include "desktop.h"
#include "recording_dialogs.h"
#include "tray_catalogue.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "panel.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

// The second process: sends text by WM_COPYDATA to the window of class
// args[0] with dwData args[2] and wParam args[3], as the alert receiver does.
QV_CHILD(send_copydata) {
    if (args.size() != 4) return 10;
    HWND target = FindWindowW(qv::ToUtf16(args[0]).c_str(), nullptr);
    if (!target) return 11;
    std::u16string text = qv::ToUtf16(args[1]);
    COPYDATASTRUCT data{std::stoul(args[2]), static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
    LRESULT answer = SendMessageW(target, WM_COPYDATA, static_cast<WPARAM>(std::stoul(args[3])), reinterpret_cast<LPARAM>(&data));
    return answer == 1 ? 0 : 12;
}
// Posts the icon's scriptlet message with a made-up lParam: nothing may run.
QV_CHILD(post_scriptlet) {
    HWND target = args.empty() ? nullptr : FindWindowW(qv::ToUtf16(args[0]).c_str(), nullptr);
    if (!target) return 11;
    return PostMessageW(target, WM_USER + 6, 0, 1) && PostMessageW(target, WM_USER + 6, 0, 0x12345678) ? 0 : 12;
}

namespace tray::test {
namespace {

// The menu closed soon after it opened.
// Closes any popup every 200 ms until the returned timer is killed.
UINT_PTR CloseMenuSoon() {
    return SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
}

const char16_t kTray[] =
    u"<TaskTrayIcon id='ttmicon' deactivatetitle='jitl:Menus?StringId=Title' deactivatemsg='Beenden?[!!!]Sicher?'"
    u" onrightclick=\"log += 'right;';\" onleftclick=\"log += 'left;';\" onactivate=\"log += 'active;';\""
    u" onsessionendquery='return false;'>"
    u"<Script>var log = ''; var opened = 0; var TTMAlertClient = { docs: [], Deliver: function (d) { this.docs.push(d); },"
    u" DeliverXDM: function (id, d) { this.docs.push('xdm:' + id + ':' + d); }, DeliverInternal: function (id, d) { this.docs.push('internal:' + id + ':' + d); },"
    u" DeliverOther: function () { this.docs.push('other'); } };"
    u"ttmicon.attachEvent('OnDeactivateQuery', function (icon, map) { map.Add('one', 'jitl:Menus?StringId=Reason'); map.Add('two', 'Druckauftrag'); });"
    u"</Script>"
    u"<Image src='icons/tray.ico' tip='jitl:Menus?StringId=Tip'/>"
    u"<Menu id='main' oninitialize='opened += 1;'><MenuItem id='open' caption='jitl:Menus?StringId=Open' default='true' onselect=\"log += 'open;';\"/></Menu>"
    u"<TaskTrayModule id='extra' priority='3'><Menu id='extraMenu'>"
    u"<MenuItem id='more' caption='Mehr' onselect=\"log += 'more:' + module.Id + ';';\"/></Menu></TaskTrayModule>"
    u"</TaskTrayIcon>";

class IconTest : public CatalogueTrayTest {
protected:
    void SetUp() override {
        SetUpCatalogue("<S id='Open'>&#214;ffnen</S><S id='Tip'>Drucker bereit</S>"
                       "<S id='Title'>Beenden</S><S id='Reason'>Warteschlange</S>");
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        // The rig's bus stands for the system's: a test puts the login manager there.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", qv::test::Desktop::Current()->busAddress().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QV_TRAY_BACKEND");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        CatalogueTrayTest::TearDown();
    }
    std::string Evaluate(const char16_t* script) { return ScriptValue(doc_.get(), script); }
    int Send(const std::string& text, const char* dwData, const char* wParam) {
        qv::test::Child child = qv::test::StartChild("send_copydata", {"QVPU:ttmicon", text, dwData, wParam});
        int code = -1;
        EXPECT_TRUE(Pump([&] { return (code = child.Wait(0)) != -1; }, 20000));
        Pump([] { return false; }, 100);
        return code;
    }
};

TEST_F(IconTest, TheIconShowsItsImageAndTipAndBuildsItsMenuFromItsOwnAndItsModulesMenus) {
    setenv("QV_TRAY_BACKEND", "recording", 1);
    ASSERT_EQ(S_OK, Load(kTray));
    auto icon = Icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(nullptr, FindWindowW(u"QVPU:ttmicon", nullptr));
    ASSERT_EQ(S_OK, icon->Activate());
    VARIANT_BOOL active = VARIANT_FALSE;
    icon->get_Active(&active);
    EXPECT_EQ(VARIANT_TRUE, active);
    HWND window = FindWindowW(u"QVPU:ttmicon", nullptr);
    ASSERT_TRUE(window);
    auto rec = qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window, 1));
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->shown());
    EXPECT_EQ("Drucker bereit", rec->look().tip);
    EXPECT_NE(std::string::npos, rec->look().icon.find("tray.ico")) << rec->look().icon;

    // A second tray of the same id does not load while this one runs.
    qv::ComPtr<ITTMTaskTrayIcon> second;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"ZEZOD.TTMTaskTrayIcon", second));
    VARIANT x, none;
    VariantInit(&none);
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(u"<TaskTrayIcon id='ttmicon'/>");
    EXPECT_EQ(E_FAIL, second.As<IDOMFXObject>()->ParseXML(x, nullptr, none, none));
    VariantClear(&x);

    // A double click (two clicks the desktop reports at once: the second
    // runs the default item), then the menu twice: the first makes the
    // menu's window, the second is watched there; a choice is sent as the
    // platform sends it.
    rec->Activate();
    rec->Activate();
    UINT_PTR closer = CloseMenuSoon();
    rec->OpenMenu();
    ASSERT_TRUE(Pump([&] { return Evaluate(u"log").find("right;") != std::string::npos; }, 20000)) << Evaluate(u"log");
    KillTimer(nullptr, closer);
    HWND menuWindow = FindWindowW(u"QVPU:ttmmenu", nullptr);
    ASSERT_TRUE(menuWindow);
    gOpenedPopup = nullptr;
    gPopupWatchedProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(menuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PopupWatch)));
    closer = CloseMenuSoon();
    rec->OpenMenu();
    ASSERT_TRUE(Pump([&] { return Evaluate(u"log") == "active;left;open;left;right;right;"; }, 20000)) << Evaluate(u"log");
    KillTimer(nullptr, closer);
    SetWindowLongPtrW(menuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gPopupWatchedProc));
    ASSERT_TRUE(gOpenedPopup);
    ASSERT_EQ(2, GetMenuItemCount(gOpenedPopup));
    const auto caption = MenuCaption;
    EXPECT_EQ(u"\u00D6ffnen", caption(gOpenedPopup, 0));
    EXPECT_EQ(u"Mehr", caption(gOpenedPopup, 1));
    PostMessageW(menuWindow, WM_MENUCOMMAND, 1, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(gOpenedPopup)));
    PostMessageW(menuWindow, WM_MENUCOMMAND, 0, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(gOpenedPopup)));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;left;open;left;right;right;more:extra;open;"; }, 20000)) << Evaluate(u"log");

    // A double click runs the default item unless a handler says it handled it.
    EXPECT_EQ(1, SendMessageW(window, WM_USER + 1, 1, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;left;open;left;right;right;more:extra;open;open;"; }, 20000)) << Evaluate(u"log");

    // The session end refused by the handler's answer.
    EXPECT_EQ(0, SendMessageW(window, WM_QUERYENDSESSION, 0, 0));

    // The deactivation query lists the handlers' reasons; "no" keeps the icon.
    {
        qv::test::RecordingDialogs dialogs(IDNO);
        EXPECT_EQ(S_FALSE, icon->Deactivate(VARIANT_FALSE, VARIANT_FALSE));
        ASSERT_EQ(1u, dialogs.asked.size());
        EXPECT_EQ(u"Beenden?\n\n\t\u00B7   Warteschlange\n\t\u00B7   Druckauftrag\n\nSicher?\n", dialogs.asked[0].text);
        EXPECT_EQ(u"Beenden", dialogs.asked[0].caption);
        EXPECT_EQ(static_cast<UINT>(0x10034), dialogs.asked[0].type);
        EXPECT_TRUE(rec->shown());
        dialogs.answer = IDYES;
        EXPECT_EQ(S_OK, icon->Deactivate(VARIANT_FALSE, VARIANT_FALSE));
    }
    EXPECT_FALSE(rec->shown());
    EXPECT_TRUE(IsWindow(window));

    // The restart flag and what a restarted tray reads.
    EXPECT_EQ(S_OK, icon->put_Restart(VARIANT_TRUE));
    VARIANT_BOOL restart = VARIANT_FALSE;
    icon->get_Restart(&restart);
    EXPECT_EQ(VARIANT_TRUE, restart);
    EXPECT_STREQ("false", getenv("TbxRestart"));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QVPU:toolbox";
    RegisterClassW(&wc);
    HWND toolbox = CreateWindowExW(0, u"QVPU:toolbox", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(toolbox);
    EXPECT_EQ(S_OK, icon->put_Restart(VARIANT_TRUE));
    EXPECT_STREQ("true", getenv("TbxRestart"));
    DestroyWindow(toolbox);
    EXPECT_EQ(S_OK, icon->put_Restart(static_cast<VARIANT_BOOL>(1)));
    EXPECT_STREQ("false", getenv("TbxRestart"));
    icon->get_Restart(&restart);
    EXPECT_EQ(VARIANT_FALSE, restart);

    auto top = icon.As<IDOMFXObject>();
    qv::Variant lang;
    EXPECT_EQ(S_FALSE, top->GetAttribute(qv::Bstr(u"LANG"), 0, lang.put()));
    ASSERT_EQ(VT_BSTR, lang.v.vt);
    EXPECT_EQ(u"de-de", std::u16string(lang.v.bstrVal));
    qv::Bstr path;
    icon->get_ModulePath(path.put());
    EXPECT_TRUE(path.str().ends_with(u"/Plugins")) << U8(path.str());
    EXPECT_EQ(u"<TaskTrayIcon id='ttmicon' modulepath='" + path.str() +
                  u"' deactivatetitle='jitl:Menus?StringId=Title' deactivatemsg='Beenden?[!!!]Sicher?'/>",
              Xml(top.get(), 0));
}

TEST_F(IconTest, OnlyTheAlertReceiversDeliveryAndTheDeactivationCrossProcesses) {
    setenv("QV_TRAY_BACKEND", "recording", 1);
    ASSERT_EQ(S_OK, Load(kTray));
    auto icon = Icon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(S_OK, icon->Activate());
    // Quotes, backslashes, line ends and the script's own syntax arrive as data.
    const std::u16string document =
        u"<Event id=\"a\\b\">'x'\r\n\u2028\"); log += 'injected'; (\"</Event>";
    EXPECT_EQ(0, Send(U8(qv::AlertDeliverScript(document)), "0", "0"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"TTMAlertClient.docs.length") == "1"; }, 20000));
    EXPECT_EQ(U8(document), Evaluate(u"TTMAlertClient.docs[0]"));
    // The local alert queue's calls, a queue's id and its document, as it composes them.
    const std::u16string queueId = u"q'1\\";
    for (const char16_t* method : {u"DeliverXDM", u"DeliverInternal"})
        EXPECT_EQ(0, Send(U8(qv::ScriptCallText(u"TTMAlertClient", method, queueId, document) + u";"), "0", "1"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"TTMAlertClient.docs.length") == "3"; }, 20000)) << Evaluate(u"TTMAlertClient.docs.length");
    EXPECT_EQ(U8(u"xdm:" + queueId + u":" + document), Evaluate(u"TTMAlertClient.docs[1]"));
    EXPECT_EQ(U8(u"internal:" + queueId + u":" + document), Evaluate(u"TTMAlertClient.docs[2]"));

    // Refused: other script, another object, method or arity, arguments
    // that are not text, a file to load, a ticket that was never queued.
    for (const auto& [text, dwData] : std::vector<std::pair<std::string, const char*>>{
             {"log += 'evil';", "0"},
             {"TTMAlertClient.Deliver('a'); log += 'evil';", "0"},
             {"TTMAlertClient.Deliver(log += 'evil')", "0"},
             {"TTMAlertClient.Deliver('a', 'b');", "0"},
             {"TTMAlertClient.Deliver(true);", "0"},
             {"TTMAlertClient.DeliverXDM('a');", "0"},
             {"TTMAlertClient.DeliverXDM('a', 'b', 'c');", "0"},
             {"TTMAlertClient.DeliverXDM('a', true);", "0"},
             {"TTMAlertClient.DeliverInternal(false, 'b');", "0"},
             {"TTMAlertClient.DeliverOther('a');", "0"},
             {"TTMAlertClient.DeliverOther('a', 'b');", "0"},
             {"TTMAlertClient.Delivery('a');", "0"},
             {"other.Deliver('a');", "0"},
             {"ttmicon.Activate();", "0"},
             {"TTMAlertClient.Deliver('a');", "1"},
             {"/tmp/evil.js", "1"},
             {"TTMAlertClient.Deliver('a');", "7"},
         }) {
        SCOPED_TRACE(text + " / " + dwData);
        EXPECT_EQ(0, Send(text, dwData, "1"));
        EXPECT_EQ(0, Send(text, dwData, "0"));
    }
    qv::test::Child poster = qv::test::StartChild("post_scriptlet", {"QVPU:ttmicon"});
    int code = -1;
    ASSERT_TRUE(Pump([&] { return (code = poster.Wait(0)) != -1; }, 20000));
    EXPECT_EQ(0, code);
    Pump([] { return false; }, 200);
    EXPECT_EQ("active;", Evaluate(u"log"));
    EXPECT_EQ("3", Evaluate(u"TTMAlertClient.docs.length"));

    // The "/u" call: no query, the window goes.
    qv::test::RecordingDialogs dialogs(IDNO);
    EXPECT_EQ(0, Send("ttmicon.Deactivate(true,true);", "0", "1"));
    EXPECT_TRUE(dialogs.asked.empty());
    VARIANT_BOOL active = VARIANT_TRUE;
    icon->get_Active(&active);
    EXPECT_EQ(VARIANT_FALSE, active);
    EXPECT_EQ(nullptr, FindWindowW(u"QVPU:ttmicon", nullptr));
}

// The item of the first Menu child of the icon at that position.
qv::ComPtr<ITTMMenuItem> MenuItemAt(IDOMFXObject* top, ULONG pos) {
    qv::ComPtr<IDOMFXObject> menu, item;
    if (top->Item(qv::Variant::UI4(0).v, qv::Bstr(u"Menu").get(), menu.put()) != S_OK || !menu) return nullptr;
    if (menu->Item(qv::Variant::UI4(pos).v, qv::Bstr(u"MenuItem").get(), item.put()) != S_OK || !item) return nullptr;
    return item.As<ITTMMenuItem>();
}

TEST_F(IconTest, AStatusNotifierHostGetsTheImageTheTipAndTheDocumentsMenuAndDrivesIt) {
    qv::test::SniWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    ASSERT_EQ(S_OK, Load(kTray));
    auto icon = Icon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(S_OK, icon->Activate());
    HWND window = FindWindowW(u"QVPU:ttmicon", nullptr);
    ASSERT_TRUE(window);
    EXPECT_FALSE(qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window, 1)));
    ASSERT_TRUE(Pump([&] { return watcher.registered() > 0; }, 30000)) << "the item never registered";
    qv::test::SniItem item(watcher.connection(), watcher.lastItem());
    EXPECT_EQ("Drucker bereit", item.Text("Title"));
    // The document's .ico as the image a host draws: a PNG in the theme folder and the pixmap.
    EXPECT_EQ(std::vector<uint32_t>{0x2080C0}, qv::test::Colours(item.Text("IconThemePath") + "/" + item.Text("IconName") + ".png"));
    GVariant* pixmap = item.Property("IconPixmap");
    ASSERT_TRUE(pixmap);
    ASSERT_EQ(1u, g_variant_n_children(pixmap));
    GVariant* bytes = nullptr;
    gint32 w = 0, h = 0;
    g_variant_get_child(pixmap, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* px = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(16, w);
    EXPECT_EQ(16, h);
    ASSERT_EQ(16u * 16 * 4, n);
    EXPECT_EQ((std::vector<guchar>{0xFF, 0x20, 0x80, 0xC0}), std::vector<guchar>(px, px + 4));
    g_variant_unref(bytes);
    g_variant_unref(pixmap);

    // The menu is the document's: its own and its module's items; the document keeps its shape.
    std::map<std::string, int32_t> ids;
    EXPECT_EQ("\u00D6ffnen\nMehr\n", item.Menu(&ids));
    auto top = icon.As<IDOMFXObject>();
    ASSERT_TRUE(MenuItemAt(top.get(), 0));
    // A host's click runs the item's script; a click on the icon is a left
    // click, two at once (what a host sends for a double click) run the default item.
    EXPECT_TRUE(item.MenuEvent(ids["Mehr"], "clicked"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;more:extra;"; }, 20000)) << Evaluate(u"log");
    EXPECT_TRUE(item.Call("Activate"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;more:extra;left;"; }, 20000)) << Evaluate(u"log");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(item.Call("Activate"));
    EXPECT_TRUE(item.Call("Activate"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;more:extra;left;left;open;left;"; }, 20000)) << Evaluate(u"log");
    // The host's opening of its menu is the menu's initialization.
    EXPECT_TRUE(item.MenuEvent(0, "opened"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"opened") == "1"; }, 20000)) << Evaluate(u"opened");
    // Changes of the document reach the host: a caption, an item turned off, a new item.
    auto open = MenuItemAt(top.get(), 0);
    ASSERT_EQ(S_OK, open->put_Caption(qv::Bstr(u"Neu & anders")));
    ASSERT_EQ(S_OK, open->put_Enabled(VARIANT_FALSE));
    EXPECT_TRUE(Pump([&] { return item.Menu() == "Neu  anders [off]\nMehr\n"; }, 20000)) << item.Menu();
    qv::ComPtr<IDOMFXObject> menu;
    ASSERT_EQ(S_OK, top->Item(qv::Variant::UI4(0).v, qv::Bstr(u"Menu").get(), menu.put()));
    qv::ComPtr<IDOMFXObject> replaced;
    ASSERT_EQ(S_OK, menu->Add(qv::Variant(u"<MenuItem id='late' caption='Sp&amp;&amp;&amp;at' onselect=\"log += 'late;';\"/>").v, qv::Variant().v,
                              VARIANT_FALSE, replaced.put()));
    EXPECT_TRUE(Pump([&] { return item.Menu(&ids) == "Neu  anders [off]\nSp&at\nMehr\n"; }, 20000)) << item.Menu();
    EXPECT_TRUE(item.MenuEvent(ids["Neu  anders"], "clicked"));
    EXPECT_TRUE(item.MenuEvent(ids["Sp&at"], "clicked"));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;more:extra;left;left;open;left;late;"; }, 20000)) << Evaluate(u"log");
    EXPECT_EQ(S_OK, icon->Deactivate(VARIANT_TRUE, VARIANT_TRUE));
}

const char16_t kEventsTray[] =
    u"<TaskTrayIcon id='ttmicon' onactivate=\"log += 'active;';\" onsessionconnect=\"log += 'connect;';\""
    u" onsessiondisconnect=\"log += 'disconnect;';\" onpowerbroadcast=\"log += 'power;';\""
    u" ondevicechange=\"log += 'device;';\" ondoubleclick=\"log += 'double;';\">"
    u"<Script>var log = ''; var codes = '';"
    u"ttmicon.attachEvent('OnPowerBroadcast', function (icon, l, w) { codes += w + ','; });"
    u"ttmicon.attachEvent('OnDeviceChange', function (icon, l, w) { codes += w + ','; });</Script>"
    u"<Image src='icons/tray.ico' tip='Bereit'/>"
    u"</TaskTrayIcon>";

// A login manager of the test's: the session is asked for last, once its signals are watched.
class FakeLogin {
public:
    static constexpr char kSession[] = "/org/freedesktop/login1/session/_32";
    bool Start() {
        return bus_.Export("/org/freedesktop/login1",
                           R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal></interface></node>)",
                           [](const std::string& m, GVariant*) -> GVariant* {
                               return m == "GetSessionByPID" ? g_variant_new("(o)", kSession) : nullptr;
                           }) &&
               bus_.Export(kSession,
                           R"(<node><interface name="org.freedesktop.login1.Session">
  <property name="Active" type="b" access="read"/><signal name="Lock"/></interface></node>)",
                           [this](const std::string& m, GVariant*) -> GVariant* {
                               if (m != "Get:Active") return nullptr;
                               asked_ = true;
                               return g_variant_new_boolean(TRUE);
                           }) &&
               bus_.Own("org.freedesktop.login1");
    }
    bool asked() const { return asked_; }
    bool Sleep(bool before) {
        return bus_.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", before));
    }
    bool Lock() { return bus_.Emit(kSession, "org.freedesktop.login1.Session", "Lock", nullptr); }
    bool Active(bool active) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "Active", g_variant_new_boolean(active));
        return bus_.Emit(kSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                         g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &b, nullptr));
    }

private:
    qv::test::BusService bus_;
    std::atomic<bool> asked_{false};
};

TEST_F(IconTest, TheSessionPowerDeviceAndDoubleClickEventsRunTheDocumentsHandlers) {
    setenv("QV_TRAY_BACKEND", "recording", 1);
    FakeLogin login;
    ASSERT_TRUE(login.Start());
    ASSERT_EQ(S_OK, Load(kEventsTray));
    auto icon = Icon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(S_OK, icon->Activate());
    ASSERT_TRUE(Pump([&] { return login.asked(); }, 20000)) << "the login manager was never asked for the session";
    HWND window = FindWindowW(u"QVPU:ttmicon", nullptr);
    ASSERT_TRUE(window);
    auto rec = qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window, 1));
    ASSERT_TRUE(rec);

    // The screen locked is no change of the session's seat: no event.
    ASSERT_TRUE(login.Lock());
    ASSERT_TRUE(login.Active(false));
    ASSERT_TRUE(login.Active(true));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;disconnect;connect;"; }, 20000)) << Evaluate(u"log");
    ASSERT_TRUE(login.Sleep(true));
    ASSERT_TRUE(login.Sleep(false));
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;disconnect;connect;power;power;power;"; }, 20000)) << Evaluate(u"log");
    qv::desk::BroadcastDeviceChange({true, "/dev/sdz"});
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;disconnect;connect;power;power;power;device;"; }, 20000)) << Evaluate(u"log");
    EXPECT_EQ("4,18,7,32768,", Evaluate(u"codes"));
    // Two clicks at once.
    rec->Activate();
    rec->Activate();
    EXPECT_TRUE(Pump([&] { return Evaluate(u"log") == "active;disconnect;connect;power;power;power;device;double;"; }, 20000))
        << Evaluate(u"log");
    EXPECT_EQ(S_OK, icon->Deactivate(VARIANT_FALSE, VARIANT_TRUE));
}

}  // namespace
}  // namespace tray::test
