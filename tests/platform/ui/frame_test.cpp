// Top-level windows as GTK windows on the rig's display: geometry, a modal
// window with its owner, closing by the window manager, menu bars and
// popups, activation, icons, the key state and a rollup-style window.
#include <gtk/gtk.h>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "desktop.h"
#include "ui/ui.h"
#include "popup_window.h"

// The tests drive windows through the Win32-style calls and compare what those calls report, and
// the messages the windows received, with the state of the GTK toplevel behind the handle.
// Win::Proc keeps the messages that Count and Last query. Win32-side effects are mostly checked
// right after a call, while GTK and the window manager answer through the main context, so checks
// on their side wait in PumpUntil or PumpFor. Menu and modal tests enter a nested loop, so their
// user actions come from a timer set before that loop starts.
QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

struct Msg {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A window whose messages are kept; fn may answer first.
struct Win {
    using Fn = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;
    // Still null while creation messages arrive, because CreateWindowExW has not returned yet;
    // Proc therefore works with the handle it is given.
    HWND h = nullptr;
    // In order of arrival, creation messages included. An lParam that carried a pointer may be
    // stale by the time a test reads it here.
    std::vector<Msg> seen;
    // Returning true answers the message with the value stored through the last argument; false
    // passes it on to DefWindowProcW. It is assigned after construction, so it does not see the
    // creation messages.
    Fn fn;
    // The Win is found through the pointer put in the window's user data at WM_NCCREATE, so a Win
    // must not move while its window lives. A message that comes before that pointer is set gets
    // default handling and is not kept.
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_NCCREATE)
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<Win*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self) {
            // Kept before fn runs, so messages that fn answers itself are counted too.
            self->seen.push_back({m, w, l});
            LRESULT r = 0;
            if (self->fn && self->fn(h, m, w, l, &r)) return r;
        }
        return DefWindowProcW(h, m, w, l);
    }
    Win(DWORD style, DWORD ex, int x, int y, int cx, int cy, HWND owner = nullptr, const char16_t* title = u"frame") {
        // The static makes the registration happen once per process, however many windows the
        // tests create.
        static bool registered = qv::test::RegisterWindowClass(u"QvFrameTest", Proc);
        (void)registered;
        h = CreateWindowExW(ex, u"QvFrameTest", title, style, x, y, cx, cy, owner, nullptr, nullptr, this);
    }
    ~Win() {
        // The window may be gone already, closed by a test or destroyed from the GTK side.
        // Messages sent by this destroy still find seen and fn alive, since members go after the
        // destructor's body.
        if (IsWindow(h)) DestroyWindow(h);
    }
    int Count(UINT m) const {
        int n = 0;
        for (const auto& s : seen) n += s.msg == m;
        return n;
    }
    // The pointer goes into seen, so the next message or a clear can invalidate it; use it before
    // pumping again. Null if no such message came.
    const Msg* Last(UINT m) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->msg == m) return &*it;
        return nullptr;
    }
    // Walks up from the frame's container to the toplevel, so it needs a window that still exists.
    GtkWindow* gtk() const { return GTK_WINDOW(gtk_widget_get_toplevel(qv::ui::FrameContainer(h))); }
};

// Runs the thread's loop (GTK and the queue) until done or the time is up.
bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    // The condition is tested before the clock, so one that already holds succeeds without running
    // the loop. The deadline is not looked at while pending events are being drained, so ms is a
    // lower bound for giving up.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
// The condition never holds, so the full time passes and the false result means nothing.
void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }

RECT Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}
// Asks GTK itself and not GetWindowRect, which shows that a change really reached the toolkit. The
// arguments are a position and a size, not the edges of a RECT.
bool GtkAt(GtkWindow* w, int x, int y, int cx, int cy) {
    int gx, gy, gw, gh;
    gtk_window_get_position(w, &gx, &gy);
    gtk_window_get_size(w, &gw, &gh);
    return gx == x && gy == y && gw == cx && gh == cy;
}

// Compares the raw label, so a mnemonic is written with its underscore, as in "_Open". Items
// without a label compare unequal instead of crashing, thanks to g_strcmp0. The list is freed but
// the widgets in it are borrowed; null if nothing matches.
GtkWidget* FindItem(GtkWidget* shell, const char* label) {
    GtkWidget* found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* i = items; i && !found; i = i->next)
        if (GTK_IS_MENU_ITEM(i->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), label) == 0)
            found = GTK_WIDGET(i->data);
    g_list_free(items);
    return found;
}

// Relies on the toplevel's single child being a container with the menu bar directly inside it. A
// hidden bar is found too, which the test of a removed menu needs.
GtkWidget* MenuBarOf(GtkWindow* w) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(w));
    GtkWidget* bar = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* i = kids; i; i = i->next)
        if (GTK_IS_MENU_BAR(i->data)) bar = GTK_WIDGET(i->data);
    g_list_free(kids);
    return bar;
}

// The popup menu being shown, or null.
GtkMenuShell* ShownPopup() {
    // GTK shows a popup menu inside a toplevel of its own, so the menu is found as the child of a
    // visible toplevel.
    GtkMenuShell* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* i = tops; i; i = i->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(i->data));
        if (gtk_widget_get_visible(GTK_WIDGET(i->data)) && child && GTK_IS_MENU(child)) found = GTK_MENU_SHELL(child);
    }
    g_list_free(tops);
    return found;
}

class FrameTest : public qv::test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself before it asks for a display.
        if (IsSkipped()) return;
        ASSERT_TRUE(qv::ui::FramesHaveDisplay());
    }
};

TEST_F(FrameTest, GeometryGoesToGtkAndComesBack) {
    Win w(WS_OVERLAPPEDWINDOW, 0, 100, 120, 300, 200);
    ASSERT_TRUE(w.h);
    ASSERT_TRUE(qv::ui::FrameContainer(w.h));
    RECT r = Rect(w.h);
    EXPECT_EQ(100, r.left);
    EXPECT_EQ(120, r.top);
    EXPECT_EQ(400, r.right);
    EXPECT_EQ(320, r.bottom);
    ShowWindow(w.h, SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return GtkAt(w.gtk(), 100, 120, 300, 200); }));

    struct Case {
        UINT flags;
        RECT want;
        bool moved, sized;
    } cases[] = {
        {SWP_NOZORDER, {50, 60, 370, 300}, true, true},
        {SWP_NOZORDER | SWP_NOSIZE, {10, 20, 330, 260}, true, false},
        {SWP_NOZORDER | SWP_NOMOVE, {10, 20, 210, 170}, false, true},
    };
    // The arguments that the flags exclude are given values that would show if used. In the second
    // row 1 by 1 is ignored under SWP_NOSIZE, so the right edge is 10 + 320 = 330; in the third
    // 999 is ignored under SWP_NOMOVE, so it is 10 + 200 = 210.
    int x[] = {50, 10, 999}, y[] = {60, 20, 999}, cx[] = {320, 1, 200}, cy[] = {240, 1, 150};
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        // Nothing is pumped between these counts and the checks, so WM_MOVE and WM_SIZE have to
        // arrive within SetWindowPos itself. The bools add 0 or 1: a pure move must not bring a
        // WM_SIZE, nor a pure resize a WM_MOVE.
        int moves = w.Count(WM_MOVE), sizes = w.Count(WM_SIZE);
        ASSERT_TRUE(SetWindowPos(w.h, nullptr, x[i], y[i], cx[i], cy[i], c.flags));
        RECT got = Rect(w.h);
        EXPECT_EQ(c.want.left, got.left) << i;
        EXPECT_EQ(c.want.top, got.top) << i;
        EXPECT_EQ(c.want.right, got.right) << i;
        EXPECT_EQ(c.want.bottom, got.bottom) << i;
        EXPECT_EQ(moves + c.moved, w.Count(WM_MOVE)) << i;
        EXPECT_EQ(sizes + c.sized, w.Count(WM_SIZE)) << i;
        EXPECT_TRUE(PumpUntil([&] {
            return GtkAt(w.gtk(), c.want.left, c.want.top, c.want.right - c.want.left, c.want.bottom - c.want.top);
        })) << i;
    }
    // WM_SIZE packs the client width in the low word and the height in the high word, here 200 and
    // 150 from the last row.
    const Msg* size = w.Last(WM_SIZE);
    EXPECT_EQ(200, LOWORD(size->lParam));
    EXPECT_EQ(150, HIWORD(size->lParam));

    // Moved by someone else (as the window manager would): the rectangle follows.
    PumpFor(600);
    // Counted after the pause, so late notices of the earlier changes are not taken for the move
    // that follows.
    int moves = w.Count(WM_MOVE);
    gtk_window_move(w.gtk(), 70, 80);
    EXPECT_TRUE(PumpUntil([&] { return Rect(w.h).left == 70 && Rect(w.h).top == 80; }));
    EXPECT_EQ(moves + 1, w.Count(WM_MOVE));
    // The width of 200 survives the outside move: 70 + 200 = 270.
    EXPECT_EQ(270, Rect(w.h).right);

    EXPECT_TRUE(MoveWindow(w.h, 5, 6, 250, 180, TRUE));
    EXPECT_TRUE(PumpUntil([&] { return GtkAt(w.gtk(), 5, 6, 250, 180); }));
}

TEST_F(FrameTest, AModalWindowDisablesItsOwnerAndItsLoopKeepsTheThreadRunning) {
    Win owner(WS_OVERLAPPEDWINDOW, 0, 50, 50, 400, 300);
    ShowWindow(owner.h, SW_SHOW);
    bool closeSeen = false;
    Win dialog(WS_OVERLAPPEDWINDOW, 0, 80, 80, 200, 150, owner.h);
    dialog.fn = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_CLOSE) closeSeen = true;
        return false;  // DefWindowProcW destroys it
    };
    ASSERT_EQ(owner.gtk(), gtk_window_get_transient_for(dialog.gtk()));

    // What a modal show does: disable the owner, loop until the window goes.
    EXPECT_FALSE(EnableWindow(owner.h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(owner.h));
    EXPECT_FALSE(gtk_widget_is_sensitive(qv::ui::FrameContainer(owner.h)));
    ShowWindow(dialog.h, SW_SHOW);
    gtk_window_close(owner.gtk());  // a disabled window takes no close
    // gtk_window_close only queues the request, so the loop has to run before a count of zero
    // means anything.
    PumpFor(50);
    EXPECT_EQ(0, owner.Count(WM_CLOSE));
    // Statics because the timer callback is a plain function pointer and its lambda cannot
    // capture. They are set again below so that a repeated run starts from zero.
    static int ticks;
    static GtkWindow* toClose;
    ticks = 0;
    toClose = dialog.gtk();
    // A timer without a window: DispatchMessageW calls the callback. The close comes at the third
    // tick, about 60 ms in, when the modal loop is already running. Later ticks keep waking
    // GetMessageW, so the loop gets to test IsWindow again.
    UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (++ticks == 3) gtk_window_close(toClose);  // the window manager's close button
    });
    // Disabling blocks user input, not posted messages; this one must be delivered by the dialog's
    // loop.
    ASSERT_TRUE(PostMessageW(owner.h, WM_APP + 7, 1, 2));
    bool ownerDisabledInside = true;
    MSG m;
    while (IsWindow(dialog.h)) {
        if (GetMessageW(&m, nullptr, 0, 0) <= 0) break;
        // Sampled before each dispatch, so one moment of an enabled owner makes the result false
        // for good.
        ownerDisabledInside = ownerDisabledInside && !IsWindowEnabled(owner.h);
        DispatchMessageW(&m);
    }
    EXPECT_TRUE(EnableWindow(owner.h, TRUE));
    KillTimer(nullptr, timer);
    EXPECT_TRUE(ownerDisabledInside);
    EXPECT_TRUE(closeSeen);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(1, owner.Count(WM_APP + 7));
    EXPECT_EQ(1, dialog.Count(WM_DESTROY));
    EXPECT_TRUE(IsWindowEnabled(owner.h));
    EXPECT_TRUE(gtk_widget_is_sensitive(qv::ui::FrameContainer(owner.h)));
    const Msg* enable = owner.Last(WM_ENABLE);
    ASSERT_TRUE(enable);
    EXPECT_EQ(TRUE, static_cast<BOOL>(enable->wParam));
    // One WM_ENABLE for the disabling and one for the enabling; the last one carries TRUE.
    EXPECT_EQ(2, owner.Count(WM_ENABLE));
}

TEST_F(FrameTest, AGtkWindowDestroyedUnderneathDestroysItsWindow) {
    Win w(WS_OVERLAPPEDWINDOW, 0, 10, 10, 100, 100);
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_STRING, 1, u"&Go");
    SetMenu(w.h, bar);
    // Goes round DestroyWindow on purpose. The window must still get its two final messages once
    // each and take its attached menu along; the Win destructor then finds no window to destroy.
    gtk_widget_destroy(GTK_WIDGET(w.gtk()));
    EXPECT_FALSE(IsWindow(w.h));
    EXPECT_EQ(1, w.Count(WM_DESTROY));
    EXPECT_EQ(1, w.Count(WM_NCDESTROY));
    EXPECT_FALSE(IsMenu(bar));
}

TEST_F(FrameTest, AMenuBarShowsTheMenuAndSendsTheChosenCommand) {
    Win w(WS_OVERLAPPEDWINDOW, 0, 40, 40, 400, 300);
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    // The GTK label differs from this text: "&" becomes "_", a doubled "&&" becomes one "&", and
    // the shortcut after the tab is not part of the label, hence "_Open" below.
    ASSERT_TRUE(AppendMenuW(file, MF_STRING, 101, u"&Open\tCtrl+O"));
    ASSERT_TRUE(AppendMenuW(file, MF_STRING | MF_GRAYED, 102, u"E&xit"));
    ASSERT_TRUE(AppendMenuW(file, MF_STRING | MF_CHECKED, 103, u"Alerts && news"));
    ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File"));
    ASSERT_TRUE(SetMenu(w.h, bar));
    EXPECT_EQ(bar, GetMenu(w.h));
    ShowWindow(w.h, SW_SHOW);
    PumpFor(100);

    GtkWidget* gbar = MenuBarOf(w.gtk());
    ASSERT_TRUE(gbar);
    EXPECT_TRUE(gtk_widget_get_visible(gbar));
    RECT client;
    ASSERT_TRUE(GetClientRect(w.h, &client));
    EXPECT_EQ(400, client.right);
    // The bar takes its height out of the client area. That height depends on theme and font, so a
    // range is checked.
    EXPECT_LT(client.bottom, 300);
    EXPECT_GT(client.bottom, 200);
    GtkWidget* gfile = FindItem(gbar, "_File");
    ASSERT_TRUE(gfile);
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(gfile));
    ASSERT_TRUE(sub);
    GtkWidget* open = FindItem(sub, "_Open");
    GtkWidget* exitItem = FindItem(sub, "E_xit");
    GtkWidget* alerts = FindItem(sub, "Alerts & news");
    ASSERT_TRUE(open && exitItem && alerts);
    EXPECT_FALSE(gtk_widget_get_sensitive(exitItem));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(alerts));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(alerts)));

    gtk_menu_item_activate(GTK_MENU_ITEM(open));
    EXPECT_TRUE(PumpUntil([&] { return w.Count(WM_COMMAND) == 1; }));
    EXPECT_EQ(101, LOWORD(w.Last(WM_COMMAND)->wParam));

    // A change shows once the thread is idle.
    EXPECT_EQ(0u, EnableMenuItem(bar, 102, MF_ENABLED) & ~static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(static_cast<DWORD>(MF_CHECKED), CheckMenuItem(bar, 103, MF_UNCHECKED));
    PumpFor(100);
    // The items are looked up afresh, since a change can replace widgets: the unchecked item is no
    // longer a check menu item, so it cannot be the same widget as before.
    sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(FindItem(MenuBarOf(w.gtk()), "_File")));
    EXPECT_TRUE(gtk_widget_get_sensitive(FindItem(sub, "E_xit")));
    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(FindItem(sub, "Alerts & news")));

    // By position: WM_MENUCOMMAND with the position and the menu.
    MENUINFO mi{sizeof mi, MIM_STYLE | MIM_APPLYTOSUBMENUS, MNS_NOTIFYBYPOS, 0, nullptr, 0, 0};
    ASSERT_TRUE(SetMenuInfo(bar, &mi));
    gtk_menu_item_activate(GTK_MENU_ITEM(FindItem(sub, "E_xit")));
    EXPECT_TRUE(PumpUntil([&] { return w.Count(WM_MENUCOMMAND) == 1; }));
    // Positions count from zero, so the second item gives 1, and lParam names the menu that holds
    // it, not the bar.
    EXPECT_EQ(1u, w.Last(WM_MENUCOMMAND)->wParam);
    EXPECT_EQ(reinterpret_cast<LPARAM>(file), w.Last(WM_MENUCOMMAND)->lParam);

    // Detaching does not destroy the menu, so the test still owns the bar. Destroying it
    // afterwards takes the File submenu along.
    ASSERT_TRUE(SetMenu(w.h, nullptr));
    PumpFor(50);
    EXPECT_FALSE(gtk_widget_get_visible(MenuBarOf(w.gtk())));
    ASSERT_TRUE(GetClientRect(w.h, &client));
    EXPECT_EQ(300, client.bottom);
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(file));
}

TEST_F(FrameTest, APopupReturnsOrPostsTheChosenItem) {
    Win w(WS_OVERLAPPEDWINDOW, 0, 40, 40, 300, 200);
    ShowWindow(w.h, SW_SHOW);
    PumpFor(50);
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 201, u"&Status");
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING, 202, u"&Quit");

    // The test's user, from a timer inside the menu's loop: "" cancels.
    static const char* pick;
    static bool seenMenu;
    // A tick that comes before the menu is on screen leaves the timer running and tries again 20
    // ms later. Once the menu is found, the timer is killed before the choice so that it acts once
    // per case.
    auto choose = [](HWND, UINT, UINT_PTR id, DWORD) {
        GtkMenuShell* shell = ShownPopup();
        if (!shell) return;
        KillTimer(nullptr, id);
        seenMenu = true;
        if (*pick) {
            gtk_menu_shell_activate_item(shell, FindItem(GTK_WIDGET(shell), pick), TRUE);
        } else {
            EndMenu();
        }
    };
    // With TPM_RETURNCMD the chosen id is the return value, 202 for Quit, and no WM_COMMAND comes.
    // Without it the call returns TRUE and the id arrives as a command. A cancelled menu returns 0
    // and sends none.
    struct Case {
        const char* pick;
        UINT flags;
        BOOL result;
        int commands;
    } cases[] = {
        {"_Quit", TPM_RETURNCMD, 202, 0},
        {"_Status", TPM_RIGHTBUTTON, TRUE, 1},
        {"", TPM_RETURNCMD, 0, 0},
    };
    for (const Case& c : cases) {
        pick = c.pick;
        seenMenu = false;
        w.seen.clear();
        SetTimer(nullptr, 0, 20, choose);
        // Runs the menu's own loop and returns when the menu is gone, so the timer has to be set
        // before it.
        BOOL r = TrackPopupMenuEx(popup, c.flags, 60, 60, w.h, nullptr);
        EXPECT_TRUE(seenMenu) << c.pick;
        EXPECT_EQ(c.result, r) << c.pick;
        EXPECT_EQ(1, w.Count(WM_ENTERMENULOOP));
        EXPECT_EQ(1, w.Count(WM_INITMENUPOPUP));
        EXPECT_EQ(1, w.Count(WM_EXITMENULOOP));
        // The command is posted, not sent, so it shows up after the queue has run.
        PumpFor(30);
        EXPECT_EQ(c.commands, w.Count(WM_COMMAND)) << c.pick;
        if (c.commands) {
            EXPECT_EQ(201, LOWORD(w.Last(WM_COMMAND)->wParam));
        }
    }
    DestroyMenu(popup);
}

TEST_F(FrameTest, ActivationFollowsTheCallsAndTheDesktop) {
    Win a(WS_OVERLAPPEDWINDOW, 0, 10, 10, 200, 150);
    Win b(WS_OVERLAPPEDWINDOW, 0, 300, 10, 200, 150);
    ShowWindow(a.h, SW_SHOW);
    EXPECT_EQ(a.h, GetForegroundWindow());
    ShowWindow(b.h, SW_SHOW);
    EXPECT_EQ(b.h, GetForegroundWindow());
    // The window losing activation is told which one gains it in lParam. The pointer is used up
    // before the next pump.
    const Msg* off = a.Last(WM_ACTIVATE);
    ASSERT_TRUE(off);
    EXPECT_EQ(static_cast<WPARAM>(WA_INACTIVE), off->wParam);
    EXPECT_EQ(reinterpret_cast<LPARAM>(b.h), off->lParam);
    EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(b.gtk()); }));
    // Gives late focus events from the desktop time to arrive; they must not add a second
    // WM_ACTIVATE to the one from ShowWindow.
    PumpFor(600);
    EXPECT_EQ(b.h, GetForegroundWindow());
    EXPECT_EQ(1, b.Count(WM_ACTIVATE));

    a.seen.clear();
    EXPECT_TRUE(SetForegroundWindow(a.h));
    EXPECT_EQ(a.h, GetActiveWindow());
    ASSERT_TRUE(a.Last(WM_ACTIVATE));
    EXPECT_EQ(static_cast<WPARAM>(WA_ACTIVE), a.Last(WM_ACTIVATE)->wParam);
    EXPECT_EQ(reinterpret_cast<LPARAM>(b.h), a.Last(WM_ACTIVATE)->lParam);
    EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(a.gtk()); }));
    PumpFor(600);
    EXPECT_EQ(1, a.Count(WM_ACTIVATE));

    // A window shown without activation leaves the active one be.
    Win quiet(WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 100, 100);
    ShowWindow(quiet.h, SW_SHOWNA);
    PumpFor(100);
    EXPECT_EQ(a.h, GetForegroundWindow());
    EXPECT_EQ(0, quiet.Count(WM_ACTIVATE));
}

TEST_F(FrameTest, ARollupWindowSitsAtTheWorkAreasCornerUndecoratedAndOnTop) {
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // The sizes are those of the test display; the work area may be smaller than the screen.
    EXPECT_EQ(1280, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(1024, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_LE(work.right, 1280);
    EXPECT_GT(work.right, 0);
    Win roll(WS_POPUP | WS_CLIPCHILDREN | WS_DISABLED, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
             CW_USEDEFAULT, CW_USEDEFAULT);
    ASSERT_TRUE(roll.h);
    RECT r = Rect(roll.h);
    EXPECT_EQ(0, r.right - r.left);  // a pop-up's default size
    // Read before the window is shown: the style bits must have become GTK hints by then.
    GtkWindow* g = roll.gtk();
    EXPECT_FALSE(gtk_window_get_decorated(g));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(g));
    EXPECT_EQ(GDK_WINDOW_TYPE_HINT_NOTIFICATION, gtk_window_get_type_hint(g));
    EXPECT_FALSE(IsWindowEnabled(roll.h));
    ShowWindow(roll.h, SW_SHOW);
    // Clears the style bit directly and not through EnableWindow; the GTK side has to follow all
    // the same.
    SetWindowLongPtrW(roll.h, GWL_STYLE, GetWindowLongPtrW(roll.h, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_DISABLED));
    EXPECT_TRUE(gtk_widget_is_sensitive(qv::ui::FrameContainer(roll.h)));
    // Rolled up from the corner in steps, the bottom edge staying.
    for (int h = 0; h <= 60; h += 30) {
        // The top is computed from the bottom, so as h goes 0, 30, 60 the window grows upward. The
        // first step has no height at all; GTK's own geometry is compared after the last one.
        ASSERT_TRUE(SetWindowPos(roll.h, nullptr, work.right - 225, work.bottom - h, 225, h, SWP_NOACTIVATE | SWP_NOOWNERZORDER));
        r = Rect(roll.h);
        EXPECT_EQ(work.bottom, r.bottom);
        EXPECT_EQ(h, r.bottom - r.top);
    }
    EXPECT_TRUE(PumpUntil([&] { return GtkAt(g, work.right - 225, work.bottom - 60, 225, 60); }));
}

TEST_F(FrameTest, IconsGoToTheWindowAndKeysAreTracked) {
    std::string png = root() + "/icon.png";
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(p, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(p, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
    // Widens byte by byte, which is right for an ASCII path.
    std::u16string path(png.begin(), png.end());
    HICON icon = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
    ASSERT_TRUE(icon);
    Win w(WS_OVERLAPPEDWINDOW, 0, 10, 10, 200, 150);
    // WM_SETICON returns the icon it replaces: none the first time, and this one when it is
    // cleared below.
    EXPECT_EQ(0, SendMessageW(w.h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(w.h, WM_GETICON, ICON_BIG, 0));
    GdkPixbuf* shown = gtk_window_get_icon(w.gtk());
    ASSERT_TRUE(shown);
    EXPECT_EQ(48, gdk_pixbuf_get_width(shown));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(w.h, WM_SETICON, ICON_BIG, 0));
    EXPECT_FALSE(gtk_window_get_icon(w.gtk()));
    EXPECT_TRUE(DestroyIcon(icon));

    ShowWindow(w.h, SW_SHOW);
    PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.gtk())); });
    // Puts a made-up key event into GDK's queue and pumps until the key state has had time to
    // follow. It needs the GdkWindow, hence the wait for mapping above.
    auto put = [&](GdkEventType type, guint keyval) {
        GdkEvent* e = gdk_event_new(type);
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own.
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w.gtk()))));
        e->key.keyval = keyval;
        e->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gdk_event_put(e);
        gdk_event_free(e);
        PumpFor(30);
    };
    // Reads away a "pressed since the last call" bit left from earlier, so that the low bit
    // checked below belongs to this press.
    GetAsyncKeyState(VK_SHIFT);
    // The high bit means down, so a SHORT below zero is a pressed key.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    put(GDK_KEY_PRESS, GDK_KEY_Shift_L);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
    EXPECT_GE(GetKeyState(VK_RSHIFT), 0);
    SHORT async = GetAsyncKeyState(VK_SHIFT);
    EXPECT_LT(async, 0);
    EXPECT_EQ(1, async & 1);
    // The key is still held, but the previous call consumed the low bit.
    EXPECT_EQ(0, GetAsyncKeyState(VK_SHIFT) & 1);
    put(GDK_KEY_RELEASE, GDK_KEY_Shift_L);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    put(GDK_KEY_PRESS, GDK_KEY_a);
    // The keyval is the lower-case letter, while the virtual key is named by the capital.
    EXPECT_LT(GetKeyState('A'), 0);
    put(GDK_KEY_RELEASE, GDK_KEY_a);
    EXPECT_GE(GetKeyState('A'), 0);
}

}  // namespace
