// "ZEZOD.XDMManager": one device's device data as a DOMFX node and a data
// source. An apartment object: its members, its hidden window's timer and
// the completion message run on the creating thread; the request pool's
// worker touches only the shared request record.
#include <ctime>
#include <string>

#include "ActiveScript.h"
#include "Classes.h"
#include "DSOProxies.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "UiLog.h"
#include "XDMRequestPool.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/XMLDomHelpers.h"
#include "desk/screensaver.h"
#include "registry/registry.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.XDMManager", &IID_IXDMManager, 1, {}};
const char16_t kWindowClass[] = u"QVPU:XDMManager";
const char16_t kPollKey[] = u"Software\\Corvanne\\Tessaly\\QVPDataManager";
constexpr ULONG kMinimumPoll = 180000;

// A device's value inside the dispatcher's parameter text, whose pairs are
// "Name=value" split at ",": escaped so that it cannot end its pair or name
// another parameter.
std::u16string ParamValue(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
            case u'%': out += u"%25"; break;
            case u',': out += u"%2C"; break;
            case u'=': out += u"%3D"; break;
            default: out += c;
        }
    }
    return out;
}

// The leading decimal number of text (0 when it does not begin with a digit).
ULONG LeadingNumber(std::u16string_view text) {
    ULONG n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + static_cast<ULONG>(c - u'0');
    }
    return n;
}

std::u16string PollIntervalSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPollKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char16_t buffer[32] = {};
    DWORD type = 0, size = sizeof(buffer) - sizeof(char16_t);
    LONG rc = RegQueryValueExW(key, u"PollInterval", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    return std::u16string(buffer, size / sizeof(char16_t)).c_str();
}

class CXDMManager final
    : public qv::ui::ScriptEventsImpl<qv::ui::EventClass<dso::IOLEDBSimpleProviderImpl, CXDMManager, IXDMManager, _IXDMManagerEvents>> {
    using Template = dso::IOLEDBSimpleProviderImpl<CXDMManager, IXDMManager, IProvideClassInfo2, qv::ConnectionPointContainerImpl<CXDMManager>>;
    using Object = domfx::DOMFXObjectImpl<CXDMManager, IXDMManager, OLEDBSimpleProvider, IProvideClassInfo2,
                                          qv::ConnectionPointContainerImpl<CXDMManager>>;

public:
    static constexpr qv::ui::ClassNames kNames{u"XDMManager", CLSID_XDMManager, kErrors};

    CXDMManager() : ScriptEventsImpl(u"XDM") {
        QV_LOG(0x2014, "CXDMManager::FinalConstruct()");
        childrenWithheld_ = true;
        request_->replyWindow = window_ = CreateHiddenWindow();
        XDMManagerCreated();
    }

    // ---- IXDMManager ----
    HRESULT get_SyncXDM(VARIANT_BOOL* pVal) override { return qv::ReturnValue(syncXDM_, pVal); }
    HRESULT put_SyncXDM(VARIANT_BOOL newVal) override {
        if (newVal == syncXDM_) return S_OK;
        SetUpdateInterval(newVal == VARIANT_TRUE);
        syncXDM_ = newVal;
        return S_OK;
    }
    HRESULT Refresh() override {
        Run([&] {
            GetXDMData(true);
            return S_OK;
        });
        return S_OK;
    }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override;

    // ---- IDOMFXObject ----
    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override;
    HRESULT SetAttribute(BSTR Attribute, VARIANT newVal) override {
        HRESULT hr = Template::SetAttribute(Attribute, newVal);
        if (SUCCEEDED(hr) && request_->startTick == 0 && qv::EqualsNoCaseAscii(qv::View(Attribute), u"updateinterval")) {
            SetUpdateInterval(false);
            SetUpdateInterval(true);
        }
        return hr;
    }
    HRESULT ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG Action) override {
        if (notify_) return S_OK;
        if (qv::EqualsNoCaseAscii(qv::View(Attribute), u"updateinterval")) SetUpdateInterval(true);
        return Template::ChangeNotify(pChangedObject, Attribute, Action);
    }
    HRESULT RemoveAll() override {
        QV_LOG(0x2010, "CXDMManager::RemoveAll Enter");
        DestroyHiddenWindow();
        fields_.clear();
        HRESULT hr = Object::RemoveAll();
        QV_LOG(0x2010, "CXDMManager::RemoveAll Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }

private:
    ~CXDMManager() override {
        QV_LOG(0x2014, "CXDMManager::FinalRelease() - Enter");
        request_->abandoned = true;
        DestroyHiddenWindow();
        XDMManagerReleased();
        QV_LOG(0x2014, "CXDMManager::FinalRelease() - Exit");
    }

    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND CreateHiddenWindow();
    void DestroyHiddenWindow() {
        if (!window_) return;
        HWND w = window_;
        window_ = nullptr;
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        DestroyWindow(w);
    }
    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

    std::u16string Field(const char16_t* name, bool* present = nullptr) const {
        auto it = fields_.find(name);
        if (present) *present = it != fields_.end();
        return it == fields_.end() ? std::u16string() : it->second.text;
    }
    void PutField(const char16_t* name, std::u16string value) { fields_[name] = Template::Field{nullptr, std::move(value)}; }
    // The parent's attribute as text, references resolved; false when it gives none.
    bool ParentText(const char16_t* name, std::u16string* text) {
        if (!parent_) return false;
        qv::Variant v;
        qv::Bstr n(name);
        if (FAILED(parent_->GetAttribute(n.get(), eResolveReferences, v.put())) || v.v.vt != VT_BSTR) return false;
        *text = std::u16string(qv::View(v.v.bstrVal));
        return true;
    }

    void SetUpdateInterval(bool enable);
    void GetXDMData(bool force);
    void OnXDMUpdate();
    // The answer's nodes moved into the manager's own element, which is
    // parsed anew; E_FAIL (nothing changed) for an unusable answer.
    HRESULT Merge(const XDMRequest& r);
    void FinalizeUpdate();
    void Fire(DISPID dispid, const std::u16string& name, HRESULT* code);
    HRESULT Load(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param);

    HWND window_ = nullptr;
    VARIANT_BOOL syncXDM_ = VARIANT_FALSE;
    bool serviceUriChanged_ = false;
    XDMRequestRef request_ = std::make_shared<XDMRequest>();
    // What a qualifier resolves to through the template.
    auto Member() {
        return [this](BSTR q, IUnknown** out) { return Template::msDataSourceObject(q, out); };
    }
    // One proxy per qualifier, re-targeted after every refresh.
    ProxyTable proxies_;
};

HWND CXDMManager::CreateHiddenWindow() {
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CXDMManager::WindowProc;
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc);
    }();
    if (!registered) return nullptr;
    HWND w = CreateWindowExW(0, kWindowClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (w) SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return w;
}

LRESULT CXDMManager::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CXDMManager*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_DESTROY) return 1;
    if (!self || (msg != kXDMUpdateMessage && msg != WM_TIMER)) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // A handler may release the manager while it fires.
    qv::ComPtr<IXDMManager> keep(static_cast<IXDMManager*>(self));
    qv::Guard(kErrors, [&] {
        if (msg == kXDMUpdateMessage) self->OnXDMUpdate();
        else if (wParam == self->TimerId()) self->GetXDMData(false);
        return S_OK;
    });
    return 1;
}

HRESULT CXDMManager::ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) {
    return TracedParse("CXDMManager", [&] { return Load(XML, NamespaceContext, XMLModuleLoader, Param); });
}

HRESULT CXDMManager::Load(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param) {
    if (!parent_) {
        QV_LOG(1, "CXDMManager::ParseXML - error: parent is null!!!");
        return E_FAIL;
    }
    id_ = qv::Bstr(domfx::IdOf(parent_) + u":xdm");
    TakeModuleLoader(XMLModuleLoader);

    qv::ComPtr<IXMLDOMDocument2> doc;
    qv::ComPtr<IXMLDOMNode> element = dso::ParsedElement(XML, doc, "CXDMManager");
    std::unordered_map<std::u16string, std::u16string> attributes;
    if (!dso::ReadElementAttributes(element.get(), "CXDMManager", attributes)) return E_FAIL;
    put_Namespace(NamespaceContext);
    type_ = qv::Bstr(qv::dom::NodeName(element.get()));

    qv::Variant none;
    HRESULT hr = ParseFields(element.get(), none.v, XMLModuleLoader);
    if (FAILED(hr)) return hr;

    std::u16string poll = PollIntervalSetting();
    if (!poll.empty() && (qv::ui::LogAdmits(0x400) || LeadingNumber(poll) >= kMinimumPoll)) PutField(u"updateinterval", poll);

    if (IUnknown* p = domfx::ObjectIn(Param)) {
        qv::ComPtr<IDOMFXObjectMap> map;
        if (!id_.null() && SUCCEEDED(p->QueryInterface(IID_IDOMFXObjectMap, map.put_void())) && map)
            map->Add(id_.get(), qv::Variant::Dispatch(static_cast<IXDMManager*>(this)).v);
    }
    PutField(u"timestamp", u"");
    auto sync = attributes.find(u"syncxdm");
    if (sync != attributes.end() && qv::EqualsNoCaseAscii(sync->second, u"true")) {
        syncXDM_ = VARIANT_TRUE;
        SetUpdateInterval(true);
    }
    static const char16_t* const kHandlers[][2] = {{u"onrefreshstart", u"OnRefreshStart"}, {u"onrefreshcomplete", u"OnRefreshComplete"}};
    ConnectHandlers(attributes, kHandlers);
    return hr;
}

void CXDMManager::SetUpdateInterval(bool enable) {
    bool present = false;
    std::u16string interval = Field(u"updateinterval", &present);
    if (enable && present && !interval.empty()) {
        ULONG n = LeadingNumber(interval);
        QV_LOG(0x2000, "XDMManager::SetUpdateInterval - setting update interval: %d", static_cast<int>(n));
        if (n != 0 && window_) SetTimer(window_, TimerId(), n, nullptr);
        return;
    }
    QV_LOG(0x2000, "XDMManager::SetUpdateInterval - killing update interval");
    if (window_) KillTimer(window_, TimerId());
}

void CXDMManager::GetXDMData(bool force) {
    QV_LOG(0x2010, "CXDMManager::GetXDMData Enter");
    bool hasSequence = false;
    std::u16string location = Field(u"directivesequence", &hasSequence);
    if (request_->startTick != 0 || !parent_ || !hasSequence) {
        std::u16string uri;
        if (ParentText(u"serviceuri", &uri) && request_->initString.find(uri) == std::u16string::npos) {
            serviceUriChanged_ = true;
            QV_LOG(0x2002, "XDMManager::GetXDMData - warning: detected change in serviceuri - resetting XDM query");
        }
        QV_LOG(0x2002, "XDMManager::GetXDMData - warning: CXDMManager::GetXDMData() not loading new request. | mParent=0x%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(parent_)));
        QV_LOG(0x2010, "CXDMManager::GetXDMData Exit");
        return;
    }
    // Timer ticks wait while a screen saver runs; the timer keeps asking.
    if (!force && !(LogEffectiveLevel() & 0x20000) && qv::desk::ScreenSaverActive()) {
        QV_LOG(2, "CXDMManager::GetXDMData - warning: screensaver detected skipping refresh!");
        QV_LOG(0x2010, "CXDMManager::GetXDMData Exit");
        return;
    }
    std::u16string init, model, serviceId, serviceUri;
    if (ParentText(u"model", &model)) init = u"DeviceClass=" + ParamValue(model) + u",";
    if (!ParentText(u"serviceid", &serviceId)) {
        QV_LOG(2, "CXDMManager::GetXDMData - warning: unable to retrieve serviceid!!!");
        QV_LOG(0x2010, "CXDMManager::GetXDMData Exit");
        return;
    }
    init += u"ServiceID=" + ParamValue(serviceId);
    if (!ParentText(u"serviceuri", &serviceUri)) {
        QV_LOG(2, "CXDMManager::GetXDMData - warning: unable to retrieve serviceuri!!!");
        QV_LOG(0x2010, "CXDMManager::GetXDMData Exit");
        return;
    }
    init += u",ServiceURI=" + ParamValue(serviceUri) + u",Lang=" + dso::GetLanguage({});
    bool hasQuery = false;
    std::u16string query = Field(u"getdata-xpath", &hasQuery);
    if (hasQuery) init += u",Query=" + query;
    request_->initString = std::move(init);
    if (SubmitXDMRequest(request_, location)) {
        SetUpdateInterval(false);
        Fire(DISPID__IXDMManagerEvents_OnRefreshStart, u"OnRefreshStart", nullptr);
    }
    QV_LOG(0x2010, "CXDMManager::GetXDMData Exit");
}

void CXDMManager::OnXDMUpdate() {
    QV_LOG(0x2010, "CXDMManager::OnXDMUpdate Enter");
    XDMRequest& r = *request_;
    if (serviceUriChanged_) {
        r.startTick = 0;
        Refresh();
        serviceUriChanged_ = false;
        QV_LOG(0x2010, "CXDMManager::OnXDMUpdate Exit");
        return;
    }
    // No answer at all (the device did not answer, or could not be asked):
    // its last state goes, so no page goes on showing it as current. An
    // unusable answer (Merge) changes nothing.
    if (r.resultXml.empty()) {
        QV_LOG(1, "CXDMManager::OnXDMUpdate - error: unable to retrieve XDM data!!! | %S", r.initString.c_str());
        if (SUCCEEDED(r.resultCode)) r.resultCode = E_FAIL;
        Object::RemoveAll();
        FinalizeUpdate();
    } else {
        r.resultCode = Merge(r);
    }
    std::u16string stamp = qv::ToUtf16(std::to_string(static_cast<long long>(std::time(nullptr))));
    PutField(u"timestamp", stamp);
    QV_LOG(0x2000, "XDMManager::OnXDMUpdate - timestamp=%S", stamp.c_str());
    HRESULT code = r.resultCode;
    Fire(DISPID__IXDMManagerEvents_OnRefreshComplete, u"OnRefreshComplete", &code);
    r.startTick = 0;
    if (syncXDM_ == VARIANT_TRUE) SetUpdateInterval(true);
    QV_LOG(0x2010, "CXDMManager::OnXDMUpdate Exit");
}

HRESULT CXDMManager::Merge(const XDMRequest& r) {
    qv::ComPtr<IXMLDOMDocument2> shell = qv::dom::CreateDocument();
    if (!shell) {
        QV_LOG(1, "CXDMManager::OnXDMUpdate - error: unable to create xml dom object!!!");
        return E_FAIL;
    }
    QV_LOG(0x2000, "XDMManager::OnXDMUpdate - Reloading XDM Data.");
    qv::Bstr own;
    Template::ToXML(0, own.put());
    qv::ComPtr<IXMLDOMDocument2> data;
    if (!qv::dom::LoadXml(shell.get(), own.view()) || !(data = qv::dom::CreateDocument())) {
        QV_LOG(1, "CXDMManager::OnXDMUpdate - error: invalid xdm root xml or unable to create xml dom object!!! | xdmroot=%S",
                own.null() ? u"" : own.get());
        return E_FAIL;
    }
    data->put_validateOnParse(VARIANT_FALSE);
    if (!qv::dom::LoadXml(data.get(), r.resultXml)) {
        QV_LOG(1, "CXDMManager::OnXDMUpdate - error: unable to xml load xdm data!!!");
        return E_FAIL;
    }
    qv::ComPtr<IXMLDOMElement> shellRoot = qv::dom::DocumentElement(shell.get()), dataRoot = qv::dom::DocumentElement(data.get());
    qv::ComPtr<IXMLDOMNode> shellNode, dataNode;
    if (shellRoot) shellRoot->QueryInterface(IID_IXMLDOMNode, shellNode.put_void());
    if (dataRoot) dataRoot->QueryInterface(IID_IXMLDOMNode, dataNode.put_void());
    if (!shellNode || !dataNode || !qv::dom::HasChildNodes(dataNode.get())) {
        QV_LOG(1, "CXDMManager::OnXDMUpdate - warning: XDM retrieval returned empty nodeset!!! | %S", r.initString.c_str());
        return E_FAIL;
    }
    while (qv::ComPtr<IXMLDOMNode> child = qv::dom::FirstChild(dataNode.get())) qv::dom::AppendChild(shellNode.get(), child.get());
    if (qv::ui::LogAdmits(0x80) && parent_ && loader_) {
        qv::Bstr item(u"devices\\" + domfx::IdOf(parent_) + u".xdm"), text(qv::dom::Xml(shellNode.get()));
        loader_->SetItem(item.get(), text.get(), qv::ui::LogAdmits(0x400) ? 5 : 1);
    }
    fields_.clear();
    Object::RemoveAll();
    notify_ = false;
    qv::Variant none;
    ParseFields(shellNode.get(), none.v, none.v);
    FinalizeUpdate();
    return S_OK;
}

HRESULT CXDMManager::msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    return Run([&] { return proxies_.DataSourceObject(qualifier, static_cast<IXDMManager*>(this), Member(), ppUnk); });
}

void CXDMManager::FinalizeUpdate() {
    QV_LOG(0x2010, "CXDMManager::FinalizeUpdate Enter");
    proxies_.Reaim(Member());
    ReloadBindings("XDMManager", "FinalizeUpdate");
    // Pages bind to the device's record set that holds the manager, not to
    // the manager: the device passes the new text on to it and its own consumers.
    if (parent_) parent_->ChangeNotify(Self(), qv::Bstr(u"$Text").get(), eUpdate);
    QV_LOG(0x2010, "CXDMManager::FinalizeUpdate Exit");
}

void CXDMManager::Fire(DISPID dispid, const std::u16string& name, HRESULT* code) {
    qv::Args args;
    args.Dispatch(static_cast<IXDMManager*>(this));
    if (code) args.Add(qv::Variant::Of(VT_ERROR, &VARIANT::scode, *code));
    qv::Variant result;
    handlers_.FireEvent(dispid, args.Params(), result.put(), name, events_.Sinks());
}


}  // namespace

HRESULT CreateXDMManager(IUnknown* outer, REFIID riid, void** ppv) { return CXDMManager::CreateInstance(outer, riid, ppv); }

}  // namespace ddm
