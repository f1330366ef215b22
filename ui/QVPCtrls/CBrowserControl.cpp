// qvluBrowser: "ZEZOD.BrowserControl", the control every page runs in: its
// own window, a child of the container's frame, and a WebKit view in that
// frame's client area. The view's events stand in for the browser's events,
// window.external is the control's IBrowserControl (served to trusted pages
// only) and the key filter of the hooked controls keeps F5, Ctrl+N and
// Ctrl+F from the page. Apartment-threaded: everything runs on the UI
// thread, no lock.
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "ArchiveUrl.h"
#include "Classes.h"
#include "OutsideBrowser.h"
#include "QVPCtrls.h"
#include "TrustedUrl.h"
#include "WindowFeatures.h"
#include "UiLog.h"
#include "com/connpoint.h"
#include "common/CPComPtr.h"
#include "common/Component.h"
#include "sync/sync.h"
#include "ui/dialogs.h"
#include "ui/ui.h"
#include "web/lazy.h"

namespace browser {
namespace {
// WebKit is loaded with the first view, not with the module: every process
// reads its documents through this module's archive handler.
const qv::web::Api* Web() { return qv::web::LazyApi(); }

constexpr DWORD kTabStop = 0x00010000;  // WS_TABSTOP
// One window class serves all controls of the process; Activate registers it at its first call.
const char16_t kWindowClass[] = u"QVPU:BrowserControl";

class CBrowserControl;

// The module's log from inside the control, whose member LogMessage would
// hide the logger's.
template <class... A> void Log(uint32_t m, const char* format, A... args) { QV_LOG(m, format, args...); }

// The hooked controls, by the window each registered under. Keys reach a
// GTK view directly, not through the thread's message queue, so the
// registration sets the view's key filter instead of a message hook.
std::map<HWND, CBrowserControl*>& Hooked() {
    // Built at first use. An entry made before Activate sits under the null window, which is why
    // removal goes by the control and not by the window.
    static std::map<HWND, CBrowserControl*> table;
    return table;
}

// window.external: the control's IBrowserControl for the page, without a
// reference on the control (the view holds this object), and only while the
// view shows a trusted page.
class External final : public qv::ComObject<External, qv::UntypedDispatch<>> {
public:
    External(IDispatch* control, qv::web::View* view) : control_(control), view_(view) {}
    // From here on calls are answered with E_ACCESSDENIED, even if the page's side still holds a
    // reference. DropView calls it before the view goes, because Serving reads the view's address
    // through the raw pointer.
    void Detach() { control_ = nullptr, view_ = nullptr; }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        // Trust is tested at every call and not once at the start, as the object stays with the
        // view while that moves from page to page.
        if (!Serving()) return E_ACCESSDENIED;
        return control_->GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        if (!Serving()) return E_ACCESSDENIED;
        // The called method may lead to the release of the control, which this object does not
        // hold; the reference keeps it alive until Invoke returns.
        qv::ComPtr<IDispatch> keep(control_);
        return keep->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    }

private:
    ~External() override = default;
    bool Serving() const { return control_ && view_ && IsTrustedUrl(Web()->url(view_)); }
    IDispatch* control_;
    qv::web::View* view_;
};

// Activate makes the window, the first LoadDocument makes the view, and the end of the window
// drops the view again. What the view reports comes in through the lambdas set in CreateView,
// passes OnTitleChange or OnNavigateComplete and leaves through FireEvent to the connected sinks.
// The window methods work through separate IBrowserWindow objects and lend them this control's
// caption, icon, base address and environment.
class CBrowserControl final
    : public qv::ComObject<CBrowserControl, qv::DispatchImpl<CBrowserControl, IBrowserControl>, ISupportErrorInfo,
                           qv::ConnectionPointContainerImpl<CBrowserControl>, IBrowserControlSite, IInternetSecurityManager,
                           IBrowserControlPage> {
public:
    CBrowserControl() : events_(this, IID__IBrowserControlEvents) {
        AddConnectionPoint(&events_);
        Log(0x2004, "CBrowserControl::FinalConstruct()");
    }
    QV_DECL_IBrowserControl
    QV_DECL_IBrowserControlSite
    QV_DECL_IInternetSecurityManager
    QV_DECL_IBrowserControlPage
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IBrowserControl ? S_OK : S_FALSE; }

private:
    ~CBrowserControl() override {
        Log(0x2004, "CBrowserControl::FinalRelease()");
        // DestroyWindow delivers WM_DESTROY before it returns, so OnDestroy has already unhooked
        // the control and dropped the view. The lines below do the same for a control that has no
        // window any more or never had one. IsWindow covers a window that went with its parent.
        if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
        // A control hooked before it had a window leaves no entry behind.
        for (auto it = Hooked().begin(); it != Hooked().end();) it = it->second == this ? Hooked().erase(it) : std::next(it);
        DropView();
    }
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnDestroy();
    void DropView();
    void InstallMsgHook();
    void UninstallMsgHook();
    void ApplyKeyFilter();
    HRESULT CreateView();
    // Fires an event; args last first, as dispatch calls carry them.
    HRESULT FireEvent(DISPID id, VARIANT* args, UINT count);
    std::u16string ParentCaption() const;
    void SetBaseUrl(IBrowserWindow* window);
    void GiveParentIcon(IBrowserWindow* window);
    // The dialogs: modal with pReturnValue, else modeless.
    HRESULT ShowDialog(BSTR Url, VARIANT Arguments, BSTR Features, VARIANT* pReturnValue, IDispatch** ppBrowserWindow);

    HWND hwnd_ = nullptr;
    // The frame given to Activate. The view is placed in its client area, and it also owns the
    // message boxes and supplies the caption and icon for new windows.
    HWND parent_ = nullptr;
    // Null until the first LoadDocument and again after the window is destroyed, so each use
    // outside CreateView tests it first.
    qv::web::LazyView view_;
    qv::ComPtr<External> external_;
    // Null until put_Environment or the first SetEnvironment; passed on to the windows and dialogs
    // this page opens.
    qv::ComPtr<IBrowserControlEnvironment> environment_;
    qv::ConnectionPoint<IDispatch> events_;
};

LRESULT CBrowserControl::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // lpCreateParams is the control that Activate passed to CreateWindowExW. It is kept with
        // the window so that this static procedure can find its object; a message arriving earlier
        // finds null, which the test below allows for.
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<CBrowserControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_DESTROY && self) self->OnDestroy();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CBrowserControl::OnDestroy() {
    Log(0x4010, "CBrowserControl::OnDestroy");
    // Runs for every way the window can end: Deactivate, the destructor or the end of the parent.
    // Once hwnd_ is null, Activate can make a new window and LoadDocument a new view.
    UninstallMsgHook();
    DropView();
    hwnd_ = nullptr;
}

void CBrowserControl::DropView() {
    // The page's object is cut off first, while the view it points to still exists. A second call
    // finds both pointers null and does nothing.
    if (external_) external_->Detach();
    external_.reset();
    view_.reset();
}

void CBrowserControl::InstallMsgHook() {
    Log(0x4010, "CBrowserControl::InstallMsgHook | Id=0x%X | ThreadId: 0x%X",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), static_cast<unsigned>(GetCurrentThreadId()));
    // The table has one entry for a window, so hooking again changes nothing. CreateView calls
    // this too, which makes a control hooked as soon as it has a view.
    Hooked()[hwnd_] = this;
    ApplyKeyFilter();
}

void CBrowserControl::UninstallMsgHook() {
    Log(0x4010, "CBrowserControl::UninstallMsgHook | Id=0x%X | ThreadId: 0x%X",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), static_cast<unsigned>(GetCurrentThreadId()));
    auto& table = Hooked();
    for (auto it = table.begin(); it != table.end(); ++it) {
        // Found by the control and not by hwnd_, since the entry may have been made before the
        // window existed.
        if (it->second != this) continue;
        table.erase(it);
        Log(0x4000, "CBrowserControl::UninstallMsgHook - target found | Id=0x%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        break;
    }
    // Works out the filter from the table, so the entry has to be erased before this call.
    ApplyKeyFilter();
}

void CBrowserControl::ApplyKeyFilter() {
    // Without a view there is nothing to set yet; CreateView comes back here through
    // InstallMsgHook once it has made one.
    if (!view_) return;
    bool hooked = false;
    for (const auto& entry : Hooked()) hooked = hooked || entry.second == this;
    // The hook keeps refresh, new window and find from the page (F5, Ctrl+N,
    // Ctrl+F); unhooked, the view's own default keeps the same keys.
    view_->events().keyFilter = hooked ? std::function<bool(const qv::web::KeyPress&)>(Web()->blockedByDefault) : nullptr;
}

std::u16string CBrowserControl::ParentCaption() const {
    // 260 units of text and a terminator. The frame's title is preferred; the control's own window
    // has one when OnTitleChange stored it there.
    char16_t text[261] = {};
    if (parent_ && GetWindowTextW(parent_, text, 261) > 0) return text;
    if (hwnd_ && GetWindowTextW(hwnd_, text, 261) > 0) return text;
    return {};
}

HRESULT CBrowserControl::FireEvent(DISPID id, VARIANT* args, UINT count) {
    // Stays S_FALSE when no sink is connected, which OnTitleChange relies on. With several sinks
    // the last one that returns decides.
    HRESULT result = S_FALSE;
    DISPPARAMS params{args, nullptr, count, 0};
    for (const qv::ComPtr<IDispatch>& sink : events_.Sinks()) {
        try {
            // An exception ends only this sink's call: result keeps the earlier answer and the
            // sinks after it are still told. The parameters are shared by all of them.
            result = sink->Invoke(id, GUID{}, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        } catch (...) {
            Log(1, "FireEvent - warning: exception thrown on event callback! | dispid: %d", static_cast<int>(id));
        }
    }
    return result;
}

// ---- siting -------------------------------------------------------------------

HRESULT CBrowserControl::Activate(HWND__* parent) {
    // A second call keeps the first window and ignores the parent it is given; moving to another
    // frame takes a Deactivate first.
    if (hwnd_) return S_OK;
    // The initialiser runs once in the process. If the registration fails, the zero is kept and
    // later calls fail as well without trying again.
    static ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CBrowserControl::WndProc;
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc);
    }();
    if (!registered) return E_FAIL;
    parent_ = parent;
    // The window has no size: it carries the control's messages, style and text, while the visible
    // part is the view, which CreateView puts straight into the frame.
    hwnd_ = CreateWindowExW(0, kWindowClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, nullptr, this);
    return hwnd_ ? S_OK : E_FAIL;
}

HRESULT CBrowserControl::Deactivate() {
    // hwnd_ is cleared by OnDestroy during this call, so calling again has no effect and still
    // returns S_OK.
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    return S_OK;
}

// ---- the control's properties -----------------------------------------------

HRESULT CBrowserControl::get_HookKeyboardMsgs(VARIANT_BOOL* pVal) {
    // The lookup goes by window, so a control without one answers false.
    if (!pVal) return E_INVALIDARG;
    *pVal = hwnd_ && Hooked().count(hwnd_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT CBrowserControl::put_HookKeyboardMsgs(VARIANT_BOOL newVal) {
    // Only VARIANT_TRUE, which is -1, hooks; any other value, 1 included, unhooks.
    if (newVal == VARIANT_TRUE)
        InstallMsgHook();
    else
        UninstallMsgHook();
    return S_OK;
}

// The document-host and show-UI handlers of another browser have no
// counterpart in the view: nothing is kept, and the getters say so.
HRESULT CBrowserControl::get_DocHostUIHandler(IDispatch** pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return E_NOINTERFACE;
}
HRESULT CBrowserControl::put_DocHostUIHandler(IDispatch*) { return S_OK; }
HRESULT CBrowserControl::get_DocHostShowUI(IDispatch** pVal) { return get_DocHostUIHandler(pVal); }
HRESULT CBrowserControl::put_DocHostShowUI(IDispatch*) { return S_OK; }

HRESULT CBrowserControl::get_Environment(IBrowserControlEnvironment** pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = environment_.get();
    // The caller gets a reference of its own and has to release it, as COM asks of returned
    // interfaces.
    if (*pVal) (*pVal)->AddRef();
    return S_OK;
}
HRESULT CBrowserControl::put_Environment(IBrowserControlEnvironment* newVal) {
    // Null is accepted and takes the environment away; GetEnvironment then answers S_FALSE until a
    // new one is set or made.
    environment_ = qv::ComPtr<IBrowserControlEnvironment>(newVal);
    return S_OK;
}

HRESULT CBrowserControl::get_Active(VARIANT_BOOL* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = hwnd_ && IsWindow(hwnd_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CBrowserControl::get_ScriptHook(BSTR* pVal) {
    if (!pVal) return E_INVALIDARG;
    // Script text for the page to run. Both branches set window.ScriptHook=1; only addresses with
    // a protocol the pattern names also get the service script, inserted as the first element of
    // the document. An https: page therefore gets the flag alone.
    return qv::ReturnText(
        u"if(window.document.location.protocol.match(/^((qvpu)?file:|qvpuzip:|qvpusam:)/i)){var jsfile=document.createElement("
        u"\"<script src='qvpuzip:///QVPBrowserControlServices.js'>\");document.documentElement.insertBefore(jsfile,"
        u"document.documentElement.firstChild);window.ScriptHook=1;}else{window.ScriptHook=1;}",
        pVal);
}

// WebKit's view has no dispatch interface of its own.
HRESULT CBrowserControl::get_WebBrowserDispatch(IDispatch** pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return S_OK;
}

HRESULT CBrowserControl::get_HWND(LONGLONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(hwnd_));
    return S_OK;
}

// ---- the browser ---------------------------------------------------------------

HRESULT CBrowserControl::CreateView() {
    // The view goes into the frame's GTK container and not into hwnd_. The control's window is
    // still required, because its destruction is what drops the view.
    GtkWidget* box = parent_ ? qv::ui::FrameContainer(parent_) : nullptr;
    if (!hwnd_ || !box) {
        Log(1, "CBrowserControl::LoadDocument - error: attach control failed!!!");
        return E_FAIL;
    }
    // The old style is read back and extended, so WS_CHILD and WS_VISIBLE stay set.
    SetWindowLongPtrW(hwnd_, GWL_STYLE, GetWindowLongPtrW(hwnd_, GWL_STYLE) | kTabStop);
    // Tested before any view is made. The other methods call through Web() without this test
    // because they first make sure that there is a view.
    if (!Web()) {
        Log(1, "CBrowserControl::LoadDocument - error: no web view!!!");
        return E_FAIL;
    }
    qv::web::Options options;
    options.dialogOwner = parent_;
    view_.reset(Web()->make(GTK_CONTAINER(box), options));
    qv::web::Events& e = view_->events();
    // Both handlers hold a bare pointer to the control. That works because the view is dropped at
    // the latest in the destructor, so they do not outlive it.
    e.titleChanged = [this](const std::string& title) {
        qv::Bstr t(qv::ToUtf16(title));
        OnTitleChange(t);
    };
    e.navigationComplete = [this](const std::string& url, bool) {
        qv::Variant u(qv::ToUtf16(url));
        OnNavigateComplete(nullptr, &u.v);
    };
    // Made after the view, whose address it needs for its trust test. The cast settles which of
    // the control's interfaces the page reaches.
    external_ = qv::ComPtr<External>(new External(static_cast<IBrowserControl*>(this), view_.get()));
    Web()->setExternal(view_.get(), external_.get());
    InstallMsgHook();
    return S_OK;
}

HRESULT CBrowserControl::LoadDocument(BSTR Url) {
    Log(0x4010, "CBrowserControl::LoadDocument - Enter | url=%S", Redacted(qv::View(Url)).c_str());
    // The view is made once and reused for later addresses. S_OK means that the navigation was
    // handed over, not that the page arrived: that is reported later through navigationComplete.
    HRESULT hr = view_ ? S_OK : CreateView();
    if (SUCCEEDED(hr)) Web()->navigate(view_.get(), qv::ToUtf8(qv::View(Url)));
    Log(0x4010, "CBrowserControl::LoadDocument - Exit: %X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CBrowserControl::Stop() {
    if (view_) Web()->stop(view_.get());
    return S_OK;
}

// ---- the browser's events --------------------------------------------------------

HRESULT CBrowserControl::OnTitleChange(BSTR Title) {
    // The argument borrows Title and is not cleared afterwards, since the string still belongs to
    // the caller.
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = Title;
    // S_FALSE means that no sink took the title. It then becomes the text of the control's own
    // window, where ParentCaption can find it.
    if (FireEvent(DISPID__IBrowserControlEvents_TitleChange, &arg, 1) == S_FALSE && hwnd_)
        SetWindowTextW(hwnd_, Title ? Title : u"");
    return S_OK;
}

HRESULT CBrowserControl::OnNewWindow(IDispatch**, VARIANT_BOOL* Cancel) {
    int button = VK_LBUTTON;
    // Refuses the window only when Shift and the left mouse button are both down; 0x8000 is the
    // bit for a key that is held. In all other cases Cancel keeps the value the caller gave it.
    if (Cancel && (GetKeyState(VK_SHIFT) & 0x8000) && GetAsyncKeyState(button)) *Cancel = VARIANT_TRUE;
    return S_OK;
}

HRESULT CBrowserControl::OnNavigateError(IDispatch*, BSTR, BSTR, LONG, VARIANT_BOOL*) { return S_OK; }

HRESULT CBrowserControl::OnNavigateComplete(IDispatch*, VARIANT* Url) {
    // The address may come wrapped in a VARIANT by reference or directly, as the handler in
    // CreateView passes it. Both forms are reduced to the inner value, and anything but a non-null
    // string is ignored.
    const VARIANT* u = Url && Url->vt == (VT_BYREF | VT_VARIANT) ? Url->pvarVal : Url;
    if (!u || u->vt != VT_BSTR || !u->bstrVal) return S_OK;
    // Arriving at this address is taken as the page's wish to close. The control only fires
    // OnClose; the closing itself is left to whoever listens.
    if (qv::EqualsNoCaseAscii(qv::View(u->bstrVal), qv::ToUtf16(qv::web::kClosePage))) {
        VARIANT start;
        start.vt = VT_I2;
        start.iVal = 0;
        FireEvent(DISPID__IBrowserControlEvents_OnClose, &start, 1);
    }
    return S_OK;
}

// ---- page services ---------------------------------------------------------------

HRESULT CBrowserControl::GetEnvironment(VARIANT Id, VARIANT* Value) {
    if (!Value) return E_INVALIDARG;
    // Reading does not make an environment. Without one the value is cleared, so Value must come
    // in initialised, and S_FALSE tells this apart from a lookup.
    if (environment_) return environment_->Item(Id, Value);
    VariantClear(Value);
    return S_FALSE;
}

HRESULT CBrowserControl::SetEnvironment(BSTR Id, VARIANT Value) {
    // Made at the first write, so a control given no environment by its container can still keep
    // values.
    if (!environment_) {
        HRESULT hr = CreateBrowserCtrlEnv(nullptr, IID_IBrowserControlEnvironment, environment_.put_void());
        if (FAILED(hr)) return hr;
    }
    return environment_->Add(Id, Value);
}

// Windows and dialogs of the utility's own are browser windows; "_blank"
// goes to the desktop's browser.
HRESULT CBrowserControl::Open(BSTR Url, BSTR Target, BSTR Features, IDispatch** ppBrowserWindow) {
    std::u16string_view url = qv::View(Url), target = qv::View(Target);
    Log(0x4010, "CBrowserControl::Open - Enter | url=%S | target=%S | features=%S", Redacted(url).c_str(),
        std::u16string(target).c_str(), std::u16string(qv::View(Features)).c_str());
    // Cleared before anything can fail, so every return without a window leaves the caller a null
    // pointer.
    if (ppBrowserWindow) *ppBrowserWindow = nullptr;
    HRESULT hr = S_OK;
    if (qv::EqualsNoCaseAscii(target, u"_blank")) {
        if (!OpenInOutsideBrowser(url)) {
            Log(1, "CBrowserControl::Open - error: ShellExecute failed!!! | url=%S", Redacted(url).c_str());
            return S_FALSE;
        }
    } else if (qv::ComPtr<IBrowserWindow> window; FAILED(hr = qv::CreateByProgId(VIPROGID_BrowserWindow, window))) {
        Log(1, "CBrowserControl::Open - error: unable to create BrowserWindow object!!! | hr=0x%X", static_cast<unsigned>(hr));
    } else {
        std::u16string id(target);
        // Without a target name the id may still be given in the features. They are parsed on the
        // new object just to read it, so that an open window with this id can be found below.
        if (id.empty()) {
            window->ParseFeatures(Features, nullptr);
            qv::Bstr given;
            window->get_Id(given.put());
            id = given.str();
        }
        qv::ComPtr<IBrowserWindow> found;
        qv::Variant key(id);
        window->GetBrowserWindow(key.v, found.put());
        if (found) {
            Log(0x4000, "CBrowserControl::Open - found existing window target | target=%S", std::u16string(target).c_str());
            // The assignment lets go of the object made above, which was never turned into a real
            // window.
            window = found;
            // A relative address is meant from this page, so the base the window has from its
            // earlier page is replaced.
            if (IsRelativeAddress(url)) SetBaseUrl(window.get());
        } else {
            std::u16string features(qv::View(Features));
            std::u16string caption = ParentCaption();
            if (!caption.empty()) features += u",title=" + caption;
            window->put_Id(qv::Bstr(id));
            // Passing the environment gives the new window access to the same values as this page.
            hr = window->ParseFeatures(qv::Bstr(features), environment_.get());
            if (SUCCEEDED(hr)) hr = window->Create(0, -1, -1, -1, -1, 0, 0);
            if (FAILED(hr)) {
                Log(1, "CBrowserControl::Open - error: BrowserWindow ParseFeatures() or Create() failed!!! | hr=0x%X",
                    static_cast<unsigned>(hr));
                // The empty pointer makes the block below skip the address and the showing, while
                // hr keeps the reason for the caller.
                window.reset();
            } else {
                qv::Variant icon;
                window->get_Icon(icon.put());
                // An icon the window already has wins; the frame's is only a fallback.
                if (icon.v.vt == VT_EMPTY || icon.v.vt == VT_NULL) GiveParentIcon(window.get());
                qv::Bstr base;
                window->get_BaseUrl(base.put());
                // A base address the window already has is kept. Unlike for a window that was
                // found, this page's folder only fills a gap.
                if (IsRelativeAddress(url) && base.view().empty()) SetBaseUrl(window.get());
            }
        }
        if (window) {
            // Comes after the base address, on which a relative one depends.
            window->put_Url(Url);
            hr = window->put_Show(VARIANT_TRUE);
            // detach hands the reference to the caller. Without an out parameter it is released at
            // the end of the block.
            if (ppBrowserWindow) *ppBrowserWindow = window.detach();
        }
    }
    Log(0x4010, "CBrowserControl::Open - Exit: %X", static_cast<unsigned>(hr));
    return hr;
}

// The base address of a window opened from this page: the page's folder.
void CBrowserControl::SetBaseUrl(IBrowserWindow* window) {
    Log(0x4010, "CBrowserControl::SetBaseUrl - Enter");
    std::u16string url = view_ ? qv::ToUtf16(Web()->url(view_.get())) : std::u16string();
    if (!url.empty()) {
        size_t tail = url.rfind(u'?');
        if (tail == std::u16string::npos) tail = url.rfind(u'#');
        std::u16string rest = url.substr(0, tail);
        // A backslash is looked for before a slash, so "C:\a\b.htm" gives "C:\a\". When the
        // address has neither, the window's base stays as it is.
        size_t cut = rest.rfind(u'\\');
        if (cut == std::u16string::npos) cut = rest.rfind(u'/');
        if (cut != std::u16string::npos) {
            std::u16string base = rest.substr(0, cut + 1);
            window->put_BaseUrl(qv::Bstr(base));
            Log(0x4000, "CBrowserControl::SetBaseUrl - baseurl=%S", Redacted(base).c_str());
        }
    }
    Log(0x4010, "CBrowserControl::SetBaseUrl - Exit");
}

// A window opened from this page shows the icon of the page's own frame.
void CBrowserControl::GiveParentIcon(IBrowserWindow* window) {
    if (!parent_) return;
    // The large icon is preferred and the small one is the second choice. If the frame has
    // neither, the window keeps its own state.
    auto icon = SendMessageW(parent_, WM_GETICON, ICON_BIG, 0);
    if (!icon) icon = SendMessageW(parent_, WM_GETICON, ICON_SMALL, 0);
    if (!icon) return;
    VARIANT handle;
    handle.vt = VT_UI4;
    handle.ulVal = static_cast<ULONG>(icon);
    window->put_Icon(handle);
}

HRESULT CBrowserControl::ShowDialog(BSTR Url, VARIANT Arguments, BSTR Features, VARIANT* pReturnValue,
                                    IDispatch** ppBrowserWindow) {
    bool modal = pReturnValue != nullptr;
    const char* name = modal ? "ShowModalDialog" : "ShowModelessDialog";
    Log(0x4010, "CBrowserControl::%s - Enter | url=%S | features=%S", name, Redacted(qv::View(Url)).c_str(),
        std::u16string(qv::View(Features)).c_str());
    qv::ComPtr<IBrowserWindow> window;
    HRESULT hr = qv::CreateByProgId(VIPROGID_BrowserWindow, window);
    if (FAILED(hr)) {
        Log(1, "CBrowserControl::%s - error: unable to create BrowserWindow object!!! | hr=0x%X", name, static_cast<unsigned>(hr));
    } else {
        GiveParentIcon(window.get());
        std::u16string features(qv::View(Features));
        // The default applies only when the page gives no features at all; a single one replaces
        // the whole of it.
        if (features.empty()) features = u"help=1,sysmenu=0";
        std::u16string caption = ParentCaption();
        if (!caption.empty()) features += u",title=" + caption;
        hr = window->ParseFeatures(qv::Bstr(features), environment_.get());
        // Unlike in Open, the frame is passed to Create, which ties the dialog to the window it
        // was opened from.
        if (SUCCEEDED(hr))
            hr = window->Create(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(parent_)), -1, -1, -1, -1, 0, 0);
        if (FAILED(hr)) {
            Log(1, "CBrowserControl::%s - error: BrowserWindow ParseFeatures() or Create() failed!!! | hr=0x%X", name,
                static_cast<unsigned>(hr));
        } else {
            qv::Bstr base;
            window->get_BaseUrl(base.put());
            if (IsRelativeAddress(qv::View(Url)) && base.view().empty()) SetBaseUrl(window.get());
            // Stored before the address is set, so the dialog's page finds its arguments from the
            // start.
            window->SetEnvironment(qv::Bstr(u"dialogArguments"), Arguments);
            if (modal) window->put_Modal(VARIANT_TRUE);
            window->put_Url(Url);
            window->put_Show(VARIANT_TRUE);
            if (modal) {
                // The answer travels through the dialog's environment under this name. It is read
                // straight after put_Show, so the code counts on that call lasting until a modal
                // dialog is closed.
                qv::Variant id(u"returnValue");
                window->GetEnvironment(id.v, pReturnValue);
            } else if (ppBrowserWindow) {
                *ppBrowserWindow = window.detach();
            }
        }
    }
    Log(0x4010, "CBrowserControl::%s - Exit | hr=0x%X", name, static_cast<unsigned>(hr));
    return hr;
}

HRESULT CBrowserControl::ShowModalDialog(BSTR Url, VARIANT Arguments, BSTR Features, VARIANT* pReturnValue) {
    if (!pReturnValue) return E_INVALIDARG;
    // VariantClear frees what the variant holds, so it must come in initialised. It stays empty
    // when the dialog cannot be created.
    VariantClear(pReturnValue);
    return ShowDialog(Url, Arguments, Features, pReturnValue, nullptr);
}
HRESULT CBrowserControl::ShowModelessDialog(BSTR Url, VARIANT Arguments, BSTR Features, IDispatch** ppBrowserWindow) {
    if (ppBrowserWindow) *ppBrowserWindow = nullptr;
    return ShowDialog(Url, Arguments, Features, nullptr, ppBrowserWindow);
}

HRESULT CBrowserControl::Close() {
    Log(0x4010, "CBrowserControl::Close - Enter");
    if (view_) Web()->close(view_.get());
    Log(0x4010, "CBrowserControl::Close - Exit");
    return S_OK;
}

namespace {
constexpr DWORD kInvalidPrinterName = 1801;  // ERROR_INVALID_PRINTER_NAME

// A "." or ".." segment: a path that says other than where it leads.
bool HasDotSegment(const std::string& path) {
    size_t start = 0;
    // With <= the piece after a last slash is looked at too, so a path ending in "/.." is caught.
    // "/a/../b" splits into "", "a", ".." and "b" and is refused, while "/a..b" passes. An empty
    // path, as in a job for a queue, has one empty piece and passes.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}
}  // namespace

HRESULT CBrowserControl::ExecuteCommand(BSTR Command, VARIANT_BOOL UserInterface, VARIANT Param, VARIANT* cvarResult) {
    Log(0x4010, "CBrowserControl::ExecuteCommand - Enter | command=%S", std::u16string(qv::View(Command)).c_str());
    // Names are compared without regard to case. The return value is S_OK for every command; a
    // failed print shows only in the result, as a VT_ERROR with its code.
    std::u16string_view command = qv::View(Command);
    auto is = [&](std::u16string_view name) { return qv::EqualsNoCaseAscii(command, name); };
    VARIANT result;
    VariantInit(&result);
    bool empty = Param.vt == VT_EMPTY || Param.vt == VT_ERROR;  // VT_ERROR: a left-out optional
    if (is(u"activebrowserwindows")) {
        // If the window list cannot be asked, the answer is 1, for the window this control is in.
        ULONG count = 1;
        if (qv::ComPtr<IBrowserWindow> list; SUCCEEDED(qv::CreateByProgId(VIPROGID_BrowserWindow, list))) list->get_ActiveWindows(&count);
        result.vt = VT_UI4;
        result.ulVal = count;
    } else if (is(u"getbrowserwindow")) {
        // Without an id: the window that hosts this control.
        qv::ComPtr<IBrowserWindow> list, found;
        VARIANT host;
        host.vt = VT_UI4;
        host.ulVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(parent_));
        if (SUCCEEDED(qv::CreateByProgId(VIPROGID_BrowserWindow, list)))
            list->GetBrowserWindow(empty || Param.vt == VT_NULL ? host : Param, found.put());
        if (found) {
            result.vt = VT_DISPATCH;
            // The reference moves into the result and is passed on, or cleared, at the end.
            result.pdispVal = found.detach();
        }
    } else if (view_ && is(u"print")) {
        qv::web::PrintJob job;
        job.dialog = UserInterface == VARIANT_TRUE;
        // A text names where to: a PDF file by its absolute path, else a queue.
        std::string target = Param.vt == VT_BSTR ? qv::ToUtf8(qv::View(Param.bstrVal)) : std::string();
        // "/home/u/a.pdf" becomes the file and "Office" the queue. Without a text both stay empty,
        // and neither test below stops the job.
        if (!target.empty() && target[0] == '/') job.pdfFile = target;
        else job.printer = target;
        // The job's own end comes later than this call, which the page's
        // printing waits on: a missing queue is answered now.
        if (!job.printer.empty() && !Web()->printerExists(job.printer)) {
            Log(1, "CBrowserControl::ExecuteCommand - error: no such printer | printer=%s", job.printer.c_str());
            result.vt = VT_ERROR;
            result.scode = HRESULT_FROM_WIN32(kInvalidPrinterName);
        } else if (HasDotSegment(job.pdfFile)) {
            result.vt = VT_ERROR;
            result.scode = E_INVALIDARG;
        } else {
            // The callback runs after this method has returned. It captures nothing, so it does
            // not depend on the control still being there.
            Web()->print(view_.get(), job, [](bool ok, const std::string& why) {
                if (!ok) Log(1, "CBrowserControl::ExecuteCommand - error: printing failed | error=%s", why.c_str());
            });
        }
    } else if (view_ && is(u"refresh")) {
        LONG value = empty ? 0 : Param.lVal;
        VARIANT level;
        level.vt = VT_UI4;
        level.ulVal = static_cast<ULONG>(value);
        // The listener gets the level as it was given, before it is limited for the view.
        FireEvent(DISPID__IBrowserControlEvents_OnRefresh, &level, 1);
        // The view is tested again because the listener may have closed the control. The level is
        // held to 0 to 3: -1 becomes 0, 2 stays and 7 becomes 3.
        if (view_) Web()->reload(view_.get(), value < 3 ? static_cast<unsigned>(value < 0 ? 0 : value) : 3u);
    }
    // Any other name (every document.execCommand of a page) does nothing:
    // refreshing the page for it lost what the page held.
    if (cvarResult) {
        // The old content is freed first. The result is then copied as it stands, so whatever it
        // owns now belongs to the caller and must not be cleared here; with no caller to take it,
        // it is cleared instead.
        VariantClear(cvarResult);
        *cvarResult = result;
    } else {
        VariantClear(&result);
    }
    Log(0x4010, "CBrowserControl::ExecuteCommand - Exit");
    return S_OK;
}

HRESULT CBrowserControl::ShowMessage(BSTR bstrText, BSTR, ULONG dwType, LONGLONG* plResult) {
    // The title passed by the page is not used; the box carries the caption of the frame.
    std::u16string caption = ParentCaption();
    int answer = MessageBoxW(parent_, bstrText ? bstrText : u"", caption.c_str(), dwType | MB_SETFOREGROUND);
    if (plResult) *plResult = answer;
    return S_OK;
}

HRESULT CBrowserControl::LogMessage(ULONG Verbosity, BSTR Msg) {
    // Verbosity 0 is logged without asking the filter. The page's text is passed as an argument
    // and not as the format, so a percent sign in it is printed as it is.
    if (Verbosity == 0 || qv::ui::LogAdmits(Verbosity))
        ::LogMessage(Verbosity, "%S", std::u16string(qv::View(Msg)).c_str());
    return S_OK;
}

HRESULT CBrowserControl::SetWindowPos(LONG X, LONG Y, LONG Height, LONG Width, LONG Flags) {
    VARIANT args[5];
    // Reversed against the parameters, because dispatch calls carry the last argument first: X is
    // the first argument and sits at index 4. The values travel unsigned, so -1 arrives as
    // 4294967295 and the listener has to convert it back.
    LONG values[5] = {Flags, Width, Height, Y, X};
    for (int i = 0; i < 5; ++i) {
        args[i].vt = VT_UI4;
        args[i].ulVal = static_cast<ULONG>(values[i]);
    }
    FireEvent(DISPID__IBrowserControlEvents_OnSetWindowPos, args, 5);
    return S_OK;
}

// ---- the browser window's access to the page ---------------------------------------

HRESULT CBrowserControl::PageUrl(BSTR* Url) {
    if (!Url) return E_INVALIDARG;
    *Url = nullptr;
    // Before the first document there is no address: the pointer stays null and S_FALSE is
    // returned.
    if (!view_) return S_FALSE;
    return qv::ReturnText(qv::ToUtf16(Web()->url(view_.get())), Url);
}

HRESULT CBrowserControl::RunScript(LPCWSTR Code) {
    // S_OK means that the script was handed to the view. Its outcome comes later and goes only to
    // the log, so a caller that needs a result cannot get it here.
    if (!view_) return E_FAIL;
    std::string code = qv::ToUtf8(std::u16string_view(Code ? Code : u""));
    Web()->execScript(view_.get(), code, [](bool ok, const std::string& result) {
        if (!ok) Log(0x2000, "CBrowserControl::RunScript - script failed | error=%s", result.c_str());
    });
    return S_OK;
}

// ---- security manager ------------------------------------------------------------

HRESULT CBrowserControl::SetSecuritySite(IUnknown*) {
    Log(0x8000, "CBrowserControl::SetSecuritySite");
    // This answer leaves the decision to the default security manager. The methods below give it
    // too wherever they have no opinion, so only trusted addresses are treated specially.
    return INET_E_DEFAULT_ACTION;
}
HRESULT CBrowserControl::GetSecuritySite(IUnknown**) {
    Log(0x8000, "CBrowserControl::GetSecuritySite");
    return INET_E_DEFAULT_ACTION;
}
HRESULT CBrowserControl::MapUrlToZone(LPCWSTR pwszUrl, DWORD* pdwZone, DWORD) {
    std::u16string_view url = pwszUrl ? std::u16string_view(pwszUrl) : std::u16string_view();
    Log(0x8000, "CBrowserControl::MapUrlToZone - url: %S", Redacted(url).c_str());
    if (!pdwZone || !IsTrustedUrl(url)) return INET_E_DEFAULT_ACTION;
    *pdwZone = URLZONE_TRUSTED;
    return S_OK;
}
HRESULT CBrowserControl::GetSecurityId(LPCWSTR pwszUrl, BYTE* pbSecurityId, DWORD* pcbSecurityId, DWORD_PTR) {
    std::u16string_view url = pwszUrl ? std::u16string_view(pwszUrl) : std::u16string_view();
    Log(0x8000, "CBrowserControl::GetSecurityId - url: %S", Redacted(url).c_str());
    if (!IsTrustedUrl(url)) return INET_E_DEFAULT_ACTION;
    if (!pbSecurityId || !pcbSecurityId) return E_INVALIDARG;
    // The size is the buffer's capacity on entry and the number of bytes written on return. When
    // it is too small nothing is written. All trusted addresses share the same id.
    if (*pcbSecurityId < sizeof kTrustedSecurityId) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pbSecurityId, kTrustedSecurityId, sizeof kTrustedSecurityId);
    *pcbSecurityId = sizeof kTrustedSecurityId;
    return S_OK;
}
HRESULT CBrowserControl::ProcessUrlAction(LPCWSTR pwszUrl, DWORD, BYTE* pPolicy, DWORD cbPolicy, BYTE*, DWORD, DWORD, DWORD) {
    std::u16string_view url = pwszUrl ? std::u16string_view(pwszUrl) : std::u16string_view();
    Log(0x8000, "CBrowserControl::ProcessUrlAction - url: %S", Redacted(url).c_str());
    if (!IsTrustedUrl(url)) return INET_E_DEFAULT_ACTION;
    // The action asked about does not matter: a trusted address is allowed each one. The policy is
    // copied bytewise because the buffer is a plain BYTE pointer, and S_OK is returned even when
    // it cannot take the four bytes.
    if (pPolicy && cbPolicy >= sizeof(DWORD)) {
        DWORD allow = URLPOLICY_ALLOW;
        std::memcpy(pPolicy, &allow, sizeof allow);
    }
    return S_OK;
}
HRESULT CBrowserControl::QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) {
    Log(0x8000, "CBrowserControl::QueryCustomPolicy");
    return INET_E_DEFAULT_ACTION;
}
HRESULT CBrowserControl::SetZoneMapping(DWORD, LPCWSTR, DWORD) {
    Log(0x8000, "CBrowserControl::SetZoneMapping");
    return INET_E_DEFAULT_ACTION;
}
HRESULT CBrowserControl::GetZoneMappings(DWORD, IUnknown**, DWORD) {
    Log(0x8000, "CBrowserControl::GetZoneMapping");
    return INET_E_DEFAULT_ACTION;
}

}  // namespace

HRESULT CreateBrowserControl(IUnknown* outer, REFIID riid, void** ppv) { return CBrowserControl::CreateInstance(outer, riid, ppv); }

HRESULT CreateActiveControl(HWND host, qv::ComPtr<IBrowserControl>& control) {
    // Each step runs only if the one before succeeded. When only Activate fails, control is
    // already filled, so the caller has to go by the returned code and not by the pointer.
    HRESULT hr = qv::CreateByProgId(VIPROGID_BrowserControl, control);
    qv::ComPtr<IBrowserControlSite> site;
    if (SUCCEEDED(hr)) hr = control.As(site);
    if (SUCCEEDED(hr)) hr = site->Activate(host);
    return hr;
}

}  // namespace browser
