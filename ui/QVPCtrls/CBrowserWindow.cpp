// qvluBrowser: "ZEZOD.BrowserWindow", the top-level window a page shows in:
// a frame of platform/ui around one browser control, with caption, icon,
// placement, modality, the closing protocol and an environment shared with
// the page. The process's windows are listed, and a get-message hook on the
// windows' thread releases the objects of destroyed windows at the next tick
// and posts WM_USER + eInactive when the last one has gone. Script text
// reaches a window by WM_COPYDATA; from another process only through the
// platform's channel, which accepts peers of the user's own uid alone.
// Apartment-threaded: all windows live on the UI thread, no lock.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>
#include "ActiveScript.h"
#include "Classes.h"
#include "EventSource.h"
#include "InternetProtocol.h"
#include "MenuBar.h"
#include "QVPCtrls.h"
#include "UiBoundary.h"
#include "UiLog.h"
#include "WindowFeatures.h"
#include "com/connpoint.h"
#include "common/Component.h"
#include "sync/sync.h"
#include "ui/ui.h"

namespace browser {
namespace {

// Every member of the window runs inside the UI boundary.
using qv::ui::Run;

// OnSetWindowPos compares against this after Invoke has turned the control's unsigned 0xFFFFFFFE
// back into -2.
constexpr LONG kResizeByFlags = -2;

// Both defaults apply when the stored style is still 0, which Create and ParseFeatures read as
// "not given".
constexpr DWORD kDefaultStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kDefaultExStyle = WS_EX_WINDOWEDGE;
// Carries no text itself: each one posted stands for one entry in pending_.
constexpr UINT kScriptletMsg = WM_USER + 1;
// Class name of a window without an Id. With one, Create builds the name from the Id instead, so
// that the singleton check can find the window by its class.
const char16_t kAnonymousClass[] = u"QVPU:~BrowserWindow";

template <class... A> void Log(uint32_t m, const char* format, A... args) { QV_LOG(m, format, args...); }

// Cut to 32 bits for the log lines, so the result must not be turned back into a pointer.
unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
HWND ToHwnd(LONGLONG v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }
// Icon handles travel in VT_UI4 variants, so they are widened from 32 bits here.
HICON ToIcon(ULONG v) { return reinterpret_cast<HICON>(static_cast<uintptr_t>(v)); }

// Turns each %XX into one UTF-16 unit, so "a%20b" becomes "a b", and %C3%A9 gives two units, not
// one decoded letter. A percent sign without two hex digits after it stays as it is: "100%" comes
// back unchanged. ok turns false when the result has 518 units or more, and the caller then
// decides what to use.
std::u16string Unescaped(std::u16string_view text, bool* ok) {
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char16_t>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // The original's buffer held 518 characters with its terminator.
    *ok = out.size() < 518;
    return out;
}

// ---- the window list and its hook --------------------------------------------------

std::vector<qv::ComPtr<IBrowserWindow>>& WindowList() {
    // Holds a reference to each listed window, so a window lives on without any outside holder
    // until the hook drops it. Entries stand in order of creation.
    static std::vector<qv::ComPtr<IBrowserWindow>> list;
    return list;
}
// One hook and one timer serve all windows. The hook goes when the last window has been released;
// the timer is kept and not started a second time.
HHOOK gHook = nullptr;
UINT_PTR gTick = 0;

// Null once WM_NCDESTROY has cleared the window's handle, which is how the hook and
// get_ActiveWindows tell a destroyed window from a live one.
HWND WindowOf(IBrowserWindow* w) {
    LONGLONG h = 0;
    w->get_HWND(&h);
    return ToHwnd(h);
}

// Releases destroyed windows from here, not from their own WM_DESTROY, because there the object's
// methods are still on the call stack. A tick is a WM_TIMER without a window, as the timer from
// InstallMsgHook sends it.
LRESULT GetMsgHookProc(int code, WPARAM wParam, LPARAM lParam) {
    // Copied first: releasing the last window below can run UninstallMsgHook, which sets gHook to
    // null before the call to the next hook.
    HHOOK hook = gHook;
    auto* msg = reinterpret_cast<MSG*>(lParam);
    auto& list = WindowList();
    if (code >= 0 && !list.empty() && msg && msg->message == WM_TIMER && !msg->hwnd) {
        // Backwards, so that erasing entry i does not shift those still to be visited.
        for (size_t i = list.size(); i-- > 0;) {
            // The size is tested again on each pass because a release can run a destructor, and
            // code called from there may change the list.
            if (i >= list.size() || WindowOf(list[i].get())) continue;
            // Read before the release, since the object may be gone by the time the log line is
            // written.
            qv::Bstr id;
            list[i]->get_Id(id.put());
            // The entry is moved out and erased before the reference is dropped. The destructor
            // reaches UninstallMsgHook, which unhooks only when the list is already empty.
            qv::ComPtr<IBrowserWindow> gone = std::move(list[i]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            void* object = gone.get();
            gone.reset();
            Log(0x4000, "CBrowserWindow::GetMsgHookProc - releasing BrowserWindow instance | id=%S | ptrid=0x%X",
                id.str().c_str(), Address(object));
            // Reached only after an erase, so the message goes out when the list becomes empty,
            // not at every tick with no windows.
            if (list.empty()) {
                Log(0x4000, "CBrowserWindow::GetMsgHookProc - posting quit message - no active BrowserWindow instances detected.");
                PostThreadMessageW(GetCurrentThreadId(), WM_USER + eInactive, 0, 0);
            }
        }
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

// An object outlives its window: Create makes the window, the first showing loads the page, and
// destruction drops the control and clears hwnd_. After that Create can be called again, with Id,
// addresses, title and environment still in place. Methods therefore test hwnd_ and control_
// before they use them.
class CBrowserWindow final
    : public qv::ComObject<CBrowserWindow, qv::DispatchImpl<CBrowserWindow, IBrowserWindow>, ISupportErrorInfo,
                           IProvideClassInfo2, qv::ConnectionPointContainerImpl<CBrowserWindow>> {
public:
    CBrowserWindow() : events_(this, IID__IBrowserWindowEvents) {
        AddConnectionPoint(&events_);
        // A VARIANT has no constructor, and the VariantClear calls in the setters and the
        // destructor need a valid type to start from.
        VariantInit(&icon_);
        VariantInit(&menu_);
        Log(0x2004, "CBrowserWindow::FinalConstruct()");
    }
    QV_DECL_IBrowserWindow
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IBrowserWindow ? S_OK : S_FALSE; }
    HRESULT GetClassInfo(ITypeInfo** out) override;
    HRESULT GetGUID(DWORD kind, GUID* out) override { return qv::ui::DefaultSourceGuid(kind, out, IID__IBrowserWindowEvents); }
    // The control sends OnSetWindowPos's five values as VT_UI4; they are
    // signed here, so they are taken bit for bit rather than converted (a
    // conversion refuses resizeBy's -2 and every negative position).
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                   UINT* argError) override {
        // Only the plain form with five unnamed arguments is taken here. Named arguments, another
        // count or other types go on to the general dispatcher.
        if (id == DISPID__IBrowserControlEvents_OnSetWindowPos && params && params->cArgs == 5 && !params->cNamedArgs) {
            LONG v[5];
            bool plain = true;
            for (UINT i = 0; i < 5; ++i) {
                // rgvarg holds the arguments last first, so index 4 is X and index 0 is Flags.
                const VARIANT& a = params->rgvarg[4 - i];
                if (a.vt == VT_UI4) v[i] = static_cast<LONG>(a.ulVal);
                else if (a.vt == VT_I4) v[i] = a.lVal;
                else plain = false;
            }
            if (plain) return OnSetWindowPos(v[0], v[1], v[2], v[3], v[4]);
        }
        return DispatchImpl::Invoke(id, riid, lcid, flags, params, result, info, argError);
    }
    // The control's events arrive on IBrowserWindow, whose ids 100 to 103 are theirs.
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        // Advise asks its sink for the event interface. This answer lets Create pass the window
        // itself as the sink.
        if (riid != IID__IBrowserControlEvents) return E_NOINTERFACE;
        *ppv = static_cast<IBrowserWindow*>(this);
        AddRef();
        return S_OK;
    }

private:
    ~CBrowserWindow() override {
        Log(0x2004, "CBrowserWindow::FinalRelease()");
        if (hwnd_ && IsWindow(hwnd_)) {
            // Cut the link first: DestroyWindow sends messages at once, and WndProc would take a
            // new reference on an object whose count is already zero, then destroy it a second
            // time on release.
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        hwnd_ = nullptr;
        // With the link cut, WM_DESTROY no longer reaches OnDestroy, so it is called directly. If
        // the window was destroyed earlier this is a second run, which finds little left to do.
        OnDestroy();
        VariantClear(&icon_);
        VariantClear(&menu_);
    }
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnDestroy();
    void InstallMsgHook();
    void UninstallMsgHook();
    HRESULT ShowWindowAs(VARIANT_BOOL show, bool minimized);
    void BringToFront();
    void CenterWindow();
    void DestroyNow();
    // pick is a plain function pointer, so the lambdas passed to it cannot capture anything.
    HRESULT ReadRect(ULONG* pVal, LONG (*pick)(const RECT&)) const;
    // move: the left (first) or top edge; else the width (first) or height.
    HRESULT Place(LONG value, bool move, bool first);
    void ChangeStyle(int index, ULONG remove, ULONG add, DWORD& stored);
    void SetBigIcon();
    bool LoadIconFromStream();
    void DropIcon();
    bool SetWindowMenu();
    void RemoveMenuBar();
    LRESULT OnScriptletMessage(WPARAM wParam, const COPYDATASTRUCT* data);
    LRESULT OnScriptletExecute(std::u16string text);
    // Puts no separator between the parts; it relies on base_ ending in one, which put_BaseUrl and
    // the first showing see to. Base "c:/app/" and "a.htm" give "c:/app/a.htm".
    std::u16string Joined(std::u16string_view text) const {
        return IsRelativeAddress(text) ? base_ + std::u16string(text) : std::u16string(text);
    }
    // A nonzero VT_UI4 in icon_ is an icon this window owns and must destroy.
    bool HoldsIconHandle() const { return icon_.vt == VT_UI4 && icon_.ulVal; }

    // Set in WM_NCCREATE and cleared in WM_NCDESTROY. The modal loop runs until it is null, and
    // the hook releases the object when it reads null.
    HWND hwnd_ = nullptr;
    // menuPath_ keeps the joined address of the menu after menu_ itself has become an object, so
    // that OnRefresh can load it again.
    std::u16string id_, url_, base_, title_, menuPath_, singletonGroup_;
    // Either a path not loaded yet (VT_BSTR) or an owned handle (VT_UI4). LoadIconFromStream turns
    // the first into the second.
    VARIANT icon_;
    // A path until SetWindowMenu has loaded it, then the menu object.
    VARIANT menu_;
    // Zero means not given, so Create fills in the defaults.
    DWORD style_ = 0, exStyle_ = 0;
    // Negative means not given. Position and size each count as a pair: one negative member leaves
    // the whole pair unused.
    LONG left_ = -1, top_ = -1, width_ = -1, height_ = -1;
    bool modal_ = false, center_ = false, singleton_ = false, hideOnClose_ = false;
    // Tells the first showing, which loads page, menu and icon, from later ones, which just show
    // the window again. Create resets it.
    bool shown_ = false;
    qv::ComPtr<IBrowserControl> control_;
    // What Advise returned; zero means there is no connection to undo.
    DWORD cookie_ = 0;
    // Not dropped with the window, so values set before Create or left from an earlier window
    // reach the next one.
    qv::ComPtr<IBrowserControlEnvironment> environment_;
    // Not owned, so it is tested with IsWindow before menu messages are passed to it.
    HWND menuWindow_ = nullptr;
    // Script texts posted to this window, run in turn by kScriptletMsg.
    std::deque<std::u16string> pending_;
    qv::ConnectionPoint<IDispatch> events_;
};

const qv::disp::ClassDesc kClassDesc{u"BrowserWindow", CLSID_BrowserWindow, qv::ui::EventClassTypes<IBrowserWindow, _IBrowserWindowEvents>};

HRESULT CBrowserWindow::GetClassInfo(ITypeInfo** out) { return qv::disp::GetClassTypeInfo(kClassDesc, out); }

// ---- the window ---------------------------------------------------------------------

LRESULT CBrowserWindow::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // lpCreateParams is the this pointer Create gave to CreateWindowExW. Storing it here connects
    // handle and object before the other creation messages arrive.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<CBrowserWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // True for messages ahead of WM_NCCREATE and for those after the link has been cut.
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // CreateWindowExW has not returned yet, but the handlers for the remaining creation messages
    // already use hwnd_.
    if (msg == WM_NCCREATE) self->hwnd_ = hwnd;
    // A handler may drop the last reference (a page closing its window).
    qv::ComPtr<IBrowserWindow> keep(self);
    return self->OnMessage(msg, wParam, lParam);
}

LRESULT CBrowserWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A copy, because WM_NCDESTROY clears hwnd_ and DefWindowProcW at the end still needs the
    // handle.
    HWND hwnd = hwnd_;
    switch (msg) {
    case WM_CLOSE:
        Log(0x4010, "CBrowserWindow::OnClose");
        // A visible window with hideOnClose_ is just hidden and its page is not asked. A hidden
        // one goes through OnClose, so it can still be closed for good.
        if (IsWindowVisible(hwnd) && hideOnClose_)
            ShowWindow(hwnd, SW_HIDE);
        else
            OnClose(VARIANT_TRUE);
        return 0;
    case WM_ENDSESSION:
        // A zero wParam means the session is not ending after all, so the window stays.
        if (wParam) OnClose(VARIANT_TRUE);
        return 0;
    case WM_ACTIVATE:
        // A minimised first showing asked for attention until now.
        if (LOWORD(wParam) != WA_INACTIVE)
            if (GtkWidget* box = qv::ui::FrameContainer(hwnd))
                if (GtkWidget* top = gtk_widget_get_toplevel(box); GTK_IS_WINDOW(top))
                    gtk_window_set_urgency_hint(GTK_WINDOW(top), FALSE);
        break;
    case WM_DESTROY:
        // Teardown runs here because the handle is still valid, which removing the menu bar needs.
        OnDestroy();
        break;
    case WM_NCDESTROY:
        // The last message for the window: from here on WndProc finds no object behind the handle.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        break;
    case WM_COPYDATA:
        return OnScriptletMessage(wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case kScriptletMsg: {
        // The text waits here, not behind lParam: the message also crosses
        // processes, and a number from elsewhere is no pointer of ours.
        if (pending_.empty()) return 1;
        // Taken off the queue before it runs. A script that pumps messages may bring in the next
        // kScriptletMsg, which must find the next text and not this one again.
        std::u16string text = std::move(pending_.front());
        pending_.pop_front();
        return OnScriptletExecute(std::move(text));
    }
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP: {
        bool start = msg == WM_ENTERMENULOOP;
        Log(0x4010, start ? "CBrowserWindow::OnMenuStart" : "CBrowserWindow::OnMenuEnd");
        // The control's keyboard hook is off while a menu is open. It goes off before the menu
        // window hears of the start and comes back after it has heard of the end.
        if (start && control_) control_->put_HookKeyboardMsgs(VARIANT_FALSE);
        LRESULT r = menuWindow_ && IsWindow(menuWindow_) ? SendMessageW(menuWindow_, msg, wParam, lParam) : 0;
        if (!start && control_) control_->put_HookKeyboardMsgs(VARIANT_TRUE);
        return r;
    }
    case WM_INITMENUPOPUP:
    case WM_MENUSELECT:
    case WM_UNINITMENUPOPUP:
    case WM_MENUCOMMAND:
        // Menu messages belong to the window that built the menu; without one they are answered
        // with 0 and do not reach the default handling.
        return menuWindow_ && IsWindow(menuWindow_) ? SendMessageW(menuWindow_, msg, wParam, lParam) : 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Undoes what Create and the first showing attached. It can run twice, from WM_DESTROY and from
// the destructor, so each step tests whether there is still something to undo.
void CBrowserWindow::OnDestroy() {
    Log(0x4010, "CBrowserWindow::OnDestroy - Enter");
    if (control_) {
        // Disconnected before the control is deactivated, so that events raised while it shuts
        // down no longer reach this window. It also gives up the reference the connection holds on
        // the window.
        if (cookie_) {
            qv::ComPtr<IConnectionPointContainer> cpc;
            qv::ComPtr<IConnectionPoint> point;
            if (SUCCEEDED(control_.As(cpc)) && SUCCEEDED(cpc->FindConnectionPoint(IID__IBrowserControlEvents, point.put())))
                point->Unadvise(cookie_);
            cookie_ = 0;
        }
        // The control is told to let go of its site while it is still alive; dropping our
        // reference alone would not end it if a page or script held another.
        if (auto site = control_.As<IBrowserControlSite>()) site->Deactivate();
        control_.reset();
    }
    // A menu object goes with the window, while a path not loaded yet stays for a later Create.
    // DropIcon makes the same distinction for the icon.
    if (menu_.vt == VT_DISPATCH || menu_.vt == VT_UNKNOWN) {
        RemoveMenuBar();
        VariantClear(&menu_);
    }
    DropIcon();
    // Any kScriptletMsg still queued then finds nothing to run.
    pending_.clear();
    // Called from WM_DESTROY, this window is normally still listed, so the hook stays and can
    // release it. The call from the destructor is the one that can remove the hook.
    UninstallMsgHook();
    Log(0x4010, "CBrowserWindow::OnDestroy - Exit");
}

// Used by the closing protocol in place of a bare DestroyWindow, so that the owner gets the focus
// back.
void CBrowserWindow::DestroyNow() {
    if (!hwnd_ || !IsWindow(hwnd_)) return;
    // The owner is enabled before this window goes. A modal showing had disabled it, and the
    // system gives activation to some other window if the owner cannot take it.
    if (HWND owner = GetWindow(hwnd_, GW_OWNER)) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    DestroyWindow(hwnd_);
}

// Lists the window and, if there is no hook yet, starts the hook, the timer and the eActive
// message that is the counterpart of eInactive.
void CBrowserWindow::InstallMsgHook() {
    Log(0x4010, "CBrowserWindow::InstallMsgHook | Id=0x%X | ThreadId: 0x%X", Address(this),
        static_cast<unsigned>(GetCurrentThreadId()));
    if (!gHook) {
        // The hook sees only the current thread's messages, so windows have to be created on the
        // thread that made the first one.
        gHook = SetWindowsHookExW(WH_GETMESSAGE, &GetMsgHookProc, nullptr, GetCurrentThreadId());
        // A timer without a window: its WM_TIMER has a null hwnd, the mark the hook looks for. It
        // also brings ticks to an otherwise idle thread, so a destroyed window is released about a
        // quarter of a second later if messages are being pumped.
        if (!gTick) gTick = SetTimer(nullptr, 0, 256, nullptr);
        PostThreadMessageW(GetCurrentThreadId(), WM_USER + eActive, 0, 0);
        Log(0x4000, "CBrowserWindow::InstallMsgHook - invoked SetWindowsHookEx() | msghook=0x%X", Address(gHook));
    }
    WindowList().push_back(qv::ComPtr<IBrowserWindow>(static_cast<IBrowserWindow*>(this)));
}

void CBrowserWindow::UninstallMsgHook() {
    Log(0x4010, "CBrowserWindow::UninstallMsgHook | Id=0x%X | ThreadId: 0x%X", Address(this),
        static_cast<unsigned>(GetCurrentThreadId()));
    // A listed window still needs the hook for its release, even if its handle is already gone.
    if (gHook && WindowList().empty()) {
        Log(0x4000, "CBrowserWindow::UninstallMsgHook - invoking UnhookWindowsHookEx()");
        UnhookWindowsHookEx(gHook);
        gHook = nullptr;
    }
}

// ---- creating ------------------------------------------------------------------------

HRESULT CBrowserWindow::Create(LONGLONG ParentWnd, LONG Left, LONG Top, LONG Width, LONG Height, ULONG Style, ULONG ExStyle) {
    return Run("CBrowserWindow::Create", [&]() -> HRESULT {
        HWND parent = ToHwnd(ParentWnd);
        Log(0x4010,
            "CBrowserWindow::Create - Enter | parent=0x%X | left=%d | top=%d | width=%d | height=%d | style=0x%X | styleex=0x%X",
            Address(parent), static_cast<int>(Left), static_cast<int>(Top), static_cast<int>(Width), static_cast<int>(Height),
            static_cast<unsigned>(Style), static_cast<unsigned>(ExStyle));
        // A live window is left as it is and the arguments are ignored. Once it has been
        // destroyed, the same object can create a new one.
        if (hwnd_ && IsWindow(hwnd_)) return S_FALSE;
        // Id "main" gives the class "QVPU:main", which is the name the singleton search below
        // looks for.
        std::u16string className = id_.empty() ? std::u16string(kAnonymousClass) : u"QVPU:" + id_;
        // If a window of that class exists it comes to the front, and this object stays without a
        // window; showing it then returns E_UNEXPECTED.
        if (!id_.empty() && singleton_) {
            if (HWND other = FindWindowW(className.c_str(), nullptr)) {
                Log(0x2000, "CBrowserWindow::Create - detected existing singleton BrowserWindow instance | id=%S", id_.c_str());
                SetForegroundWindow(other);
                return S_FALSE;
            }
        }
        WNDCLASSW wc{};
        wc.style = 0xB;  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS
        wc.lpfnWndProc = &CBrowserWindow::WndProc;
        wc.lpszClassName = className.c_str();
        // An existing class is no failure: an earlier window with the same Id registered it.
        if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            Log(1, "CBrowserWindow::Create - CWindow::Create() failed!!!");
            return E_FAIL;
        }
        // The argument wins, then the style stored by ParseFeatures or an earlier window, then the
        // default.
        if (Style) style_ = Style;
        if (!style_) style_ = kDefaultStyle;
        // Keeps the frame from painting over the control that fills it.
        style_ |= WS_CLIPCHILDREN;
        if (ExStyle) exStyle_ = ExStyle;
        if (!exStyle_) exStyle_ = kDefaultExStyle;
        Log(0x2000, "CBrowserWindow::Create - calling CWindow::Create() | windowclass=%S | style=0x%X | styleex=0x%X",
            className.c_str(), static_cast<unsigned>(style_), static_cast<unsigned>(exStyle_));
        // A new window has loaded nothing yet, so its first showing must load the page again even
        // if an earlier window of this object had been shown.
        shown_ = false;
        // Created hidden and disabled, whatever style_ says. The first showing enables it unless
        // WS_DISABLED was asked for, and until then put_Menu takes the disabled state as a sign to
        // wait.
        HWND hwnd = CreateWindowExW(exStyle_, className.c_str(), u"", (style_ & ~WS_VISIBLE) | WS_DISABLED, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, nullptr, this);
        if (!hwnd) {
            Log(1, "CBrowserWindow::Create - CWindow::Create() failed!!!");
            return E_FAIL;
        }
        hwnd_ = hwnd;
        // Every failure after this point goes through here: DestroyWindow sends WM_DESTROY, and
        // OnDestroy releases the control and any connection made so far.
        auto fail = [&](HRESULT hr, const char* line) {
            if (line) Log(1, line);
            DestroyWindow(hwnd);
            return hr;
        };
        qv::ComPtr<IBrowserControl> control;
        HRESULT hr = CreateActiveControl(hwnd, control);
        if (FAILED(hr)) return fail(hr, "CBrowserWindow::Create - CWindow::CreateControlEx() failed!!!");
        control_ = control;
        // Without a title of its own the window takes its parent's, up to 260 characters.
        if (title_.empty() && parent) {
            char16_t text[261] = {};
            if (GetWindowTextW(parent, text, 261) > 0) title_ = text;
        }
        if (!title_.empty()) {
            qv::Bstr title(title_);
            // Goes through TitleChange so that the first caption obeys the same rules as those the
            // page sends.
            TitleChange(title);
        }
        qv::ComPtr<IConnectionPointContainer> cpc;
        qv::ComPtr<IConnectionPoint> point;
        hr = control_.As(cpc);
        if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(IID__IBrowserControlEvents, point.put());
        if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IBrowserWindow*>(this), &cookie_);
        if (FAILED(hr)) return fail(hr, "CBrowserWindow::Create - AtlAdvise failed!!!");

        // The position is taken only as a pair: Left -1 with Top 50 leaves left_ and top_ as
        // stored.
        if (Left >= 0 && Top >= 0) left_ = Left, top_ = Top;
        bool noMove = left_ < 0 || top_ < 0;
        // A missing size brings in both stored values: Width -1 and Height 300 with 640 by 480
        // stored gives 640 by 480, not 640 by 300.
        if ((Width < 0 && width_ >= 0) || (Height < 0 && height_ >= 0)) Width = width_, Height = height_;
        bool noSize = Width < 0 || Height < 0;
        if (!noMove || !noSize) {
            SetWindowPos(hwnd, HWND_TOP, left_, top_, Width, Height, (noMove ? SWP_NOMOVE : 0u) | (noSize ? SWP_NOSIZE : 0u));
            // The size is set first because centring measures the window as it then is.
            if (noMove || center_) CenterWindow();
        }

        if (!environment_) {
            // An environment given or filled before Create is kept; a new one is made only when
            // there is none.
            hr = CreateBrowserCtrlEnv(nullptr, IID_IBrowserControlEnvironment, environment_.put_void());
            if (FAILED(hr)) return fail(hr, nullptr);
        }
        control_->put_Environment(environment_.get());
        qv::Variant windowId(id_);
        // Written with the Id as it is now; a later put_Id does not change this entry.
        environment_->Add(qv::Bstr(u"WindowId"), windowId.v);
        // Comes last, so a Create that failed leaves no entry in the window list.
        InstallMsgHook();
        Log(0x4010, "CBrowserWindow::Create - Exit | hr=0x%X", 0u);
        return S_OK;
    });
}

// Centres over the owner, or in the work area if there is no owner on view, and then keeps the
// result inside the work area.
void CBrowserWindow::CenterWindow() {
    if (!hwnd_) return;
    RECT me{}, area{}, over{};
    GetWindowRect(hwnd_, &me);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    HWND owner = GetWindow(hwnd_, GW_OWNER);
    // The rectangle of a minimised or hidden owner is not where the user sees anything.
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &over);
    else
        over = area;
    LONG w = me.right - me.left, h = me.bottom - me.top;
    LONG x = over.left + (over.right - over.left - w) / 2, y = over.top + (over.bottom - over.top - h) / 2;
    // With a work area from 0 to 1920, an owner from 1800 to 2000 and a width of 400, x starts at
    // 1700 and is pulled back to 1520. For a window wider than the area the left edge wins, so its
    // start stays in view; the next line does the same for the top.
    x = std::max(area.left, std::min(x, area.right - w));
    y = std::max(area.top, std::min(y, area.bottom - h));
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- showing -------------------------------------------------------------------------

void CBrowserWindow::BringToFront() {
    // Skipped when the window is already in front, so it is not activated again for nothing.
    if (GetForegroundWindow() != hwnd_) {
        SetActiveWindow(hwnd_);
        SetForegroundWindow(hwnd_);
    }
}

// Hides the window, brings a visible one forward, shows a hidden one again, or does the first
// showing, which loads the page and, for a modal window, returns only when that window is gone.
HRESULT CBrowserWindow::ShowWindowAs(VARIANT_BOOL show, bool minimized) {
    Log(0x4010, "CBrowserWindow::put_Show - Enter | %s", show == VARIANT_TRUE ? "show" : "hide");
    if (!hwnd_ || !IsWindow(hwnd_)) return E_UNEXPECTED;
    // Messages handled in the modal loop may close the window and drop the last outside reference
    // while this method still uses its members.
    qv::ComPtr<IBrowserWindow> keep(this);
    if (show != VARIANT_TRUE) {
        ShowWindow(hwnd_, SW_HIDE);
    } else if (IsWindowVisible(hwnd_)) {
        if (!minimized) BringToFront();
    } else if (shown_) {
        // A later showing keeps the page as it was and does not enter the modal loop again.
        ShowWindow(hwnd_, minimized ? SW_SHOWMINNOACTIVE : SW_SHOW);
        if (!minimized) BringToFront();
    } else {
        // Set before the page loads, so a showing requested from inside the load does not start a
        // second one.
        shown_ = true;
        std::u16string page = Joined(url_);
        // With no base address, the folder of an absolute page address becomes the base, so that
        // relative addresses for menu, icon and later pages resolve beside the page.
        if (!IsRelativeAddress(url_) && base_.empty()) {
            std::u16string_view u = url_;
            // Query and fragment are cut first because they may contain slashes:
            // "c:/app/page.htm?x=a/b" gives "c:/app/", not a cut inside the query. If neither is
            // present both searches give npos and the whole text stays.
            u = u.substr(0, std::min(u.find(u'?'), u.find(u'#')));
            size_t cut = u.find_last_of(u"\\/");
            if (cut != std::u16string_view::npos) base_ = std::u16string(u.substr(0, cut + 1));
        }
        // Menu and icon come after the base address because their own paths are joined to it.
        SetWindowMenu();
        SetBigIcon();
        Log(0x2000, "CBrowserWindow::put_Show | setting url=%S", page.c_str());
        if (control_) {
            qv::Bstr url(page);
            control_->LoadDocument(url);
        }
        // Lifts the disabled state Create put on, unless the caller's own style asked for it.
        if (!(style_ & WS_DISABLED)) EnableWindow(hwnd_, TRUE);
        GtkWidget* box = qv::ui::FrameContainer(hwnd_);
        if (minimized) {
            // Shown without taking the focus; the urgency hint asks for attention and WM_ACTIVATE
            // removes it.
            ShowWindow(hwnd_, SW_SHOWMINNOACTIVE);
            if (GtkWidget* top = box ? gtk_widget_get_toplevel(box) : nullptr; top && GTK_IS_WINDOW(top))
                gtk_window_set_urgency_hint(GTK_WINDOW(top), TRUE);
        } else {
            ShowWindow(hwnd_, SW_SHOW);
            // The focus goes to the child inside the frame, so that keys reach the page without a
            // click first.
            if (GtkWidget* view = box ? gtk_bin_get_child(GTK_BIN(box)) : nullptr) gtk_widget_grab_focus(view);
        }
        if (modal_) {
            Log(0x2000, "CBrowserWindow::put_Show | entering modal loop");
            // Asked for now, because the owner cannot be read from the handle once the window is
            // destroyed.
            HWND owner = GetWindow(hwnd_, GW_OWNER);
            if (owner) EnableWindow(owner, FALSE);
            MSG msg;
            // Ends when WM_NCDESTROY clears hwnd_. Hiding the window does not end it, so a modal
            // window with hideOnClose_ keeps the caller waiting until it is really destroyed.
            while (hwnd_) {
                BOOL got = GetMessageW(&msg, nullptr, 0, 0);
                // 0 is the quit message and -1 an error; both leave the loop with the window
                // possibly still there.
                if (got == 0 || got == -1) break;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Close destroys the window without enabling the owner, so it is done here as well;
            // after DestroyNow it changes nothing.
            if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
        } else if (!minimized) {
            BringToFront();
        }
    }
    Log(0x4010, "CBrowserWindow::put_Show - Exit");
    return S_OK;
}

HRESULT CBrowserWindow::get_Show(VARIANT_BOOL* pVal) {
    return Run("CBrowserWindow::get_Show", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        *pVal = hwnd_ && IsWindowVisible(hwnd_) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT CBrowserWindow::put_Show(VARIANT_BOOL newVal) {
    return Run("CBrowserWindow::put_Show", [&] { return ShowWindowAs(newVal, false); });
}
HRESULT CBrowserWindow::put_ShowMinimized(VARIANT_BOOL newVal) {
    return Run("CBrowserWindow::put_ShowMinimized", [&] { return ShowWindowAs(newVal, true); });
}

// ---- closing -------------------------------------------------------------------------

HRESULT CBrowserWindow::Close() {
    // Destroys the window at once: the page is not asked, and hideOnClose_ has no say.
    return Run("CBrowserWindow::Close", [&]() -> HRESULT {
        Log(0x4010, "CBrowserWindow::Close - Enter");
        if (hwnd_ && IsWindow(hwnd_)) {
            // DestroyWindow runs the whole teardown before it returns, and a reference given up
            // there could be the last.
            qv::ComPtr<IBrowserWindow> keep(this);
            DestroyWindow(hwnd_);
        }
        Log(0x4010, "CBrowserWindow::Close - Exit");
        return S_OK;
    });
}

// Closing has two steps. VARIANT_TRUE asks the control to close and leaves the window standing; a
// call with another value, or one without a control, then hides or destroys it.
HRESULT CBrowserWindow::OnClose(VARIANT_BOOL Start) {
    return Run("CBrowserWindow::OnClose", [&]() -> HRESULT {
        Log(0x4010, "CBrowserWindow::OnClose - Enter");
        if (Start == VARIANT_TRUE && control_) {
            control_->Close();
        } else if (hwnd_ && IsWindowVisible(hwnd_) && hideOnClose_) {
            ShowWindow(hwnd_, SW_HIDE);
        } else {
            // Also reached for a hidden window with hideOnClose_, since hiding it again would
            // leave no way to end it here.
            DestroyNow();
        }
        Log(0x4010, "CBrowserWindow::OnClose - Exit");
        return S_OK;
    });
}

// ---- events from the control ----------------------------------------------------------

HRESULT CBrowserWindow::TitleChange(BSTR Title) {
    return Run("CBrowserWindow::TitleChange", [&]() -> HRESULT {
        std::u16string_view title = qv::View(Title);
        // A page without a title may report its address instead, so text holding ":/" or ":\"
        // leaves the caption as it was. "Report: May" passes, "c:\a.htm" does not.
        if (title.find(u":/") != std::u16string_view::npos || title.find(u":\\") != std::u16string_view::npos) return S_OK;
        std::u16string caption(title);
        // With this log bit set the Id is put in front, so "Report" in window "main" shows as
        // "main:Report". title_ keeps its own value.
        if ((LogLevel() & 0x400) && !id_.empty()) caption = id_ + u":" + caption;
        if (hwnd_) SetWindowTextW(hwnd_, caption.c_str());
        return S_OK;
    });
}

HRESULT CBrowserWindow::OnRefresh(ULONG Level) {
    return Run("CBrowserWindow::OnRefresh", [&]() -> HRESULT {
        if (Level > 3) {
            // A copy is needed because put_Menu clears menuPath_ before it reads its argument.
            qv::Variant path(menuPath_);
            put_Menu(path.v);
        }
        return S_OK;
    });
}

// The names Height and Width are crossed: the third value goes to SetWindowPos as the width and
// the fourth as the height.
HRESULT CBrowserWindow::OnSetWindowPos(LONG X, LONG Y, LONG Height, LONG Width, LONG Flags) {
    return Run("CBrowserWindow::OnSetWindowPos", [&]() -> HRESULT {
        if (!hwnd_) return S_OK;
        // A page's resizeBy sends -2: its sizes are changes to the window's size,
        // and those bits as placement flags would hide it and ignore the size.
        if (Flags == kResizeByFlags) {
            RECT r{};
            GetWindowRect(hwnd_, &r);
            // Crossed in the same way: for a window 800 wide and 600 high, values 50 and -20 give
            // 850 by 580.
            Height += r.right - r.left;
            Width += r.bottom - r.top;
            // Replaces the -2, so the size takes effect and X and Y are ignored.
            Flags = SWP_NOMOVE;
        }
        SetWindowPos(hwnd_, HWND_TOP, X, Y, Height, Width, static_cast<UINT>(Flags));
        // Runs after every placement, so the window ends up centred whatever X and Y were.
        CenterWindow();
        return S_OK;
    });
}

// ---- properties ------------------------------------------------------------------------

HRESULT CBrowserWindow::get_Id(BSTR* pVal) {
    return Run("CBrowserWindow::get_Id", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        // No Id reads back null: an empty name matches no window.
        *pVal = nullptr;
        return id_.empty() ? S_OK : qv::ReturnText(id_, pVal);
    });
}
HRESULT CBrowserWindow::put_Id(BSTR newVal) {
    return Run("CBrowserWindow::put_Id", [&]() -> HRESULT {
        // Lookups by Id use the new value at once, but an existing window keeps the class name
        // made from the old one.
        id_ = std::u16string(qv::View(newVal));
        Log(0x2000, "CBrowserWindow::put_Id | id=%S", id_.c_str());
        return S_OK;
    });
}

HRESULT CBrowserWindow::get_BaseUrl(BSTR* pVal) {
    return Run("CBrowserWindow::get_BaseUrl", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        return qv::ReturnText(base_, pVal);
    });
}
HRESULT CBrowserWindow::put_BaseUrl(BSTR newVal) {
    return Run("CBrowserWindow::put_BaseUrl", [&]() -> HRESULT {
        bool ok = false;
        std::u16string text = Unescaped(qv::View(newVal), &ok);
        // If the decoded text is too long, the text is used as it came, with its escapes.
        base_ = ok ? text : std::u16string(qv::View(newVal));
        // Joined puts the parts together without a separator, so the base has to end in one. An
        // empty base stays empty.
        if (!base_.empty() && base_.back() != u'\\' && base_.back() != u'/') base_ += u'/';
        Log(0x2000, "CBrowserWindow::put_BaseUrl | baseurl=%S", base_.c_str());
        return S_OK;
    });
}

HRESULT CBrowserWindow::get_Url(BSTR* pVal) {
    return Run("CBrowserWindow::get_Url", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        *pVal = nullptr;
        if (control_) {
            // With a control the page's present address is given, which may differ from url_ after
            // navigation. S_OK is returned even if the control offers no page, and the result is
            // then null.
            auto page = control_.As<IBrowserControlPage>();
            if (page) page->PageUrl(pVal);
            return S_OK;
        }
        return qv::ReturnText(url_, pVal);
    });
}
HRESULT CBrowserWindow::put_Url(BSTR newVal) {
    return Run("CBrowserWindow::put_Url", [&]() -> HRESULT {
        std::u16string_view text = qv::View(newVal);
        // A visible window goes to the new page at once; otherwise the address is just noted in
        // url_, from where the first showing loads it.
        if (hwnd_ && control_ && IsWindowVisible(hwnd_)) {
            // Null and absolute addresses are passed on as given. Relative text gets the base in
            // front, and an empty non-null text loads the base itself.
            bool asGiven = !newVal || (!text.empty() && !IsRelativeAddress(text));
            qv::Bstr page(asGiven ? std::u16string(text) : base_ + std::u16string(text));
            control_->LoadDocument(page);
        }
        url_ = std::u16string(text);
        Log(0x2000, "CBrowserWindow::put_Url | url=%S", url_.c_str());
        return S_OK;
    });
}

// The window rectangle's edges and sizes; a write keeps the rest of it.
HRESULT CBrowserWindow::ReadRect(ULONG* pVal, LONG (*pick)(const RECT&)) const {
    RECT r{};
    if (!pVal) return E_INVALIDARG;
    // A getter without a window fails and leaves the caller's value alone.
    if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return E_UNEXPECTED;
    *pVal = static_cast<ULONG>(pick(r));
    return S_OK;
}
HRESULT CBrowserWindow::Place(LONG value, bool move, bool first) {
    RECT r{};
    // Read first so the other member of the pair can be passed back unchanged: a new left of 30
    // for a window at top 200 moves it to 30, 200.
    if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return E_UNEXPECTED;
    if (move)
        SetWindowPos(hwnd_, nullptr, first ? value : r.left, first ? r.top : value, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    else
        SetWindowPos(hwnd_, nullptr, 0, 0, first ? value : r.right - r.left, first ? r.bottom - r.top : value,
                     SWP_NOMOVE | SWP_NOZORDER);
    return S_OK;
}
HRESULT CBrowserWindow::get_Left(ULONG* pVal) { return ReadRect(pVal, [](const RECT& r) {
    return Run("CBrowserWindow::get_Left", [&] { return r.left; }); });
}
HRESULT CBrowserWindow::get_Top(ULONG* pVal) { return ReadRect(pVal, [](const RECT& r) {
    return Run("CBrowserWindow::get_Top", [&] { return r.top; }); });
}
HRESULT CBrowserWindow::get_Width(ULONG* pVal) { return ReadRect(pVal, [](const RECT& r) {
    return Run("CBrowserWindow::get_Width", [&] { return r.right - r.left; }); });
}
HRESULT CBrowserWindow::get_Height(ULONG* pVal) { return ReadRect(pVal, [](const RECT& r) {
    return Run("CBrowserWindow::get_Height", [&] { return r.bottom - r.top; }); });
}
// The interface is unsigned but edges can be negative: 0xFFFFFFF6 becomes -10 here, and get_Left
// returns -10 as 0xFFFFFFF6.
HRESULT CBrowserWindow::put_Left(ULONG newVal) {
    return Run("CBrowserWindow::put_Left", [&] { return Place(static_cast<LONG>(newVal), true, true); });
}
HRESULT CBrowserWindow::put_Top(ULONG newVal) {
    return Run("CBrowserWindow::put_Top", [&] { return Place(static_cast<LONG>(newVal), true, false); });
}
HRESULT CBrowserWindow::put_Width(ULONG newVal) {
    return Run("CBrowserWindow::put_Width", [&] { return Place(static_cast<LONG>(newVal), false, true); });
}
HRESULT CBrowserWindow::put_Height(ULONG newVal) {
    return Run("CBrowserWindow::put_Height", [&] { return Place(static_cast<LONG>(newVal), false, false); });
}

// Only VARIANT_TRUE, which is -1, sets the flag. A caller that passes 1 turns it off.
#define QV_BOOL_PROPERTY(Name, field)                                          \
    HRESULT CBrowserWindow::get_##Name(VARIANT_BOOL* pVal) {                   \
        return Run("CBrowserWindow::get_" #Name, [&]() -> HRESULT {            \
            if (!pVal) return E_INVALIDARG;                                    \
            *pVal = field ? VARIANT_TRUE : VARIANT_FALSE;                      \
            return S_OK;                                                       \
        });                                                                    \
    }                                                                          \
    HRESULT CBrowserWindow::put_##Name(VARIANT_BOOL newVal) {                  \
        return Run("CBrowserWindow::put_" #Name, [&]() -> HRESULT {            \
            field = newVal == VARIANT_TRUE;                                    \
            return S_OK;                                                       \
        });                                                                    \
    }
// Each flag is read when its step comes: Modal at the first showing, Singleton in Create and
// HideOnClose at every close. Changing one after its step does not act on the window already
// there.
QV_BOOL_PROPERTY(Modal, modal_)
QV_BOOL_PROPERTY(Singleton, singleton_)
QV_BOOL_PROPERTY(HideOnClose, hideOnClose_)
#undef QV_BOOL_PROPERTY

HRESULT CBrowserWindow::get_SingletonGroup(BSTR* pVal) {
    return Run("CBrowserWindow::get_SingletonGroup", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        return qv::ReturnText(singletonGroup_, pVal);
    });
}
HRESULT CBrowserWindow::put_SingletonGroup(BSTR newVal) {
    return Run("CBrowserWindow::put_SingletonGroup", [&]() -> HRESULT {
        singletonGroup_ = std::u16string(qv::View(newVal));
        Log(0x2000, "CBrowserWindow::put_SingletonGroup | id=%S", singletonGroup_.c_str());
        return S_OK;
    });
}

// Without a control (before Create, after destruction) nothing is forwarded.
HRESULT CBrowserWindow::get_WebBrowserDispatch(IDispatch** pVal) {
    return Run("CBrowserWindow::get_WebBrowserDispatch", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        *pVal = nullptr;
        return control_ ? control_->get_WebBrowserDispatch(pVal) : S_FALSE;
    });
}

// A written environment is kept for the next Create as well.
HRESULT CBrowserWindow::get_Environment(IBrowserControlEnvironment** pVal) {
    return Run("CBrowserWindow::get_Environment", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        *pVal = nullptr;
        // While there is a control its answer counts; the stored environment is returned only
        // without one.
        if (control_) return control_->get_Environment(pVal);
        *pVal = environment_.get();
        if (*pVal) (*pVal)->AddRef();
        return S_OK;
    });
}
HRESULT CBrowserWindow::put_Environment(IBrowserControlEnvironment* newVal) {
    return Run("CBrowserWindow::put_Environment", [&]() -> HRESULT {
        // Null is accepted and empties the stored one, so the next SetEnvironment or Create makes
        // a new environment.
        environment_ = qv::ComPtr<IBrowserControlEnvironment>(newVal);
        return control_ ? control_->put_Environment(newVal) : S_OK;
    });
}

HRESULT CBrowserWindow::get_HWND(LONGLONG* pVal) {
    return Run("CBrowserWindow::get_HWND", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        *pVal = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(hwnd_));
        return S_OK;
    });
}

HRESULT CBrowserWindow::Print(VARIANT_BOOL Prompt) {
    return Run("CBrowserWindow::Print", [&]() -> HRESULT {
        if (!control_) return E_UNEXPECTED;
        qv::Variant none, result;
        return control_->ExecuteCommand(qv::Bstr(u"Print"), Prompt, none.v, result.put());
    });
}

HRESULT CBrowserWindow::GetStyle(ULONG* pStyle) {
    return Run("CBrowserWindow::GetStyle", [&]() -> HRESULT {
        if (!pStyle) return E_INVALIDARG;
        *pStyle = hwnd_ ? static_cast<ULONG>(GetWindowLongPtrW(hwnd_, GWL_STYLE)) : 0;
        return S_OK;
    });
}
HRESULT CBrowserWindow::GetExStyle(ULONG* pExStyle) {
    return Run("CBrowserWindow::GetExStyle", [&]() -> HRESULT {
        if (!pExStyle) return E_INVALIDARG;
        *pExStyle = hwnd_ ? static_cast<ULONG>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)) : 0;
        return S_OK;
    });
}
// Bits are removed before others are added, so a bit named in both ends up set: 0x6 with 0x2
// removed and 0x8 added gives 0xC. The result is read back because the system may adjust a style.
// With no window, stored becomes 0.
void CBrowserWindow::ChangeStyle(int index, ULONG remove, ULONG add, DWORD& stored) {
    ULONG now = hwnd_ ? static_cast<ULONG>(GetWindowLongPtrW(hwnd_, index)) : 0;
    ULONG wanted = (now & ~remove) | add;
    if (hwnd_ && wanted != now) SetWindowLongPtrW(hwnd_, index, static_cast<LONG_PTR>(wanted));
    stored = hwnd_ ? static_cast<DWORD>(GetWindowLongPtrW(hwnd_, index)) : 0;
}
HRESULT CBrowserWindow::SetStyle(ULONG StyleRemove, ULONG StyleAdd) {
    return Run("CBrowserWindow::SetStyle", [&]() -> HRESULT {
        ChangeStyle(GWL_STYLE, StyleRemove, StyleAdd, style_);
        return S_OK;
    });
}
HRESULT CBrowserWindow::SetExStyle(ULONG StyleRemove, ULONG StyleAdd) {
    return Run("CBrowserWindow::SetExStyle", [&]() -> HRESULT {
        ChangeStyle(GWL_EXSTYLE, StyleRemove, StyleAdd, exStyle_);
        return S_OK;
    });
}

// ---- the environment ------------------------------------------------------------------

HRESULT CBrowserWindow::GetEnvironment(VARIANT Id, VARIANT* Value) {
    return Run("CBrowserWindow::GetEnvironment", [&]() -> HRESULT {
        if (!Value) return E_INVALIDARG;
        if (environment_) return environment_->Item(Id, Value);
        VariantClear(Value);
        return S_FALSE;
    });
}

// A value set before Create is kept: the window makes its environment now
// rather than answering S_OK for a value it drops.
HRESULT CBrowserWindow::SetEnvironment(BSTR Id, VARIANT Value) {
    return Run("CBrowserWindow::SetEnvironment", [&]() -> HRESULT {
        if (!environment_) {
            HRESULT hr = CreateBrowserCtrlEnv(nullptr, IID_IBrowserControlEnvironment, environment_.put_void());
            if (FAILED(hr)) return hr;
            // A control already running gets the new environment too, so that page and window go
            // on sharing one object.
            if (control_) control_->put_Environment(environment_.get());
        }
        return environment_->Add(Id, Value);
    });
}

// ---- the features string ----------------------------------------------------------------

HRESULT CBrowserWindow::ParseFeatures(BSTR Featrues, IBrowserControlEnvironment* pEnv) {
    // For a live window the features change what is there and are applied at the end. Without one
    // they are gathered in the members and take effect in Create.
    return Run("CBrowserWindow::ParseFeatures", [&]() -> HRESULT {
        Log(0x4010, "CBrowserWindow::ParseFeatures - Enter | features=%S", std::u16string(qv::View(Featrues)).c_str());
        bool exists = hwnd_ && IsWindow(hwnd_);
        if (exists) {
            // Starts from the window's real styles and from "not given" for placement, so values
            // left from Create or an earlier string do not move the window again.
            center_ = false;
            GetStyle(reinterpret_cast<ULONG*>(&style_));
            GetExStyle(reinterpret_cast<ULONG*>(&exStyle_));
            left_ = top_ = width_ = height_ = -1;
        } else {
            if (!style_) style_ = kDefaultStyle;
            if (!exStyle_) exStyle_ = kDefaultExStyle;
        }
        DWORD remove = 0, exRemove = 0;
        // Bits switched off are collected and taken out at the end. If one string switches a bit
        // both on and off, off wins, whatever the order.
        auto toggle = [](DWORD& style, DWORD& removed, DWORD bit, bool on) {
            if (on)
                style |= bit;
            else
                removed |= bit;
        };
        ForEachFeature(qv::View(Featrues), [&](const std::u16string& key, const std::u16string& value) {
            // A value that is no number leaves the field as it was.
            auto number = [&](LONG& field) {
                if (auto n = FeatureNumber(value)) field = *n;
            };
            bool yes = FeatureBool(value);
            if (key == u"dialogheight" || key == u"height") number(height_);
            else if (key == u"dialogwidth" || key == u"width") number(width_);
            else if (key == u"dialogleft" || key == u"left") number(left_);
            else if (key == u"dialogtop" || key == u"top") number(top_);
            else if (key == u"titlebar") {
                // Caption and popup style are opposites here: one is set when the other goes.
                toggle(style_, remove, WS_CAPTION, yes);
                toggle(style_, remove, static_cast<DWORD>(WS_POPUP), !yes);
            } else if (key == u"resizable") toggle(style_, remove, WS_THICKFRAME, yes);
            else if (key == u"edge") {
                // Anything other than "sunken" counts as the raised edge, including an unknown
                // word.
                bool sunken = qv::EqualsNoCaseAscii(value, u"sunken");
                toggle(exStyle_, exRemove, WS_EX_CLIENTEDGE, sunken);
                toggle(exStyle_, exRemove, WS_EX_WINDOWEDGE, !sunken);
            } else if (key == u"help") toggle(exStyle_, exRemove, WS_EX_CONTEXTHELP, yes);
            else if (key == u"maximize") toggle(style_, remove, WS_MAXIMIZEBOX, yes);
            else if (key == u"minimize") toggle(style_, remove, WS_MINIMIZEBOX, yes);
            else if (key == u"sysmenu") toggle(style_, remove, WS_SYSMENU, yes);
            else if (key == u"center") center_ = yes;
            else if (key == u"singleton") singleton_ = yes;
            else if (key == u"singletongrp") singletonGroup_ = value;
            else if (key == u"icon") {
                // A path is stored and loaded when the window is first shown, so basepath may
                // follow it in the string. In a window already visible the icon loads at once, and
                // basepath has to come first.
                qv::Variant v(value);
                put_Icon(v.v);
            } else if (key == u"menu") {
                qv::Variant v(value);
                put_Menu(v.v);
            } else if (key == u"id") {
                // An Id already set is kept, since the window's class name and its lookups may
                // rest on it.
                if (id_.empty()) id_ = value;
            } else if (key == u"title") title_ = value;
            else if (key == u"basepath") put_BaseUrl(qv::Bstr(value));
            else if (key == u"env" && pEnv) {
                // "reference" shares the caller's own environment, so later changes show on both
                // sides. Any other value takes a copy that goes its own way from here.
                environment_.reset();
                if (qv::EqualsNoCaseAscii(value, u"reference"))
                    environment_ = qv::ComPtr<IBrowserControlEnvironment>(pEnv);
                else
                    pEnv->Clone(environment_.put());
                if (control_ && environment_) control_->put_Environment(environment_.get());
            }
        });
        if (exists) {
            // The styles gathered above go through the usual setter, which also stores what the
            // window really ended up with.
            SetStyle(remove, style_ & ~remove);
            SetExStyle(exRemove, exStyle_ & ~exRemove);
            // A pair is applied only when both members were given: a width of 400 without a height
            // leaves the size alone.
            UINT flags = (left_ < 0 || top_ < 0 ? SWP_NOMOVE : 0u) | (width_ < 0 || height_ < 0 ? SWP_NOSIZE : 0u);
            SetWindowPos(hwnd_, HWND_TOP, left_, top_, width_, height_, flags);
            if (center_) CenterWindow();
        } else {
            style_ &= ~remove;
            exStyle_ &= ~exRemove;
        }
        Log(0x4010, "CBrowserWindow::ParseFeatures - Exit");
        return S_OK;
    });
}

// ---- the window list ---------------------------------------------------------------------

HRESULT CBrowserWindow::GetBrowserWindow(VARIANT Id, IBrowserWindow** ppBrowserWindow) {
    // Finds a listed window by Id for a text, or by handle for a number. No match gives null and
    // S_FALSE, not an error.
    return Run("CBrowserWindow::GetBrowserWindow", [&]() -> HRESULT {
        Log(0x4010, "CBrowserWindow::GetBrowserWindow - Enter");
        if (!ppBrowserWindow) return E_INVALIDARG;
        *ppBrowserWindow = nullptr;
        // Script may pass a reference to its variable, so that is followed first.
        const VARIANT* id = Id.vt == (VT_BYREF | VT_VARIANT) ? Id.pvarVal : &Id;
        HWND handle = nullptr;
        if (id->vt != VT_BSTR && id->vt != VT_EMPTY) {
            qv::Variant n;
            if (SUCCEEDED(VariantChangeType(n.put(), id, 0, VT_UI4))) handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(n.v.ulVal));
            // A handle that is no longer a window cannot match and is dropped before the search.
            if (handle && !IsWindow(handle)) handle = nullptr;
        }
        auto& list = WindowList();
        // Searched from the newest, so of several windows with the same Id the last one created is
        // found. An empty variant skips the search.
        for (size_t i = list.size(); i-- > 0 && id->vt != VT_EMPTY;) {
            bool match = false;
            if (id->vt == VT_BSTR) {
                qv::Bstr name;
                // The list keeps a destroyed window until the next tick, so it can still be found
                // by its Id; by handle it cannot.
                list[i]->get_Id(name.put());
                match = id->bstrVal && !name.null() && name.view() == qv::View(id->bstrVal);
            } else {
                match = handle && WindowOf(list[i].get()) == handle;
            }
            if (match) {
                Log(0x2000, "CBrowserWindow::GetBrowserWindow - found existing BrowserWindow instance");
                *ppBrowserWindow = list[i].get();
                (*ppBrowserWindow)->AddRef();
                break;
            }
        }
        HRESULT hr = *ppBrowserWindow ? S_OK : S_FALSE;
        Log(0x4010, "CBrowserWindow::GetBrowserWindow - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    });
}

HRESULT CBrowserWindow::get_ActiveWindows(ULONG* pVal) {
    return Run("CBrowserWindow::get_ActiveWindows", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        *pVal = 0;
        // Destroyed windows waiting for their release are in the list but have no handle, so they
        // do not count.
        for (const auto& w : WindowList())
            if (WindowOf(w.get())) ++*pVal;
        return S_OK;
    });
}

// ---- the icon ----------------------------------------------------------------------------

void CBrowserWindow::DropIcon() {
    // VariantClear sees a VT_UI4 as a mere number, so the icon behind it has to be destroyed
    // first. A path is left in place for a later window.
    if (HoldsIconHandle()) DestroyIcon(ToIcon(icon_.ulVal));
    if (icon_.vt != VT_EMPTY && icon_.vt != VT_BSTR) VariantClear(&icon_);
}

HRESULT CBrowserWindow::get_Icon(VARIANT* pVal) {
    return Run("CBrowserWindow::get_Icon", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        // The caller's variant is taken as not initialised, so its old content is not freed. A
        // handle handed out this way still belongs to the window, and put_Icon or teardown
        // destroys it.
        VariantInit(pVal);
        return VariantCopy(pVal, &icon_);
    });
}

HRESULT CBrowserWindow::put_Icon(VARIANT newVal) {
    return Run("CBrowserWindow::put_Icon", [&]() -> HRESULT {
        DropIcon();
        VariantClear(&icon_);
        const VARIANT* v = newVal.vt == (VT_BYREF | VT_VARIANT) ? newVal.pvarVal : &newVal;
        qv::Variant n;
        // Text is kept out on purpose: "12" would convert to a number, but it is meant as a path.
        bool number = v->vt != VT_EMPTY && v->vt != VT_BSTR && SUCCEEDED(VariantChangeType(n.put(), v, 0, VT_UI4));
        if (!number || !n.v.ulVal) {
            VariantCopyInd(&icon_, v);
        } else {
            icon_.vt = VT_UI4;
            // The window keeps its own copy, so the caller may destroy the icon it passed in, and
            // DropIcon destroys only the copy.
            icon_.ulVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(CopyIcon(ToIcon(n.v.ulVal))));
        }
        // A window not on view yet gets the icon at its first showing.
        if (hwnd_ && IsWindowVisible(hwnd_)) SetBigIcon();
        return S_OK;
    });
}

void CBrowserWindow::SetBigIcon() {
    if (!hwnd_) return;
    // A handle is used directly and a path is loaded now. If neither gives an icon, null is sent
    // and takes away the one that was set.
    HICON icon = HoldsIconHandle() || LoadIconFromStream() ? ToIcon(icon_.ulVal) : nullptr;
    // No icon resource of the module's own here: the window keeps none.
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

// Tries the path as a file and then the archive protocol. On success the handle replaces the path
// in icon_, so later calls do not load again; on failure the path stays and the next call tries
// once more.
bool CBrowserWindow::LoadIconFromStream() {
    if (icon_.vt != VT_BSTR) return false;
    Log(0x4010, "CBrowserWindow::LoadIconFromStream - Enter");
    std::u16string path(qv::View(icon_.bstrVal));
    // The joined path is stored back, so a later change of the base address does not move the
    // icon.
    if (IsRelativeAddress(path) && !base_.empty()) {
        path = base_ + path;
        VariantClear(&icon_);
        icon_.vt = VT_BSTR;
        icon_.bstrVal = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    }
    // The protocol handler gets the address as written, while path is rewritten below into a form
    // the file loader can open.
    std::u16string address = path;
    size_t colon = path.find(u':');
    if (colon != std::u16string::npos && qv::EqualsNoCaseAscii(std::u16string_view(path).substr(0, colon), u"file")) {
        // Whatever run of slashes follows the colon is skipped and a single one put back:
        // "///icons/a.ico" after the scheme becomes "/icons/a.ico".
        size_t start = colon + 1;
        while (start < path.size() && (path[start] == u'/' || path[start] == u'\\')) ++start;
        // A drive path here is a path from the root.
        path = u"/" + path.substr(start);
    }
    Log(0x2000, "CBrowserWindow::LoadIconFromStream - loading icon image | imagepath=%S", path.c_str());
    HICON icon = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
    if (!icon) {
        qv::ComPtr<IInternetProtocol> protocol;
        if (FAILED(qv::CreateByProgId(VIPROGID_ArchiveProtocolHandler, protocol))) {
            Log(1, "CBrowserWindow::LoadIconFromStream - error: unable to create protocol handler object!!!");
        } else {
            std::vector<BYTE> data;
            HRESULT hr = protocol->Start(address.c_str(), nullptr, nullptr, 0, 0);
            while (SUCCEEDED(hr)) {
                BYTE chunk[4096];
                // Reset on every pass, so a failed read that leaves it untouched adds no bytes.
                ULONG got = 0;
                hr = protocol->Read(chunk, sizeof chunk, &got);
                data.insert(data.end(), chunk, chunk + got);
                // S_FALSE is the normal end. S_OK with no bytes is taken as the end too, as the
                // loop could otherwise run forever.
                if (hr == S_FALSE || (hr == S_OK && got == 0)) break;
            }
            protocol->Terminate(0);
            if (FAILED(hr)) {
                Log(1, "CBrowserWindow::LoadIconFromStream - error: protocol handler resource!!! | imagepath=%S", path.c_str());
            } else {
                // Copies the bytes because the offset in the data need not be aligned for a direct
                // read. It tests no bounds, so the callers do that beforehand.
                auto u32 = [&](size_t at) {
                    uint32_t v = 0;
                    std::memcpy(&v, data.data() + at, 4);
                    return v;
                };
                // An icon file starts with a 6-byte header and 16-byte entries, so 22 bytes hold
                // the first entry. Its size field is at 6 + 8 and its offset field at 6 + 12. Just
                // this first image is used.
                if (data.size() >= 22) {
                    uint32_t size = u32(14), offset = u32(18);
                    // Written as a subtraction because offset + size could wrap around in 32 bits
                    // and pass the test. The minimum of 12 covers the width at 4 and the height at
                    // 8 read next.
                    if (offset <= data.size() && size <= data.size() - offset && size >= 12) {
                        // The bitmap header in an icon counts picture and mask together, so a
                        // stored height of 64 means an icon 32 high.
                        int w = static_cast<int>(u32(offset + 4)), h = static_cast<int>(u32(offset + 8)) / 2;
                        icon = CreateIconFromResourceEx(data.data() + offset, size, TRUE, 0x00030000, w, h, 0);
                    }
                }
                if (!icon)
                    Log(1, "CBrowserWindow::LoadIconFromStream - error: invalid icon file - CreateIconFromResourceEx() failed!!!");
            }
        }
    }
    if (icon) {
        // Frees the path before the handle takes its place; from here on HoldsIconHandle is true
        // and DropIcon is responsible for the icon.
        VariantClear(&icon_);
        icon_.vt = VT_UI4;
        icon_.ulVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(icon));
    }
    Log(0x4010, "CBrowserWindow::LoadIconFromStream - Exit");
    return icon != nullptr;
}

// ---- the menu ------------------------------------------------------------------------------

void CBrowserWindow::RemoveMenuBar() {
    if (hwnd_ && GetMenu(hwnd_)) SetMenu(hwnd_, nullptr);
}

HRESULT CBrowserWindow::get_Menu(VARIANT* pVal) {
    return Run("CBrowserWindow::get_Menu", [&]() -> HRESULT {
        if (!pVal) return E_INVALIDARG;
        VariantInit(pVal);
        return VariantCopy(pVal, &menu_);
    });
}

HRESULT CBrowserWindow::put_Menu(VARIANT newVal) {
    return Run("CBrowserWindow::put_Menu", [&]() -> HRESULT {
        // The old menu is taken down before the new value is looked at, so a refused type leaves
        // the window with no menu.
        RemoveMenuBar();
        VariantClear(&menu_);
        menuPath_.clear();
        menuWindow_ = nullptr;
        // The pages read the menu object from the environment, so the old one is replaced by an
        // empty value at once. This makes the environment if there is none yet.
        SetEnvironment(qv::Bstr(u"Menu"), qv::Variant().v);
        const VARIANT* v = newVal.vt == (VT_BYREF | VT_VARIANT) ? newVal.pvarVal : &newVal;
        if (v->vt != VT_EMPTY && v->vt != VT_BSTR && v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN) return E_INVALIDARG;
        VariantCopyInd(&menu_, v);
        // Until the first showing the window is disabled and the menu just waits in menu_;
        // ShowWindowAs attaches it once the base address is known.
        if (hwnd_ && IsWindowEnabled(hwnd_)) SetWindowMenu();
        return S_OK;
    });
}

bool CBrowserWindow::SetWindowMenu() {
    if (menu_.vt == VT_EMPTY) return false;
    Log(0x4010, "CBrowserWindow::SetWindowMenu - Enter");
    // Kept apart from menu_, which is replaced by the loaded object below.
    if (menu_.vt == VT_BSTR) menuPath_ = Joined(qv::View(menu_.bstrVal));
    AttachedMenu bar = AttachMenuBar(hwnd_, static_cast<IBrowserWindow*>(this), menu_, menuPath_);
    if (bar.menuObject) {
        // Borrows the pointer without counting a reference, so it must not be cleared. The
        // environment's Add makes its own copy.
        VARIANT object;
        object.vt = VT_DISPATCH;
        object.pdispVal = bar.menuObject.get();
        SetEnvironment(qv::Bstr(u"Menu"), object);
        menuWindow_ = bar.menuWindow;
    }
    if (bar.loaded) {
        VariantClear(&menu_);
        menu_.vt = VT_DISPATCH;
        // Takes over the reference held by bar, so menu_ is the one to release it.
        menu_.pdispVal = bar.loaded.detach();
    }
    if (!bar.attached) {
        Log(1, "CBrowserWindow::SetWindowMenu - error: menu load failed!!!");
        // The failed menu is dropped and not tried at the next call, but menuPath_ stays, so a
        // refresh can load it again.
        VariantClear(&menu_);
    }
    Log(0x4010, "CBrowserWindow::SetWindowMenu - Exit");
    return bar.attached;
}

// ---- script messages ------------------------------------------------------------------------

LRESULT CBrowserWindow::OnScriptletMessage(WPARAM wParam, const COPYDATASTRUCT* data) {
    Log(0x4010, "CBrowserWindow::OnScriptletMessage - Enter");
    // Without a control or without data the message is dropped, yet the sender still gets 1.
    if (control_ && data && data->cbData && data->lpData) {
        // Copied because the sender's data is valid only during this message. The length comes
        // from cbData and needs no terminator; an odd last byte is ignored, so 11 bytes give 5
        // characters.
        std::u16string text(static_cast<const char16_t*>(data->lpData), data->cbData / sizeof(char16_t));
        // A nonzero wParam runs the script before the sender's call returns. With zero it is
        // queued, and the sender does not wait for it.
        if (wParam) {
            OnScriptletExecute(std::move(text));
        } else {
            pending_.push_back(std::move(text));
            // If the post fails the text is taken back, since a text without its message would
            // shift every later message to the wrong text.
            if (!PostMessageW(hwnd_, kScriptletMsg, static_cast<WPARAM>(data->dwData), 0)) pending_.pop_back();
        }
    }
    Log(0x4010, "CBrowserWindow::OnScriptletMessage - Exit");
    return 1;
}

// Runs one text in the page. The result is 1 in every case, so success or failure shows in the log
// and not in the answer.
LRESULT CBrowserWindow::OnScriptletExecute(std::u16string text) {
    // The control may have gone between queueing and running, so it is tested again here.
    auto page = control_ ? control_.As<IBrowserControlPage>() : qv::ComPtr<IBrowserControlPage>();
    if (text.empty() || !page) {
        Log(1, "CBrowserWindow::OnScriptletExecute - error: BrowserControl is null!!!");
        return 1;
    }
    Log(0x40, "CBrowserWindow::OnScriptletExecute - scriptlet=%S", text.c_str());
    HRESULT hr = page->RunScript(text.c_str());
    if (FAILED(hr)) Log(1, "CBrowserWindow::OnScriptletExecute - error: unable to get HTMLDocument interface!!!");
    Log(0x2000, "CBrowserWindow::OnScriptletExecute - invoked scriptlet | hr=0x%X | scriptlet=%S", static_cast<unsigned>(hr),
        text.c_str());
    return 1;
}

}  // namespace

HRESULT CreateBrowserWindow(IUnknown* outer, REFIID riid, void** ppv) { return CBrowserWindow::CreateInstance(outer, riid, ppv); }

}  // namespace browser
