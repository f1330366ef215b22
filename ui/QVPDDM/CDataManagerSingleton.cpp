// "ZEZOD.DataManagerSingleton": the one data root of a user-interface
// process, with its hidden window "QVPU:DataManagerSingleton" that saves a
// modified configuration and takes the tree down when the host shuts down.
#include "ActiveScript.h"
#include "Classes.h"
#include "DataManagerImpl.h"
#include "EventSource.h"
#include "QVPDDM.h"
#include "com/connpoint.h"
#include "common/Component.h"
#include "sync/sync.h"
#include "ui/ui.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DataManagerSingleton", &IID_IDataManagerSingleton, 1, {}};
constexpr char16_t kWindowClass[] = u"QVPU:DataManagerSingleton";
constexpr UINT kRegisterWindow = WM_USER + 258, kShutdown = WM_USER + 257;

extern const qv::disp::ClassDesc kSingletonClass;
class CDataManagerSingleton;
LRESULT SingletonWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class CDataManagerSingleton final
    : public DataManagerImpl<CDataManagerSingleton, IDataManagerSingleton, IDOMFXIdMapContainer,
                             qv::ConnectionPointContainerImpl<CDataManagerSingleton>, IProvideClassInfo2> {
public:
    static constexpr char kName[] = "CDataManagerSingleton";
    static const qv::ErrorSource& Errors() { return kErrors; }

    CDataManagerSingleton() : events_(this, IID__IDataManagerEvents) { AddConnectionPoint(&events_); }

    HRESULT get_AutoSave(VARIANT_BOOL* out) override { return Flag(autoSave_, out); }
    HRESULT put_AutoSave(VARIANT_BOOL v) override { return autoSave_ = v == VARIANT_TRUE, S_OK; }
    HRESULT get_Modified(VARIANT_BOOL* out) override { return Flag(modified_, out); }
    HRESULT put_Modified(VARIANT_BOOL v) override { return modified_ = v == VARIANT_TRUE, S_OK; }
    HRESULT Save() override { return Run([&] { return CommitChanges(nullptr); }); }
    HRESULT Reset() override {
        QV_LOG(0x2010, "CDataManagerSingleton::Reset Enter");
        if (window_) DestroyWindow(window_);
        QV_LOG(0x2010, "CDataManagerSingleton::Reset Exit");
        return S_OK;
    }
    HRESULT get_Environment(IDispatch** out) override { return DataManagerImpl::get_Environment(out); }
    HRESULT get_BasePath(BSTR* out) override { return DataManagerImpl::get_BasePath(out); }
    HRESULT get_Language(BSTR* out) override { return DataManagerImpl::get_Language(out); }
    HRESULT get_ReadyState(LONG* state) override { return DataManagerImpl::get_ReadyState(state); }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override { return DataManagerImpl::msDataSourceObject(qualifier, ppUnk); }

    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(kSingletonClass, out); }
    HRESULT GetGUID(DWORD kind, GUID* out) override { return qv::ui::DefaultSourceGuid(kind, out, IID__IDataManagerEvents); }
    HRESULT get_IdMap(IDOMFXObjectMap** out) override {
        if (!out) return E_POINTER;
        idMap_.CopyTo(out);
        return S_OK;
    }

    // The tree goes only with the window (Reset, the host's shutdown).
    HRESULT RemoveAll() override { return S_FALSE; }
    HRESULT put_OwnerDocument(IDOMFXObject*) override { return S_OK; }
    HRESULT put_Parent(IDOMFXObject*) override { return S_OK; }
    HRESULT SetAttribute(BSTR Attribute, VARIANT newVal) override {
        if (!qv::View(Attribute).empty() && qv::EqualsNoCaseAscii(qv::View(Attribute), u"modified") && newVal.vt == VT_BOOL)
            modified_ = newVal.boolVal == VARIANT_TRUE;
        return DataManagerImpl::SetAttribute(Attribute, newVal);
    }
    HRESULT ChangeNotify(IDOMFXObject* changed, BSTR Attribute, ULONG Action) override {
        if (!qv::View(Attribute).empty()) modified_ = true;
        else if (changed && qv::EqualsNoCaseAscii(domfx::TypeOf(changed), u"Devices")) modified_ = true;
        return DataManagerImpl::ChangeNotify(changed, Attribute, Action);
    }

    // The hooks of the shared start-up.
    bool CheckFreshness() const { return true; }
    void ClearModified() { modified_ = false; }
    void SetModified() { modified_ = true; }
    void TakeIdMap(const VARIANT& Param) {
        if (IUnknown* p = domfx::ObjectIn(Param)) {
            qv::ComPtr<IDOMFXObjectMap> map;
            p->QueryInterface(IID_IDOMFXObjectMap, map.put_void());
            idMap_ = map;
        }
    }
    HRESULT BuildTree(IXMLDOMNode* element, const VARIANT& Param, IDOMFXModuleLoader* archive) {
        if (!window_ && !CreateHiddenWindow()) return S_OK;
        HRESULT hr = ParseFields(element, Param, qv::Variant::Unknown(archive).v);
        if (SUCCEEDED(hr)) PostThreadMessageW(GetCurrentThreadId(), kRegisterWindow, kShutdown, reinterpret_cast<LPARAM>(window_));
        return hr;
    }

    LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        switch (msg) {
        case WM_ENDSESSION:
            if (wParam && autoSave_ && modified_) CommitChanges(nullptr);
            return 1;
        case kShutdown:
            DestroyWindow(hwnd);
            return 1;
        case WM_DESTROY:
            return OnDestroy();
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }

private:
    ~CDataManagerSingleton() override = default;

    static HRESULT Flag(bool value, VARIANT_BOOL* out) {
        if (!out) return E_POINTER;
        *out = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    bool CreateHiddenWindow() {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = SingletonWindowProc;
            wc.lpszClassName = kWindowClass;
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        window_ = CreateWindowExW(0, kWindowClass, u"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                  nullptr, nullptr, nullptr);
        if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return window_ != nullptr;
    }
    // The configuration back into the user's archive; a failure leaves
    // Modified set so that a later save tries again.
    HRESULT CommitChanges(IDOMFXModuleLoader* given) {
        QV_LOG(0x2010, "CDataManagerSingleton::CommitChanges Enter");
        HRESULT hr = S_OK;
        qv::ComPtr<IDOMFXModuleLoader> archive(given);
        if (!archive) {
            hr = loader_ ? loader_->Clone(archive.put()) : E_FAIL;
            if (SUCCEEDED(hr)) hr |= SetUserArchive(archive.get());
        }
        if (SUCCEEDED(hr) && HasField(u"configuration")) {
            qv::Bstr text;
            hr = static_cast<IDOMFXObject*>(this)->ToXML(eRecurse, text.put());
            if (SUCCEEDED(hr) && !text.view().empty()) {
                hr = archive->SetItem(qv::Bstr(Field(u"configuration")), text.get(), WriteOptions());
                QV_LOG(0x2000, "CDataManagerSingleton::CommitChanges - invoked commit | hr=0x%X", static_cast<unsigned>(hr));
            } else if (SUCCEEDED(hr)) {
                hr = E_FAIL;  // an empty text would remove the saved configuration
            }
        }
        modified_ = FAILED(hr);
        QV_LOG(0x2010, "CDataManagerSingleton::CommitChanges Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    LRESULT OnDestroy() {
        QV_LOG(0x2010, "CDataManagerSingleton::OnDestroy Enter");
        qv::ComPtr<IDataManagerSingleton> keep(this);
        if (modified_) CommitChanges(nullptr);
        idMap_ = nullptr;
        environment_ = nullptr;
        loader_ = nullptr;
        DataManagerImpl::RemoveAll();
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        QV_LOG(0x2010, "CDataManagerSingleton::OnDestroy Exit");
        return 1;
    }

    qv::ConnectionPoint<IDispatch> events_;
    qv::ComPtr<IDOMFXObjectMap> idMap_;
    bool modified_ = false, autoSave_ = false;
    HWND window_ = nullptr;
};

const qv::disp::ClassDesc kSingletonClass{u"DataManagerSingleton", CLSID_DataManagerSingleton, qv::ui::EventClassTypes<IDataManagerSingleton, _IDataManagerEvents>};

LRESULT SingletonWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CDataManagerSingleton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->OnMessage(hwnd, msg, wParam, lParam);
}

}  // namespace

HRESULT CreateDataManagerSingleton(IUnknown* outer, REFIID riid, void** ppv) {
    return CDataManagerSingleton::CreateInstance(outer, riid, ppv);
}

}  // namespace ddm
