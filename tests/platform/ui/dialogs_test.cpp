// The dialogs a user meets on the rig's display: message boxes answered by
// real clicks and keys, with the owner disabled and the thread served
// meanwhile, the file choosers, and the script console's controls typed
// into and clicked.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include "base/strconv.h"
#include "desktop.h"
#include "panel.h"
#include "popup_window.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

// Checks dialogs by operating them as a user would, with X events at screen positions. A blocking
// dialog call holds the test's thread, so the acting is done by a timer of the owner window, which
// the dialog's own loop serves: it looks for the dialog by its title, finds a button, clicks or
// presses, and reports when it is done. Only then can the call return and the test compare the
// answer. The console does not block, so its test pumps the main loop itself. Pixels are compared
// with a shot taken beforehand, to know that a window was really drawn before it is used.
QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

constexpr UINT_PTR kUserTimer = 7;

// A shown window whose timer acts as the user while a dialog's loop runs.
struct Owner {
    HWND h = nullptr;
    std::function<bool()> user;  // true: done acting
    // Counts the WM_USER messages served; the message box test posts one while the box is open.
    int posted = 0;
    std::u16string executed;  // the scriptlet when the console's button came
    // The window's user data is 0 until the constructor has stored the object, so messages sent
    // during creation go straight to DefWindowProcW.
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Owner*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        // A false from user leaves the timer running, and the same function is tried again at the
        // next tick.
        if (self && m == WM_TIMER && w == kUserTimer && self->user && self->user()) {
            KillTimer(h, kUserTimer);
            // Cleared only after the call has returned, since the assignment destroys the closure.
            // A tick that still arrives finds no function and does nothing.
            self->user = nullptr;
        }
        if (self && m == WM_USER) ++self->posted;
        return DefWindowProcW(h, m, w, l);
    }
    Owner() {
        static bool registered = qv::test::RegisterWindowClass(u"QvDialogsTest", Proc);
        (void)registered;
        h = CreateWindowExW(0, u"QvDialogsTest", u"owner", WS_OVERLAPPEDWINDOW, 40, 60, 420, 300, nullptr, nullptr,
                            nullptr, nullptr);
        // The window keeps this address, so an Owner must stay where it was built until its window
        // is destroyed.
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(h, SW_SHOW);
    }
    ~Owner() { DestroyWindow(h); }
    // Call this before the blocking dialog call. The function first runs when a loop serves the
    // timer, and may capture the caller's locals by reference as long as they outlive the dialog.
    void Act(std::function<bool()> fn) {
        user = std::move(fn);
        SetTimer(h, kUserTimer, 50, nullptr);
    }
};

// Serves the default main context without blocking, so the deadline is looked at even when no
// events come. The short sleep keeps the wait from spinning.
void PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Null until a window of this title is mapped, so callers poll it. The tests give each dialog its
// own title to tell it from the owner and from earlier cases. The pointer is borrowed; only the
// list is freed.
GtkWindow* Toplevel(const char* title) {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* i = tops; i && !found; i = i->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(i->data)) && !g_strcmp0(gtk_window_get_title(GTK_WINDOW(i->data)), title))
            found = GTK_WINDOW(i->data);
    g_list_free(tops);
    return found;
}

// The first widget below `root` (its internal children too) that `match` takes.
GtkWidget* Find(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (match(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    // The GTK callback is a plain function that cannot capture, so the predicate and the result
    // travel through its data pointer.
    struct Walk {
        const std::function<bool(GtkWidget*)>* match;
        GtkWidget* found;
    } walk{&match, nullptr};
    // forall cannot be stopped early. Once something is found, the remaining children are passed
    // over, so the first match in depth-first order stands.
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
            auto* w = static_cast<Walk*>(data);
            if (!w->found) w->found = Find(child, *w->match);
        },
        &walk);
    return walk.found;
}

// The label is compared with its mnemonic underscore, as in "_Yes". A button that is not yet
// visible and mapped does not count, so null can also mean too early.
GtkWidget* Button(GtkWindow* top, const char* label) {
    return Find(GTK_WIDGET(top), [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_widget_is_drawable(w) && !g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label);
    });
}

// The middle of a widget in screen pixels.
bool Middle(GtkWidget* w, int* x, int* y) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int ox, oy;
    GdkWindow* gw = gtk_widget_get_window(top);
    // A toplevel has no GdkWindow before it is realized, and so no place on the screen yet.
    if (!gw) return false;
    gdk_window_get_origin(gw, &ox, &oy);
    int wx, wy;
    // The coordinates come out relative to the toplevel. With its origin at (40, 60) and the
    // widget's middle at (100, 20) inside it, the answer is (140, 80).
    if (!gtk_widget_translate_coordinates(w, top, gtk_widget_get_allocated_width(w) / 2,
                                          gtk_widget_get_allocated_height(w) / 2, &wx, &wy))
        return false;
    *x = ox + wx;
    *y = oy + wy;
    return true;
}

// The screen's pixels changed around (x, y) since `before`: what is there was drawn.
bool DrawnAt(const qv::test::Screen& before, int x, int y) {
    qv::test::Screen now = qv::test::Screen::Take();
    int l, t, r, b;
    // A change elsewhere on the screen is not enough: the changed rectangle must contain the
    // point, edges included.
    return now.Changed(before, &l, &t, &r, &b) && l <= x && x <= r && t <= y && y <= b;
}

class DialogsTest : public qv::test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // A skip in the base only returns from the base's SetUp, so it has to be asked for here.
        if (IsSkipped()) return;
        // As a user's process: no switch, the display decides.
        const char* v = getenv("QV_DIALOGS");
        // An unset and an empty variable are both kept as empty, and TearDown then leaves the
        // variable unset.
        saved_ = v ? v : "";
        unsetenv("QV_DIALOGS");
        setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser's settings: no dconf on the rig
        ASSERT_TRUE(qv::ui::FramesHaveDisplay());
    }
    void TearDown() override {
        if (!saved_.empty()) setenv("QV_DIALOGS", saved_.c_str(), 1);
        DesktopTest::TearDown();
    }
    std::string saved_;
};

struct BoxCase {
    const char* name;
    UINT type;
    // What the user does, in order: a button's label to click, or a key.
    std::vector<const char*> clicks;
    KeySym key;  // pressed first when not 0
    int answer;
};

TEST_F(DialogsTest, AMessageBoxShowsTheAskedButtonsAndAnswersWhatTheUserPressed) {
    // In the last case Esc must have no effect, so the box is still there for the click on "_No"
    // at a later tick; had Esc closed it, the answer would not be IDNO.
    const BoxCase cases[] = {
        {"a click on a button that is not the default", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, {"_Yes"}, 0, IDYES},
        {"the third button of three", MB_ABORTRETRYIGNORE | MB_ICONERROR, {"_Ignore"}, 0, IDIGNORE},
        {"Enter takes the asked default", MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, {}, XK_Return, IDCANCEL},
        {"Esc closes a box with Cancel", MB_YESNOCANCEL | MB_ICONINFORMATION, {}, XK_Escape, IDCANCEL},
        {"Esc leaves a box without Cancel open", MB_YESNO, {"_No"}, XK_Escape, IDNO},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        // The owner has to be on the screen before the shot is taken, or its own drawing would
        // pass for the box's.
        PumpFor(300);
        qv::test::Screen before = qv::test::Screen::Take();
        bool drawn = false, looked = false, ownerDisabled = false, keyed = c.key == 0;
        size_t clicked = 0;
        std::string caption = std::string("box: ") + c.name;
        // A take blocks the loop the box draws on: the loop gets time between
        // takes, and a box never seen drawn is still answered, so the case ends.
        using Clock = std::chrono::steady_clock;
        Clock::time_point lastTake{};
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
        // Works in stages over many ticks: wait until the box is drawn, press the key if there is
        // one, then click one button per tick. The captured locals outlive MessageBoxW, which runs
        // all of this.
        owner.Act([&] {
            GtkWindow* box = Toplevel(caption.c_str());
            if (!box) return false;
            // Every button the set asks for is there.
            int x, y;
            if (!looked) {
                const char* first = c.clicks.empty() ? nullptr : c.clicks[0];
                // A case with only a key names no button, so the focused widget serves as the spot
                // to watch.
                GtkWidget* b = first ? Button(box, first) : gtk_window_get_focus(box);
                if (!b || !Middle(b, &x, &y)) return false;
                // After the time limit no more shots are taken and drawn stays false, which the
                // expectation below reports once the box is answered.
                if (Clock::now() < giveUp) {
                    if (Clock::now() - lastTake < std::chrono::milliseconds(400)) return false;
                    drawn = DrawnAt(before, x, y);
                    lastTake = Clock::now();
                    if (!drawn) return false;
                }
                looked = true;
                // Only meaningful while the box is open. looked is already set, so this and the
                // post happen once per case.
                ownerDisabled = !IsWindowEnabled(owner.h);
                PostMessageW(owner.h, WM_USER, 0, 0);
            }
            if (!keyed) {
                Middle(GTK_WIDGET(box), &x, &y);
                keyed = qv::test::Key(x, y, c.key);
                return c.clicks.empty();
            }
            if (clicked < c.clicks.size()) {
                GtkWidget* b = Button(box, c.clicks[clicked++]);
                if (b && Middle(b, &x, &y)) qv::test::Click(x, y, 1);
            }
            return clicked == c.clicks.size();
        });
        int answer = MessageBoxW(owner.h, u"Do what the case asks.", qv::ToUtf16(caption).c_str(), c.type);
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(drawn);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(IsWindowEnabled(owner.h));
        // Nothing is pumped after the box returns, so the message must have been served by the
        // box's own loop.
        EXPECT_EQ(owner.posted, 1);
        EXPECT_EQ(Toplevel(caption.c_str()), nullptr);
    }
}

TEST_F(DialogsTest, TheFileDialogsChooseInTheAskedFolderOrAreCancelled) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/qvui-dialogs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::u16string dir = qv::ToUtf16(folder);
    struct FileCase {
        const char* name;
        bool save;
        const char* press;  // the chooser's button
        BOOL ok;
        std::u16string chosen;
    } cases[] = {
        {"save takes the offered name with the default extension", true, "_Save", TRUE, dir + u"/report.xml"},
        {"cancelled open", false, "_Cancel", FALSE, u"report"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        PumpFor(200);
        std::string title = std::string("files: ") + c.name;
        int ticks = 0;
        owner.Act([&] {
            GtkWindow* chooser = Toplevel(title.c_str());
            GtkWidget* b = chooser ? Button(chooser, c.press) : nullptr;
            int x, y;
            if (!b || !gtk_widget_is_sensitive(b) || !Middle(b, &x, &y)) return false;
            // Only ticks with a usable button count. The click comes at the seventh, about 350 ms
            // at 50 ms each, and is repeated at the next tick if it could not be sent.
            return ++ticks > 6 && qv::test::Click(x, y, 1);  // after the folder is read
        });
        // Goes in as the offered name and comes out as the chosen path; after a cancel it must
        // still read "report".
        char16_t file[260] = u"report";
        std::u16string ttl = qv::ToUtf16(title);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner.h;
        // Pairs of name and patterns, each ended by a NUL. The literal's own terminator adds the
        // second NUL that ends the list.
        ofn.lpstrFilter = u"Documents\0*.xml;*.txt\0All\0*\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = 260;
        ofn.lpstrInitialDir = dir.c_str();
        ofn.lpstrTitle = ttl.c_str();
        ofn.lpstrDefExt = u"xml";
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        EXPECT_EQ(c.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn), c.ok);
        EXPECT_EQ(std::u16string(file), c.chosen);
        EXPECT_TRUE(IsWindowEnabled(owner.h));
    }
    // rmdir removes only an empty folder; the save case chooses a name but writes no file itself.
    rmdir(folder);
}

LONG_PTR ConsoleProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg != WM_COMMAND || LOWORD(wParam) != IDC_CONSOLE_EXECUTE || HIWORD(wParam) != BN_CLICKED) return 0;
    // The console was created with the owner's window as parent, and that window's user data leads
    // back to the Owner.
    auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(GetParent(dlg), GWLP_USERDATA));
    char16_t text[64];
    GetDlgItemTextW(dlg, IDC_CONSOLE_SCRIPTLET, text, 64);
    owner->executed = text;
    // The new row lets the test see the click in the list too: one row before, two after.
    SendDlgItemMessageW(dlg, IDC_CONSOLE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"ran"));
    return 1;
}

TEST_F(DialogsTest, TheConsoleShowsItsListAndFieldsAndItsButtonRunsWhatWasTyped) {
    Owner owner;
    HWND console = CreateScriptConsoleW(owner.h, ConsoleProc, 0);
    ASSERT_NE(console, nullptr);
    SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"before shown"));
    PumpFor(300);
    qv::test::Screen before = qv::test::Screen::Take();
    ShowWindow(console, SW_SHOW);
    // The text marks the target field, so that it can be told from the scriptlet field, which is
    // still empty, when both are looked up by content below.
    SetDlgItemTextW(console, IDC_CONSOLE_TARGET, u"tray");
    GtkWidget* frame = gtk_widget_get_toplevel(qv::ui::FrameContainer(console));
    ASSERT_NE(frame, nullptr);
    auto entry = [&](const char* text) {
        return Find(frame, [&](GtkWidget* w) { return GTK_IS_ENTRY(w) && !g_strcmp0(gtk_entry_get_text(GTK_ENTRY(w)), text); });
    };
    GtkWidget* list = Find(frame, [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); });
    GtkWidget* target = entry("tray");
    GtkWidget* scriptlet = entry("");
    GtkWidget* button = Button(GTK_WINDOW(frame), "execute scriptlet");
    ASSERT_TRUE(list && target && scriptlet && button);
    GtkTreeModel* rows = gtk_tree_view_get_model(GTK_TREE_VIEW(list));
    EXPECT_EQ(gtk_tree_model_iter_n_children(rows, nullptr), 1);

    int x = 0, y = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(Middle(button, &x, &y) && DrawnAt(before, x, y)) && std::chrono::steady_clock::now() < end) PumpFor(100);
    // The wait above also ends at its deadline, so the drawing is checked once more before
    // anything is clicked.
    ASSERT_TRUE(DrawnAt(before, x, y));
    int sx, sy;
    ASSERT_TRUE(Middle(scriptlet, &sx, &sy));
    // The click puts the focus into the field; the keys that follow are meant for it.
    ASSERT_TRUE(qv::test::Click(sx, sy, 1));
    PumpFor(200);
    ASSERT_TRUE(qv::test::Key(sx, sy, XK_a));
    ASSERT_TRUE(qv::test::Key(sx, sy, XK_1));
    PumpFor(300);
    char16_t typed[16];
    GetDlgItemTextW(console, IDC_CONSOLE_SCRIPTLET, typed, 16);
    EXPECT_EQ(std::u16string(typed), u"a1");

    ASSERT_TRUE(qv::test::Click(x, y, 1));
    end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (owner.executed.empty() && std::chrono::steady_clock::now() < end) PumpFor(50);
    EXPECT_EQ(owner.executed, u"a1");
    EXPECT_EQ(gtk_tree_model_iter_n_children(rows, nullptr), 2);
    // The console goes first, while the Owner its procedure writes to still exists.
    DestroyWindow(console);
}

}  // namespace
