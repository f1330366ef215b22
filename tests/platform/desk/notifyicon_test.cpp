// Shell_NotifyIconW through the recording icon: the icon's life, the
// callback messages of the user's actions, and the text limits.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "desk/notifyicon.h"
#include "desk/tray.h"
#include "qvtest.h"

namespace {

using namespace qv::desk;
// Drives Shell_NotifyIconW and SetNotifyIconMenu for a real window and checks both ends: what the
// recorded icon shows and which messages reach the window. The fixture selects the recording tray
// and creates the window, and Record makes the structure that calls start from. User actions are
// played on the recorded icon; they come back as posted messages, which Proc stores in two global
// lists once Drain has pumped the queue. Those lists outlive a test, so they are cleared before
// they are relied on.
constexpr UINT kCallback = WM_USER + 1;

struct Seen {
    WPARAM wParam;
    LPARAM lParam;
};
// Filled by Proc alone, so nothing appears here before the queue is pumped.
std::vector<Seen> gSeen, gMenuCommands;

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kCallback) gSeen.push_back({w, l});
    if (m == WM_MENUCOMMAND) gMenuCommands.push_back({w, l});
    return DefWindowProcW(h, m, w, l);
}

// The callback messages posted so far, as lParam values.
std::vector<LPARAM> Drain() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    // Just lParam is handed out; a test that cares about wParam has to look at the message before
    // it drains.
    std::vector<LPARAM> out;
    for (const auto& s : gSeen) out.push_back(s.lParam);
    // Emptied so that the next call returns only what came after this one.
    gSeen.clear();
    return out;
}

class NotifyIconTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        setenv("QV_TRAY_BACKEND", "recording", 1);
        // A function-local static runs its initialiser once per process. A class name cannot be
        // registered twice, so later tests reuse the first result.
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"QvNotifyIconTest";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        hwnd_ = CreateWindowExW(0, u"QvNotifyIconTest", u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd_);
        // Drops what an earlier test may have left, so the first Drain starts from nothing.
        gSeen.clear();
    }
    void TearDown() override {
        DestroyWindow(hwnd_);
        unsetenv("QV_TRAY_BACKEND");
        RootTest::TearDown();
    }
    // Describes icon 1 of the window with everything else zeroed, so text fields start out
    // terminated and a test sets only what its flags announce.
    NOTIFYICONDATAW Record(UINT flags) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = hwnd_;
        d.uID = 1;
        d.uFlags = flags;
        d.uCallbackMessage = kCallback;
        return d;
    }
    HWND hwnd_ = nullptr;
};

// Writes no terminator: a shorter text relies on the field being zeroed, and one of full length
// leaves the field without any. There is no bounds check, so the text must not be longer than the
// field.
void Put(WCHAR* field, const std::u16string& text) { text.copy(field, text.size()); }

TEST_F(NotifyIconTest, TheIconLivesFromAddToDeleteAndPostsTheUsersActions) {
    NOTIFYICONDATAW d = Record(NIF_MESSAGE | NIF_TIP);
    Put(d.szTip, u"Printers ready");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    // The window and id pair is taken now, so a second add fails and leaves the first icon in
    // place.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
    // The lookup key is built from the same window and id that Record fills in.
    auto rec = FindRecordedTray(NotifyIconId(hwnd_, 1));
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->shown());
    EXPECT_EQ("Printers ready", rec->look().tip);

    NOTIFYICONDATAW tip = Record(NIF_TIP);
    Put(tip.szTip, u"Ink low");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip));
    EXPECT_EQ("Ink low", rec->look().tip);

    // Version 0: wParam the id, lParam the mouse message. A second click at
    // once completes a double click; a third begins anew.
    rec->Activate();
    rec->Activate();
    rec->Activate();
    EXPECT_EQ((std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}),
              Drain());
    NOTIFYICONDATAW v = Record(0);
    v.uVersion = NOTIFYICON_VERSION;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &v));
    // After the double-click time a click is a click of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rec->Activate();
    // From this version on a click ends with NIN_SELECT after the button messages, and a menu
    // request ends with WM_CONTEXTMENU.
    EXPECT_EQ((std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}), Drain());
    rec->OpenMenu();
    MSG m;
    // PM_NOREMOVE leaves the message queued, so wParam can be checked here and Drain still sees
    // all three.
    ASSERT_TRUE(PeekMessageW(&m, hwnd_, kCallback, kCallback, PM_NOREMOVE));
    EXPECT_EQ(1u, m.wParam);
    EXPECT_EQ((std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}), Drain());

    // Balloons: shown, clicked, timed out, replaced.
    NOTIFYICONDATAW b = Record(NIF_INFO);
    Put(b.szInfoTitle, u"Printer");
    Put(b.szInfo, u"Paper out");
    b.dwInfoFlags = NIIF_WARNING;
    // Far too short on purpose: 1 ms must be raised to the lower limit of 10000 checked below.
    b.uTimeout = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &b));
    ASSERT_EQ(1u, rec->balloons().size());
    EXPECT_EQ("Printer", rec->balloons()[0].title);
    EXPECT_EQ("Paper out", rec->balloons()[0].text);
    EXPECT_EQ(BalloonKind::Warning, rec->balloons()[0].kind);
    EXPECT_EQ(10000u, rec->balloons()[0].timeoutMs);
    rec->ClickBalloon();
    EXPECT_EQ((std::vector<LPARAM>{NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK}), Drain());
    b.dwInfoFlags = NIIF_ERROR;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &b));
    // The second call finds the first balloon still open, so that one is hidden before the new one
    // shows: show, hide, show, and then the time-out.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &b));
    rec->CloseBalloon(BalloonEnd::TimedOut);
    EXPECT_EQ((std::vector<LPARAM>{NIN_BALLOONSHOW, NIN_BALLOONHIDE, NIN_BALLOONSHOW, NIN_BALLOONTIMEOUT}), Drain());
    EXPECT_EQ(BalloonKind::Error, rec->balloons().back().kind);

    // Version 4: lParam the message and the id, wParam the cursor.
    v.uVersion = NOTIFYICON_VERSION_4;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &v));
    rec->OpenMenu();
    // Called for its pumping: it throws away the menu messages so that just the click is counted
    // next.
    Drain();
    ASSERT_EQ(0u, gSeen.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rec->Activate();
    // These messages are taken straight from the queue and never dispatched, so Proc does not see
    // them. The array bounds the loop at 8, and finding exactly 3 shows that nothing extra was
    // posted.
    MSG all[8];
    int n = 0;
    while (n < 8 && PeekMessageW(&all[n], hwnd_, kCallback, kCallback, PM_REMOVE)) ++n;
    ASSERT_EQ(3, n);
    // The second of the three is the button release. Its lParam packs the message low and the id
    // high: 0x0202 with id 1 makes 0x00010202.
    EXPECT_EQ(WM_LBUTTONUP, LOWORD(all[1].lParam));
    EXPECT_EQ(1, HIWORD(all[1].lParam));
    v.uVersion = 5;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_SETVERSION, &v));

    // An icon loaded from a file shows that file.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D,
        0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string png = root() + "/tray.png";
    // The length is passed explicitly because the bytes contain zeros, where a C string would end.
    ASSERT_TRUE(qv::test::WriteFile(png, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng)));
    // The path is widened byte by byte, which is right only while it is plain ASCII.
    HICON icon = LoadImageW(nullptr, std::u16string(png.begin(), png.end()).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
    ASSERT_TRUE(icon);
    NOTIFYICONDATAW withIcon = Record(NIF_ICON);
    withIcon.hIcon = icon;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &withIcon));
    EXPECT_EQ(png, rec->look().icon);
    DestroyIcon(icon);

    NOTIFYICONDATAW short_ = Record(NIF_TIP);
    // Four bytes under the V3 size is refused, though the flags and the icon are valid.
    short_.cbSize = NOTIFYICONDATAW_V3_SIZE - 4;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &short_));

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_FALSE(FindRecordedTray(NotifyIconId(hwnd_, 1)));
    // With the icon gone, each operation but a new add must fail.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &tip));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_SETVERSION, &v));
    // The record's V3 size is enough, and the icon can come back.
    d.cbSize = NOTIFYICONDATAW_V3_SIZE;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
}

// Each text at, below and above its limit (a full field without its
// terminator), in ASCII, in two-byte UTF-8 and with a surrogate pair at
// the cut.
TEST_F(NotifyIconTest, TextsAreCutAtTheirLimitsAndNeverReadPastTheirFields) {
    // The values index the sizes array below, so the two orders belong together: tip 128, title
    // 64, text 256.
    enum Which { kTip, kTitle, kText };
    struct Case {
        Which which;
        std::u16string text;  // written without a terminator when it fills the field
        std::string want;
    };
    auto rep = [](size_t n, char16_t c) { return std::u16string(n, c); };
    // Repeats a whole UTF-8 sequence, so n counts characters and not bytes.
    auto rep8 = [](size_t n, const std::string& c) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += c;
        return s;
    };
    const size_t sizes[] = {128, 64, 256};
    std::vector<Case> cases;
    for (Which w : {kTip, kTitle, kText}) {
        size_t n = sizes[w];
        cases.push_back({w, rep(n - 2, u'a'), rep8(n - 2, "a")});
        // The longest text that still leaves room for its terminator: 127 units in the tip.
        cases.push_back({w, rep(n - 1, u'b'), rep8(n - 1, "b")});
        // Fills the field with no terminator; the last unit is given up, so 128 become 127.
        cases.push_back({w, rep(n, u'c'), rep8(n - 1, "c")});
        // The limit counts UTF-16 units: 127 of these characters are kept although they take 254
        // bytes in UTF-8.
        cases.push_back({w, rep(n, u'\u00e9'), rep8(n - 1, "\xc3\xa9")});
        // The pair takes the last two units, so a cut at n - 1 would split it. Half a pair is no
        // character and both halves go: the tip keeps 126 letters.
        cases.push_back({w, rep(n - 2, u'd') + u"\U0001F5A8", rep8(n - 2, "d")});
        // One letter fewer and the pair ends exactly at n - 1, so it is kept whole.
        cases.push_back({w, rep(n - 3, u'e') + u"\U0001F5A8", rep8(n - 3, "e") + "\xf0\x9f\x96\xa8"});
    }
    NOTIFYICONDATAW d = Record(NIF_MESSAGE);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    auto rec = FindRecordedTray(NotifyIconId(hwnd_, 1));
    ASSERT_TRUE(rec);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        NOTIFYICONDATAW r = Record(c.which == kTip ? NIF_TIP : NIF_INFO);
        // What lies after each field must stay unread.
        r.dwState = 0x41414141;
        r.uTimeout = 0x42424242;
        // In the Windows layout dwState follows szTip, uTimeout follows szInfo and dwInfoFlags
        // follows szInfoTitle, so each field under test has a neighbour that is not zero and would
        // show up as extra text.
        r.dwInfoFlags = NIIF_INFO;
        // Gives the title cases a balloon text to go with; an empty szInfo asks Windows to remove
        // the balloon instead of showing one.
        Put(r.szInfo, u"x");
        WCHAR* field = c.which == kTip ? r.szTip : c.which == kTitle ? r.szInfoTitle : r.szInfo;
        // Clears the whole field first, since the text cases would otherwise start from the "x"
        // above.
        std::fill(field, field + sizes[c.which], u'\0');
        Put(field, c.text);
        ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &r)) << i;
        std::string got = c.which == kTip ? rec->look().tip
                          : c.which == kTitle ? rec->balloons().back().title
                                              : rec->balloons().back().text;
        EXPECT_EQ(c.want, got) << "case " << i;
    }
    // The huge uTimeout set for each case is cut to the upper limit.
    EXPECT_EQ(30000u, rec->balloons().back().timeoutMs);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
}

TEST_F(NotifyIconTest, TheMenuAHostDrawsIsReadFromTheMenuAndItsChoicesComeAsFromATrackedPopup) {
    NOTIFYICONDATAW d = Record(NIF_MESSAGE);
    EXPECT_FALSE(SetNotifyIconMenu(hwnd_, 1, nullptr)) << "no icon yet";
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    HMENU more = CreatePopupMenu();
    // A doubled ampersand stands for one that is shown, a single one marks the access key and
    // disappears.
    AppendMenuW(more, MF_STRING | MF_CHECKED, 11, u"A&&B");
    AppendMenuW(more, MF_STRING, 12, u"&Quit");
    HMENU menu = CreatePopupMenu();
    // What follows the tab is the shortcut text, which the expected entry leaves out.
    AppendMenuW(menu, MF_STRING, 1, u"&Open\tCtrl+O");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 2, u"Dis&abled");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(more), u"More");
    // TRUE makes the 0 a position, not a command id.
    SetMenuDefaultItem(menu, 0, TRUE);
    ASSERT_TRUE(SetNotifyIconMenu(hwnd_, 1, menu));

    auto rec = FindRecordedTray(NotifyIconId(hwnd_, 1));
    ASSERT_TRUE(rec);
    // Flattens the tree into one string, so a single comparison covers order, texts, nesting and
    // marks.
    std::string text;
    for (const auto& e : rec->menu()) {
        text += (e.separator ? "---" : e.text) + (e.isDefault ? " [default]" : "") + (e.enabled ? "" : " [off]") + "\n";
        for (const auto& sub : e.submenu) text += "  " + sub.text + (sub.checked ? " [checked]" : "") + "\n";
    }
    EXPECT_EQ("Open [default]\n---\nDisabled [off]\nMore\n  A&B [checked]\n  Quit\n", text);

    // A choice is posted as WM_MENUCOMMAND: the position and the menu that holds the item.
    gMenuCommands.clear();
    // Entry 2 is the grayed item: choosing it fails and must post nothing, which the count of two
    // below confirms.
    EXPECT_FALSE(rec->Choose(rec->menu()[2].id));
    ASSERT_TRUE(rec->Choose(rec->menu()[3].submenu[1].id));
    ASSERT_TRUE(rec->Choose(rec->menu()[0].id));
    Drain();
    ASSERT_EQ(2u, gMenuCommands.size());
    // Quit is the second item of its submenu, so wParam is position 1 and not its command id 12.
    EXPECT_EQ(1u, gMenuCommands[0].wParam);
    EXPECT_EQ(static_cast<LPARAM>(reinterpret_cast<uintptr_t>(more)), gMenuCommands[0].lParam);
    EXPECT_EQ(0u, gMenuCommands[1].wParam);
    EXPECT_EQ(static_cast<LPARAM>(reinterpret_cast<uintptr_t>(menu)), gMenuCommands[1].lParam);

    // Read again only when handed again; no menu at all.
    ModifyMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 1, u"Close");
    // The recorded menu keeps what was read when it was set, so changing the live menu does not
    // touch it.
    EXPECT_EQ("Open", rec->menu()[0].text);
    ASSERT_TRUE(SetNotifyIconMenu(hwnd_, 1, menu));
    EXPECT_EQ("Close", rec->menu()[0].text);
    ASSERT_TRUE(SetNotifyIconMenu(hwnd_, 1, nullptr));
    EXPECT_TRUE(rec->menu().empty());
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    // Destroying a menu also destroys its submenus under Win32 rules, so the inner one needs no
    // call of its own.
    DestroyMenu(menu);
}

}  // namespace
