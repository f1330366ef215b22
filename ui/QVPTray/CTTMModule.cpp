// "ZEZOD.TTMModule": a "TaskTrayModule" element: a unit of the tray with a
// script namespace of its own, named by its id, in which "module" is the
// module object; its children load through its own copy of the loader so
// that their scripts run in that namespace.
#include "QVPTray.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayEvents.h"

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMModule", &IID_ITTMModule, 1, {}};

class CTTMModule final
    : public TrayEventElementImpl<CTTMModule, ITTMModule, _ITTMModuleEvents> {
public:
    // The id names the namespace, so it comes only from the element.
    static constexpr bool kAllowIdChange = false;
    static const qv::ErrorSource& Errors() { return kErrors; }
    static constexpr const char16_t* kClassName = u"TTMModule";
    static const CLSID& Clsid() { return CLSID_TTMModule; }
    CTTMModule() : TrayEventElementImpl(u"TaskTrayModule") {}


    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<TaskTrayModule";
            if (!id_.view().empty()) s += u" id='" + qv::EscapeXml(id_.view()) + u"'";
            if (priority_) s += u" priority='" + qv::ToUtf16(std::to_string(priority_)) + u"'";
            CloseElement(s, Options, u"TaskTrayModule");
            return qv::ReturnText(s, XMLResult);
        });
    }

    HRESULT get_Priority(ULONG* pVal) override { return pVal ? (*pVal = priority_, S_OK) : E_INVALIDARG; }
    HRESULT put_Priority(ULONG newVal) override {
        priority_ = newVal;
        return S_OK;
    }
    // A module taken out of its document leaves the document's script host,
    // which would otherwise hold it (and its loader the host) for good.
    HRESULT put_OwnerDocument(IDOMFXObject* document) override {
        if (!document) ReleaseBinding();
        return TrayElementImpl::put_OwnerDocument(document);
    }
    HRESULT Activate() override { return Run([&] { return Fire(DISPID__ITTMModuleEvents_OnActivate, u"OnActivate"); }); }
    HRESULT Deactivate() override { return Run([&] { return Fire(DISPID__ITTMModuleEvents_OnDeactivate, u"OnDeactivate"); }); }

private:
    ~CTTMModule() override { Unbind(); }

    HRESULT Parse(const VARIANT& xml, BSTR ns, const VARIANT& loader, const VARIANT& param) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> node = ElementOf(xml, &doc);
        if (!node || !qv::EqualsNoCaseAscii(qv::dom::NodeName(node.get()), u"TaskTrayModule")) return E_FAIL;
        Attributes attrs;
        dso::ReadXMLAttributes(node.get(), attrs);
        const std::u16string* id = Find(attrs, u"id");
        if (!id || id->empty()) {
            UnregisterId();
            id_ = qv::Bstr();
            QV_LOG(1, "CTTMModule::ParseXML - error: a TaskTrayModule without an id");
            return E_FAIL;
        }
        Unbind();
        put_Namespace(ns);
        if (IUnknown* l = domfx::ObjectIn(loader)) {
            qv::ComPtr<IDOMFXModuleLoader> given;
            l->QueryInterface(IID_IDOMFXModuleLoader, given.put_void());
            loader_ = given;
        }
        EnsureModuleLoader();
        UnregisterId();
        id_ = qv::Bstr(*id);
        const std::u16string* priority = Find(attrs, u"priority");
        priority_ = priority ? static_cast<ULONG>(NumberOf(*priority)) : 0;
        Bind();
        for (const EventAttribute& ev : {EventAttribute{u"onactivate", u"OnActivate"}, EventAttribute{u"ondeactivate", u"OnDeactivate"}})
            if (const std::u16string* handler = Find(attrs, ev.attribute); handler && !handler->empty()) ConnectScriptEvent(ev.event, *handler);
        HRESULT hr = LoadChildren(node.get(), param);
        if (FAILED(hr)) {
            // The loader drops a module that failed; its binding would hold it in the host.
            QV_LOG(1, "CTTMModule::ParseXML - error: module '%S' failed to load its children (%#08x)", id_.get(), hr);
            ReleaseBinding();
        }
        return hr;
    }

    // The module's own loader, whose scripts run in the namespace of its id,
    // and "module" defined there. A step that fails leaves the module
    // unbound in script but parsed.
    void Bind() {
        if (!loader_) return;
        qv::ComPtr<IDOMFXModuleLoader> copy;
        if (FAILED(loader_->Clone(copy.put())) || !copy) return;
        loader_ = copy;
        qv::ComPtr<IScriptHost> host;
        if (FAILED(loader_->get_ScriptHost(host.put())) || !host) return;
        qv::Bstr name;
        HRESULT hr = host->AddNamedItem(qv::Bstr(u""), qv::Variant::Unknown(static_cast<ITTMModule*>(this)).v, VARIANT_FALSE, VARIANT_TRUE,
                                        name.put());
        if (FAILED(hr) || name.view().empty()) return;
        item_ = name.str();
        if (FAILED(loader_->put_ScriptContext(id_.get()))) return;
        hr = host->LoadScript(qv::Bstr(u"var module=" + item_ + u";\n"), qv::Bstr(u""), id_.get());
        if (FAILED(hr)) QV_LOG(1, "CTTMModule::ParseXML - error: the namespace of module '%S' could not be made (%#08x)", id_.get(), hr);
    }

    void Unbind() {
        ReleaseBinding();
        priority_ = 0;
    }
    void ReleaseBinding() {
        if (!item_.empty() && loader_) {
            qv::ComPtr<IScriptHost> host;
            if (SUCCEEDED(loader_->get_ScriptHost(host.put())) && host) {
                host->ReleaseNamedItem(qv::Variant(item_).v);
                host->DeleteNamespaceContext(id_.get());
            }
        }
        item_.clear();
    }

    // Handlers' failures are reported here and do not reach the icon.
    HRESULT Fire(DISPID dispid, const char16_t* event) {
        HRESULT hr = events_.Fire(dispid, event, static_cast<ITTMModule*>(this));
        if (FAILED(hr)) QV_LOG(1, "CTTMModule::%S - error: a handler of module '%S' failed (%#08x)", event, id_.get(), hr);
        return S_OK;
    }

    ULONG priority_ = 0;
    std::u16string item_;
};


}  // namespace

HRESULT CreateModuleClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMModule::CreateInstance(outer, riid, ppv); }

}  // namespace tray
