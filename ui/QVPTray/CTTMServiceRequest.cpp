// "ZEZOD.TTMServiceRequest": a "ServiceRequest" element: while it is the
// icon's current request it takes over the icon window (subclassed) and the
// notification-area icon: its images, rotating, its tip, its balloon, its
// menu and its rollup, and it reports clicks and balloons to script.
#include <map>

#include "JITLMgr.h"
#include "QVPTray.h"
#include "ServiceRequestQueue.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayEvents.h"
#include "common/CallByName.h"
#include "desk/notifyicon.h"
#include "sync/sync.h"

#ifndef WM_INPUTLANGCHANGE
#define WM_INPUTLANGCHANGE 0x0051
#endif

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMServiceRequest", &IID_ITTMServiceRequest, 1, {}};

// The icon's callback message. The icon window handles the same number in its own procedure, so a
// notification this request leaves unhandled can be passed on unchanged.
constexpr UINT kNotifyMessage = WM_USER + WM_OFFSET_TTMICON_NOTIFYICONMSG;
// Both timers run on the icon window, which belongs to the icon. Their ids must differ from the
// ids the icon uses there, such as 102 for its menu check, because SubclassProc takes these two
// for itself.
constexpr UINT_PTR kRotateTimer = 100, kClickTimer = 101;
// The platform has no double-click time to ask for; its pointer's default.
constexpr UINT kDoubleClickMs = 500;
// How long an activation waits for another one of this user to finish.
constexpr DWORD kActivationWaitMs = 10000;

// Set by a handled double click, consumed by the next button-up.
bool gDoubleClicked = false;

// Zero stays zero because it means "none" for a timeout or a rotation. Other small values are
// raised: 100 becomes 256, while 256 and above stay as they are.
ULONG AtLeast256(ULONG v) { return v && v < 256 ? 256 : v; }

// The activation mutex held for one call: waited for, released at the end.
class ActivationLock {
public:
    // Created without initial ownership, so ownership comes from the wait alone, whether the mutex
    // is new or already existed.
    ActivationLock() : h_(CreateMutexW(nullptr, FALSE, kServiceRequestMutex)) {
        if (h_) {
            const DWORD w = WaitForSingleObject(h_, kActivationWaitMs);
            // An abandoned mutex counts as owned: its last holder ended without releasing it, and
            // the wait has still handed it to this thread, which must release it.
            owned_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        }
    }
    ~ActivationLock() {
        // Only the owning thread may release a mutex. After a wait that timed out, just the handle
        // is closed.
        if (owned_) ReleaseMutex(h_);
        if (h_) CloseHandle(h_);
    }
    // A copy would release the mutex and close its handle a second time.
    ActivationLock(const ActivationLock&) = delete;
    ActivationLock& operator=(const ActivationLock&) = delete;
    bool created() const { return h_ != nullptr; }
    bool owned() const { return owned_; }

private:
    HANDLE h_;
    bool owned_ = false;
};

// A request passes through Activate, which copies the icon's record and subclasses its window, and
// Deactivate, which gives the window back. In between, messages for the icon window reach
// SubclassProc first, and what the request does not handle goes on to the icon's own procedure.
class CTTMServiceRequest final
    : public TrayEventElementImpl<CTTMServiceRequest, ITTMServiceRequest, _ITTMServiceRequestEvents> {
public:
    static const qv::ErrorSource& Errors() { return kErrors; }
    static constexpr const char16_t* kClassName = u"TTMServiceRequest";
    static const CLSID& Clsid() { return CLSID_TTMServiceRequest; }
    CTTMServiceRequest() : TrayEventElementImpl(u"ServiceRequest") {}


    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] {
            // Each pair joins the attribute that holds a script handler to an event. The second
            // name has to match the one given to Fire, or the handler is not found under it.
            return ReadElement(XML, NamespaceContext, XMLModuleLoader, Param,
                               {u"ServiceRequest", nullptr, [&](const Attributes& a) { Read(a); },
                                {{u"onrequeststarted", u"OnRequestStarted"},
                                 {u"onrequestcancelled", u"OnRequestCancelled"},
                                 {u"onrequesttimeout", u"OnRequestTimeout"},
                                 {u"onrequestpreempted", u"OnRequestPreempted"},
                                 {u"onleftclick", u"OnLeftClick"},
                                 {u"onrightclick", u"OnRightClick"},
                                 {u"ondoubleclick", u"OnDoubleClick"},
                                 {u"oncyclecomplete", u"OnCycleComplete"},
                                 {u"onballoonclick", u"OnBalloonClick"},
                                 {u"onballooncancel", u"OnBalloonCancel"},
                                 {u"onballoontimeout", u"OnBalloonTimeout"}},
                                true});
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<ServiceRequest";
            auto attr = [&](const char16_t* name, std::u16string_view value) {
                // Empty texts and zero numbers are left out. Read turns a missing number back into
                // 0, so nothing is lost. The numbers written are the current ones: a timeout read
                // as 100 is written as 256, and an activation with a rollup may have changed it as
                // well.
                if (!value.empty()) s += std::u16string(u" ") + name + u"='" + qv::EscapeXml(value) + u"'";
            };
            auto number = [&](const char16_t* name, ULONG n) {
                if (n) attr(name, qv::ToUtf16(std::to_string(n)));
            };
            attr(u"id", id_.view());
            number(u"severity", severity_);
            number(u"timeout", timeout_);
            number(u"rotateinterval", rotate_);
            attr(u"balloontitle", title_);
            attr(u"ballooncaption", caption_);
            number(u"balloontimeout", balloonTimeout_);
            CloseElement(s, Options, u"ServiceRequest");
            return qv::ReturnText(s, XMLResult);
        });
    }
    HRESULT GetAttribute(BSTR, ULONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetAttribute(BSTR, VARIANT) override { return E_NOTIMPL; }

    HRESULT get_Severity(ULONG* pVal) override { return Get(severity_, pVal); }
    // The setters only store. An icon that already shows this request changes when Update or a
    // language change runs UpdateNotifyIcon.
    HRESULT put_Severity(ULONG newVal) override { return severity_ = newVal, S_OK; }
    HRESULT get_Timeout(ULONG* pVal) override { return Get(timeout_, pVal); }
    HRESULT put_Timeout(ULONG newVal) override { return timeout_ = AtLeast256(newVal), S_OK; }
    HRESULT get_RotateInterval(ULONG* pVal) override { return Get(rotate_, pVal); }
    HRESULT put_RotateInterval(ULONG newVal) override { return rotate_ = AtLeast256(newVal), S_OK; }
    HRESULT get_BalloonTitle(BSTR* pVal) override { return pVal ? qv::ReturnText(title_, pVal) : E_INVALIDARG; }
    HRESULT put_BalloonTitle(BSTR newVal) override { return title_ = qv::View(newVal), S_OK; }
    HRESULT get_BalloonCaption(BSTR* pVal) override { return pVal ? qv::ReturnText(caption_, pVal) : E_INVALIDARG; }
    HRESULT put_BalloonCaption(BSTR newVal) override { return caption_ = qv::View(newVal), S_OK; }
    HRESULT get_BalloonTimeout(ULONG* pVal) override { return Get(balloonTimeout_, pVal); }
    // Not raised to 256 like the other times, since UpdateNotifyIcon only asks whether it is zero.
    HRESULT put_BalloonTimeout(ULONG newVal) override { return balloonTimeout_ = newVal, S_OK; }
    HRESULT Activate(BSTR NotifyIconData) override { return Run([&] { return DoActivate(NotifyIconData); }); }
    HRESULT Deactivate(TTMDeactivateReason Reason) override { return Run([&] { return DoDeactivate(Reason); }); }
    HRESULT Update() override {
        return Run([&] {
            // Before an activation the record names no window, so there is nothing to modify and
            // the call simply succeeds.
            if (active_) UpdateNotifyIcon();
            return S_OK;
        });
    }

private:
    // The map of subclassed windows holds plain pointers. Without this the next message for the
    // window would reach a destroyed object.
    ~CTTMServiceRequest() override { Unsubclass(); }

    static HRESULT Get(ULONG v, ULONG* out) { return out ? (*out = v, S_OK) : E_INVALIDARG; }

    void Read(const Attributes& a) {
        // A missing text attribute leaves the present text alone, while a missing number below
        // resets its field to 0.
        if (const std::u16string* t = Find(a, u"balloontitle")) title_ = *t;
        if (const std::u16string* c = Find(a, u"ballooncaption")) caption_ = *c;
        auto number = [&](const char16_t* name) {
            const std::u16string* v = Find(a, name);
            return v ? static_cast<ULONG>(NumberOf(*v)) : 0u;
        };
        severity_ = number(u"severity");
        timeout_ = AtLeast256(number(u"timeout"));
        rotate_ = AtLeast256(number(u"rotateinterval"));
        balloonTimeout_ = number(u"balloontimeout");
    }

    // Returns the children of one type in list order. The result holds its own references, so a
    // handler that changes the list does not disturb a caller still working on it.
    std::vector<qv::ComPtr<IDOMFXObject>> Children(const char16_t* type) {
        std::vector<qv::ComPtr<IDOMFXObject>> out;
        for (const auto& child : list_.items())
            if (child && domfx::TypeOf(child.get()) == type) out.push_back(child);
        return out;
    }
    qv::ComPtr<IDispatch> First(const char16_t* type) {
        auto all = Children(type);
        return all.empty() ? qv::ComPtr<IDispatch>() : all.front().As<IDispatch>();
    }

    // ---- activation ----
    HRESULT DoActivate(BSTR record) {
        // Taken before active_ is looked at and held until return, so the whole change of state
        // happens under the mutex.
        ActivationLock lock;
        if (!lock.created()) {
            QV_LOG(1, "NO! Mutex creation failed :(");
            return E_FAIL;
        }
        if (!lock.owned()) {
            QV_LOG(1, "CTTMServiceRequest::Activate - error: another activation holds the mutex");
            return E_FAIL;
        }
        // A record shorter than the icon's is refused, never read past.
        if (active_ || SysStringByteLen(record) < sizeof(NOTIFYICONDATAW)) return E_FAIL;
        // The BSTR is used as a container of bytes, and a null one has length 0 and was refused
        // above. The copy keeps the icon's window and id, so later NIM_MODIFY calls reach that
        // same icon.
        std::memcpy(&nid_, record, sizeof nid_);
        // Subclass also fails when another request holds the window, which keeps it to one request
        // per window.
        if (!nid_.hWnd || !Subclass(nid_.hWnd)) return E_FAIL;
        // If the icon does not take the change, the window procedure is put back and the request
        // stays inactive.
        if (!UpdateNotifyIcon()) {
            Unsubclass();
            return E_FAIL;
        }
        if (auto rollup = First(u"Rollup")) {
            // The rollup is given the window before it is activated, because its close message is
            // awaited there, in SubclassProc.
            qv::CallByName(rollup.get(), u"NotifyWnd", qv::Args().UI8(reinterpret_cast<uintptr_t>(nid_.hWnd)), DISPATCH_PROPERTYPUT);
            qv::CallByName(rollup.get(), u"Activate", qv::Args().Bool(false));
            const ULONG rt = static_cast<ULONG>(GetNumber(rollup.get(), u"Timeout"));
            // A rollup without a timeout makes the request untimed too; a Timeout that cannot be
            // read counts as 0. Otherwise the request lasts at least as long as its rollup: 5000
            // against 8000 becomes 8000, 10000 stays, and an untimed request stays untimed.
            if (rt == 0) timeout_ = 0;
            else if (timeout_ && timeout_ < rt) timeout_ = rt;
            rollupState_ = 1;
        }
        // Set last, so each failure return above leaves the request inactive.
        active_ = true;
        return S_OK;
    }

    // Works in two stages when a rollup is up. The first call notes the reason and returns S_FALSE
    // with the request still active and the window still subclassed. Once the rollup has closed
    // and its Active reads 0, a further call does the real work below.
    HRESULT DoDeactivate(TTMDeactivateReason reason) {
        ActivationLock lock;
        if (!lock.created() || !lock.owned()) {
            QV_LOG(1, "CTTMServiceRequest::Deactivate - Mutex creation failed! ");
            return E_FAIL;
        }
        if (!active_) return S_OK;
        if (auto rollup = First(u"Rollup"); rollup && GetNumber(rollup.get(), u"Active") != 0) {
            // Kept for SubclassProc, which needs the reason when the rollup's close message
            // arrives later.
            rollupState_ = static_cast<ULONG>(reason);
            // A rollup with a timeout is told to go. One without a timeout is left up, and the
            // caller gets S_FALSE in both cases.
            if (GetNumber(rollup.get(), u"Timeout") != 0) qv::CallByName(rollup.get(), u"Deactivate", qv::Args().Bool(true));
            else if (reason == ePreempted) rollupState_ = 0;
            return S_FALSE;
        }
        // The timers go while the record still names their window. A click still waiting for its
        // double-click time is dropped with them.
        KillTimer(nid_.hWnd, kClickTimer);
        KillTimer(nid_.hWnd, kRotateTimer);
        Unsubclass();
        active_ = false;
        // The event comes after the window is given back and active_ is cleared, so a handler sees
        // a request that has already left the icon.
        switch (reason) {
            case eCancel: Fire(DISPID__ITTMServiceRequestEvents_OnRequestCancelled, u"OnRequestCancelled"); break;
            case eTimeout: Fire(DISPID__ITTMServiceRequestEvents_OnRequestTimeout, u"OnRequestTimeout"); break;
            case ePreempted: Fire(DISPID__ITTMServiceRequestEvents_OnRequestPreempted, u"OnRequestPreempted"); break;
            // Other reasons end the request without an event.
            default: break;
        }
        return S_OK;
    }

    // Shows the first image, its tip and the balloon; whether the icon took it.
    bool UpdateNotifyIcon() {
        const std::u16string caption = CJITLMgr::ResolveJITLRef(caption_);
        // The old timer goes first, so a new interval, or a list now down to one image, takes
        // effect.
        KillTimer(nid_.hWnd, kRotateTimer);
        auto images = Children(u"Image");
        if (!images.empty()) {
            if (auto image = images.front().As<ITTMImage>()) {
                ShowImage(image.get());
                if (rotate_ && images.size() > 1) SetTimer(nid_.hWnd, kRotateTimer, rotate_, nullptr);
            }
        }
        // A caption longer than the field is cut, so the balloon shows its own text.
        CopyBounded(nid_.szInfo, caption);
        const std::u16string title = CJITLMgr::ResolveJITLRef(title_);
        // A title that does not fit with its terminator is skipped, not cut, and the record keeps
        // the title it had. In a field of 64 units, 63 are copied and 64 are not.
        if (title.size() < std::size(nid_.szInfoTitle)) CopyBounded(nid_.szInfoTitle, title);
        // Bands of severity: 0 has no symbol, 1 to 100 is information, 101 to 200 a warning, 201
        // to 300 an error. So 150 shows a warning. Above 300 the flags in the record stay as they
        // were.
        if (severity_ == 0) nid_.dwInfoFlags = NIIF_NONE;
        else if (severity_ <= 100) nid_.dwInfoFlags = NIIF_INFO;
        else if (severity_ <= 200) nid_.dwInfoFlags = NIIF_WARNING;
        else if (severity_ <= 300) nid_.dwInfoFlags = NIIF_ERROR;
        nid_.uFlags |= NIF_INFO;
        // Only whether a timeout is set reaches the record: 30000 becomes 1, and 0 stays 0.
        nid_.uTimeout = balloonTimeout_ ? 1 : 0;
        return Shell_NotifyIconW(NIM_MODIFY, &nid_) != FALSE;
    }
    // The image's handle and tip into the record (flags added).
    void ShowImage(ITTMImage* image) {
        ULONGLONG h = 0;
        // An image without a handle leaves the previous icon in the record, and one without a tip
        // leaves the previous tip. Neither adds its flag.
        if (SUCCEEDED(image->get_HANDLE(&h)) && h) {
            nid_.hIcon = reinterpret_cast<HICON>(static_cast<uintptr_t>(h));
            nid_.uFlags |= NIF_ICON;
        }
        qv::Bstr tip;
        image->get_Tip(tip.put());
        if (!tip.view().empty()) {
            CopyBounded(nid_.szTip, CJITLMgr::ResolveJITLRef(tip.view()));
            nid_.uFlags |= NIF_TIP;
        }
    }

    void Rotate() {
        auto images = Children(u"Image");
        if (images.empty()) return;
        const ULONG before = imagePos_;
        // With three images the position runs 1, 2, 0. Testing with >= also brings back a position
        // left beyond the end when images were removed.
        if (++imagePos_ >= images.size()) imagePos_ = 0;
        // With a single image the position returns to 0 at once, so there is neither a redraw nor
        // an event.
        if (imagePos_ == before) return;
        if (imagePos_ == 0) {
            qv::Variant more;
            HRESULT hr = Fire(DISPID__ITTMServiceRequestEvents_OnCycleComplete, u"OnCycleComplete", more.put());
            // A handler that answers false stops the rotation. The first image is still shown
            // below, so the icon comes to rest on it.
            if (hr == S_OK && more.v.vt == VT_BOOL && more.v.boolVal == VARIANT_FALSE) KillTimer(nid_.hWnd, kRotateTimer);
        }
        auto image = images[imagePos_].As<ITTMImage>();
        if (!image) return;
        // Without clearing NIF_INFO each step would send the balloon again. ShowImage puts NIF_TIP
        // back if the new image has a tip.
        nid_.uFlags &= ~(NIF_TIP | NIF_INFO);
        ShowImage(image.get());
        Shell_NotifyIconW(NIM_MODIFY, &nid_);
    }

    // ---- the rollup, reached by name ----
    static LONGLONG GetNumber(IDispatch* d, const char16_t* name) {
        qv::Variant r;
        // A missing property, a failed call and a value that is no number all read as 0, which the
        // callers take as "no timeout" or "not active".
        if (FAILED(qv::CallByName(d, name, qv::Args(), DISPATCH_PROPERTYGET, r.put()))) return 0;
        if (FAILED(VariantChangeType(&r.v, &r.v, 0, VT_I8))) return 0;
        return r.v.llVal;
    }

    // ---- events ----
    HRESULT Fire(DISPID dispid, const char16_t* name, VARIANT* result = nullptr) {
        std::vector<qv::ComPtr<IDispatch>> sinks;
        // Copied first, since a handler may connect or disconnect sinks while the event is being
        // delivered.
        for (auto& s : events_.Point()->Sinks()) sinks.push_back(s);
        // A handler may drop the last outside reference; this one keeps the object until the call
        // is over.
        qv::ComPtr<ITTMServiceRequest> keep(this);
        qv::Args arg;
        arg.Dispatch(static_cast<ITTMServiceRequest*>(this));
        qv::Variant ignored;
        return events_.Handlers().FireEvent(dispid, arg.Params(), result ? result : ignored.put(), name, sinks);
    }

    // ---- the icon window, subclassed ----
    static std::map<HWND, CTTMServiceRequest*>& Subclassed() {
        // A window procedure is given only the window, and the window's user data already holds
        // the icon object, so the request is looked up here.
        static std::map<HWND, CTTMServiceRequest*> map;
        return map;
    }
    bool Subclass(HWND hwnd) {
        if (Subclassed().count(hwnd)) return false;
        auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
        if (!old) return false;
        hwnd_ = hwnd;
        oldProc_ = old;
        Subclassed()[hwnd] = this;
        return true;
    }
    void Unsubclass() {
        // Does nothing when no window is held, so the destructor can call it after a normal
        // deactivation.
        if (!hwnd_) return;
        // The window may be gone already; then only the map entry is left to remove.
        if (IsWindow(hwnd_)) SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
        Subclassed().erase(hwnd_);
        hwnd_ = nullptr;
    }
    LRESULT Forward(UINT msg, WPARAM w, LPARAM l) { return CallWindowProcW(oldProc_, hwnd_, msg, w, l); }

    static LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
        auto it = Subclassed().find(hwnd);
        if (it == Subclassed().end()) return DefWindowProcW(hwnd, msg, w, l);
        CTTMServiceRequest* self = it->second;
        qv::ComPtr<ITTMServiceRequest> keep(static_cast<ITTMServiceRequest*>(self));
        // Copied before a handler runs, because the request may let go of the window during the
        // message.
        const WNDPROC old = self->oldProc_;
        LRESULT answer = 1;
        switch (msg) {
            // OnIconMessage forwards what it does not handle, so nothing is passed on here.
            case kNotifyMessage: self->OnIconMessage(w, l); return 1;
            case WM_TIMER:
                if (w == kRotateTimer) self->Run([&] { self->Rotate(); return S_OK; });
                else if (w == kClickTimer) self->OnClickTimer();
                else answer = CallWindowProcW(old, hwnd, msg, w, l);
                return answer;
            // Not passed on: the icon's own handler would put its image and tip over those of the
            // request. The new language is fetched before the texts are resolved again.
            case WM_INPUTLANGCHANGE:
                self->Run([&] {
                    self->jitl_.LanguageChanged();
                    CJITLMgr::GetUserLanguage();
                    self->UpdateNotifyIcon();
                    return S_OK;
                });
                return 0;
            case WM_USER + WM_OFFSET_TTMROLLUP_CLOSE:
                // The rollup's close becomes a message the icon knows: after a preemption the
                // request yields, otherwise it is closed. The icon acts on a close only when
                // wParam is 0, so w goes along unchanged.
                CallWindowProcW(old, hwnd,
                                self->rollupState_ == ePreempted ? WM_USER + WM_OFFSET_TTMICON_CURRENTSRQ_YIELD
                                                                 : WM_USER + WM_OFFSET_TTMICON_CURRENTSRQ_CLOSE,
                                w, l);
                return 1;
            default: return CallWindowProcW(old, hwnd, msg, w, l);
        }
    }

    void OnClickTimer() {
        // A window timer repeats until it is killed, and one click must give one event.
        KillTimer(hwnd_, kClickTimer);
        // The handler may deactivate the request, which clears hwnd_, so the window and procedure
        // are saved for the call that follows it.
        const HWND hwnd = hwnd_;
        const WNDPROC old = oldProc_;
        Fire(DISPID__ITTMServiceRequestEvents_OnLeftClick, u"OnLeftClick");
        // The click is sent on as a button-up, on which the icon fires its own OnLeftClick and
        // dismisses the request shown.
        CallWindowProcW(old, hwnd, kNotifyMessage, kClickTimer, WM_LBUTTONUP);
    }

    void OnIconMessage(WPARAM w, LPARAM l) {
        const UINT what = static_cast<UINT>(l);
        bool handled = true;
        HRESULT hr = Run([&] {
            switch (what) {
                case WM_MOUSEMOVE: break;
                case WM_LBUTTONUP:
                    QV_LOG(4, "WM_LBUTTONUP");
                    // A button-up only starts the timer, and OnLeftClick follows if 500 ms pass
                    // without a double click. A double click kills the timer and sets the flag, so
                    // the button-up that ends it starts no new click.
                    if (gDoubleClicked) gDoubleClicked = false;
                    else SetTimer(hwnd_, kClickTimer, kDoubleClickMs, nullptr);
                    break;
                case WM_LBUTTONDBLCLK:
                    QV_LOG(4, "WM_LBUTTONDBLCLK");
                    [[fallthrough]];
                case NIN_KEYSELECT: {
                    QV_LOG(4, "NIN_KEYSELECT");
                    KillTimer(hwnd_, kClickTimer);
                    qv::Variant result;
                    HRESULT fired = Fire(DISPID__ITTMServiceRequestEvents_OnDoubleClick, u"OnDoubleClick", result.put());
                    // Only a handler that answers true keeps the double click here. Otherwise it
                    // goes to the icon, which fires its own event and may run the default menu
                    // entry.
                    handled = fired == S_OK && result.v.vt == VT_BOOL && result.v.boolVal == VARIANT_TRUE;
                    gDoubleClicked = true;
                    break;
                }
                case WM_CONTEXTMENU: {
                    QV_LOG(4, "WM_CONTEXTMENU");
                    qv::ComPtr<ITTMMenu> menu;
                    if (auto m = First(u"Menu")) m->QueryInterface(IID_ITTMMenu, menu.put_void());
                    // A request without a menu lets the icon show its context menu instead.
                    // OnRightClick fires in both cases.
                    handled = menu != nullptr;
                    if (menu) {
                        menu->Display(0, 0, 0, 0);
                        Shell_NotifyIconW(NIM_SETFOCUS, &nid_);
                    }
                    Fire(DISPID__ITTMServiceRequestEvents_OnRightClick, u"OnRightClick");
                    break;
                }
                case NIN_BALLOONSHOW:
                    QV_LOG(4, "NIN_BALLOONSHOW");
                    Fire(DISPID__ITTMServiceRequestEvents_OnBalloonShow, u"OnBalloonShow");
                    break;
                case NIN_BALLOONHIDE:
                    QV_LOG(4, "NIN_BALLOONHIDE");
                    Fire(DISPID__ITTMServiceRequestEvents_OnBalloonHide, u"OnBalloonHide");
                    break;
                case NIN_BALLOONTIMEOUT:
                    QV_LOG(4, "NIN_BALLOONTIMEOUT");
                    Fire(DISPID__ITTMServiceRequestEvents_OnBalloonTimeout, u"OnBalloonTimeout");
                    break;
                case NIN_BALLOONUSERCLICK:
                    QV_LOG(4, "NIN_BALLOONCLICK");
                    Fire(DISPID__ITTMServiceRequestEvents_OnBalloonClick, u"OnBalloonClick");
                    break;
                default: handled = false; break;
            }
            return S_OK;
        });
        if (FAILED(hr)) {
            QV_LOG(1, "CTTMServiceRequest::OnIconMessage Exception- The Evet Number was = %x", what);
            return;
        }
        // A handler may have deactivated the request, and then there is no procedure left to
        // forward to.
        if (!handled && hwnd_) Forward(kNotifyMessage, w, l);
    }

    // Set exactly while the window is subclassed, together with the entry in the map.
    HWND hwnd_ = nullptr;
    WNDPROC oldProc_ = nullptr;
    CJITLMgr jitl_;
    // No timer is started here for timeout_; it is kept for whoever reads get_Timeout. imagePos_
    // is an index into the Image children.
    ULONG severity_ = 0, timeout_ = 0, rotate_ = 0, balloonTimeout_ = 0, imagePos_ = 0;
    std::u16string title_, caption_;
    bool active_ = false;
    ULONG rollupState_ = 0;
    NOTIFYICONDATAW nid_{};
};


}  // namespace

HRESULT CreateServiceRequestClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMServiceRequest::CreateInstance(outer, riid, ppv); }

}  // namespace tray
