// Menus: the process's menus as data, a GTK menu bar on a window
// (SetMenu) and GTK popups (TrackPopupMenuEx); a chosen item is posted to
// the window as WM_COMMAND or, for MNS_NOTIFYBYPOS menus, WM_MENUCOMMAND.
#include <cstddef>
#include <map>
#include <set>
#include "base/strconv.h"
#include "res/res.h"
#include "ui/frame.h"
#include "sync/sync.h"

namespace qv::ui::detail {
namespace {

// Levels count from 0, so Locate, Fill, SetInfo and GetMenuDefaultItem handle depths 0 to 16, 17
// levels, and stop there. Destroy uses a set of seen handles instead.
constexpr int kMaxDepth = 16;  // a menu put inside itself ends here
// The size of MENUITEMINFOW up to hbmpItem. Callers passing this shorter form are accepted, but
// hbmpItem is read or written only when cbSize covers the whole structure.
constexpr size_t kOldItemInfoSize = offsetof(MENUITEMINFOW, hbmpItem);

// One entry of a menu. sub is a handle looked up again at each use, not a pointer, so an entry may
// outlive its submenu; Find then gives null. An entry made with MF_POPUP keeps id 0.
struct Item {
    UINT type = MFT_STRING;
    UINT state = 0;
    UINT id = 0;
    HMENU sub = nullptr;
    std::u16string text;
    ULONG_PTR data = 0;
    HBITMAP checked = nullptr, unchecked = nullptr, bitmap = nullptr;
};

// A menu as data, without widgets. Of the fields SetMenuInfo writes, style changes behaviour here
// (Notify reads it); the others are stored and handed back by GetMenuInfo.
struct Menu {
    bool bar = false;
    std::vector<Item> items;
    DWORD style = 0;
    UINT cyMax = 0;
    HBRUSH back = nullptr;
    DWORD helpId = 0;
    ULONG_PTR data = 0;
    // Set by SetMenu and cleared when the menu is replaced or its window goes. Destroy reads it to
    // learn which windows must lose their bar.
    HWND window = nullptr;  // the window showing it as its bar
};

// Guards gMenus and gNext. It isn't recursive, so it must be released before calling Insert, Fill
// or DestroyMenuAndDetach, and before SendMessageW, whose handler may call back into the menu
// functions. Where a frame's mu is held along with it, gMu is taken first (SetMenu).
std::mutex gMu;
std::map<uint32_t, Menu> gMenus;
uint32_t gNext = 0x60004;
// True from the moment a rebuild is queued until it starts, so a burst of changes costs one
// rebuild.
std::atomic<bool> gRebuildQueued{false};

// Menu handles are plain numbers from gNext, not addresses. They fit in 32 bits, so this and
// MenuOf convert back and forth without loss.
uint32_t ValueOfMenu(HMENU m) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m)); }
HMENU MenuOf(uint32_t v) { return reinterpret_cast<HMENU>(static_cast<uintptr_t>(v)); }

// Under gMu.
Menu* Find(HMENU m) {
    // The pointer points into the map: it holds only while gMu is held and until that menu is
    // erased.
    auto it = gMenus.find(ValueOfMenu(m));
    return it == gMenus.end() ? nullptr : &it->second;
}

// The menu holding the item and its index, by position in m or by command
// anywhere below m (under gMu).
bool Locate(HMENU m, UINT item, bool byPosition, Menu** where, size_t* index, HMENU* holder = nullptr, int depth = 0) {
    // On failure *where and *index stay as the caller set them; Insert relies on that for its
    // fallback.
    Menu* menu = Find(m);
    if (!menu || depth > kMaxDepth) return false;
    if (byPosition) {
        // A position counts in m itself; submenus are searched only for commands.
        if (item >= menu->items.size()) return false;
        *where = menu;
        *index = item;
        if (holder) *holder = m;
        return true;
    }
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const Item& it = menu->items[i];
        // Depth first: a submenu's contents are tried before the entry that opens it and before
        // later entries. With a popup holding command 5 followed by a plain entry 5, the one
        // inside the popup is found.
        if (it.sub && Locate(it.sub, item, false, where, index, holder, depth + 1)) return true;
        // A separator may carry an id, yet it never matches a command.
        if (it.id == item && !(it.type & MFT_SEPARATOR)) {
            *where = menu;
            *index = i;
            if (holder) *holder = m;
            return true;
        }
    }
    return false;
}

// Sets the last error and gives false, which also serves as FALSE, so a failing function can do
// both in its return statement.
bool Bad(DWORD err) {
    SetLastError(err);
    return false;
}

void RebuildBars();

// A menu changed: bars are built again once the UI thread is idle.
void Changed() {
    // exchange gives the earlier value, so only the first caller since the last rebuild goes on to
    // queue one. Before GTK was started there are no bars to build.
    if (!GtkStarted() || gRebuildQueued.exchange(true)) return;
    GSource* s = g_idle_source_new();
    g_source_set_callback(s, [](gpointer) -> gboolean {
        // Cleared before rebuilding: a change that arrives during the rebuild then queues another
        // one instead of being lost.
        gRebuildQueued = false;
        RebuildBars();
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
    g_source_attach(s, g_main_context_default());
    // The context holds its own reference after the attach; this drops the local one.
    g_source_unref(s);
}

// An item of the flags of AppendMenuW and its kind.
bool ItemOfFlags(UINT flags, UINT_PTR id, LPCWSTR text, Item* out) {
    // Needs gMu held for the Find below. The entry is built in a local, so *out is written only on
    // success.
    Item it;
    // One flag word carries both state and type bits; they are split here and joined again by
    // GetMenuState.
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    it.type = flags & (MFT_RADIOCHECK | 0x20u | 0x40u);
    if (flags & MF_SEPARATOR) {
        // A separator keeps neither text nor id, whatever the caller passed.
        it.type |= MFT_SEPARATOR;
    } else {
        it.text = text ? text : u"";
        if (flags & MF_POPUP) {
            // With MF_POPUP the id argument is the submenu's handle, which must already exist.
            it.sub = reinterpret_cast<HMENU>(id);
            if (!Find(it.sub)) return Bad(ERROR_INVALID_MENU_HANDLE);
        } else {
            it.id = static_cast<UINT>(id);
        }
    }
    *out = it;
    return true;
}

// Puts the masked fields of info on it (under gMu).
bool ApplyInfo(LPCMENUITEMINFOW info, Item* it) {
    // cbSize is checked before other fields are read, since it says how much of the structure the
    // caller has.
    if (!info || info->cbSize < kOldItemInfoSize) return Bad(ERROR_INVALID_PARAMETER);
    UINT mask = info->fMask;
    // Tested before the first write, so a failure leaves *it untouched. A null hSubMenu passes and
    // takes the submenu off the entry without destroying it.
    if ((mask & MIIM_SUBMENU) && info->hSubMenu && !Find(info->hSubMenu)) return Bad(ERROR_INVALID_MENU_HANDLE);
    // MIIM_TYPE sets type and text together, while MIIM_FTYPE and MIIM_STRING set one each. For a
    // separator the old text stays.
    if (mask & MIIM_TYPE) {
        it->type = info->fType;
        if (!(info->fType & MFT_SEPARATOR)) it->text = info->dwTypeData ? info->dwTypeData : u"";
    }
    if (mask & MIIM_FTYPE) it->type = info->fType;
    if (mask & MIIM_STRING) it->text = info->dwTypeData ? info->dwTypeData : u"";
    if (mask & MIIM_STATE) it->state = info->fState;
    if (mask & MIIM_ID) it->id = info->wID;
    if (mask & MIIM_SUBMENU) it->sub = info->hSubMenu;
    if (mask & MIIM_CHECKMARKS) {
        it->checked = info->hbmpChecked;
        it->unchecked = info->hbmpUnchecked;
    }
    if (mask & MIIM_DATA) it->data = info->dwItemData;
    if ((mask & MIIM_BITMAP) && info->cbSize >= sizeof(MENUITEMINFOW)) it->bitmap = info->hbmpItem;
    return true;
}

// Inserts before the item (by position: at it, or at the end when past it).
BOOL Insert(HMENU menu, UINT position, bool byPosition, Item item) {
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* m = Find(menu);
        if (!m) return Bad(ERROR_INVALID_MENU_HANDLE);
        // By command the new entry may land in a submenu: Locate then moves where to the menu that
        // holds the command. When the command isn't found, or is -1, the entry goes to the end of
        // menu itself.
        Menu* where = m;
        size_t index = m->items.size();
        // In a menu of 3 entries, position 1 inserts before the second and position 7 becomes 3,
        // the end.
        if (byPosition) index = std::min<size_t>(position, m->items.size());
        else if (position != static_cast<UINT>(-1) && !Locate(menu, position, false, &where, &index)) index = m->items.size();
        where->items.insert(where->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    }
    Changed();
    return TRUE;
}

// Call under gMu. Erases the menu and everything below it, and collects the windows that showed
// one of them as their bar; the caller updates those once gMu is released. seen ends the walk when
// a menu contains itself or appears twice.
void Destroy(HMENU menu, std::set<uint32_t>& seen, std::vector<HWND>& detached) {
    if (!seen.insert(ValueOfMenu(menu)).second) return;
    auto it = gMenus.find(ValueOfMenu(menu));
    if (it == gMenus.end()) return;
    // Moved out before the erase, because the entries are still needed to reach the submenus.
    Menu m = std::move(it->second);
    gMenus.erase(it);
    if (m.window) detached.push_back(m.window);
    for (const Item& i : m.items)
        if (i.sub) Destroy(i.sub, seen, detached);
}

// Sets the item's state bits to those of flags; the bits before, or -1 for
// no item.
int64_t SwapState(HMENU menu, UINT item, UINT flags, UINT bits) {
    // The result is an int64_t so that -1 stays apart from real state bits.
    UINT before;
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* where;
        size_t index;
        if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, &where, &index)) return -1;
        UINT& state = where->items[index].state;
        before = state & bits;
        // Only the bits in the mask change. With state MF_CHECKED | MF_GRAYED, mask MF_CHECKED and
        // flags 0, before is MF_CHECKED and MF_GRAYED remains.
        state = (state & ~bits) | (flags & bits);
    }
    Changed();
    return before;
}

// Works in two steps: the menus leave the table under gMu, then each affected window is updated
// under its own frame lock. BuildMenuBar takes both locks in turn, so it must run with neither
// held.
BOOL DestroyMenuAndDetach(HMENU menu) {
    std::vector<HWND> detached;
    {
        std::lock_guard<std::mutex> l(gMu);
        if (!Find(menu)) return Bad(ERROR_INVALID_MENU_HANDLE);
        std::set<uint32_t> seen;
        Destroy(menu, seen, detached);
    }
    for (HWND h : detached) {
        auto w = LocalWindow(h);
        if (!w || !w->frame) continue;
        {
            std::lock_guard<std::mutex> l(w->frame->mu);
            w->frame->menu = nullptr;
            w->frame->barHeight = 0;
        }
        // Widgets belong to the window's thread; on another thread OwnGtk gives null and only the
        // frame's data is updated.
        if (OwnGtk(*w)) BuildMenuBar(*w);
    }
    return TRUE;
}

// ---- GTK ------------------------------------------------------------------------------
// A popup being tracked on this thread.
struct Tracking {
    // The state of one popup, living on the stack of TrackPopupMenuEx. Signal handlers and
    // ItemRefs hold its address, so the widgets must be destroyed before that function returns.
    // done ends the loop; chosen tells a pick from a dismissal, and holder, pos and id count only
    // when it is set.
    GtkWidget* menu = nullptr;
    bool done = false;
    bool chosen = false;
    uint32_t holder = 0;
    int pos = 0;
    UINT id = 0;
};
// Set only while the popup's message loop runs. It makes TrackPopupMenuEx refuse a second popup on
// the thread and tells EndMenu what to close.
thread_local Tracking* tTracking = nullptr;

// What a GTK entry's handlers know about it. It holds the menu's number and the position at the
// time of Fill, so the handlers look the menu up again and cope with one destroyed since.
struct ItemRef {
    HWND hwnd;
    uint32_t menu;
    int pos;
    UINT id;
    bool popupItem;  // opens a submenu
    Tracking* track;  // null for a menu bar
};

// "&File" is "_File" to GTK; "&&" a plain "&"; the shortcut text after a
// tab is left out.
std::string Mnemonic(const std::u16string& text) {
    // Without a tab, find gives npos and substr keeps the whole text.
    std::u16string t = text.substr(0, text.find(u'\t'));
    std::u16string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // The pair is tested before the single sign, otherwise "A&&B" would become "A__B", not
        // "A&B". Underscores are doubled so that GTK doesn't take them as mnemonics: "Save &as_x"
        // gives "Save _as__x".
        if (t[i] == u'&' && i + 1 < t.size() && t[i + 1] == u'&') {
            out += u'&';
            ++i;
        } else if (t[i] == u'&') {
            out += u'_';
        } else if (t[i] == u'_') {
            out += u"__";
        } else {
            out += t[i];
        }
    }
    return qv::ToUtf8(out);
}

// The style that decides is that of the menu holding the entry, not of the bar or popup above it.
// If that menu is gone by now, WM_COMMAND is posted.
void Notify(HWND hwnd, uint32_t menu, int pos, UINT id) {
    bool byPos;
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* m = Find(MenuOf(menu));
        byPos = m && (m->style & MNS_NOTIFYBYPOS);
    }
    // WM_MENUCOMMAND carries position and menu; WM_COMMAND carries only the low 16 bits of the id,
    // so 0x12345 arrives as 0x2345.
    if (byPos) PostMessageW(hwnd, WM_MENUCOMMAND, static_cast<WPARAM>(pos), static_cast<LPARAM>(menu));
    else PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void OnActivate(GtkMenuItem*, gpointer data) {
    auto* r = static_cast<ItemRef*>(data);
    // Activating an entry with a submenu opens it and isn't a choice.
    if (r->popupItem) return;
    // A popup's choice is only recorded: TrackPopupMenuEx decides from its flags whether to return
    // it, post it or drop it. A bar has no such caller and notifies at once.
    if (r->track) {
        r->track->chosen = true;
        r->track->holder = r->menu;
        r->track->pos = r->pos;
        r->track->id = r->id;
    } else {
        Notify(r->hwnd, r->menu, r->pos, r->id);
    }
}

// Keeps MFS_HILITE in the menu data in step with GTK's selection. It doesn't call Changed, since a
// rebuild would destroy the entry that is being selected.
void Hilite(ItemRef* r, bool on) {
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* m = Find(MenuOf(r->menu));
        // The menu may have shrunk or gone since Fill; then there is no entry to mark and no
        // message is sent.
        if (!m || static_cast<size_t>(r->pos) >= m->items.size()) return;
        if (on) m->items[static_cast<size_t>(r->pos)].state |= MFS_HILITE;
        else m->items[static_cast<size_t>(r->pos)].state &= ~MFS_HILITE;
    }
    if (on) {
        // WM_MENUSELECT names an entry with a submenu by position and others by id: the third
        // entry, if it opens a submenu, is reported as 2 with MF_POPUP.
        UINT what = r->popupItem ? static_cast<UINT>(r->pos) : r->id;
        UINT flags = MF_HILITE | (r->popupItem ? MF_POPUP : 0);
        SendMessageW(r->hwnd, WM_MENUSELECT, MAKEWPARAM(what, flags), static_cast<LPARAM>(r->menu));
    }
}
void OnSelect(GtkMenuItem*, gpointer data) { Hilite(static_cast<ItemRef*>(data), true); }
void OnDeselect(GtkMenuItem*, gpointer data) { Hilite(static_cast<ItemRef*>(data), false); }

// What a submenu's show and hide handlers need; bar is true when it hangs below a menu bar rather
// than a tracked popup.
struct SubRef {
    HWND hwnd;
    uint32_t sub;
    int pos;
    bool bar;
};
void OnSubShown(GtkWidget*, gpointer data) {
    auto* r = static_cast<SubRef*>(data);
    if (r->bar) {
        auto w = LocalWindow(r->hwnd);
        // Only the first submenu opened from the bar enters the menu loop; moving on to its
        // neighbour finds the flag set. OnBarDeactivated clears it. Tracked popups get their loop
        // messages from TrackPopupMenuEx.
        if (w && w->frame && !w->frame->inMenuLoop) {
            // Set before the message, so a submenu shown while the window handles it doesn't
            // announce the loop again.
            w->frame->inMenuLoop = true;
            SendMessageW(r->hwnd, WM_ENTERMENULOOP, FALSE, 0);
        }
    }
    SendMessageW(r->hwnd, WM_INITMENUPOPUP, static_cast<WPARAM>(r->sub), MAKELPARAM(r->pos, FALSE));
}
void OnSubHidden(GtkWidget*, gpointer data) {
    auto* r = static_cast<SubRef*>(data);
    SendMessageW(r->hwnd, WM_UNINITMENUPOPUP, static_cast<WPARAM>(r->sub), 0);
}

// GLib calls this when the "activate" closure goes away with its widget. That connection owns the
// ItemRef; "select" and "deselect" merely borrow it.
void FreeRef(gpointer data, GClosure*) { delete static_cast<ItemRef*>(data); }
void FreeSubRef(gpointer data, GClosure*) { delete static_cast<SubRef*>(data); }

// Adds a widget to shell for each entry, recursing into submenus. track is null for a bar. Runs on
// the thread that owns the widgets, without gMu held.
void Fill(GtkWidget* shell, uint32_t value, HWND hwnd, Tracking* track, int depth) {
    Menu copy;
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* m = Find(MenuOf(value));
        if (!m || depth > kMaxDepth) return;
        // Working on a copy lets gMu go before GTK calls and the recursion, which locks it again.
        copy = *m;
    }
    for (size_t i = 0; i < copy.items.size(); ++i) {
        const Item& it = copy.items[i];
        // Separators count too, so pos matches the index in the menu's data.
        int pos = static_cast<int>(i);
        GtkWidget* mi;
        if (it.type & MFT_SEPARATOR) {
            mi = gtk_separator_menu_item_new();
        } else {
            // A radio entry gets a check widget even while unchecked, so that its empty mark
            // shows.
            bool check = (it.state & MFS_CHECKED) || (it.type & MFT_RADIOCHECK);
            std::string label = Mnemonic(it.text);
            mi = check ? gtk_check_menu_item_new_with_mnemonic(label.c_str()) : gtk_menu_item_new_with_mnemonic(label.c_str());
            if (check) {
                // Must come before the handlers are connected: changing the active state makes GTK
                // emit "activate", which would be taken as the user's choice.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), (it.state & MFS_CHECKED) != 0);
                gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(mi), (it.type & MFT_RADIOCHECK) != 0);
            }
            if (it.state & MFS_DEFAULT) {
                GtkWidget* child = gtk_bin_get_child(GTK_BIN(mi));
                if (GTK_IS_LABEL(child)) {
                    // The text goes into markup, where a "<" or "&" from the menu would otherwise
                    // be parsed. Underscores pass through unescaped, so the mnemonic still works
                    // in bold.
                    gchar* esc = g_markup_escape_text(label.c_str(), -1);
                    std::string bold = std::string("<b>") + esc + "</b>";
                    g_free(esc);
                    gtk_label_set_markup_with_mnemonic(GTK_LABEL(child), bold.c_str());
                }
            }
            // Grayed and disabled look the same in GTK: either bit makes the entry insensitive.
            gtk_widget_set_sensitive(mi, !(it.state & (MF_GRAYED | MF_DISABLED)));
            auto* ref = new ItemRef{hwnd, value, pos, it.id, it.sub != nullptr, track};
            g_signal_connect_data(mi, "activate", G_CALLBACK(OnActivate), ref, FreeRef, GConnectFlags(0));
            g_signal_connect(mi, "select", G_CALLBACK(OnSelect), ref);
            g_signal_connect(mi, "deselect", G_CALLBACK(OnDeselect), ref);
            if (it.sub) {
                GtkWidget* sub = gtk_menu_new();
                Fill(sub, ValueOfMenu(it.sub), hwnd, track, depth + 1);
                auto* sref = new SubRef{hwnd, ValueOfMenu(it.sub), pos, track == nullptr};
                // As with ItemRef, the first connection owns the SubRef and the second shares it.
                g_signal_connect_data(sub, "show", G_CALLBACK(OnSubShown), sref, FreeSubRef, GConnectFlags(0));
                g_signal_connect(sub, "hide", G_CALLBACK(OnSubHidden), sref);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), mi);
        gtk_widget_show(mi);
    }
}

void OnBarDeactivated(GtkMenuShell*, gpointer key) {
    // The handler gets the window's number rather than a pointer, so a window that is already gone
    // is simply not found.
    HWND h = HandleOf(GPOINTER_TO_UINT(key));
    auto w = LocalWindow(h);
    // Leaves the loop only if OnSubShown entered it, which keeps the two messages paired.
    if (!w || !w->frame || !w->frame->inMenuLoop) return;
    w->frame->inMenuLoop = false;
    SendMessageW(h, WM_EXITMENULOOP, FALSE, 0);
}

void RebuildBars() {
    // Run from the idle source; OwnGtk picks out the windows whose widgets this thread may touch.
    for (auto& w : LocalWindows())
        if (w->frame && OwnGtk(*w)) BuildMenuBar(*w);
}

void OnTrackDeactivated(GtkMenuShell*, gpointer data) {
    auto* t = static_cast<Tracking*>(data);
    // TrackPopupMenuEx sets done before it closes the popup itself, so no stray WM_NULL is left in
    // the queue then.
    if (t->done) return;
    t->done = true;
    // done is tested only between messages, so without one GetMessageW could go on waiting after
    // the popup closed.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes the loop below
}

// Gives the point of the popup that is put at the requested position. TPM_BOTTOMALIGN with
// TPM_RIGHTALIGN gives SOUTH_EAST, so the popup opens up and to the left; with no flags its top
// left corner is there. Bottom wins over middle, and right over center.
GdkGravity Anchor(UINT flags) {
    bool right = flags & TPM_RIGHTALIGN, center = flags & TPM_CENTERALIGN;
    bool bottom = flags & TPM_BOTTOMALIGN, middle = flags & TPM_VCENTERALIGN;
    if (bottom) return right ? GDK_GRAVITY_SOUTH_EAST : center ? GDK_GRAVITY_SOUTH : GDK_GRAVITY_SOUTH_WEST;
    if (middle) return right ? GDK_GRAVITY_EAST : center ? GDK_GRAVITY_CENTER : GDK_GRAVITY_WEST;
    return right ? GDK_GRAVITY_NORTH_EAST : center ? GDK_GRAVITY_NORTH : GDK_GRAVITY_NORTH_WEST;
}

}  // namespace

void BuildMenuBar(Window& w) {
    WindowFrame& f = *w.frame;
    if (!f.window || !f.bar) return;
    // The bar widget stays through rebuilds while its entries are replaced; the mark keeps
    // "deactivate" from being connected again each time.
    if (!g_object_get_data(G_OBJECT(f.bar), "qv-watched")) {
        g_object_set_data(G_OBJECT(f.bar), "qv-watched", GINT_TO_POINTER(1));
        g_signal_connect(f.bar, "deactivate", G_CALLBACK(OnBarDeactivated), GUINT_TO_POINTER(w.value));
    }
    // The returned list is a copy, so destroying the children doesn't disturb the walk;
    // g_list_free then frees just the list.
    GList* old = gtk_container_get_children(GTK_CONTAINER(f.bar));
    for (GList* i = old; i; i = i->next) gtk_widget_destroy(GTK_WIDGET(i->data));
    g_list_free(old);
    HMENU menu;
    {
        // Only the handle is read under f.mu. Holding it across Fill would take gMu second, the
        // reverse of SetMenu's order, and could deadlock.
        std::lock_guard<std::mutex> l(f.mu);
        menu = f.menu;
    }
    int height = 0;
    if (menu) {
        Fill(f.bar, ValueOfMenu(menu), w.handle(), nullptr, 0);
        gtk_widget_show(f.bar);
        // The measured height replaces the estimate SetMenu stored; without a menu it stays 0.
        gtk_widget_get_preferred_height(f.bar, nullptr, &height);
    } else {
        gtk_widget_hide(f.bar);
    }
    std::lock_guard<std::mutex> l(f.mu);
    f.barHeight = height;
}

void DropWindowMenu(Window& w) {
    HMENU menu;
    {
        std::lock_guard<std::mutex> l(w.frame->mu);
        menu = w.frame->menu;
        // Cleared in the frame first, and the menu's link back just below, so DestroyMenuAndDetach
        // doesn't list this window and rebuild its bar.
        w.frame->menu = nullptr;
        w.frame->barHeight = 0;
    }
    if (!menu) return;
    {
        std::lock_guard<std::mutex> l(gMu);
        if (Menu* m = Find(menu)) m->window = nullptr;
    }
    DestroyMenuAndDetach(menu);
}

}  // namespace qv::ui::detail

using namespace qv::ui::detail;

extern "C" {

// Handles go up in steps of 4: 0x60004, then 0x60008. A destroyed menu's number isn't handed out
// to the next menu, so a stale handle fails in Find.
static HMENU NewMenu(bool bar) {
    std::lock_guard<std::mutex> l(gMu);
    uint32_t v = gNext;
    gNext += 4;
    gMenus[v].bar = bar;
    return MenuOf(v);
}

HMENU CreateMenu(void) { return NewMenu(true); }
HMENU CreatePopupMenu(void) { return NewMenu(false); }

// A popup holding the entries of a menu resource, popups as submenus.
static HMENU MenuOfEntries(const std::vector<qv::res::MenuEntry>& entries) {
    HMENU menu = CreatePopupMenu();
    UINT pos = 0;
    for (const qv::res::MenuEntry& e : entries) {
        UINT flags = (e.grayed ? MF_GRAYED | MF_DISABLED : 0) | (e.checked ? MF_CHECKED : 0);
        UINT_PTR id = e.id;
        if (e.kind == qv::res::MenuEntry::Separator) flags |= MF_SEPARATOR;
        if (e.kind == qv::res::MenuEntry::Popup) {
            flags |= MF_POPUP;
            // The submenu is built first, because AppendMenuW refuses a popup whose handle isn't
            // in the table. The handle takes the place of the entry's id.
            id = reinterpret_cast<UINT_PTR>(MenuOfEntries(e.entries));
        }
        AppendMenuW(menu, flags, id, e.kind == qv::res::MenuEntry::Separator ? nullptr : reinterpret_cast<LPCWSTR>(e.text.c_str()));
        // By position, since popups have no id of their own to be found by. The entry must already
        // have been appended, and pos counts separators as well.
        if (e.isDefault) SetMenuDefaultItem(menu, pos, TRUE);
        ++pos;
    }
    return menu;
}

HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name) {
    // Only integer names are looked up; a string name ends as ERROR_RESOURCE_NAME_NOT_FOUND. If Of
    // gives nothing for inst, the last error is left as it is.
    auto r = IS_INTRESOURCE(name) ? qv::res::Of(inst) : nullptr;
    const auto* entries = r ? r->Menu(LOWORD(name)) : nullptr;
    if (!entries) {
        if (r || !IS_INTRESOURCE(name)) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return MenuOfEntries(*entries);
}
// The cast is enough because LoadMenuW never reads name as text; it only tests for an integer and
// takes its low word.
HMENU LoadMenuA(HINSTANCE inst, LPCSTR name) { return LoadMenuW(inst, reinterpret_cast<LPCWSTR>(name)); }

BOOL DestroyMenu(HMENU menu) { return DestroyMenuAndDetach(menu); }

BOOL IsMenu(HMENU menu) {
    std::lock_guard<std::mutex> l(gMu);
    return Find(menu) != nullptr;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    // As a position, -1 is the largest UINT, which Insert cuts down to the end of the menu.
    return InsertMenuW(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idNewItem, text);
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    Item it;
    {
        // ItemOfFlags needs gMu for its handle check, but Insert locks it itself, hence the inner
        // scope.
        std::lock_guard<std::mutex> l(gMu);
        if (!ItemOfFlags(flags, idNewItem, text, &it)) return FALSE;
    }
    return Insert(menu, position, (flags & MF_BYPOSITION) != 0, std::move(it));
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* where;
        size_t index;
        if (!Locate(menu, position, (flags & MF_BYPOSITION) != 0, &where, &index)) return Bad(ERROR_MENU_ITEM_NOT_FOUND);
        // A fresh Item replaces the whole entry, so data and bitmaps set earlier go back to null.
        // It is stored only once it proved valid; on failure the old entry stays.
        Item it;
        if (!ItemOfFlags(flags, idNewItem, text, &it)) return FALSE;
        where->items[index] = std::move(it);
    }
    Changed();
    return TRUE;
}

static BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroySub) {
    HMENU sub = nullptr;
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* where;
        size_t index;
        if (!Locate(menu, position, (flags & MF_BYPOSITION) != 0, &where, &index)) return Bad(ERROR_MENU_ITEM_NOT_FOUND);
        // Read before the erase, after which index no longer names this entry.
        sub = where->items[index].sub;
        where->items.erase(where->items.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Done after gMu is released, since DestroyMenuAndDetach locks it. RemoveMenu skips this, so
    // its submenu lives on and can be inserted elsewhere.
    if (destroySub && sub) DestroyMenuAndDetach(sub);
    Changed();
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
    Item it;
    {
        std::lock_guard<std::mutex> l(gMu);
        // Tested ahead of info, so a bad menu handle is the error reported when both are wrong.
        // Fields that fMask leaves out keep Item's defaults.
        if (!Find(menu)) return Bad(ERROR_INVALID_MENU_HANDLE);
        if (!ApplyInfo(info, &it)) return FALSE;
    }
    return Insert(menu, item, byPosition != FALSE, std::move(it));
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* where;
        size_t index;
        // Locate fails alike for a missing menu and a missing entry; Find tells them apart for the
        // error code.
        if (!Locate(menu, item, byPosition != FALSE, &where, &index)) return Bad(Find(menu) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_MENU_HANDLE);
        // Starts from the present entry, so fields outside fMask keep their values.
        Item changed = where->items[index];
        if (!ApplyInfo(info, &changed)) return FALSE;
        where->items[index] = std::move(changed);
    }
    Changed();
    return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
    std::lock_guard<std::mutex> l(gMu);
    if (!info || info->cbSize < kOldItemInfoSize) return Bad(ERROR_INVALID_PARAMETER);
    Menu* where;
    size_t index;
    if (!Locate(menu, item, byPosition != FALSE, &where, &index)) return Bad(Find(menu) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_MENU_HANDLE);
    const Item& it = where->items[index];
    UINT mask = info->fMask;
    if (mask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it.type;
    if (mask & MIIM_STATE) info->fState = it.state;
    if (mask & MIIM_ID) info->wID = it.id;
    if (mask & MIIM_SUBMENU) info->hSubMenu = it.sub;
    if (mask & MIIM_CHECKMARKS) {
        info->hbmpChecked = it.checked;
        info->hbmpUnchecked = it.unchecked;
    }
    if (mask & MIIM_DATA) info->dwItemData = it.data;
    if ((mask & MIIM_BITMAP) && info->cbSize >= sizeof(MENUITEMINFOW)) info->hbmpItem = it.bitmap;
    if (mask & (MIIM_STRING | MIIM_TYPE)) {
        UINT len = static_cast<UINT>(it.text.size());
        // Without a buffer the caller learns the length, not counting the terminator, and can come
        // back with cch one larger.
        if (!info->dwTypeData || info->cch == 0) {
            info->cch = len;
        } else {
            // Room is kept for the terminator: "Open" with cch 3 gives "Op" and cch 2. cch is not
            // 0 here, so the subtraction can't wrap.
            UINT n = std::min(len, info->cch - 1);
            it.text.copy(info->dwTypeData, n);
            info->dwTypeData[n] = 0;
            info->cch = n;
        }
    }
    return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    // Gives the previous MF_CHECKED bit; the -1 for a missing entry becomes 0xFFFFFFFF.
    return static_cast<DWORD>(SwapState(menu, item, check, MF_CHECKED));
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    // MF_ENABLED is 0 and so clears both bits. A result of 0 means the entry was enabled before,
    // -1 that there is none.
    return static_cast<BOOL>(SwapState(menu, item, enable, MF_GRAYED | MF_DISABLED));
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> l(gMu);
    Menu* m = Find(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::mutex> l(gMu);
    Menu* m = Find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
    const Item& it = m->items[static_cast<size_t>(position)];
    // An entry with a submenu answers -1, the same as a position out of range.
    return it.sub ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard<std::mutex> l(gMu);
    Menu* m = Find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> l(gMu);
    Menu* where;
    size_t index;
    if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, &where, &index)) return static_cast<UINT>(-1);
    const Item& it = where->items[index];
    UINT state = it.state | (it.type & (MFT_SEPARATOR | MFT_RADIOCHECK | 0x20u | 0x40u));
    if (it.sub) {
        Menu* sub = Find(it.sub);
        // For a submenu the entry count sits above the low byte: 3 entries and no state give
        // 0x310, MF_POPUP being 0x10. Higher state bits such as MFS_DEFAULT are cut off because
        // they would mix with the count. A submenu destroyed since counts as 0.
        return (state & 0xFFu) | MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
    }
    return state;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* m = Find(menu);
        if (!m) return Bad(ERROR_INVALID_MENU_HANDLE);
        Menu* where = m;
        size_t index = 0;
        bool found = item != static_cast<UINT>(-1) && Locate(menu, item, byPosition != 0, &where, &index);
        // The default must be an entry of this very menu, so a command found in a submenu is
        // refused. Item -1 passes and just clears the default.
        if (item != static_cast<UINT>(-1) && (!found || where != m)) return Bad(ERROR_MENU_ITEM_NOT_FOUND);
        // Runs after the checks, so a failed call keeps the old default, and a successful one
        // leaves at most one.
        for (Item& i : m->items) i.state &= ~MFS_DEFAULT;
        if (found) m->items[index].state |= MFS_DEFAULT;
    }
    Changed();
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags) {
    std::lock_guard<std::mutex> l(gMu);
    HMENU at = menu;
    UINT answer = static_cast<UINT>(-1);
    // Follows default entries downwards, with answer holding the deepest one accepted so far. If
    // entry 2 is a default popup whose own default is entry 1, the result by position is 1 with
    // GMDI_GOINTOPOPUPS and 2 without; it is also 2 when the submenu has no default.
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
        Menu* m = Find(at);
        if (!m) break;
        size_t i = 0;
        while (i < m->items.size() && !(m->items[i].state & MFS_DEFAULT)) ++i;
        if (i == m->items.size()) break;
        const Item& it = m->items[i];
        // A disabled default ends the walk, leaving the answer of the level above, or -1 at the
        // top.
        if ((it.state & (MF_GRAYED | MF_DISABLED)) && !(flags & GMDI_USEDISABLED)) break;
        answer = byPosition ? static_cast<UINT>(i) : it.id;
        if (!(flags & GMDI_GOINTOPOPUPS) || !it.sub) break;
        at = it.sub;
    }
    return answer;
}

// Call under gMu. The depth limit also ends the recursion for a menu that contains itself.
static void SetInfo(Menu& m, LPCMENUINFO info, int depth) {
    if (info->fMask & MIM_STYLE) m.style = info->dwStyle;
    if (info->fMask & MIM_MAXHEIGHT) m.cyMax = info->cyMax;
    if (info->fMask & MIM_BACKGROUND) m.back = info->hbrBack;
    if (info->fMask & MIM_HELPID) m.helpId = info->dwContextHelpID;
    if (info->fMask & MIM_MENUDATA) m.data = info->dwMenuData;
    if (!(info->fMask & MIM_APPLYTOSUBMENUS) || depth >= kMaxDepth) return;
    for (const Item& it : m.items)
        if (Menu* sub = it.sub ? Find(it.sub) : nullptr) SetInfo(*sub, info, depth + 1);
}

BOOL SetMenuInfo(HMENU menu, LPCMENUINFO info) {
    std::lock_guard<std::mutex> l(gMu);
    if (!info || info->cbSize != sizeof(MENUINFO)) return Bad(ERROR_INVALID_PARAMETER);
    Menu* m = Find(menu);
    if (!m) return Bad(ERROR_INVALID_MENU_HANDLE);
    // No rebuild is queued: nothing Fill draws depends on these fields, and Notify reads the style
    // when an entry is chosen.
    SetInfo(*m, info, 0);
    return TRUE;
}

BOOL GetMenuInfo(HMENU menu, LPMENUINFO info) {
    std::lock_guard<std::mutex> l(gMu);
    if (!info || info->cbSize != sizeof(MENUINFO)) return Bad(ERROR_INVALID_PARAMETER);
    Menu* m = Find(menu);
    if (!m) return Bad(ERROR_INVALID_MENU_HANDLE);
    if (info->fMask & MIM_STYLE) info->dwStyle = m->style;
    if (info->fMask & MIM_MAXHEIGHT) info->cyMax = m->cyMax;
    if (info->fMask & MIM_BACKGROUND) info->hbrBack = m->back;
    if (info->fMask & MIM_HELPID) info->dwContextHelpID = m->helpId;
    if (info->fMask & MIM_MENUDATA) info->dwMenuData = m->data;
    return TRUE;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    auto w = LocalWindow(hwnd);
    if (!w || !w->frame || (w->style & WS_CHILD)) return Bad(ERROR_INVALID_WINDOW_HANDLE);
    // Building the bar touches widgets, so a GTK window takes a menu only from its own thread.
    if (w->frame->gtk && w->tid != GetCurrentThreadId()) return Bad(ERROR_WINDOW_OF_OTHER_THREAD);
    {
        std::lock_guard<std::mutex> l(gMu);
        Menu* m = menu ? Find(menu) : nullptr;
        if (menu && !m) return Bad(ERROR_INVALID_MENU_HANDLE);
        // Both locks are held so that the menu's window and the frame's menu change together.
        std::lock_guard<std::mutex> lf(w->frame->mu);
        // The old menu is unlinked, not destroyed. This must come before the new link is made: if
        // the same menu is set again, the other order would clear the link just set.
        if (Menu* old = w->frame->menu ? Find(w->frame->menu) : nullptr) old->window = nullptr;
        if (m) m->window = hwnd;
        w->frame->menu = menu;
        // An estimate until BuildMenuBar measures the real bar; a window without widgets keeps it.
        w->frame->barHeight = menu ? GetSystemMetrics(SM_CYMENU) : 0;
    }
    if (OwnGtk(*w)) BuildMenuBar(*w);
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    if (!w || !w->frame) return nullptr;
    std::lock_guard<std::mutex> l(w->frame->mu);
    return w->frame->menu;
}

BOOL DrawMenuBar(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    if (!w || !w->frame) return Bad(ERROR_INVALID_WINDOW_HANDLE);
    // Rebuilds at once instead of waiting for the idle source that Changed queues.
    if (OwnGtk(*w)) BuildMenuBar(*w);
    return TRUE;
}

// Shows the popup and runs its own message loop until it closes, so the call blocks while windows
// of this thread go on getting messages.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS) {
    if (!IsMenu(menu)) return Bad(ERROR_INVALID_MENU_HANDLE);
    auto w = LocalWindow(hwnd);
    if (!w) return Bad(ERROR_INVALID_WINDOW_HANDLE);
    if (w->tid != GetCurrentThreadId()) return Bad(ERROR_WINDOW_OF_OTHER_THREAD);
    if (!GtkReady() || tTracking) return Bad(ERROR_NOT_SUPPORTED);
    Tracking t;
    SendMessageW(hwnd, WM_ENTERMENULOOP, TRUE, 0);
    // Sent before Fill, so entries the window adds or changes in its handler appear in the popup.
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    t.menu = gtk_menu_new();
    // Takes ownership of the floating reference, so t.menu remains a valid object after
    // gtk_widget_destroy until the unref.
    g_object_ref_sink(t.menu);
    Fill(t.menu, ValueOfMenu(menu), hwnd, &t, 0);
    g_signal_connect(t.menu, "deactivate", G_CALLBACK(OnTrackDeactivated), &t);
    GdkRectangle at{x, y, 1, 1};
    // GTK takes the pointer's grab from the event that opened the menu; a
    // call from a message has none, so it gets one of the pointer's.
    GdkEvent* trigger = gtk_get_current_event();
    if (!trigger) {
        trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // The event owns a reference to its window, which gdk_event_free drops; hence the
        // g_object_ref.
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.button = 3;
        if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
            gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    }
    gtk_menu_popup_at_rect(GTK_MENU(t.menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST, Anchor(flags), trigger);
    gdk_event_free(trigger);
    // If the popup didn't appear, no "deactivate" would come to end the loop, so the loop is
    // skipped.
    bool shown = gtk_widget_get_visible(t.menu);
    bool quit = false;
    WPARAM quitCode = 0;
    if (shown) {
        tTracking = &t;
        while (!t.done) {
            MSG m;
            BOOL r = GetMessageW(&m, nullptr, 0, 0);
            if (r == 0) {
                // This loop has taken the WM_QUIT meant for an outer one. The code is kept and
                // posted again after the cleanup.
                quit = true;
                quitCode = m.wParam;
                break;
            }
            if (r < 0) break;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        tTracking = nullptr;
        // Set before the deactivation, so that OnTrackDeactivated returns without posting a
        // wake-up for a loop that has ended.
        t.done = true;
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(t.menu));
    }
    // Destroys the entries, and with them the handlers that point to t, before t goes out of
    // scope.
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
    // Sent even when the popup was not shown, to match the two messages sent at the start.
    SendMessageW(hwnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    SendMessageW(hwnd, WM_EXITMENULOOP, TRUE, 0);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));  // for the loop that waits for it
    if (!shown) return Bad(ERROR_NOT_SUPPORTED);
    // With TPM_RETURNCMD the id is the result and nothing is posted; 0 means nothing was chosen.
    // Otherwise TRUE only says that the popup was shown.
    if (flags & TPM_RETURNCMD) return t.chosen ? static_cast<BOOL>(t.id) : 0;
    if (t.chosen && !(flags & TPM_NONOTIFY)) Notify(hwnd, t.holder, t.pos, t.id);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr);
}

BOOL EndMenu(void) {
    if (!tTracking) return FALSE;
    // Closing the popup emits "deactivate", whose handler sets done and ends the loop in
    // TrackPopupMenuEx. Only a popup of the calling thread is reached.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(tTracking->menu));
    return TRUE;
}

}  // extern "C"
