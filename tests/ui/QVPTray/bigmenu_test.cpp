// Bad input on the icon's menu, on the rig's display: a menu of 1,000 items
// is built and shown whole, an item whose script throws is chosen, and the
// icon goes on answering its window's messages and running items' scripts.
#include <gio/gio.h>

#include <string>

#include "desk/notifyicon.h"
#include "desk/tray.h"
#include "desktop.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace tray::test {
namespace {

constexpr int kItems = 1000, kThrowing = 500;

// What the open menu showed: the window it tracks for, and the popup it was told about.
HWND gMenuWindow = nullptr;
HMENU gPopup = nullptr;
WNDPROC gMenuProc = nullptr;
LRESULT MenuWatch(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITMENUPOPUP) gPopup = reinterpret_cast<HMENU>(w);
    return CallWindowProcW(gMenuProc, h, m, w, l);
}
// Inside the menu's loop: note its window, then close it.
void CloseOpenMenu(HWND, UINT, UINT_PTR, DWORD) {
    if (!gMenuWindow) gMenuWindow = GetActiveWindow();
    EndMenu();
}

std::u16string BigTray() {
    std::u16string items;
    for (int i = 0; i < kItems; ++i) {
        const std::u16string n = qv::ToUtf16(std::to_string(i));
        const std::u16string script = i == kThrowing ? u"throw new Error('broken item ' + log);" : u"log += '" + n + u";';";
        items += u"<MenuItem id='i" + n + u"' caption='Eintrag " + n + u"'" + (i == 0 ? u" default='true'" : u"") + u" onselect=\"" +
                 script + u"\"/>";
    }
    return u"<TaskTrayIcon id='bigmenuicon'><Script>var log = '';</Script><Image src='icons/tray.ico' tip='Bereit'/>"
           u"<Menu id='main'>" + items + u"</Menu></TaskTrayIcon>";
}

class BigMenuTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        setenv("QV_TRAY_BACKEND", "recording", 1);
    }
    void TearDown() override {
        unsetenv("QV_TRAY_BACKEND");
        TrayTest::TearDown();
    }
    std::string Log() { return ScriptValue(doc_.get(), u"log"); }
    // The context menu as a right click opens it, closed from inside its loop.
    void OpenMenu(HWND icon) {
        const UINT_PTR closer = SetTimer(nullptr, 0, 100, &CloseOpenMenu);
        SendMessageW(icon, WM_USER + 1, 1, WM_CONTEXTMENU);
        KillTimer(nullptr, closer);
    }
    // An opening watched on the menu's window (known from an earlier one): the popup it showed.
    HMENU WatchedOpen(HWND icon) {
        gPopup = nullptr;
        gMenuProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(gMenuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuWatch)));
        OpenMenu(icon);
        SetWindowLongPtrW(gMenuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gMenuProc));
        return gPopup;
    }
};

TEST_F(BigMenuTest, AThousandItemsShowWholeAndAThrowingItemLeavesTheIconAnswering) {
    ASSERT_EQ(S_OK, Load(BigTray()));
    qv::ComPtr<IDOMFXObject> top;
    doc_->get_DocumentObject(top.put());
    auto icon = top.As<ITTMTaskTrayIcon>();
    ASSERT_TRUE(icon);
    ASSERT_EQ(S_OK, icon->Activate());
    HWND window = FindWindowW(u"QVPU:bigmenuicon", nullptr);
    ASSERT_TRUE(window);
    auto rec = qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window, 1));
    ASSERT_TRUE(rec);

    // The first opening makes the menu's window, the second is watched there.
    gMenuWindow = nullptr;
    OpenMenu(window);
    ASSERT_TRUE(gMenuWindow);
    HMENU popup = WatchedOpen(window);
    ASSERT_TRUE(popup);
    ASSERT_EQ(kItems, GetMenuItemCount(popup));
    EXPECT_EQ(u"Eintrag 999", MenuCaption(popup, kItems - 1));

    // The throwing item, then others chosen as the platform sends a choice.
    for (int pos : {kThrowing, 7, kItems - 1})
        PostMessageW(gMenuWindow, WM_MENUCOMMAND, pos, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(popup)));
    EXPECT_TRUE(Pump([&] { return Log() == "7;999;"; }, 20000)) << Log();

    // The icon still answers: a double click runs the default item, it is shown, and its menu opens again.
    EXPECT_EQ(1, SendMessageW(window, WM_USER + 1, 1, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(Pump([&] { return Log() == "7;999;0;"; }, 20000)) << Log();
    EXPECT_TRUE(rec->shown());
    popup = WatchedOpen(window);
    ASSERT_TRUE(popup);
    EXPECT_EQ(kItems, GetMenuItemCount(popup));
    EXPECT_EQ(S_OK, icon->Deactivate(VARIANT_TRUE, VARIANT_TRUE));
    EXPECT_FALSE(rec->shown());
}

}  // namespace
}  // namespace tray::test
