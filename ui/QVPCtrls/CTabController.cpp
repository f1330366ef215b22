// qvluBrowser: "ZEZOD.DHTMLTabController", one page of a tabbed dialog: a
// hidden host window with one browser control showing the tab page. The
// strip's owner drives it through IDHTMLTabController; the page finds it in
// its control's environment as "TabController" and attaches its handlers.
// The platform has no control-host window: the host here is a window class
// of our own that keeps the control's window the size of its client area.
// Apartment-threaded: calls, events and the host window on one thread.
#include <gtk/gtk.h>

#include <string>
#include "ActiveScript.h"
#include "Classes.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
#include "QVPCtrls.h"
#include "UiLog.h"
#include "com/connpoint.h"
#include "common/Component.h"
#include "ui/ui.h"
#include "xml/msxml.h"

namespace browser {
namespace {

const char16_t kHostClass[] = u"AtlAxWin71";
// The window is created without a parent, so it cannot start as a WS_CHILD window. Construct swaps
// WS_CAPTION for WS_CHILD once the control is inside.
constexpr DWORD kHostStyle = 0x02C10000;  // WS_CLIPCHILDREN | WS_CAPTION | 0x00010000

template <class... A> void Log(uint32_t m, const char* format, A... args) { QV_LOG(m, format, args...); }

HWND ToHwnd(LONGLONG v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// The host keeps its control's window (held in the user data) filling it.
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The low and high words of lParam are the new client width and height: a resize to 800 by 600
    // moves the control's window to 0,0 at 800 by 600. Until Construct has stored the child, the
    // user data is zero and the branch is skipped. IsWindow covers a child that was destroyed
    // before its host.
    if (msg == WM_SIZE)
        if (HWND child = reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); child && IsWindow(child))
            MoveWindow(child, 0, 0, LOWORD(lParam), HIWORD(lParam), FALSE);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND CreateHostWindow() {
    // The class is registered once, by the first call. A failed registration is remembered as
    // zero, so later calls return null too and Construct answers E_FAIL.
    static ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &HostProc;
        wc.lpszClassName = kHostClass;
        return RegisterClassW(&wc);
    }();
    if (!registered) return nullptr;
    return CreateWindowExW(0, kHostClass, u"", kHostStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                           nullptr, nullptr, nullptr);
}

// The controller as its page sees it in the environment: the controller's
// dispatch interface without a reference on it, since the environment
// belongs to the control the controller owns.
class PageHandle final : public qv::ComObject<PageHandle, qv::UntypedDispatch<>> {
public:
    explicit PageHandle(IDispatch* controller) : controller_(controller) {}
    // The controller's destructor calls this before it takes the control down. The environment may
    // hold the handle for longer, and from here on its calls get E_UNEXPECTED instead of reaching
    // a destroyed controller.
    void Detach() { controller_ = nullptr; }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return controller_ ? controller_->GetIDsOfNames(riid, names, count, lcid, ids) : E_UNEXPECTED;
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        if (!controller_) return E_UNEXPECTED;
        // A reference for the length of the call: script run by Invoke may drop the last other
        // one, and the controller must outlive its own method.
        qv::ComPtr<IDispatch> keep(controller_);
        return keep->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    }

private:
    ~PageHandle() override = default;
    IDispatch* controller_;
};

class CTabController final
    : public qv::ComObject<CTabController, qv::DispatchImpl<CTabController, IDHTMLTabControllerDisp>, IDHTMLTabController,
                           ISupportErrorInfo, IProvideClassInfo2, qv::ConnectionPointContainerImpl<CTabController>> {
public:
    CTabController() : events_(this, IID__IDHTMLTabControllerEvents) {
        AddConnectionPoint(&events_);
        Log(0x2004, "CDHTMLTabController::FinalConstruct()");
    }
    // The part of the set-up that can fail. It runs once, after Make has put the object under a
    // reference, because it hands out a pointer to the object.
    HRESULT Construct();

    QV_DECL_IDHTMLTabControllerDisp
    HRESULT get_HWND(ULONGLONG* pVal) override;
    HRESULT SetDisplayArea(ULONG CX, ULONG CY) override;
    HRESULT GetTabPageInfo(BSTR Document, BSTR* TabPageInfo) override;
    HRESULT LoadDocument(BSTR Url) override;
    HRESULT OnSelectionChanging(BSTR Param, VARIANT_BOOL* Disable) override;
    HRESULT OnSelectionChange(BSTR Param) override;
    HRESULT OnValidate(BSTR* ValidationInfo) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDHTMLTabController ? S_OK : S_FALSE; }
    HRESULT GetClassInfo(ITypeInfo** out) override;
    HRESULT GetGUID(DWORD kind, GUID* out) override { return qv::ui::DefaultSourceGuid(kind, out, IID__IDHTMLTabControllerEvents); }

private:
    ~CTabController() override;
    HRESULT Fire(DISPID id, const char16_t* name, VARIANT* args, UINT count, VARIANT* result);
    HRESULT ClientRect(RECT* r);

    // Handlers the page attached by event name. Fire serves these and the sinks connected to
    // events_ in one call.
    CEventHandlerDispContainer handlers_;
    qv::ConnectionPoint<IDispatch> events_;
    // Owned: the destructor destroys it, unless it is already gone.
    HWND host_ = nullptr;
    // Set only after the control has been activated, so null means that Construct did not get that
    // far. The methods that use it check for that.
    qv::ComPtr<IBrowserControl> control_;
    // Kept beside the environment's use of it so that the destructor can detach it.
    qv::ComPtr<PageHandle> handle_;
};

const qv::disp::ClassDesc kClassDesc{u"DHTMLTabController", CLSID_DHTMLTabController, qv::ui::EventClassTypes<IDHTMLTabControllerDisp, _IDHTMLTabControllerEvents>};

HRESULT CTabController::GetClassInfo(ITypeInfo** out) { return qv::disp::GetClassTypeInfo(kClassDesc, out); }

HRESULT CTabController::Construct() {
    host_ = CreateHostWindow();
    if (!host_) {
        Log(1, "CDHTMLTabController::FinalConstruct - error: unable to create host window!!!");
        return E_FAIL;
    }
    // The control stays in a local until it works. After a failure control_ is null, and the
    // destructor has only the host window to destroy.
    qv::ComPtr<IBrowserControl> control;
    HRESULT hr = CreateActiveControl(host_, control);
    if (FAILED(hr)) {
        Log(1, "CDHTMLTabController::FinalConstruct - error: CreateControlEx failed!!! | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    LONG_PTR style = GetWindowLongPtrW(host_, GWL_STYLE);
    SetWindowLongPtrW(host_, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_CHILD);
    LONGLONG child = 0;
    control->get_HWND(&child);
    // This is where HostProc looks for the window to resize. Size messages that came earlier, such
    // as those during creation, found nothing there, which is why the first fit is done by hand
    // below.
    SetWindowLongPtrW(host_, GWLP_USERDATA, static_cast<LONG_PTR>(child));
    RECT area{};
    if (GetClientRect(host_, &area)) MoveWindow(ToHwnd(child), 0, 0, area.right, area.bottom, FALSE);
    control_ = control;
    // The environment gets this handle rather than the controller itself. A counted reference to
    // the controller would close a ring from controller to control to environment and back, and
    // the destructor would not run.
    handle_ = qv::ComPtr<PageHandle>(new PageHandle(static_cast<IDHTMLTabControllerDisp*>(this)));
    // A plain VARIANT only lends the pointer: nothing clears it at the end of the scope, so the
    // reference held by handle_ is left alone.
    VARIANT self;
    self.vt = VT_DISPATCH;
    self.pdispVal = handle_.get();
    control_->SetEnvironment(qv::Bstr(u"TabController"), self);
    return S_OK;
}

CTabController::~CTabController() {
    Log(0x2004, "CDHTMLTabController::FinalRelease()");
    // Detached first, so that a page calling "TabController" while the control is being
    // deactivated no longer reaches this object. The host window goes last, since the control's
    // window lives in it.
    if (handle_) handle_->Detach();
    if (control_) {
        control_->put_HookKeyboardMsgs(VARIANT_FALSE);
        if (auto site = control_.As<IBrowserControlSite>()) site->Deactivate();
        control_.reset();
    }
    // The host may have been destroyed already, together with a window it was placed in.
    if (host_ && IsWindow(host_)) DestroyWindow(host_);
    host_ = nullptr;
}

HRESULT CTabController::Fire(DISPID id, const char16_t* name, VARIANT* args, UINT count, VARIANT* result) {
    // There are no named arguments, and args must be in IDispatch order, the last parameter first.
    DISPPARAMS params{args, nullptr, count, 0};
    // A handler may release the owner's reference, so the controller holds itself until all
    // handlers have returned.
    qv::ComPtr<IDHTMLTabControllerDisp> keep(this);
    return handlers_.FireEvent(id, &params, result, name, events_.Sinks());
}

// ---- the page's side --------------------------------------------------------------

HRESULT CTabController::ClientRect(RECT* r) {
    // Measures the control's own window, not the host. A missing control, a zero handle and a
    // failed measurement all end as E_FAIL, and the two size properties then leave their output
    // untouched.
    LONGLONG child = 0;
    if (!control_ || FAILED(control_->get_HWND(&child)) || !child) return E_FAIL;
    return GetClientRect(ToHwnd(child), r) ? S_OK : E_FAIL;
}

HRESULT CTabController::get_clientHeight(LONG* pVal) {
    RECT r{};
    if (!pVal || FAILED(ClientRect(&r))) return E_FAIL;
    *pVal = r.bottom - r.top;
    return S_OK;
}
HRESULT CTabController::get_clientWidth(LONG* pVal) {
    RECT r{};
    if (!pVal || FAILED(ClientRect(&r))) return E_FAIL;
    *pVal = r.right - r.left;
    return S_OK;
}

HRESULT CTabController::GetEnvironment(VARIANT Id, VARIANT* Value) {
    if (!Value) return E_INVALIDARG;
    if (!control_) {
        // Clearing reads the old type, so the caller has to pass an initialised VARIANT.
        VariantClear(Value);
        return S_FALSE;
    }
    return control_->GetEnvironment(Id, Value);
}
HRESULT CTabController::SetEnvironment(BSTR Id, VARIANT Value) {
    return control_ ? control_->SetEnvironment(Id, Value) : S_OK;
}

HRESULT CTabController::attachEvent(BSTR Event, IDispatch* HandlerFunction) {
    return handlers_.AttachEvent(std::u16string(qv::View(Event)), HandlerFunction);
}
HRESULT CTabController::detachEvent(BSTR Event, IDispatch* HandlerFunction) {
    return handlers_.DetachEvent(std::u16string(qv::View(Event)), HandlerFunction);
}

// ---- the owner's side ---------------------------------------------------------------

HRESULT CTabController::get_HWND(ULONGLONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(host_));
    return S_OK;
}

HRESULT CTabController::SetDisplayArea(ULONG CX, ULONG CY) {
    VARIANT args[2];
    args[0].vt = args[1].vt = VT_UI4;
    // Reversed for DISPPARAMS: SetDisplayArea(800, 600) puts 600 in args[0] and 800 in args[1]. No
    // window is resized here; the handlers are told the size, and their outcome does not change
    // the S_OK.
    args[0].ulVal = CY;
    args[1].ulVal = CX;
    qv::Variant result;
    Fire(DISPID__IDHTMLTabControllerEvents_OnSetDisplayArea, u"OnSetDisplayArea", args, 2, result.put());
    return S_OK;
}

HRESULT CTabController::LoadDocument(BSTR Url) {
    if (!control_) return E_FAIL;
    // The focus is moved whether or not the load succeeded, and the caller gets the result of the
    // load.
    HRESULT hr = control_->LoadDocument(Url);
    // The platform has no keyboard focus of its own: GTK's goes to the view.
    if (GtkWidget* box = qv::ui::FrameContainer(host_))
        if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(box))) gtk_widget_grab_focus(view);
    return hr;
}

HRESULT CTabController::OnSelectionChanging(BSTR Param, VARIANT_BOOL* Disable) {
    VARIANT arg;
    arg.vt = VT_BSTR;
    // The string is borrowed from the caller and not freed here, which is why arg is a plain
    // VARIANT while the result is a qv::Variant.
    arg.bstrVal = Param;
    qv::Variant result;
    HRESULT hr = Fire(DISPID__IDHTMLTabControllerEvents_OnSelectionChanging, u"OnSelectionChanging", &arg, 1, result.put());
    // Only a real boolean true from a successful call blocks the change. A number 1, a string
    // "true" or no answer at all lets it go ahead.
    if (Disable) *Disable = hr == S_OK && result.v.vt == VT_BOOL && result.v.boolVal == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}

HRESULT CTabController::OnSelectionChange(BSTR Param) {
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = Param;
    qv::Variant result;
    return Fire(DISPID__IDHTMLTabControllerEvents_OnSelectionChange, u"OnSelectionChange", &arg, 1, result.put());
}

HRESULT CTabController::OnValidate(BSTR* ValidationInfo) {
    qv::Variant result;
    HRESULT hr = Fire(DISPID__IDHTMLTabControllerEvents_OnValidate, u"OnValidate", nullptr, 0, result.put());
    if (ValidationInfo) {
        *ValidationInfo = nullptr;
        // The text is copied because result keeps its own string. The caller frees the copy, and a
        // null output means that no handler returned a string.
        if (hr == S_OK && result.v.vt == VT_BSTR && result.v.bstrVal)
            *ValidationInfo = SysAllocStringLen(result.v.bstrVal, SysStringLen(result.v.bstrVal));
    }
    return hr;
}

// The pages of a TabControlInfo list as "title,id" pairs joined by ",";
// a page without both still leaves its separator.
HRESULT CTabController::GetTabPageInfo(BSTR Document, BSTR* TabPageInfo) {
    if (!TabPageInfo) return E_INVALIDARG;
    *TabPageInfo = nullptr;
    std::u16string_view location = qv::View(Document);
    if (location.size() >= 8 && qv::EqualsNoCaseAscii(location.substr(0, 8), u"file:///")) location.remove_prefix(8);
    std::u16string text;
    try {
        qv::ComPtr<IXMLDOMDocument> doc;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        qv::Variant where{std::u16string(location)};
        qv::ComPtr<IXMLDOMNodeList> pages;
        // If the parser cannot be created or the file does not load, pages stays null, the count
        // stays 0 and the method answers S_OK with a null string. The query compares local names,
        // so the elements match in whatever namespace they stand.
        if (SUCCEEDED(qv::CreateByProgId(u"MSXML2.DOMDocument.4.0", doc)) && doc->load(where.v, &loaded) == S_OK &&
            loaded == VARIANT_TRUE)
            doc->selectNodes(qv::Bstr(u"//*[local-name()='TabControlInfo']/*[local-name()='TabPage']"), pages.put());
        LONG count = 0;
        if (pages) pages->get_length(&count);
        for (LONG i = 0; i < count; ++i) {
            // Pages "A" with id 1, one without an id, and "B" with id 2 give "A,1", then "A,1,",
            // then "A,1,,B,2". No separator is written while the text is still empty.
            if (!text.empty()) text += u',';
            qv::ComPtr<IXMLDOMNode> page;
            qv::ComPtr<IXMLDOMNamedNodeMap> attributes;
            if (pages->get_item(i, page.put()) != S_OK || !page || page->get_attributes(attributes.put()) != S_OK || !attributes)
                continue;
            LONG n = 0;
            attributes->get_length(&n);
            bool hasTitle = false, hasId = false;
            std::u16string title, id;
            for (LONG a = 0; a < n; ++a) {
                qv::ComPtr<IXMLDOMNode> attribute;
                qv::Bstr name;
                if (attributes->get_item(a, attribute.put()) != S_OK || !attribute || attribute->get_nodeName(name.put()) != S_OK)
                    continue;
                bool isTitle = qv::EqualsNoCaseAscii(name.view(), u"title"), isId = qv::EqualsNoCaseAscii(name.view(), u"id");
                if (!isTitle && !isId) continue;
                qv::Variant value;
                attribute->get_nodeValue(value.put());
                // An attribute whose value is not a string counts as present but empty, so the
                // page is still listed.
                std::u16string v = value.v.vt == VT_BSTR && value.v.bstrVal ? std::u16string(value.v.bstrVal) : std::u16string();
                (isTitle ? title : id) = v;
                (isTitle ? hasTitle : hasId) = true;
            }
            if (hasTitle && hasId) text += title + u',' + id;
        }
    } catch (...) {
        // Pages gathered before the exception are still returned below.
        Log(1, "CDHTMLTabController::GetTabPageInfo - error: exception while reading the tab pages!!!");
    }
    return text.empty() ? S_OK : qv::ReturnText(text, TabPageInfo);
}

}  // namespace

HRESULT CreateDHTMLTabController(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The local reference owns the new object. If Construct or QueryInterface fails, it is the
    // last one, and leaving the function runs the destructor, which copes with a half-built
    // controller.
    auto object = CTabController::Make<IDHTMLTabController>();
    auto* controller = static_cast<CTabController*>(object.get());
    HRESULT hr = controller->Construct();
    return FAILED(hr) ? hr : object->QueryInterface(riid, ppv);
}

}  // namespace browser
