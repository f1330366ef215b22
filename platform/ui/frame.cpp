// Frames: top-level windows as GTK windows on the UI thread of a process
// with a display, as data everywhere else; geometry, showing, activation,
// enabling, screen metrics, the key state and icons.
#include "ui/frame.h"
#include "sync/sync.h"
#include <glib/gstdio.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include "base/strconv.h"
#include "res/res.h"

namespace qv::ui::detail {
namespace {

// What a process without a display answers.
constexpr RECT kHeadlessScreen{0, 0, 1024, 768};
constexpr int kHeadlessMenuBar = 20;
constexpr int kDefaultWidth = 800, kDefaultHeight = 600, kDefaultOffset = 32;
// How long GTK's reports that differ from what was asked are taken as stale.
constexpr int64_t kSettleMs = 500;

// Signal handlers get the handle's number as their data, not a Window pointer. A signal that
// arrives after its window is gone then finds nothing through LocalWindow, instead of following a
// dangling pointer.
HWND HandleOfKey(gpointer key) { return HandleOf(GPOINTER_TO_UINT(key)); }
gpointer KeyOf(const Window& w) { return GUINT_TO_POINTER(w.value); }

// Whether the calling thread's queue is (or would be) on the global default
// context, as ThisQueue chooses, without making one.
bool OnUiThread() {
    // GLib returns null here for a thread that has set no context of its own. Such a thread counts
    // as the UI thread when its id equals the process id, which on Linux holds for the main thread
    // alone.
    GMainContext* own = g_main_context_get_thread_default();
    return own ? own == g_main_context_default() : GetCurrentThreadId() == static_cast<DWORD>(getpid());
}

// ---- key state --------------------------------------------------------------------
// Per key: 0x80 down, 0x01 toggled by each press, 0x02 pressed since the
// last GetAsyncKeyState.
std::atomic<uint8_t> gKeys[256];

// The toggle bit flips on a press only if the key was up, so auto-repeat leaves it alone. From
// 0x00 a press gives 0x83, a repeat keeps 0x83, the release gives 0x03 and the next press 0x82.
// Code 0, which VirtualKey returns for keys it doesn't know, is dropped here.
void SetKey(int vk, bool down) {
    if (vk <= 0 || vk > 255) return;
    uint8_t k = gKeys[vk].load();
    uint8_t n = down ? static_cast<uint8_t>((k & 0x01) ^ ((k & 0x80) ? 0 : 0x01)) | 0x82 : static_cast<uint8_t>(k & 0x03);
    gKeys[vk].store(n);
}

// Letters are folded to upper case first, so 'a' and 'A' both give 'A' and a Shift pressed or
// released in between can't leave a letter stuck down. Keys outside the ranges and the table give
// 0.
int VirtualKey(guint keyval) {
    guint up = gdk_keyval_to_upper(keyval);
    if (up >= GDK_KEY_A && up <= GDK_KEY_Z) return static_cast<int>('A' + (up - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>('0' + (keyval - GDK_KEY_0));
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return static_cast<int>(VK_F1 + (keyval - GDK_KEY_F1));
    switch (keyval) {
    case GDK_KEY_Shift_L: return VK_LSHIFT;
    case GDK_KEY_Shift_R: return VK_RSHIFT;
    case GDK_KEY_Control_L: return VK_LCONTROL;
    case GDK_KEY_Control_R: return VK_RCONTROL;
    case GDK_KEY_Alt_L: case GDK_KEY_Meta_L: return VK_LMENU;
    case GDK_KEY_Alt_R: case GDK_KEY_Meta_R: case GDK_KEY_ISO_Level3_Shift: return VK_RMENU;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Left: return VK_LEFT;
    case GDK_KEY_Up: return VK_UP;
    case GDK_KEY_Right: return VK_RIGHT;
    case GDK_KEY_Down: return VK_DOWN;
    case GDK_KEY_Home: return VK_HOME;
    case GDK_KEY_End: return VK_END;
    case GDK_KEY_Page_Up: return VK_PRIOR;
    case GDK_KEY_Page_Down: return VK_NEXT;
    case GDK_KEY_Insert: return VK_INSERT;
    case GDK_KEY_Delete: return VK_DELETE;
    case GDK_KEY_Caps_Lock: return VK_CAPITAL;
    case GDK_KEY_Num_Lock: return VK_NUMLOCK;
    default: return 0;
    }
}

// The generic key of a left or right one.
int GenericKey(int vk) {
    switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return 0;
    }
}

// Sees every event of the process before GTK does.
void OnGdkEvent(GdkEvent* e, gpointer) {
    switch (e->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
        bool down = e->type == GDK_KEY_PRESS;
        int vk = VirtualKey(e->key.keyval);
        SetKey(vk, down);
        // Runs after the side's own key was stored, since the generic state is worked out from
        // both sides. With both Shift keys held, letting go of one still leaves VK_SHIFT down. The
        // right key's code directly follows the left one's, hence left + 1.
        if (int g = GenericKey(vk)) {
            int left = g == VK_SHIFT ? VK_LSHIFT : g == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
            SetKey(g, ((gKeys[left] | gKeys[left + 1]) & 0x80) != 0);
        }
        break;
    }
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
        // GDK numbers the buttons left 1, middle 2, right 3. Other buttons become 0, which SetKey
        // ignores.
        int vk = e->button.button == 1 ? VK_LBUTTON : e->button.button == 2 ? VK_MBUTTON : e->button.button == 3 ? VK_RBUTTON : 0;
        SetKey(vk, e->type == GDK_BUTTON_PRESS);
        break;
    }
    default:
        break;
    }
    // This handler replaces GTK's own, so every event has to be passed on or no widget would see
    // input. Recording the key first means a procedure run by this event already reads the new
    // state.
    gtk_main_do_event(e);
}

// ---- screen ---------------------------------------------------------------------------
struct Screen {
    // The initial values are the answer until a monitor has been read: 1024x768 and one monitor.
    RECT screen = kHeadlessScreen, work = kHeadlessScreen;
    int monitors = 1;
};
// Guards gScreen, which the UI thread writes and any thread may copy.
std::mutex gScreenMu;
Screen gScreen;

RECT RectOf(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// The primary monitor's, read again on the UI thread (other threads get
// what it read last).
Screen CurrentScreen() {
    // GtkReady is false off the UI thread, so GDK is not touched from other threads. If no monitor
    // is marked primary the first one is used; if there is none at all, the last values stand.
    if (GtkReady()) {
        if (GdkDisplay* d = gdk_display_get_default()) {
            GdkMonitor* m = gdk_display_get_primary_monitor(d);
            if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
            if (m) {
                GdkRectangle g, wa;
                gdk_monitor_get_geometry(m, &g);
                gdk_monitor_get_workarea(m, &wa);
                std::lock_guard<std::mutex> l(gScreenMu);
                gScreen = {RectOf(g), RectOf(wa), gdk_display_get_n_monitors(d)};
            }
        }
    }
    // The lock above ended with its block; the mutex isn't recursive, so the two must not overlap.
    std::lock_guard<std::mutex> l(gScreenMu);
    return gScreen;
}

// ---- activation -------------------------------------------------------------------------
std::mutex gActiveMu;
// The process's active window, or null. It is shared by all threads and, like the two fields after
// it, read and written under gActiveMu.
HWND gActive = nullptr;
HWND gAsked = nullptr;  // asked of GTK, whose other reports are stale until
int64_t gAskedUntilMs = 0;

// Makes to the active window and tells both sides, the old one first. If it is active already
// nothing is sent, so a switch made here and GTK's later report of the same switch give one
// WM_ACTIVATE, not two.
void SwitchActive(HWND to, WPARAM how) {
    HWND old;
    {
        std::lock_guard<std::mutex> l(gActiveMu);
        old = gActive;
        if (old == to) return;
        gActive = to;
    }
    // Sent with the mutex released: a procedure may well call GetActiveWindow or
    // SetForegroundWindow, which take it again. An old window that no longer exists gets no
    // message.
    if (old && LocalWindow(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(to));
    if (to) SendMessageW(to, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
}

// Call it before the GTK request, so that reports caused by the request already find it noted. The
// note lapses after kSettleMs, in case GTK never answers.
void AskActive(HWND h) {
    std::lock_guard<std::mutex> l(gActiveMu);
    gAsked = h;
    gAskedUntilMs = NowMs() + kSettleMs;
}

// ---- geometry -------------------------------------------------------------------------------
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// What GTK is asked for a rectangle: it has no empty windows.
RECT GtkRect(const RECT& r) {
    // Raises each side to at least 1: {10, 10, 10, 40} becomes {10, 10, 11, 40}. The frame's own
    // rectangle keeps its zero width.
    return {r.left, r.top, r.left + std::max<LONG>(1, r.right - r.left), r.top + std::max<LONG>(1, r.bottom - r.top)};
}

// Minimized wins over maximized, as a window minimized from the maximized state has both flags
// set. The caller holds f.mu.
WPARAM SizeKind(const WindowFrame& f) { return f.minimized ? SIZE_MINIMIZED : f.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED; }

// Copies what it needs under the lock and sends after releasing it, because a WM_SIZE handler
// commonly calls GetClientRect, which locks f.mu itself. The size sent is the client area: a
// window 600 high with a bar of 20 reports 580, and a bar taller than the window reports 0.
void SendSize(Window& w) {
    WindowFrame& f = *w.frame;
    WPARAM kind;
    RECT r;
    int bar;
    {
        std::lock_guard<std::mutex> l(f.mu);
        kind = SizeKind(f);
        r = f.rect;
        bar = f.barHeight;
    }
    SendMessageW(w.handle(), WM_SIZE, kind, MAKELPARAM(r.right - r.left, std::max<LONG>(0, r.bottom - r.top - bar)));
}

// Takes r as w's rectangle (asking GTK for it unless GTK reported it) and
// tells the procedure what changed.
void Place(Window& w, const RECT& r, bool askGtk) {
    // The new rectangle is stored before GTK is asked or a message is sent, so a procedure that
    // calls GetWindowRect while handling WM_MOVE or WM_SIZE gets the new values.
    WindowFrame& f = *w.frame;
    RECT old;
    int bar;
    {
        std::lock_guard<std::mutex> l(f.mu);
        old = f.rect;
        f.rect = r;
        bar = f.barHeight;
    }
    if (askGtk) {
        if (GtkWidget* g = OwnGtk(w)) {
            // Noted before the two calls, so OnConfigure can tell the answer to this request from
            // reports of earlier positions. On another thread or without a display OwnGtk is null
            // and the change stays in the data.
            f.asked = GtkRect(r);
            f.askedUntilMs = NowMs() + kSettleMs;
            gtk_window_move(GTK_WINDOW(g), r.left, r.top);
            gtk_window_resize(GTK_WINDOW(g), f.asked.right - f.asked.left, f.asked.bottom - f.asked.top);
        }
    }
    // WM_MOVE carries the corner of the client area, below the menu bar: a window at top 100 with
    // a bar of 20 sends 120. An unchanged position or size sends no message.
    if (old.left != r.left || old.top != r.top) SendMessageW(w.handle(), WM_MOVE, 0, MAKELPARAM(r.left, r.top + bar));
    if (old.right - old.left != r.right - r.left || old.bottom - old.top != r.bottom - r.top) SendSize(w);
}

// A GTK window may only be changed on its thread.
bool Reach(Window& w) {
    // A frame that is only data has no such tie and may be changed from any thread. Callers have
    // to stop on false; the last error is set already.
    if (w.frame->gtk && w.tid != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return false;
    }
    return true;
}

// Returns null with the last error set if the window is unknown or has no frame. The shared
// pointer keeps the Window alive through the caller's work, even if a procedure called on the way
// destroys the window.
std::shared_ptr<Window> FramedWindow(HWND h) {
    auto w = LocalWindow(h);
    if (!w || !w->frame) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w && w->frame ? w : nullptr;
}

// ---- GTK's signals -------------------------------------------------------------------------
// The window manager's close; a disabled window takes none, as no input.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer key) {
    HWND h = HandleOfKey(key);
    auto w = LocalWindow(h);
    if (w && !(w->style & WS_DISABLED)) SendMessageW(h, WM_CLOSE, 0, 0);
    // TRUE stops GTK from destroying the window itself. Whether it closes is left to the
    // procedure's answer to WM_CLOSE.
    return TRUE;
}

void OnDestroyed(GtkWidget*, gpointer key) {
    auto w = LocalWindow(HandleOfKey(key));
    // FrameDestroy sets destroying before it destroys the widget, so its own signal ends here.
    // Without this check DestroyWindow would be entered a second time.
    if (!w || w->frame->destroying) return;
    w->frame->window = nullptr;  // gone already: DestroyWindow leaves it be
    DestroyWindow(w->handle());
}

// Takes in moves and sizes that came from the user or the window manager. While a request is
// pending, a report equal to it ends the wait and others are skipped. With a request made at 1000
// ms, a different rectangle reported at 1200 is ignored, and one reported at 1600 is accepted as
// GTK's final word.
gboolean OnConfigure(GtkWidget* win, GdkEventConfigure* e, gpointer key) {
    auto w = LocalWindow(HandleOfKey(key));
    if (!w) return FALSE;
    WindowFrame& f = *w->frame;
    int x = 0, y = 0;
    // The position is read in the terms gtk_window_move uses, so it can be compared with what was
    // asked.
    gtk_window_get_position(GTK_WINDOW(win), &x, &y);
    RECT got{x, y, x + e->width, y + e->height};
    if (f.askedUntilMs) {
        if (SameRect(got, f.asked)) {
            f.askedUntilMs = 0;
            return FALSE;
        }
        if (NowMs() < f.askedUntilMs) return FALSE;
        f.askedUntilMs = 0;
    }
    RECT cur;
    {
        std::lock_guard<std::mutex> l(f.mu);
        cur = f.rect;
    }
    // Compared in GTK's terms: a frame stored with width 0 is reported as 1 wide, which must not
    // overwrite the 0. GTK has this rectangle already, so Place is told not to ask for it again.
    if (!SameRect(got, GtkRect(cur))) Place(*w, got, false);
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer key) {
    auto w = LocalWindow(HandleOfKey(key));
    if (!w) return FALSE;
    WindowFrame& f = *w->frame;
    bool changed;
    {
        std::lock_guard<std::mutex> l(f.mu);
        bool mn = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED, mx = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        // The event also comes for other state bits, which must not cause a WM_SIZE. After
        // FrameShow the flags already hold the new state, so GTK's confirmation sends nothing
        // more.
        changed = mn != f.minimized || mx != f.maximized;
        f.minimized = mn;
        f.maximized = mx;
    }
    if (changed) SendSize(*w);
    return FALSE;
}

void OnActiveChanged(GObject* win, GParamSpec*, gpointer key) {
    HWND h = HandleOfKey(key);
    if (!LocalWindow(h)) return;
    bool active = gtk_window_is_active(GTK_WINDOW(win));
    {
        std::lock_guard<std::mutex> l(gActiveMu);
        if (gAsked && NowMs() < gAskedUntilMs && gAsked != h) return;  // a report older than our own switch
        // The asked window has reported, so reports from other windows count again.
        if (gAsked == h) gAsked = nullptr;
        // When focus goes from A to B, A's loss may be reported after B's gain. A is no longer
        // gActive by then, and its report must not clear B.
        if (!active && gActive != h) return;
    }
    SwitchActive(active ? h : nullptr, WA_ACTIVE);
}

void OnBarAllocated(GtkWidget*, GdkRectangle* a, gpointer key) {
    auto w = LocalWindow(HandleOfKey(key));
    if (!w) return;
    std::lock_guard<std::mutex> l(w->frame->mu);
    // The height counts only while the window has a menu; a late allocation after the menu was
    // dropped must not shrink the client area again.
    if (w->frame->menu) w->frame->barHeight = a->height;
}

// Brings the GTK window in line with w's style bits and can be run again after each change. It
// needs f.content, so MakeGtk builds the widgets first.
void ApplyStyles(Window& w, GtkWidget* g) {
    LONG_PTR style = w.style, ex = w.exStyle;
    GtkWindow* win = GTK_WINDOW(g);
    // WS_CAPTION is made of two bits, so the whole mask is compared: a popup with just WS_BORDER
    // stays undecorated. Windows that aren't popups are decorated whatever their other bits.
    gtk_window_set_decorated(win, !(style & WS_POPUP) || (style & WS_CAPTION) == WS_CAPTION);
    gtk_window_set_keep_above(win, (ex & WS_EX_TOPMOST) != 0);
    gtk_window_set_skip_taskbar_hint(win, (ex & WS_EX_TOOLWINDOW) != 0);
    gtk_window_set_skip_pager_hint(win, (ex & WS_EX_TOOLWINDOW) != 0);
    gtk_window_set_accept_focus(win, !(ex & WS_EX_NOACTIVATE));
    // The content is made insensitive, not the window, so a close request still arrives and
    // OnDelete has to turn it away itself.
    gtk_widget_set_sensitive(w.frame->content, !(style & WS_DISABLED));
}

// Builds the window around a vertical box that holds the menu bar on top and the container below,
// which takes the remaining room. Must run on the UI thread with w.frame already set. The window
// isn't shown yet; FrameShow does that.
void MakeGtk(Window& w) {
    WindowFrame& f = *w.frame;
    GtkWidget* g = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (w.exStyle & WS_EX_TOOLWINDOW)
        gtk_window_set_type_hint(GTK_WINDOW(g), (w.style & WS_POPUP) ? GDK_WINDOW_TYPE_HINT_NOTIFICATION : GDK_WINDOW_TYPE_HINT_UTILITY);
    f.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    f.bar = gtk_menu_bar_new();
    f.container = gtk_event_box_new();
    gtk_box_pack_start(GTK_BOX(f.content), f.bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(f.content), f.container, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(g), f.content);
    // The bar itself is not shown here, so a window without a menu gives it no room.
    gtk_widget_show(f.content);
    gtk_widget_show(f.container);
    gtk_window_set_title(GTK_WINDOW(g), qv::ToUtf8(w.title).c_str());
    if (w.parent) {
        auto owner = LocalWindow(w.parent);
        // An owner without a GTK window in this process is skipped; the window then simply isn't
        // tied to it.
        if (owner && owner->frame && owner->frame->window) gtk_window_set_transient_for(GTK_WINDOW(g), GTK_WINDOW(owner->frame->window));
    }
    f.window = g;
    f.gtk = true;
    gpointer key = KeyOf(w);
    g_signal_connect(g, "delete-event", G_CALLBACK(OnDelete), key);
    g_signal_connect(g, "destroy", G_CALLBACK(OnDestroyed), key);
    g_signal_connect(g, "configure-event", G_CALLBACK(OnConfigure), key);
    g_signal_connect(g, "window-state-event", G_CALLBACK(OnWindowState), key);
    g_signal_connect(g, "notify::is-active", G_CALLBACK(OnActiveChanged), key);
    g_signal_connect(f.bar, "size-allocate", G_CALLBACK(OnBarAllocated), key);
    ApplyStyles(w, g);
    // The first placement is a request like those in Place, so early reports of a default position
    // don't overwrite the rectangle asked for.
    f.asked = GtkRect(f.rect);
    f.askedUntilMs = NowMs() + kSettleMs;
    gtk_window_move(GTK_WINDOW(g), f.rect.left, f.rect.top);
    gtk_window_set_default_size(GTK_WINDOW(g), f.asked.right - f.asked.left, f.asked.bottom - f.asked.top);
    gtk_window_resize(GTK_WINDOW(g), f.asked.right - f.asked.left, f.asked.bottom - f.asked.top);
}

// ---- icons -------------------------------------------------------------------------------
struct Icon {
    // The table entry owns one reference, given up in DestroyIcon.
    GdkPixbuf* pixbuf = nullptr;
    std::string file;     // loaded from
    std::string written;  // made from memory and written here
};
// Guards gIcons and gNextIcon; icons may be made and freed on any thread.
std::mutex gIconMu;
std::map<uint32_t, Icon> gIcons;
uint32_t gNextIcon = 0x50004;

// Takes over the caller's reference to pixbuf. Handles are numbers counted up in steps of 4
// (0x50004, 0x50008), not pointers, so a stale one is looked up and not found.
HICON AddIcon(GdkPixbuf* pixbuf, std::string file) {
    std::lock_guard<std::mutex> l(gIconMu);
    uint32_t v = gNextIcon;
    gNextIcon += 4;
    gIcons[v] = Icon{pixbuf, std::move(file), {}};
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(v));
}
uint32_t IconValue(HICON h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// A new reference to the icon's image, or null.
GdkPixbuf* IconPixbuf(HICON h) {
    // The reference is added under the lock, so a DestroyIcon on another thread can't free the
    // image between lookup and use. The caller must release it.
    std::lock_guard<std::mutex> l(gIconMu);
    auto it = gIcons.find(IconValue(h));
    return it == gIcons.end() ? nullptr : GDK_PIXBUF(g_object_ref(it->second.pixbuf));
}

GdkPixbuf* Scaled(GdkPixbuf* p, int cx, int cy) {
    // Consumes the reference to p: the result is either p itself or a new image with p released.
    // If either size is zero or negative, the image is left as it is.
    if (!p || cx <= 0 || cy <= 0 || (gdk_pixbuf_get_width(p) == cx && gdk_pixbuf_get_height(p) == cy)) return p;
    GdkPixbuf* s = gdk_pixbuf_scale_simple(p, cx, cy, GDK_INTERP_BILINEAR);
    g_object_unref(p);
    return s;
}

void SetGtkIcon(Window& w) {
    GtkWidget* g = OwnGtk(w);
    if (!g) return;
    HICON h;
    {
        std::lock_guard<std::mutex> l(w.frame->mu);
        // The big icon is preferred and the small one stands in for it. With neither, or with a
        // handle already destroyed, null is passed and the window loses its own icon.
        h = w.frame->icons[ICON_BIG] ? w.frame->icons[ICON_BIG] : w.frame->icons[ICON_SMALL];
    }
    GdkPixbuf* p = h ? IconPixbuf(h) : nullptr;
    gtk_window_set_icon(GTK_WINDOW(g), p);
    // GTK holds its own reference by now, so this one is released.
    if (p) g_object_unref(p);
}

}  // namespace

// Atomic because any thread may ask GtkStarted, while the statics in GtkReady belong to the UI
// thread.
std::atomic<bool> gGtkStarted{false};
bool GtkStarted() { return gGtkStarted; }

bool GtkReady() {
    static bool tried = false, ok = false;  // the UI thread's only
    // Has to come first: it keeps GTK from being started on a wrong thread, and it is why the two
    // statics need no lock. A failed start is remembered and not tried again.
    if (!OnUiThread()) return false;
    if (!tried) {
        tried = true;
        // Has an effect only before gtk_init_check.
        gtk_disable_setlocale();  // the process's locale stays what it chose
        ok = gtk_init_check(nullptr, nullptr);
        if (ok) gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
        gGtkStarted = ok;
    }
    return ok;
}

// Gives the GTK window only to the thread that owns it, and null for a data-only frame or one
// whose widget is gone. Code here goes through it before touching a window's widget.
GtkWidget* OwnGtk(Window& w) {
    return w.frame && w.frame->gtk && w.tid == GetCurrentThreadId() ? w.frame->window : nullptr;
}

int BarHeight(WindowFrame& f) {
    std::lock_guard<std::mutex> l(f.mu);
    return f.barHeight;
}

void FrameCreate(Window& w, int x, int y, int width, int height) {
    auto f = std::make_shared<WindowFrame>();
    bool plain = !(w.style & (WS_POPUP | WS_CHILD));
    // x alone decides for both coordinates, as width does below for both sizes; y and height are
    // then ignored. With the headless work area a plain window gets {32, 32, 832, 632}. A popup or
    // child gets 0 for each defaulted value.
    if (x == CW_USEDEFAULT) {
        RECT wa = plain ? CurrentScreen().work : RECT{};
        x = wa.left + (plain ? kDefaultOffset : 0);
        y = wa.top + (plain ? kDefaultOffset : 0);
    }
    if (width == CW_USEDEFAULT) {
        RECT wa = CurrentScreen().work;
        width = plain ? std::min<int>(kDefaultWidth, wa.right - wa.left) : 0;
        height = plain ? std::min<int>(kDefaultHeight, wa.bottom - wa.top) : 0;
    }
    f->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    f->maximized = (w.style & WS_MAXIMIZE) != 0;
    f->minimized = (w.style & WS_MINIMIZE) != 0;
    // Set before MakeGtk, which reads the rectangle through w.frame.
    w.frame = f;
    if (w.topLevel() && GtkReady()) MakeGtk(w);
}

// Forgets the window as active without sending WM_ACTIVATE, then takes down the menu while the
// widgets still exist, and the GTK window last.
void FrameDestroy(Window& w) {
    if (!w.frame) return;
    WindowFrame& f = *w.frame;
    {
        std::lock_guard<std::mutex> l(gActiveMu);
        if (gActive == w.handle()) gActive = nullptr;
        if (gAsked == w.handle()) gAsked = nullptr;
    }
    DropWindowMenu(w);
    if (GtkWidget* g = OwnGtk(w)) {
        // Both are set before the destroy call, which runs OnDestroyed before it returns.
        f.window = nullptr;
        f.destroying = true;
        gtk_widget_destroy(g);
    }
}

// Changes state in the data first and in GTK after, so frames without a display send the same
// WM_SHOWWINDOW and WM_SIZE. Returns whether the window was visible before, not whether the call
// worked; a call from the wrong thread also gives FALSE.
BOOL FrameShow(Window& w, int cmd) {
    if (!Reach(w)) return FALSE;
    WindowFrame& f = *w.frame;
    bool was = (w.style & WS_VISIBLE) != 0;
    bool show = cmd != SW_HIDE;
    bool sized;
    {
        std::lock_guard<std::mutex> l(f.mu);
        bool mn = f.minimized, mx = f.maximized;
        switch (cmd) {
        // Minimizing leaves the maximized flag alone, so that state isn't lost. Commands not
        // listed, SW_SHOW and SW_HIDE among them, keep both flags.
        case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE: mn = true; break;
        case SW_SHOWMAXIMIZED: mn = false; mx = true; break;
        case SW_SHOWNORMAL: case SW_RESTORE: mn = false; mx = false; break;
        default: break;
        }
        sized = mn != f.minimized || mx != f.maximized;
        f.minimized = mn;
        f.maximized = mx;
    }
    LONG_PTR keep = w.style & ~static_cast<LONG_PTR>(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    // The style repeats the flags and is updated before the messages, so a procedure that reads it
    // sees the new state.
    w.style = keep | (show ? WS_VISIBLE : 0) | (f.minimized ? WS_MINIMIZE : 0) | (f.maximized ? WS_MAXIMIZE : 0);
    if (was != show) SendMessageW(w.handle(), WM_SHOWWINDOW, show, 0);
    if (sized) SendSize(w);
    GtkWidget* g = OwnGtk(w);
    if (!g) return was;
    GtkWindow* win = GTK_WINDOW(g);
    // SW_SHOWMINIMIZED does activate, unlike SW_MINIMIZE and SW_SHOWMINNOACTIVE.
    bool activate = show && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE &&
                    cmd != SW_MINIMIZE && !(w.exStyle & WS_EX_NOACTIVATE);
    if (show) {
        if (f.minimized) gtk_window_iconify(win);
        else gtk_window_deiconify(win);
        if (f.maximized) gtk_window_maximize(win);
        else gtk_window_unmaximize(win);
        // Read by GTK when the window is mapped, so it must be set before the window is shown.
        gtk_window_set_focus_on_map(win, activate);
        gtk_widget_show(g);
        if (activate) {
            // The request is noted, then made, and the switch is taken as done at once: the caller
            // gets WM_ACTIVATE before ShowWindow returns, without waiting for the window manager.
            AskActive(w.handle());
            gtk_window_present(win);
            SwitchActive(w.handle(), WA_ACTIVE);
        }
    } else {
        gtk_widget_hide(g);
        bool wasActive;
        {
            std::lock_guard<std::mutex> l(gActiveMu);
            wasActive = gActive == w.handle();
        }
        // Hiding the active window hands activation to its visible parent, else to none. The lock
        // was released first because SwitchActive takes it.
        if (wasActive) SwitchActive(w.parent && IsWindowVisible(w.parent) ? w.parent : nullptr, WA_ACTIVE);
    }
    return was;
}

void FrameRestyle(Window& w) {
    if (GtkWidget* g = OwnGtk(w)) ApplyStyles(w, g);
}

void FrameRetitle(Window& w) {
    if (GtkWidget* g = OwnGtk(w)) gtk_window_set_title(GTK_WINDOW(g), qv::ToUtf8(w.title).c_str());
}

LRESULT FrameIcon(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowFrame& f = *w.frame;
    // Any value but ICON_BIG uses the small slot, so ICON_SMALL2 reads and writes the same icon as
    // ICON_SMALL.
    int k = wParam == ICON_BIG ? ICON_BIG : ICON_SMALL;
    HICON old;
    {
        std::lock_guard<std::mutex> l(f.mu);
        old = f.icons[k];
        if (msg == WM_GETICON) {
            // ICON_SMALL2: the small icon, else the big one.
            if (wParam == 2 && !old) old = f.icons[ICON_BIG];
            return reinterpret_cast<LRESULT>(old);
        }
        f.icons[k] = reinterpret_cast<HICON>(lParam);
    }
    // Called after the block above has released f.mu, which SetGtkIcon locks again. The previous
    // icon is returned and not destroyed; it stays the caller's.
    SetGtkIcon(w);
    return reinterpret_cast<LRESULT>(old);
}

}  // namespace qv::ui::detail

using namespace qv::ui::detail;

namespace qv::ui {

// Null without a display, and also when called from a thread other than the window's.
GtkWidget* FrameContainer(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    return w && OwnGtk(*w) ? w->frame->container : nullptr;
}

bool FramesHaveDisplay() { return GtkReady(); }

std::string IconFile(HICON icon) {
    // Held throughout, so two threads can't both create the folder or write the same icon.
    std::lock_guard<std::mutex> l(gIconMu);
    auto it = gIcons.find(IconValue(icon));
    if (it == gIcons.end()) return {};
    Icon& i = it->second;
    // An icon loaded from a file answers with that file, even if its image was scaled on loading.
    if (!i.file.empty()) return i.file;
    if (i.written.empty()) {
        // The process's own, made on first use and removed as it ends (never
        // freed: icons may still be looked up while statics go).
        static std::string& folder = *new std::string;
        if (folder.empty()) {
            gchar* made = g_dir_make_tmp("qv-icons-XXXXXX", nullptr);
            if (!made) return {};
            folder = made;
            g_free(made);
            static const pid_t owner = getpid();  // a forked child's exit leaves it
            std::atexit([] {
                std::error_code ec;
                if (getpid() == owner) std::filesystem::remove_all(folder, ec);
            });
        }
        std::string path = folder + "/icon-" + std::to_string(it->first) + ".png";
        if (!gdk_pixbuf_save(i.pixbuf, path.c_str(), "png", nullptr, nullptr)) return {};
        // Set only after the save worked, so a failed write is tried again on the next call.
        i.written = path;
    }
    return i.written;
}

}  // namespace qv::ui

extern "C" {

HWND GetWindow(HWND hwnd, UINT cmd) {
    auto w = LocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd != GW_OWNER) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // A child's parent is not an owner, so a child answers null.
    return (w->style & WS_CHILD) ? nullptr : w->parent;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto w = FramedWindow(hwnd);
    if (!w || !Reach(*w)) return FALSE;
    WindowFrame& f = *w->frame;
    RECT r;
    {
        std::lock_guard<std::mutex> l(f.mu);
        r = f.rect;
    }
    // Moving keeps the size, and sizing then starts from the corner that may just have moved. {10,
    // 10, 110, 60} with position 50, 50 and size 200, 100 becomes {50, 50, 150, 100} and then {50,
    // 50, 250, 150}.
    if (!(flags & SWP_NOMOVE)) r = {x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
    if (!(flags & SWP_NOSIZE)) r = {r.left, r.top, r.left + std::max(0, cx), r.top + std::max(0, cy)};
    GtkWidget* g = OwnGtk(*w);
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        else if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
        if (g) {
            gtk_window_set_keep_above(GTK_WINDOW(g), (w->exStyle & WS_EX_TOPMOST) != 0);
            // There is no GDK window until the widget is realized, so the order can't be changed
            // before then. Any insertAfter other than HWND_BOTTOM raises the window to the top; it
            // isn't put behind a given one.
            if (GdkWindow* gw = gtk_widget_get_window(g)) {
                if (insertAfter == HWND_BOTTOM) gdk_window_lower(gw);
                else gdk_window_raise(gw);
            }
        }
    }
    // Hidden before the move and shown after it, so the window isn't seen jumping from the old
    // place to the new.
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    Place(*w, r, true);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    else if (g && !(flags & SWP_NOACTIVATE) && (w->style & WS_VISIBLE)) SetForegroundWindow(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    // The two flags keep the stacking order and the active window as they are. The repaint
    // argument is ignored.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    auto w = FramedWindow(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::mutex> l(w->frame->mu);
    *rect = w->frame->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    auto w = FramedWindow(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::mutex> l(w->frame->mu);
    const RECT& r = w->frame->rect;
    *rect = {0, 0, r.right - r.left, std::max<LONG>(0, r.bottom - r.top - w->frame->barHeight)};
    return TRUE;
}

BOOL IsIconic(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    if (!w || !w->frame) return FALSE;
    std::lock_guard<std::mutex> l(w->frame->mu);
    return w->frame->minimized;
}

BOOL IsZoomed(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    if (!w || !w->frame) return FALSE;
    std::lock_guard<std::mutex> l(w->frame->mu);
    // A window minimized while maximized keeps both flags, and counts as iconic, not zoomed.
    return w->frame->maximized && !w->frame->minimized;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto w = FramedWindow(hwnd);
    if (!w || !Reach(*w)) return FALSE;
    bool wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~static_cast<LONG_PTR>(WS_DISABLED);
    else w->style |= WS_DISABLED;
    // Already in the wanted state: no WM_ENABLE is sent. The result tells whether the window was
    // disabled before the call, so FALSE doesn't by itself mean failure.
    if (wasDisabled == !enable) return wasDisabled;
    if (GtkWidget* g = OwnGtk(*w)) ApplyStyles(*w, g);
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    return w && !(w->style & WS_DISABLED);
}

BOOL SetForegroundWindow(HWND hwnd) {
    auto w = FramedWindow(hwnd);
    while (w && (w->style & WS_CHILD) && w->parent) w = LocalWindow(w->parent);
    // A child has been replaced by its top-level window above; a parent that can't be found ends
    // the climb with null.
    if (!w) return FALSE;
    if (GtkWidget* g = OwnGtk(*w)) {
        AskActive(w->handle());
        // gtk_window_present would also show a hidden window, so a hidden one is just made active
        // in the data.
        if (gtk_widget_get_visible(g)) gtk_window_present(GTK_WINDOW(g));
    }
    SwitchActive(w->handle(), WA_ACTIVE);
    return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
    // Read before the switch, which replaces it. Null can mean either failure or that this thread
    // had no active window.
    HWND prev = GetActiveWindow();
    return SetForegroundWindow(hwnd) ? prev : nullptr;
}

HWND GetActiveWindow(void) {
    HWND h;
    {
        std::lock_guard<std::mutex> l(gActiveMu);
        h = gActive;
    }
    auto w = h ? LocalWindow(h) : nullptr;
    // A thread sees only its own window as active; GetForegroundWindow gives the process's active
    // window to every thread.
    return w && w->tid == GetCurrentThreadId() ? h : nullptr;
}

HWND GetForegroundWindow(void) {
    std::lock_guard<std::mutex> l(gActiveMu);
    return gActive;
}

int GetSystemMetrics(int index) {
    Screen s = CurrentScreen();
    switch (index) {
    case SM_CXSCREEN: return s.screen.right - s.screen.left;
    case SM_CYSCREEN: return s.screen.bottom - s.screen.top;
    case SM_CXFULLSCREEN: return s.work.right - s.work.left;
    case SM_CYFULLSCREEN: return s.work.bottom - s.work.top;
    case SM_CXICON: case SM_CYICON: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return 16;
    // The same figure with or without a display; the height of a real bar is measured in
    // OnBarAllocated.
    case SM_CYMENU: return kHeadlessMenuBar;
    case SM_CMONITORS: return s.monitors;
    default: return 0;
    }
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID param, UINT) {
    if (action != SPI_GETWORKAREA || !param) {
        // An unknown action is reported as unsupported even when param is null too.
        SetLastError(action == SPI_GETWORKAREA ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *static_cast<RECT*>(param) = CurrentScreen().work;
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *point = {0, 0};
    // Without a display, or off the UI thread, the call still succeeds and gives 0, 0.
    if (GtkReady()) {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        if (GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            gint x = 0, y = 0;
            gdk_device_get_position(p, nullptr, &x, &y);
            *point = {x, y};
        }
    }
    return TRUE;
}

SHORT GetKeyState(int vk) {
    if (vk <= 0 || vk > 255) return 0;
    uint8_t k = gKeys[vk].load();
    // Bit 15 makes the result negative while the key is down and bit 0 is the toggle: a stored
    // 0x83 gives 0x8001.
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
    if (vk <= 0 || vk > 255) return 0;
    // Reads and clears the "pressed since" bit in one atomic step, so two callers can't both get
    // the same press. A stored 0x83 returns 0x8001 and leaves 0x81; asked again, it returns
    // 0x8000.
    uint8_t k = gKeys[vk].fetch_and(static_cast<uint8_t>(~0x02));
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | ((k & 0x02) ? 1 : 0));
}

// An image resource of the module: any kind is an image of the icon table.
static HICON ResourceImage(HINSTANCE inst, UINT id, UINT type, int cx, int cy, UINT flags) {
    auto r = qv::res::Of(inst);
    const std::vector<BYTE>* bytes = r ? r->Image(id) : nullptr;
    if (!bytes) {
        if (r) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr);
    // The loader must be closed even after a failed write, so the close stands before the &&.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    // The image belongs to the loader and would go with it, so a reference is taken before the
    // loader is released.
    GdkPixbuf* p = ok && gdk_pixbuf_loader_get_pixbuf(loader) ? GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader))) : nullptr;
    g_object_unref(loader);
    if (!p) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Bitmaps and cursors keep their own size unless one is asked for.
    if (type == IMAGE_ICON && (flags & LR_DEFAULTSIZE) && cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (type == IMAGE_ICON && (flags & LR_DEFAULTSIZE) && cy == 0) cy = GetSystemMetrics(SM_CYICON);
    // A size still missing is filled from the image, because Scaled skips the scaling altogether
    // if either one is zero.
    if (cx <= 0) cx = gdk_pixbuf_get_width(p);
    if (cy <= 0) cy = gdk_pixbuf_get_height(p);
    return AddIcon(Scaled(p, cx, cy), {});
}

HICON LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    // A name below 65536 is a resource number stored in the pointer, not text, and must not be
    // read as a string.
    if (!(flags & LR_LOADFROMFILE) && name && IS_INTRESOURCE(name) && type <= IMAGE_CURSOR)
        return ResourceImage(inst, LOWORD(name), type, cx, cy, flags);
    if (type != IMAGE_ICON || !(flags & LR_LOADFROMFILE)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = qv::ToUtf8(name);
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if ((flags & LR_DEFAULTSIZE) && cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if ((flags & LR_DEFAULTSIZE) && cy == 0) cy = GetSystemMetrics(SM_CYICON);
    GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!p) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The path is kept so that IconFile can return it without writing a copy.
    return AddIcon(Scaled(p, cx, cy), path);
}

HICON CopyIcon(HICON icon) {
    // The copy shares the image through its own reference, so either handle can be destroyed
    // first.
    GdkPixbuf* p = IconPixbuf(icon);
    if (!p) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return nullptr;
    }
    std::string file;
    {
        std::lock_guard<std::mutex> l(gIconMu);
        // A written file is not carried over: DestroyIcon deletes it with the original, so the
        // copy gets one of its own when needed.
        file = gIcons[IconValue(icon)].file;
    }
    return AddIcon(p, file);
}

HICON CreateIconFromResourceEx(const BYTE* bits, DWORD size, BOOL icon, DWORD version, int cx, int cy, UINT) {
    static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The minimum size also keeps the header reads below inside the buffer.
    if (!bits || !icon || version != 0x00030000u || size < 40) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<BYTE> file;
    const char* kind = "png";
    if (memcmp(bits, kPng, sizeof kPng) != 0) {
        // A bitmap header and its bits: the loader reads them as the one
        // image of an icon file made around them.
        auto le32 = [&](size_t at) { return static_cast<uint32_t>(bits[at] | bits[at + 1] << 8 | bits[at + 2] << 16 | static_cast<uint32_t>(bits[at + 3]) << 24); };
        // The height in an icon's bitmap header counts the colour rows and the mask rows together,
        // so a 32x32 icon says 64.
        uint32_t w = le32(4), h = le32(8) / 2;
        // Width and height have one byte each, and 256 is written as 0. The size is that of the
        // bits alone, and the 22 near the end is the length of head, where the image starts.
        const BYTE head[22] = {0, 0, 1, 0, 1, 0, static_cast<BYTE>(w >= 256 ? 0 : w), static_cast<BYTE>(h >= 256 ? 0 : h), 0, 0, 1, 0,
                               bits[14], bits[15], static_cast<BYTE>(size), static_cast<BYTE>(size >> 8),
                               static_cast<BYTE>(size >> 16), static_cast<BYTE>(size >> 24), 22, 0, 0, 0};
        file.assign(head, head + sizeof head);
        kind = "ico";
    }
    // PNG data goes to the loader unchanged; a bitmap follows the head made above.
    file.insert(file.end(), bits, bits + size);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(kind, nullptr);
    GdkPixbuf* p = nullptr;
    if (loader) {
        bool ok = gdk_pixbuf_loader_write(loader, file.data(), file.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
        if (ok && gdk_pixbuf_loader_get_pixbuf(loader)) p = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
        g_object_unref(loader);
    }
    if (!p) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return AddIcon(Scaled(p, cx, cy), {});
}

BOOL DestroyIcon(HICON icon) {
    Icon gone;
    {
        std::lock_guard<std::mutex> l(gIconMu);
        auto it = gIcons.find(IconValue(icon));
        if (it == gIcons.end()) {
            SetLastError(ERROR_INVALID_ICON_HANDLE);
            return FALSE;
        }
        // Taken out of the table under the lock; the file and the image are dealt with afterwards,
        // without holding up other threads.
        gone = it->second;
        gIcons.erase(it);
    }
    // Deletes just the file IconFile wrote, not the one an icon was loaded from.
    if (!gone.written.empty()) g_unlink(gone.written.c_str());
    // Drops the table's reference. Copies and GTK windows that use the image hold their own and
    // keep it.
    g_object_unref(gone.pixbuf);
    return TRUE;
}

}  // extern "C"
