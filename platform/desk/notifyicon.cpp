// Shell_NotifyIconW: each (window, id) is a TrayIcon whose events are posted
// to the window as its callback message.
#include "notifyicon.h"
#include <glib.h>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>
#include "base/strconv.h"
#include "tray.h"

namespace qv::desk {
namespace {

// A requested uTimeout of 5000 is raised to 10000 and one of 60000 lowered to 30000.
constexpr unsigned kBalloonMinMs = 10000, kBalloonMaxMs = 30000;
constexpr gint64 kDoubleClickUs = 500 * 1000;

// gIcons holds the lasting reference to an entry; the event callbacks hold weak ones. mu also
// covers look and lastActivation, and it is released before anything is posted or the icon is
// called.
struct Entry {
    HWND hwnd = nullptr;
    UINT uid = 0;
    std::mutex mu;  // callback and version, read by the events
    UINT callback = 0;
    UINT version = 0;
    IconLook look;
    gint64 lastActivation = 0;  // monotonic us of a click that may begin a double click; 0 none
    HMENU menu = nullptr;  // the one the host shows, read on the UI thread only
    std::unique_ptr<TrayIcon> icon;
};

// Guards the map alone, not the entries in it. It is held just for a lookup, an insertion or a
// removal, so no icon call is made under it.
std::mutex gMu;
std::map<std::pair<uintptr_t, UINT>, std::shared_ptr<Entry>> gIcons;

// The returned reference keeps the entry alive after the lock is released, even if Delete takes it
// out of the map meanwhile.
std::shared_ptr<Entry> Find(HWND hwnd, UINT uid) {
    std::lock_guard<std::mutex> l(gMu);
    auto it = gIcons.find({reinterpret_cast<uintptr_t>(hwnd), uid});
    return it == gIcons.end() ? nullptr : it->second;
}

// The text of a fixed field of n characters: up to its terminator, at most
// n - 1 characters, without half of a surrogate pair at the cut.
std::string Field(const WCHAR* f, size_t n) {
    size_t len = 0;
    while (len < n - 1 && f[len]) ++len;
    // A full field whose last unit is not zero was cut. In szTip (128 units) the text then ends at
    // 127, or at 126 when unit 127 is the first half of a pair.
    if (len == n - 1 && f[len] && f[len - 1] >= 0xD800 && f[len - 1] <= 0xDBFF) --len;
    return qv::ToUtf8(std::u16string_view(f, len));
}

// Takes a weak reference so that an event arriving after the icon's removal posts nothing.
void Post(const std::weak_ptr<Entry>& weak, UINT what) {
    auto e = weak.lock();
    if (!e) return;
    UINT callback, version;
    {
        std::lock_guard<std::mutex> l(e->mu);
        callback = e->callback;
        version = e->version;
    }
    // Zero means no NIF_MESSAGE has given a callback message yet, so there is nothing to post.
    if (!callback) return;
    if (version >= NOTIFYICON_VERSION_4) {
        POINT p{};
        GetCursorPos(&p);
        // Notification 0x205 for uid 7 arrives here as lParam 0x00070205; below version 4 it is
        // wParam 7, lParam 0x205.
        PostMessageW(e->hwnd, callback, MAKEWPARAM(p.x, p.y), MAKELPARAM(what, e->uid));
    } else {
        PostMessageW(e->hwnd, callback, e->uid, static_cast<LPARAM>(what));
    }
}

// An entry's id names its place: the menu handle and the position in it.
std::string EntryId(HMENU menu, int pos) {
    char buf[40];
    // Menu handle 0x5a10 with position 3 gives "5a10:3", which ReadEntryId takes apart again.
    snprintf(buf, sizeof buf, "%llx:%d", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(menu)), pos);
    return buf;
}
bool ReadEntryId(const std::string& id, HMENU* menu, int* pos) {
    unsigned long long h = 0;
    // Both numbers must be read: "5a10" alone and an empty id are refused. *menu is then left
    // unset, so callers test the result first.
    if (sscanf(id.c_str(), "%llx:%d", &h, pos) != 2) return false;
    *menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(h));
    return true;
}

// The caption as the user reads it: "&&" one "&", other "&" marks and the
// shortcut text after a tab left out.
std::string Caption(std::u16string_view text) {
    text = text.substr(0, text.find(u'\t'));
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A mark is skipped and the character after it kept, even if that is another "&": "&Save
        // && exit" gives "Save & exit". A lone "&" at the end is dropped by the next branch.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        else if (text[i] == u'&') continue;
        out += text[i];
    }
    return qv::ToUtf8(out);
}

// Reads a menu and its submenus into a tree. The ids carry positions, so a tree read before items
// were inserted or removed may name other items. The depth limit ends the recursion for a menu
// that contains itself: at depth 16 the submenu comes out empty.
std::vector<MenuEntry> EntriesOf(HMENU menu, int depth = 0) {
    std::vector<MenuEntry> entries;
    const int n = depth < 16 ? GetMenuItemCount(menu) : 0;
    // Asked by position, to compare with i below; -1 matches no position.
    const UINT def = n > 0 ? GetMenuDefaultItem(menu, TRUE, 0) : static_cast<UINT>(-1);
    for (int i = 0; i < n; ++i) {
        char16_t text[260] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = reinterpret_cast<LPWSTR>(text);
        info.cch = std::size(text);
        // An item that cannot be read is left out, but the later ones keep their ids, which use i
        // and not the place in entries.
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        MenuEntry e;
        e.id = EntryId(menu, i);
        e.separator = info.fType & MFT_SEPARATOR;
        e.text = Caption(std::u16string_view(text, info.cch));
        e.enabled = !(info.fState & MFS_DISABLED);
        e.checked = info.fState & MFS_CHECKED;
        e.isDefault = static_cast<UINT>(i) == def || (info.fState & MFS_DEFAULT);
        if (info.hSubMenu) e.submenu = EntriesOf(info.hSubMenu, depth + 1);
        entries.push_back(std::move(e));
    }
    return entries;
}

// The menu handle an entry's id (empty: the top menu) opens.
HMENU Opened(const std::weak_ptr<Entry>& weak, const std::string& id) {
    auto e = weak.lock();
    if (!e) return nullptr;
    HMENU menu;
    int pos;
    // The top menu is no item of another menu, so its handle comes from what SetNotifyIconMenu
    // stored. Other ids name the item that opens the submenu; an item without one gives null, and
    // menuOpened posts nothing.
    if (id.empty()) return e->menu;
    return ReadEntryId(id, &menu, &pos) ? GetSubMenu(menu, pos) : nullptr;
}

bool VersionThree(const std::weak_ptr<Entry>& weak) {
    auto e = weak.lock();
    if (!e) return false;
    std::lock_guard<std::mutex> l(e->mu);
    return e->version >= NOTIFYICON_VERSION;
}

// Hosts report each click as an activation: the second within the
// double-click time completes a double click, and a third begins anew.
bool SecondClick(const std::weak_ptr<Entry>& weak) {
    auto e = weak.lock();
    if (!e) return false;
    const gint64 now = g_get_monotonic_time();
    std::lock_guard<std::mutex> l(e->mu);
    // Clicks at 1000, 1300 and 1400 ms: the second is 300 ms after the first and completes the
    // pair, which resets the time to 0, so the third counts as a first click again.
    const bool second = e->lastActivation && now - e->lastActivation <= kDoubleClickUs;
    e->lastActivation = second ? 0 : now;
    return second;
}

// The callbacks capture a weak pointer because the entry owns the icon they are given to; a shared
// one could form a cycle that keeps both alive after Delete.
TrayEvents EventsOf(const std::shared_ptr<Entry>& e) {
    std::weak_ptr<Entry> w = e;
    TrayEvents ev;
    ev.activate = [w] {
        // Called once per activation, since it changes the stored click time as well as answering.
        if (SecondClick(w)) {
            Post(w, WM_LBUTTONDBLCLK);
            Post(w, WM_LBUTTONUP);
            return;
        }
        Post(w, WM_LBUTTONDOWN);
        Post(w, WM_LBUTTONUP);
        if (VersionThree(w)) Post(w, NIN_SELECT);
    };
    ev.contextMenu = [w] {
        Post(w, WM_RBUTTONDOWN);
        Post(w, WM_RBUTTONUP);
        if (VersionThree(w)) Post(w, WM_CONTEXTMENU);
    };
    ev.balloonShown = [w] { Post(w, NIN_BALLOONSHOW); };
    ev.balloonClicked = [w] { Post(w, NIN_BALLOONUSERCLICK); };
    ev.balloonClosed = [w](BalloonEnd why) { Post(w, why == BalloonEnd::Replaced ? NIN_BALLOONHIDE : NIN_BALLOONTIMEOUT); };
    // Goes to the window as WM_MENUCOMMAND, not through the callback message, so it works with no
    // callback set. Id "5a10:3" arrives as wParam 3, lParam 0x5a10.
    ev.menuChosen = [w](const std::string& id) {
        HMENU menu;
        int pos;
        auto e = w.lock();
        if (e && ReadEntryId(id, &menu, &pos))
            PostMessageW(e->hwnd, WM_MENUCOMMAND, static_cast<WPARAM>(pos), static_cast<LPARAM>(reinterpret_cast<uintptr_t>(menu)));
    };
    ev.menuOpened = [w](const std::string& id, bool open) {
        HMENU menu = Opened(w, id);
        auto e = w.lock();
        if (e && menu) PostMessageW(e->hwnd, open ? WM_INITMENUPOPUP : WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    };
    return ev;
}

// Takes the masked fields of the record; true when a balloon is to show.
bool Take(Entry& e, const NOTIFYICONDATAW& d) {
    std::lock_guard<std::mutex> l(e.mu);
    if (d.uFlags & NIF_MESSAGE) e.callback = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON) e.look.icon = qv::ui::IconFile(d.hIcon);
    if (d.uFlags & NIF_TIP) e.look.tip = Field(d.szTip, std::size(d.szTip));
    // A title without a text shows no balloon.
    return (d.uFlags & NIF_INFO) && d.szInfo[0];
}

Balloon BalloonOf(const Entry& e, const NOTIFYICONDATAW& d) {
    Balloon b;
    b.title = Field(d.szInfoTitle, std::size(d.szInfoTitle));
    b.text = Field(d.szInfo, std::size(d.szInfo));
    // The mask strips flags such as NIIF_NOSOUND: 0x12 becomes 2, a warning. NIIF_USER falls to
    // the default and gets no kind.
    switch (d.dwInfoFlags & NIIF_ICON_MASK) {
    case NIIF_INFO: b.kind = BalloonKind::Info; break;
    case NIIF_WARNING: b.kind = BalloonKind::Warning; break;
    case NIIF_ERROR: b.kind = BalloonKind::Error; break;
    default: b.kind = BalloonKind::None; break;
    }
    // From version 4 on the timeout is ignored; then, and for zero, the Balloon's initial
    // timeoutMs stays.
    if (e.version < NOTIFYICON_VERSION_4 && d.uTimeout) b.timeoutMs = std::clamp(d.uTimeout, kBalloonMinMs, kBalloonMaxMs);
    return b;
}

// The entry enters the map only once the desktop icon has been added, so a failed Add leaves
// nothing behind and can be tried again. A balloon that fails to show does not fail the call.
BOOL Add(const NOTIFYICONDATAW& d) {
    if (Find(d.hWnd, d.uID)) return FALSE;
    auto e = std::make_shared<Entry>();
    e->hwnd = d.hWnd;
    e->uid = d.uID;
    bool balloon = Take(*e, d);
    e->icon = CreateTrayIcon(NotifyIconId(d.hWnd, d.uID), EventsOf(e));
    if (!e->icon->Add(e->look)) return FALSE;
    {
        std::lock_guard<std::mutex> l(gMu);
        gIcons[{reinterpret_cast<uintptr_t>(d.hWnd), d.uID}] = e;
    }
    if (balloon) e->icon->ShowBalloon(BalloonOf(*e, d));
    return TRUE;
}

BOOL Modify(const NOTIFYICONDATAW& d) {
    auto e = Find(d.hWnd, d.uID);
    if (!e) return FALSE;
    bool balloon = Take(*e, d);
    IconLook look;
    {
        // Copied so that the icon is called without the lock, which its events take too.
        std::lock_guard<std::mutex> l(e->mu);
        look = e->look;
    }
    // A change of the callback or a balloon alone needs no update of the icon and counts as
    // success.
    bool ok = !(d.uFlags & (NIF_ICON | NIF_TIP)) || e->icon->Modify(look);
    // ShowBalloon stands first so that it runs even when the icon's update failed.
    if (balloon) ok = e->icon->ShowBalloon(BalloonOf(*e, d)) && ok;
    return ok;
}

BOOL Delete(const NOTIFYICONDATAW& d) {
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> l(gMu);
        auto it = gIcons.find({reinterpret_cast<uintptr_t>(d.hWnd), d.uID});
        if (it == gIcons.end()) return FALSE;
        // Moved out so that the icon is deleted, and the entry possibly destroyed, after gMu is
        // released. Once erased, the same window and id can be added again.
        e = std::move(it->second);
        gIcons.erase(it);
    }
    e->icon->Delete();
    return TRUE;
}

}  // namespace

std::string NotifyIconId(HWND hwnd, UINT id) {
    char buf[48];
    // Window 0x5a10 and id 7 give "qv-icon-5a10-7".
    snprintf(buf, sizeof buf, "qv-icon-%llx-%u", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)), id);
    return buf;
}

bool SetNotifyIconMenu(HWND hwnd, UINT id, HMENU menu) {
    auto e = Find(hwnd, id);
    if (!e) return false;
    // Stored before the entries are handed over, so that the opening of the top menu already finds
    // the new handle. Null clears it, and the empty list removes the menu.
    e->menu = menu;
    e->icon->SetMenu(menu ? EntriesOf(menu) : std::vector<MenuEntry>{});
    return true;
}

}  // namespace qv::desk

extern "C" BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    using namespace qv::desk;
    if (!data || data->cbSize < NOTIFYICONDATAW_V3_SIZE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (message) {
    case NIM_ADD: return Add(*data);
    case NIM_MODIFY: return Modify(*data);
    case NIM_DELETE: return Delete(*data);
    // Moves no focus; the result tells whether the icon exists.
    case NIM_SETFOCUS: return Find(data->hWnd, data->uID) != nullptr;
    case NIM_SETVERSION: {
        auto e = Find(data->hWnd, data->uID);
        if (!e || data->uVersion > NOTIFYICON_VERSION_4) return FALSE;
        std::lock_guard<std::mutex> l(e->mu);
        // Takes effect with the next message, as Post and VersionThree read the version anew for
        // each one.
        e->version = data->uVersion;
        return TRUE;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}
