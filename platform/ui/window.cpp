// Window classes and windows of this process; lookups across the session.
#include <unistd.h>
#include <map>
#include <unordered_map>
#include "base/strconv.h"
#include "sync/sync.h"
#include "ui/ui-private.h"

namespace qv::ui::detail {
namespace {

// Keeps this process's window classes and windows in one locked table and builds the Win32 window
// calls on it. A class is registered first; CreateWindowExW then copies its data into a shared
// Window, enters that in the session directory (the Dir calls), gives it a frame, puts it in the
// table and sends the creation messages. Handles are looked up through LocalWindow, which holds
// the lock for the lookup alone, so window procedures run unlocked and may call back in here.
// DestroyWindow undoes creation. Questions about windows of other processes go to the directory.
std::u16string Folded(const std::u16string& s) { return qv::LowerAscii(s); }

// name keeps the spelling given at registration, and windows store that spelling. The two text
// pointers inside wc are null in a stored entry.
struct ClassInfo {
    WNDCLASSEXW wc{};
    std::u16string name;
    ATOM atom = 0;
};

// mu guards both maps and nextAtom. It does not nest, so code that holds it must not call
// LocalWindow, LocalWindows or FindClass.
struct Table {
    std::mutex mu;
    std::map<std::u16string, ClassInfo> classes;  // by folded name
    // Keyed by the handle value DirAdd gave out. As the windows are shared, one outlives its
    // erasure here while a caller still holds it.
    std::unordered_map<uint32_t, std::shared_ptr<Window>> windows;
    // Atoms must stay below 0x10000, since FindClass tells them from text pointers by that bound.
    ATOM nextAtom = 0xC000;
};
Table& T() {
    static auto* t = new Table;  // used until the last thread ends
    return *t;
}

// The class of a name or an atom given as a pointer value.
bool FindClass(LPCWSTR name, ClassInfo* out) {
    std::lock_guard<std::mutex> l(T().mu);
    // A value from 1 to 0xFFFF is taken as an atom and never read as text; 0xC001, for instance,
    // finds the second class registered.
    uintptr_t v = reinterpret_cast<uintptr_t>(name);
    if (v && v < 0x10000) {
        for (auto& [k, c] : T().classes)
            if (c.atom == v) return *out = c, true;
        return false;
    }
    if (!name) return false;
    // Keys are folded, so ASCII case does not matter. The caller gets a copy and can use it after
    // the lock is gone, even if the class is unregistered meanwhile.
    auto it = T().classes.find(Folded(name));
    if (it == T().classes.end()) return false;
    *out = it->second;
    return true;
}

// Shared end of both register calls. Gives 0 with the last error set when the name or procedure is
// missing or the folded name is taken: after "Main", registering "MAIN" fails.
ATOM AddClass(const WNDCLASSEXW& wc) {
    if (!wc.lpszClassName || !*wc.lpszClassName || !wc.lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> l(T().mu);
    std::u16string name = wc.lpszClassName;
    auto key = Folded(name);
    if (T().classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ClassInfo& c = T().classes[key];
    c.wc = wc;
    c.name = name;
    c.wc.lpszClassName = nullptr;  // the caller's text may not last
    c.wc.lpszMenuName = nullptr;
    c.atom = T().nextAtom++;
    return c.atom;
}

}  // namespace

bool SameText(const std::u16string& a, const char16_t* b) { return qv::EqualsNoCaseAscii(a, b); }

// Null for an unknown handle and for a window marked dead. The returned reference keeps the object
// valid, but the window may still be destroyed while the caller holds it.
std::shared_ptr<Window> LocalWindow(HWND h) {
    std::lock_guard<std::mutex> l(T().mu);
    auto it = T().windows.find(ValueOf(h));
    return it == T().windows.end() || !it->second->alive ? nullptr : it->second;
}

// A snapshot, so the caller can destroy windows while looping; doing that over the table itself
// would lock mu twice and break the iterator.
std::vector<std::shared_ptr<Window>> LocalWindows() {
    std::vector<std::shared_ptr<Window>> r;
    std::lock_guard<std::mutex> l(T().mu);
    for (auto& [v, w] : T().windows)
        if (w->alive) r.push_back(w);
    return r;
}

// The procedure is loaded once, because SetWindowLongPtrW may swap it between a test and a call.
LRESULT CallProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC p = w.proc.load();
    return p ? p(w.handle(), msg, wParam, lParam) : DefWindowProcW(w.handle(), msg, wParam, lParam);
}

// Removes the windows a thread leaves behind, without sending them any message. Marking them dead
// tells whoever still holds a reference.
void DropThreadWindows(DWORD tid) {
    std::vector<uint32_t> gone;
    {
        std::lock_guard<std::mutex> l(T().mu);
        for (auto it = T().windows.begin(); it != T().windows.end();) {
            if (it->second->tid == tid) {
                it->second->alive = false;
                gone.push_back(it->first);
                it = T().windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The directory is called only after the lock is released, as in DestroyWindow.
    for (uint32_t v : gone) DirRemove(v);
}

}  // namespace qv::ui::detail

using namespace qv::ui::detail;

extern "C" {

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex{sizeof ex, wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
                   wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
    return AddClass(ex);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // The size must match exactly; a caller that leaves cbSize at 0 is refused.
    if (!wc || wc->cbSize != sizeof *wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return AddClass(*wc);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    ClassInfo c;
    if (!FindClass(className, &c)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Taken only now, because FindClass locks the same mutex.
    std::lock_guard<std::mutex> l(T().mu);
    for (auto& [v, w] : T().windows) {
        // A window knows its class by name only, so live users are found by comparing text.
        if (w->alive && SameText(w->cls, c.name.c_str())) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    // className may have been an atom, so the key is built from the registered name.
    T().classes.erase(Folded(c.name));
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    ClassInfo c;
    if (!FindClass(className, &c)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // HWND_MESSAGE is a marker and not a window, so it must skip the parent lookup below.
    bool messageOnly = parent == HWND_MESSAGE;
    if (parent && !messageOnly && !LocalWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Queue& q = ThisQueue();
    auto w = std::make_shared<Window>();
    w->tid = q.tid;
    w->queue = QueueOfThread(q.tid);
    w->cls = c.name;
    w->title = windowName ? windowName : u"";
    w->proc = c.wc.lpfnWndProc;
    w->inst = inst ? inst : c.wc.hInstance;
    w->parent = messageOnly ? nullptr : parent;
    w->messageOnly = messageOnly;
    // IsWindowVisible reads this field, so the flag is held back here; the ShowWindow call at the
    // end acts on it once creation has succeeded.
    w->style = static_cast<LONG_PTR>(style & ~static_cast<DWORD>(WS_VISIBLE));
    w->exStyle = exStyle;
    // For a child window the menu argument carries its id: a value of 100 cast to HMENU gives id
    // 100.
    w->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    ServeRemote();
    // Before the window can be found, so whoever finds it may end the session.
    if (w->topLevel()) {
        WatchSessionEnd();
        (void)qv::ui::FramesHaveDisplay();  // GTK's start is no gap between finding and serving it
    }
    // The directory hands out the handle value, and 0 means it failed. Neither the frame nor the
    // table entry exists yet, so nothing needs undoing.
    w->value = DirAdd(q.tid, w->topLevel(), w->cls, w->title);
    if (!w->value) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    FrameCreate(*w, x, y, width, height);
    {
        std::lock_guard<std::mutex> l(T().mu);
        // Must come before the messages below: the procedure receives the handle, and calls it
        // makes with it look the window up here.
        T().windows[w->value] = w;
    }
    HWND h = w->handle();
    CREATESTRUCTW cs{param, w->inst, menu, w->parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     c.name.c_str(), exStyle};
    // WM_NCCREATE refuses with 0 and WM_CREATE with -1. A refused window goes through
    // DestroyWindow, so its procedure still gets WM_DESTROY and WM_NCDESTROY.
    if (!CallProc(*w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) || CallProc(*w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The final messages are direct calls to the procedure, so they have to be made on the
    // window's own thread.
    if (w->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Children are destroyed between the parent's two messages, so at WM_DESTROY they still exist
    // and at WM_NCDESTROY they are gone. The handle stays valid through both.
    CallProc(*w, WM_DESTROY, 0, 0);
    for (auto& child : LocalWindows())
        if (child->parent == hwnd) DestroyWindow(child->handle());
    CallProc(*w, WM_NCDESTROY, 0, 0);
    FrameDestroy(*w);
    DropQueuedFor(hwnd);
    {
        std::lock_guard<std::mutex> l(T().mu);
        w->alive = false;
        T().windows.erase(w->value);
    }
    DirRemove(w->value);
    return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_SETTEXT: {
        auto w = LocalWindow(hwnd);
        if (!w) return FALSE;
        // The title is held by the window, the directory and the frame, so all three are updated.
        // Null text clears it.
        w->title = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        DirSetTitle(w->value, w->title);
        FrameRetitle(*w);
        return TRUE;
    }
    case WM_GETTEXTLENGTH: {
        auto w = LocalWindow(hwnd);
        return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_GETTEXT: {
        auto w = LocalWindow(hwnd);
        auto* buf = reinterpret_cast<LPWSTR>(lParam);
        if (!w || !buf || wParam == 0) return 0;
        // wParam counts the closing zero: for the title "Notes" and a wParam of 4, n is 3 and the
        // buffer gets "Not" and the zero.
        size_t n = std::min<size_t>(w->title.size(), wParam - 1);
        w->title.copy(buf, n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_SETICON:
    case WM_GETICON: {
        auto w = LocalWindow(hwnd);
        return w ? FrameIcon(*w, msg, wParam, lParam) : 0;
    }
    default:
        return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    auto w = LocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc.load());
    case GWLP_USERDATA: return w->user;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->inst);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return w->style;
    case GWL_EXSTYLE: return w->exStyle;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto w = LocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The old value may itself be 0, so the error is cleared first; a caller getting 0 can then
    // tell success from failure by GetLastError.
    SetLastError(ERROR_SUCCESS);
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc.exchange(reinterpret_cast<WNDPROC>(value)));
    case GWLP_USERDATA: return w->user.exchange(value);
    case GWLP_ID: return w->id.exchange(value);
    case GWL_STYLE: {
        // The new style is stored before FrameRestyle, which is given only the window.
        LONG_PTR old = w->style.exchange(value);
        FrameRestyle(*w);
        return old;
    }
    case GWL_EXSTYLE: {
        LONG_PTR old = w->exStyle.exchange(value);
        FrameRestyle(*w);
        return old;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

int GetWindowTextW(HWND hwnd, LPWSTR buf, int cch) {
    if (!buf || cch <= 0) return 0;
    // Leaves an empty string if the message writes nothing, as when the procedure answers it with
    // 0.
    buf[0] = 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(cch), reinterpret_cast<LPARAM>(buf)));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!LocalWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    auto w = LocalWindow(hwnd);
    return w ? FrameShow(*w, cmd) : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    return w && (w->style & WS_VISIBLE);
}

HWND GetParent(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    return w ? w->parent : nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    auto found = DirMatch(className, windowName);
    return found.empty() ? nullptr : HandleOf(found.front());
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) return FALSE;
    // The list is complete before the first call, so proc may create or destroy windows; a handle
    // can be stale by its turn. A FALSE from proc ends the walk.
    for (uint32_t v : DirMatch(nullptr, nullptr))
        if (!proc(HandleOf(v), lParam)) return FALSE;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    if (LocalWindow(hwnd)) return TRUE;
    DirInfo info;
    // An entry with our own pid but no live local window is one still being created or already
    // taken down, so it does not count.
    return DirFind(ValueOf(hwnd), &info) && info.pid != static_cast<uint32_t>(getpid());
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
    DirInfo info;
    if (auto w = LocalWindow(hwnd)) {
        info.pid = static_cast<uint32_t>(getpid());
        info.tid = w->tid;
    } else if (!hwnd || !DirFind(ValueOf(hwnd), &info) || info.pid == static_cast<uint32_t>(getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (pid) *pid = info.pid;
    return info.tid;
}

BOOL IsHungAppWindow(HWND hwnd) {
    // A window of this process has its queue at hand; only one of another process needs
    // RemoteHung.
    if (auto w = LocalWindow(hwnd)) return w->queue->Hung();
    DirInfo info;
    if (!hwnd || !DirFind(ValueOf(hwnd), &info) || info.pid == static_cast<uint32_t>(getpid())) return FALSE;
    return RemoteHung(info, hwnd);
}

}  // extern "C"
