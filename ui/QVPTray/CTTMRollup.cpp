// "ZEZOD.TTMRollup": a "Rollup" element: a borderless window that slides up
// from the corner of the work area with a page in a hosted browser control,
// stays for a time-out and slides down. The page finds the rollup in the
// control's environment as "RollupController".
// The platform has no control-host window: the window class here is our own
// host; it keeps the control's window filling it and hands its timers to
// the rollup. Apartment-threaded: calls and timers on the tray's thread.
#include <string>
#include <utility>
#include <vector>

#include "QVPCtrls.h"
#include "QVPTray.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayEvents.h"
#include "UiLog.h"
#include "ui/ui.h"

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMRollup", &IID_ITTMRollup, 1, {}};

const char16_t kWindowClass[] = u"ZEZOD.TTMRollupHost";
const char16_t kController[] = u"RollupController";
constexpr DWORD kStyle = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr UINT kPlace = SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOZORDER;
constexpr ULONG kMinStep = 10, kMinTimeout = 5000;
enum Timer : UINT_PTR { kStart = 1, kRollUp = 2, kTimeout = 3, kRollDown = 4 };

class CTTMRollup final
    : public TrayEventElementImpl<CTTMRollup, ITTMRollup, _ITTMRollupEvents> {
public:
    static const qv::ErrorSource& Errors() { return kErrors; }
    static constexpr const char16_t* kClassName = u"TTMRollup";
    static const CLSID& Clsid() { return CLSID_TTMRollup; }
    CTTMRollup() : TrayEventElementImpl(u"Rollup") {}


    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] {
            return ReadElement(XML, NamespaceContext, XMLModuleLoader, Param,
                               {u"Rollup",
                                nullptr,
                                [&](const Attributes& a) { Read(a); },
                                {{u"onactivate", u"OnActivate"},
                                 {u"ondeactivate", u"OnDeactivate"},
                                 {u"onstartrollup", u"OnStartRollUp"},
                                 {u"onstartrolldown", u"OnStartRollDown"},
                                 {u"onrolldone", u"OnRollDone"}},
                                true});
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<Rollup";
            auto attr = [&](const char16_t* name, std::u16string_view value) {
                s += u" ";
                s += name;
                s += u"='" + qv::EscapeXml(value) + u"'";
            };
            if (!id_.view().empty()) attr(u"id", id_.view());
            if (!url_.null()) attr(u"href", url_.view());
            const std::pair<const char16_t*, ULONG> numbers[] = {
                {u"left", left_}, {u"top", top_}, {u"width", width_}, {u"height", height_},
                {u"pad", pad_},   {u"interval", interval_}, {u"step", step_}, {u"timeout", timeout_}};
            for (const auto& [name, n] : numbers)
                if (n) attr(name, qv::ToUtf16(std::to_string(n)));
            CloseElement(s, Options, u"Rollup");
            return qv::ReturnText(s, XMLResult);
        });
    }

    HRESULT get_DocumentURL(BSTR* pVal) override {
        if (!pVal) return E_INVALIDARG;
        *pVal = url_.null() ? nullptr : SysAllocString(url_.get());
        return S_OK;
    }
    HRESULT put_DocumentURL(BSTR newVal) override {
        url_ = newVal ? qv::Bstr(newVal) : qv::Bstr();
        return S_OK;
    }
    HRESULT get_Left(ULONG* pVal) override { return Get(left_, pVal); }
    HRESULT put_Left(ULONG newVal) override { return left_ = newVal, S_OK; }
    HRESULT get_Top(ULONG* pVal) override { return Get(top_, pVal); }
    HRESULT put_Top(ULONG newVal) override { return top_ = newVal, S_OK; }
    HRESULT get_Width(ULONG* pVal) override { return Get(width_, pVal); }
    HRESULT put_Width(ULONG newVal) override { return width_ = newVal, S_OK; }
    HRESULT get_Height(ULONG* pVal) override { return Get(height_, pVal); }
    HRESULT put_Height(ULONG newVal) override { return height_ = newVal, S_OK; }
    HRESULT get_Pad(ULONG* pVal) override { return Get(pad_, pVal); }
    HRESULT put_Pad(ULONG newVal) override { return pad_ = newVal, S_OK; }
    HRESULT get_Interval(ULONG* pVal) override { return Get(interval_, pVal); }
    HRESULT put_Interval(ULONG newVal) override { return newVal < kMinStep ? E_INVALIDARG : (interval_ = newVal, S_OK); }
    HRESULT get_Step(ULONG* pVal) override { return Get(step_, pVal); }
    HRESULT put_Step(ULONG newVal) override { return newVal < kMinStep ? E_INVALIDARG : (step_ = newVal, S_OK); }
    HRESULT get_Timeout(ULONG* pVal) override { return Get(timeout_, pVal); }
    HRESULT put_Timeout(ULONG newVal) override {
        if (newVal && newVal < kMinTimeout) return E_INVALIDARG;
        timeout_ = newVal;
        if (hwnd_) {
            QV_LOG(4, "Rollup::Timeout(%d)", static_cast<int>(newVal));
            if (newVal) SetTimer(hwnd_, kTimeout, newVal, nullptr);
            else KillTimer(hwnd_, kTimeout);
        }
        return S_OK;
    }
    HRESULT get_NotifyWnd(ULONGLONG* pVal) override { return pVal ? (*pVal = notify_, S_OK) : E_INVALIDARG; }
    HRESULT put_NotifyWnd(ULONGLONG newVal) override { return notify_ = newVal, S_OK; }
    HRESULT get_Active(VARIANT_BOOL* pVal) override {
        return pVal ? (*pVal = hwnd_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_INVALIDARG;
    }
    HRESULT get_Environment(IDispatch** pVal) override {
        if (!pVal) return E_INVALIDARG;
        *pVal = nullptr;
        if (env_) env_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal));
        return S_OK;
    }
    HRESULT put_Environment(IDispatch* newVal) override {
        env_.reset();
        if (newVal) newVal->QueryInterface(IID_IBrowserControlEnvironment, env_.put_void());
        return S_OK;
    }
    HRESULT GetEnvironment(VARIANT Id, VARIANT* Value) override {
        if (!Value) return E_INVALIDARG;
        if (!env_) {
            VariantClear(Value);
            return S_FALSE;
        }
        return env_->Item(Id, Value);
    }
    HRESULT SetEnvironment(BSTR Id, VARIANT Value) override {
        return Run([&] {
            if (!env_) {
                HRESULT hr = qv::CreateByProgId(VIPROGID_BrowserCtrlEnv, env_);
                if (FAILED(hr)) return hr;
            }
            return env_->Add(Id, Value);
        });
    }
    HRESULT Activate(VARIANT_BOOL Reset) override { return Run([&] { return Open(Reset != VARIANT_FALSE); }); }
    HRESULT Deactivate(VARIANT_BOOL DoRoll) override {
        return Run([&] {
            if (!hwnd_) return S_OK;
            if (DoRoll) {
                KillTimers();
                SetTimer(hwnd_, kTimeout, interval_, nullptr);
            } else {
                Close();
            }
            return S_OK;
        });
    }

private:
    ~CTTMRollup() override {
        dying_ = true;
        Close();
    }

    static HRESULT Get(ULONG v, ULONG* out) { return out ? (*out = v, S_OK) : E_INVALIDARG; }

    void Read(const Attributes& a) {
        auto number = [&](const char16_t* name, ULONG absent) {
            const std::u16string* v = Find(a, name);
            return v ? static_cast<ULONG>(NumberOf(*v)) : absent;
        };
        // Below the bound counts as the bound, negative numbers included.
        auto atLeast = [&](const char16_t* name, ULONG& field, LONG bound) {
            if (const std::u16string* v = Find(a, name)) {
                LONG n = NumberOf(*v);
                field = static_cast<ULONG>(n < bound ? bound : n);
            }
        };
        const std::u16string* href = Find(a, u"href");
        url_ = href ? qv::Bstr(*href) : qv::Bstr();
        left_ = number(u"left", 0);
        top_ = number(u"top", 0);
        width_ = number(u"width", 225);
        height_ = number(u"height", 250);
        pad_ = number(u"pad", 0);
        atLeast(u"interval", interval_, kMinStep);
        atLeast(u"step", step_, kMinStep);
        atLeast(u"timeout", timeout_, kMinTimeout);
    }

    // The page's address: a full address as it stands, else the page below
    // the loader's root and context path. The archive's access token stays
    // out of the address: the browser's handler opens the archive without it.
    std::u16string Address() {
        std::u16string page = url_.str();
        if (page.find(u':') != std::u16string::npos || !loader_) return page;
        qv::Bstr root, context;
        loader_->get_RootPath(root.put());
        if (root.view().empty()) return page;
        loader_->get_ContextPath(context.put());
        std::u16string address = root.str() + u"\\";
        if (!context.view().empty()) address += context.str() + u"\\";
        return address + page;
    }

    HRESULT Open(bool reset) {
        if (hwnd_ && reset) {
            KillTimers();
            SetTimer(hwnd_, kRollUp, interval_, nullptr);
            Fire(DISPID__ITTMRollupEvents_OnStartRollUp, u"OnStartRollUp");
            return S_OK;
        }
        if (url_.view().empty() || hwnd_) return E_UNEXPECTED;
        std::u16string address = Address();
        if (address.empty()) return E_FAIL;
        if (!CreateHost()) return E_FAIL;

        qv::ComPtr<IBrowserControl> control;
        HRESULT hr = qv::CreateByProgId(VIPROGID_BrowserControl, control);
        qv::ComPtr<IBrowserControlSite> site;
        if (SUCCEEDED(hr)) hr = control.As(site);
        if (SUCCEEDED(hr)) hr = site->Activate(hwnd_);
        if (FAILED(hr)) {
            QV_LOG(1, "CTTMRollup::Activate - error: the browser control could not be hosted (%#08x)", static_cast<unsigned>(hr));
            return hr;
        }
        control_ = control;
        LONGLONG child = 0;
        control_->get_HWND(&child);
        child_ = reinterpret_cast<HWND>(static_cast<uintptr_t>(child));
        if (SUCCEEDED(hr = SetEnvironment(qv::Bstr(kController), qv::Variant::Dispatch(static_cast<ITTMRollup*>(this)).v)))
            control_->put_Environment(env_.get());
        if (FAILED(hr)) QV_LOG(1, "CTTMRollup::Activate - error: no environment for the page (%#08x)", static_cast<unsigned>(hr));
        hr = control_->LoadDocument(qv::Bstr(address));
        if (FAILED(hr)) QV_LOG(1, "CTTMRollup::Activate - error: the page did not load (%#08x)", static_cast<unsigned>(hr));

        ShowWindow(hwnd_, SW_SHOW);
        SetWindowLongPtrW(hwnd_, GWL_STYLE, GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_DISABLED));
        SetTimer(hwnd_, kStart, interval_, nullptr);
        if (timeout_) SetTimer(hwnd_, kTimeout, timeout_, nullptr);
        Fire(DISPID__ITTMRollupEvents_OnActivate, u"OnActivate");
        return S_OK;
    }

    bool CreateHost() {
        static ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &CTTMRollup::WindowProc;
            wc.lpszClassName = kWindowClass;
            return RegisterClassW(&wc);
        }();
        if (!registered) return false;
        hwnd_ = CreateWindowExW(kExStyle, kWindowClass, nullptr, kStyle | WS_DISABLED, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return hwnd_ != nullptr;
    }

    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<CTTMRollup*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_TIMER) {
            // A handler or the close may let go of the last reference.
            qv::ComPtr<ITTMRollup> keep(static_cast<ITTMRollup*>(self));
            self->OnTimer(wParam);
            return 0;
        }
        if (self && msg == WM_SIZE && self->child_ && IsWindow(self->child_))
            MoveWindow(self->child_, 0, 0, LOWORD(lParam), HIWORD(lParam), FALSE);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    void OnTimer(UINT_PTR id) {
        switch (id) {
            case kStart: return StartStep();
            case kRollUp: return RollUpStep();
            case kTimeout: return TimeoutStep();
            case kRollDown: return RollDownStep();
            default: return;
        }
    }
    void StartStep() {
        KillTimers();
        Fire(DISPID__ITTMRollupEvents_OnStartRollUp, u"OnStartRollUp");
        if (!hwnd_) return;
        SetTimer(hwnd_, kRollUp, interval_, nullptr);
        if (!left_ || !top_) {
            RECT area{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
            left_ = static_cast<ULONG>(area.right - static_cast<LONG>(width_) - static_cast<LONG>(pad_));
            top_ = static_cast<ULONG>(area.bottom - static_cast<LONG>(pad_));
        }
        SetWindowPos(hwnd_, nullptr, static_cast<int>(left_), static_cast<int>(top_), static_cast<int>(width_), 0, kPlace);
        RollUpStep();
    }
    void RollUpStep() {
        RECT r{};
        if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return;
        if (r.bottom - r.top >= static_cast<LONG>(height_)) {
            KillTimers();
            QV_LOG(4, "Fire_OnRollDone");
            Fire(DISPID__ITTMRollupEvents_OnRollDone, u"OnRollDone");
            if (hwnd_ && timeout_) SetTimer(hwnd_, kTimeout, timeout_, nullptr);
            return;
        }
        LONG step = static_cast<LONG>(step_);
        SetWindowPos(hwnd_, nullptr, r.left, r.top - step, static_cast<int>(width_), r.bottom - r.top + step, kPlace);
    }
    void TimeoutStep() {
        KillTimers();
        qv::Variant result;
        Fire(DISPID__ITTMRollupEvents_OnStartRollDown, u"OnStartRollDown", result.put());
        if (!hwnd_) return;
        if (result.v.vt == VT_BOOL && result.v.boolVal == VARIANT_FALSE) {
            if (timeout_) SetTimer(hwnd_, kTimeout, timeout_, nullptr);
            return;
        }
        SetTimer(hwnd_, kRollDown, interval_, nullptr);
        RollDownStep();
    }
    void RollDownStep() {
        RECT r{};
        if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return;
        if (r.bottom - r.top <= 0) return Close();
        LONG step = static_cast<LONG>(step_);
        SetWindowPos(hwnd_, nullptr, r.left, r.top + step, static_cast<int>(width_), r.bottom - r.top - step, kPlace);
    }

    void KillTimers() {
        for (UINT_PTR id : {kStart, kRollUp, kTimeout, kRollDown}) KillTimer(hwnd_, id);
    }

    void Close() {
        if (control_) {
            if (env_) {
                qv::Variant id(kController);
                env_->Remove(id.v);
            }
            if (auto site = control_.As<IBrowserControlSite>()) site->Deactivate();
            control_.reset();
            child_ = nullptr;
        }
        if (HWND hwnd = hwnd_) {
            Fire(DISPID__ITTMRollupEvents_OnDeactivate, u"OnDeactivate");
            hwnd_ = nullptr;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
            if (notify_)
                PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(notify_)), WM_USER + WM_OFFSET_TTMROLLUP_CLOSE, 0, 0);
        }
        if (timeout_ < kMinTimeout) timeout_ = kMinTimeout;
    }

    // Sinks, then the handlers of the name; their failures stay here.
    void Fire(DISPID dispid, const char16_t* name, VARIANT* result = nullptr) {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_DISPATCH;
        arg.pdispVal = static_cast<ITTMRollup*>(this);
        DISPPARAMS params{&arg, nullptr, 1, 0};
        qv::Variant ignored;
        std::vector<qv::ComPtr<IDispatch>> sinks;
        for (auto& s : events_.Point()->Sinks()) sinks.push_back(s);
        qv::ComPtr<ITTMRollup> keep(dying_ ? nullptr : static_cast<ITTMRollup*>(this));
        HRESULT hr = events_.Handlers().FireEvent(dispid, &params, result ? result : ignored.put(), name, sinks);
        if (FAILED(hr)) QV_LOG(1, "CTTMRollup::Fire - error: a handler of %S failed (%#08x)", name, static_cast<unsigned>(hr));
    }

    bool dying_ = false;
    HWND hwnd_ = nullptr, child_ = nullptr;
    qv::Bstr url_;
    ULONGLONG notify_ = 0;
    ULONG left_ = 0, top_ = 0, width_ = 225, height_ = 250, pad_ = 0, interval_ = kMinStep, step_ = kMinStep, timeout_ = kMinTimeout;
    qv::ComPtr<IBrowserControl> control_;
    qv::ComPtr<IBrowserControlEnvironment> env_;
};


}  // namespace

HRESULT CreateRollupClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMRollup::CreateInstance(outer, riid, ppv); }

}  // namespace tray
