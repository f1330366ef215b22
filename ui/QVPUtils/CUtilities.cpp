// "ZEZOD.Utilities": IUtilities over the plain functions of Utilities.h,
// with _IUtilitiesEvents. An apartment object: its members, its hidden
// window and its event run on the creating thread. The one background
// validation reports to that window by WM_USER+1; the report's record is
// handed over under the shared lock, so it is freed exactly once whether the
// window takes it, the post fails or the object goes first.
#include <atomic>
#include <memory>
#include <mutex>

#include "Classes.h"
#include "EventHandlerDispContainer.h"
#include "Product.h"
#include "QVPUtils.h"
#include "UiBoundary.h"
#include "UiLog.h"
#include "Utilities.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/Component.h"
#include "common/WorkerThread.h"
#include "desk/screensaver.h"
#include "proc/proc.h"
#include "ui/ui.h"

namespace utils {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.Utilities", &IID_IUtilities, 1, {}};
constexpr UINT kValidated = WM_USER + 1;
const char16_t kWindowClass[] = u"ZEZOD:UtilitiesNotify";

// One validation's verdict, carried by WM_USER+1.
struct Verdict {
    std::u16string url;
    bool valid = false;
    bool background = false;
};

// What the validation thread shares with its object.
struct Shared {
    std::mutex lock;
    HWND window = nullptr;  // null once the object is going
};

bool ArchiveUrl(std::u16string_view url) {
    for (const char16_t* scheme : {u"qvpufile:", u"qvpuzip:", u"qvpusam:"})
        if (qv::StartsWithNoCaseAscii(url, scheme)) return true;
    return false;
}

// A module loader rooted at root, or null.
qv::ComPtr<IDispatch> Loader(const std::u16string& root, HRESULT* hr) {
    qv::ComPtr<IDispatch> loader;
    *hr = qv::CreateByProgId(u"ZEZOD.DOMFXModuleLoader", loader);
    if (FAILED(*hr)) return nullptr;
    *hr = qv::CallByName(loader.get(), u"RootPath", qv::Args().Text(root), DISPATCH_PROPERTYPUT);
    return SUCCEEDED(*hr) ? loader : nullptr;
}

ULONG Low32(const VARIANT& v) {
    qv::Variant c;
    if (VariantChangeType(c.put(), &v, 0, VT_I4) == S_OK) return static_cast<ULONG>(c.v.lVal);
    return 0;
}

class CUtilities final
    : public qv::AggregatableComObject<CUtilities, qv::DispatchImpl<CUtilities, IUtilities>, ISupportErrorInfo,
                                       qv::ConnectionPointContainerImpl<CUtilities>> {
public:
    CUtilities() : events_(this, IID__IUtilitiesEvents) { AddConnectionPoint(&events_); }
    QV_DECL_IUtilities
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IUtilities ? S_OK : S_FALSE; }

private:
    ~CUtilities() override;
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    bool EnsureWindow();
    void Fire(const Verdict& v);
    HRESULT SendScript(const std::u16string& cls, const std::u16string& script, bool sync);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    HWND window_ = nullptr;
    bool validating_ = false;
    qv::WorkerThread validation_;
    std::u16string proxyClass_;
    ULONG proxyMsg_ = 0;
    qv::Variant proxyW_, proxyL_;
    CEventHandlerDispContainer handlers_;
    qv::ConnectionPoint<IDispatch> events_;
};

CUtilities::~CUtilities() {
    {
        std::lock_guard<std::mutex> l(shared_->lock);
        shared_->window = nullptr;
    }
    if (window_) {
        MSG m;
        while (PeekMessageW(&m, window_, kValidated, kValidated, PM_REMOVE)) delete reinterpret_cast<Verdict*>(m.lParam);
        DestroyWindow(window_);
    }
    // The download ends within its time-outs; no event follows it.
    validation_.Stop();
}

LRESULT CUtilities::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kValidated) return DefWindowProcW(hwnd, msg, wParam, lParam);
    std::unique_ptr<Verdict> v(reinterpret_cast<Verdict*>(lParam));
    auto* self = reinterpret_cast<CUtilities*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || !v) return 0;
    if (v->background) self->validating_ = false;
    self->AddRef();
    self->Fire(*v);
    self->Release();
    return 0;
}

bool CUtilities::EnsureWindow() {
    if (window_) return true;
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CUtilities::WindowProc;
        wc.lpszClassName = kWindowClass;
        RegisterClassW(&wc);
    });
    window_ = CreateWindowExW(0, kWindowClass, u"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window_) return false;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard<std::mutex> l(shared_->lock);
    shared_->window = window_;
    return true;
}

void CUtilities::Fire(const Verdict& v) {
    qv::Args args;
    args.Text(v.url).Add(qv::Variant::Of(VT_I2, &VARIANT::iVal, SHORT(v.valid ? -1 : 0)));
    qv::Variant result;
    handlers_.FireEvent(DISPID__IUtilitiesEvents_OnValidateUrlComplete, args.Params(), result.put(), u"OnValidateUrlComplete",
                        events_.Sinks());
}

// Script text goes as WM_COPYDATA, which the platform carries between the
// user's processes over its checked sockets.
HRESULT CUtilities::SendScript(const std::u16string& cls, const std::u16string& script, bool sync) {
    HWND w = FindWindowW(cls.c_str(), nullptr);
    if (!w) {
        QV_LOG(0x42, "Utilities::RemoteScriptCall - warning: unable to find window: %S", cls.c_str());
        return E_FAIL;
    }
    COPYDATASTRUCT cds{0, static_cast<DWORD>(script.size() * 2), const_cast<char16_t*>(script.data())};
    return static_cast<HRESULT>(SendMessageW(w, WM_COPYDATA, sync ? 1 : 0, reinterpret_cast<LPARAM>(&cds)));
}

HRESULT CUtilities::attachEvent(BSTR event, IDispatch* handler) {
    return qv::Guard(kErrors, [&] { return handlers_.AttachEvent(std::u16string(qv::View(event)), handler); });
}
HRESULT CUtilities::detachEvent(BSTR event, IDispatch* handler) {
    return qv::Guard(kErrors, [&] { return handlers_.DetachEvent(std::u16string(qv::View(event)), handler); });
}
HRESULT CUtilities::GetUserLanguage(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(UserLanguage(), out); });
}
HRESULT CUtilities::SetUserLanguage(BSTR code) {
    return qv::Guard(kErrors, [&] {
        if (!utils::SetUserLanguage(qv::View(code))) return E_FAIL;
        if (HWND tray = FindWindowW(u"QVPU:ttmicon", nullptr)) PostMessageW(tray, 0x51, 0, 0);
        return S_OK;
    });
}
HRESULT CUtilities::RemoteScriptCall(BSTR cls, BSTR script, VARIANT_BOOL sync) {
    return qv::Guard(kErrors, [&] { return SendScript(std::u16string(qv::View(cls)), std::u16string(qv::View(script)), sync != 0); });
}
HRESULT CUtilities::ServicesSupported(LONG* supported) {
    return qv::Guard(kErrors, [&] {
        if (!supported) return E_POINTER;
        *supported = 0;
        std::string archive = UserArchive();
        qv::ComPtr<IDispatch> probe;
        HRESULT hr = qv::CreateByProgId(u"ZEZOD.DOMFXModuleLoader", probe);
        if (FAILED(hr)) return hr;
        if (access(archive.c_str(), F_OK) != 0) return S_OK;
        qv::ComPtr<IDispatch> loader = Loader(u"QVPUZIP:///" + qv::ToUtf16(archive), &hr);
        if (!loader) return hr;
        qv::Variant list;
        hr = qv::CallByName(loader.get(), u"GetItemList", qv::Args().Text(u"^devices\\\\\\{.*\\}.xml$"), DISPATCH_METHOD, list.put());
        if (FAILED(hr)) return hr;
        if (list.v.vt == VT_BSTR) *supported = CountListItems(qv::View(list.v.bstrVal));
        return S_OK;
    });
}
HRESULT CUtilities::ValidateURL(BSTR url, VARIANT_BOOL async, VARIANT_BOOL* valid) {
    return qv::Guard(kErrors, [&] {
        if (!valid) return E_POINTER;
        *valid = VARIANT_FALSE;
        std::u16string u(qv::View(url));
        if (ArchiveUrl(u)) {
            HRESULT hr;
            qv::ComPtr<IDispatch> loader = Loader(u, &hr);
            bool ok = false;
            if (loader) {
                qv::Variant path;
                ok = qv::CallByName(loader.get(), u"GetItemFilePath", qv::Args().Text(u), DISPATCH_METHOD, path.put()) == S_OK;
            }
            if (!async) {
                *valid = ok ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (EnsureWindow()) {
                auto* v = new Verdict{u, ok, false};
                if (PostMessageW(window_, kValidated, 0, reinterpret_cast<LPARAM>(v))) *valid = VARIANT_TRUE;
                else delete v;
            }
            return S_OK;
        }
        if (!async) {
            *valid = PageAnswers(qv::ToUtf8(u)) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        QV_LOG(0x10, "Utilities::CreateValidateUrlThread Enter");
        if (validating_) {
            QV_LOG(2, "Utilities::CreateValidateUrlThread - warning: not loading new thread. | mhThread=0x%X",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(&validation_)));
        } else if (!EnsureWindow()) {
            QV_LOG(1, "Utilities::CreateValidateUrlThread - error: unable to create window!!!");
        } else {
            std::shared_ptr<Shared> shared = shared_;
            bool started = false;
            try {
                started = validation_.Start([shared, u](qv::WorkerThread::Control&) {
                    auto v = std::make_unique<Verdict>(Verdict{u, PageAnswers(qv::ToUtf8(u)), true});
                    std::lock_guard<std::mutex> l(shared->lock);
                    if (shared->window && PostMessageW(shared->window, kValidated, 0, reinterpret_cast<LPARAM>(v.get()))) v.release();
                });
            } catch (const std::system_error&) {
            }
            if (started) {
                validating_ = true;
                *valid = VARIANT_TRUE;
            } else {
                QV_LOG(1, "Utilities::CreateValidateUrlThread - error: unable to create ValidateURLThread thread!!!");
            }
        }
        QV_LOG(0x10, "Utilities::CreateValidateUrlThread Exit");
        return S_OK;
    });
}
HRESULT CUtilities::Hash(BSTR data, ULONG options, BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(HashText(qv::View(data), options), out); });
}
HRESULT CUtilities::VersionDetail(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(VersionListing(ModuleFolder()), out); });
}
HRESULT CUtilities::IsScreenSaverActive(VARIANT_BOOL* active) {
    return qv::Guard(kErrors, [&] {
        if (!active) return E_POINTER;
        *active = qv::desk::ScreenSaverActive() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT CUtilities::GetVMSize(ULONG* size) {
    qv::BoundaryEntry(qv::ui::kBoundary, "Utilities::GetVMSize");
    if (size) *size = PrivateBytes();
    qv::BoundaryExit(qv::ui::kBoundary, "Utilities::GetVMSize", S_OK);
    return size ? S_OK : E_POINTER;
}
HRESULT CUtilities::ShutdownSarvel(LONG waitTimeout, VARIANT_BOOL kill, VARIANT_BOOL* success) {
    return qv::Guard(kErrors, [&] {
        if (!success) return E_POINTER;
        if (FAILED(SendScript(u"QVPU:ttmicon", u"ShutdownSarvel()", true)))
            for (const char16_t* cls : {u"QVPU:toolbox", u"QVPU:sowindow", u"QVPU:pswindow"}) SendScript(cls, u"ShutdownToolbox()", true);
        *success = AwaitProductEnd(waitTimeout, kill != 0) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT CUtilities::GetLocaleMeasurement(LONG* unit) {
    if (!unit) return E_POINTER;
    *unit = LocaleMeasurement();
    qv::BoundaryExit(qv::ui::kBoundary, "Utilities::GetLocaleMeasurement", S_OK);
    return S_OK;
}
HRESULT CUtilities::EventToWndMsgProxy() {
    return qv::Guard(kErrors, [&] {
        if (proxyClass_.empty()) return S_OK;
        if (proxyMsg_ == WM_COPYDATA && proxyL_.v.vt == VT_BSTR)
            return SendScript(proxyClass_, std::u16string(qv::View(proxyL_.v.bstrVal)), (Low32(proxyW_.v) & 0xFFFF) != 0);
        if (HWND w = FindWindowW(proxyClass_.c_str(), nullptr)) PostMessageW(w, proxyMsg_, Low32(proxyW_.v), static_cast<LONG>(Low32(proxyL_.v)));
        return S_OK;
    });
}
HRESULT CUtilities::EventToWndMsg(BSTR cls, ULONG msg, VARIANT wParam, VARIANT lParam) {
    return qv::Guard(kErrors, [&] {
        proxyClass_ = qv::View(cls);
        proxyMsg_ = msg;
        qv::Check(VariantCopy(proxyW_.put(), &wParam), "wParam");
        qv::Check(VariantCopy(proxyL_.put(), &lParam), "lParam");
        return S_OK;
    });
}
HRESULT CUtilities::InitZIV() {
    try {
        qv::ComPtr<IDispatch> init;
        if (SUCCEEDED(qv::CreateByProgId(u"RADIZ.ZIVInitializer", init))) {
            qv::CallByName(init.get(), u"Initialize", qv::Args().Number(GetCurrentProcessId()));
        }
    } catch (...) {
        QV_LOG(1, "%s - Exception: unexpected exception", "Utilities::InitZIV");
    }
    return S_OK;
}
HRESULT CUtilities::GetUserNameWrapper(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(CurrentUserName(), out); });
}
HRESULT CUtilities::GetZunderStatus(BSTR* out) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(ZunderStatus(), out); });
}
HRESULT CUtilities::SetZunderStatus(BSTR status) {
    return qv::Guard(kErrors, [&] {
        WriteKejNumber(u"KEJState", qv::View(status) == u"on" ? 1 : 0);
        return S_OK;
    });
}
HRESULT CUtilities::GetAnonymousStatus(BSTR* out) {
    return qv::Guard(kErrors, [&] {
        auto v = ReadKejNumber(u"AnonymousStatus");
        return qv::ReturnText(v && *v != 0 ? u"true" : u"false", out);
    });
}
HRESULT CUtilities::SetAnonymousStatus(BSTR status) {
    return qv::Guard(kErrors, [&] { return WriteKejNumber(u"AnonymousStatus", AnonymousValue(qv::View(status))) ? S_OK : E_FAIL; });
}

#define QVU_KEJ_TEXT(Get, Set, Name)                                                                             \
    HRESULT CUtilities::Get(BSTR* out) {                                                                         \
        return qv::Guard(kErrors, [&] {                                                                          \
            if (!out) return E_POINTER;                                                                          \
            auto v = ReadKejText(Name);                                                                          \
            *out = v ? qv::MakeBstr(*v).detach() : nullptr;                                                      \
            return S_OK;                                                                                         \
        });                                                                                                      \
    }                                                                                                            \
    HRESULT CUtilities::Set(BSTR text) {                                                                         \
        return qv::Guard(kErrors, [&] {                                                                          \
            WriteKejText(Name, qv::View(text));                                                                  \
            return S_OK;                                                                                         \
        });                                                                                                      \
    }
QVU_KEJ_TEXT(GetZunBusinessType, SetZunBusinessType, u"BusinessType")
QVU_KEJ_TEXT(GetZunBusinessSize, SetZunBusinessSize, u"BusinessEmployees")
QVU_KEJ_TEXT(GetZunRegion, SetZunRegion, u"BusinessRegion")
#undef QVU_KEJ_TEXT

}  // namespace

HRESULT CreateUtilities(IUnknown* outer, REFIID riid, void** ppv) { return CUtilities::CreateInstance(outer, riid, ppv); }

}  // namespace utils

// The device count of ServicesSupported for callers outside COM; -1 when the utilities object cannot be made.
QV_EXPORT LONG NumPrintersSupported() {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LONG count = -1;
    {
        qv::ComPtr<IUtilities> u;
        if (FAILED(utils::CreateUtilities(nullptr, IID_IUtilities, u.put_void()))) {
            QV_LOG(1, "ERROR(CreateInstance) on Utilities FAILED ");
        } else if (FAILED(u->ServicesSupported(&count))) {
            count = 0;
        }
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return count;
}
