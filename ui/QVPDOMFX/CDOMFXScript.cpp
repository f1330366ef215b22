// "ZEZOD.DOMFXScript": a Script element, whose code (an item named by src,
// then its own text) runs in the loader's script host while it is parsed.
#include <unordered_map>

#include "Classes.h"
#include "DOMFXObjectImpl.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "ScriptText.h"
#include "common/XMLDomHelpers.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXScript", &IID_IDOMFXScript, 1, {}};

class CDOMFXScript final : public DOMFXObjectImpl<CDOMFXScript, IDOMFXScript> {
public:
    static constexpr bool kAllowChildren = true, kAllowIdChange = true;
    static const qv::ErrorSource& Errors() { return kErrors; }
    CDOMFXScript() : DOMFXObjectImpl(u"Script") {}

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT) override {
        return Run([&] { return Parse(XML, NamespaceContext, XMLModuleLoader); });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<Script";
            if (!qv::View(id_).empty()) s += u" id='" + std::u16string(qv::View(id_)) + u"'";
            if (!src_.empty()) s += u" src='" + src_ + u"'";
            if (!context_.empty()) s += u" context='" + context_ + u"'";
            s += u">";
            if (!text_.empty()) s += u"<![CDATA[" + text_ + u"]]>";
            if (Options & eRecurse) ChildrenToString(s, Options, true);
            s += u"</Script>";
            return qv::ReturnText(s, XMLResult);
        });
    }
    HRESULT ToText(ULONG, BSTR* TextResult) override {
        if (!TextResult) return E_INVALIDARG;
        return qv::ReturnText(text_, TextResult);
    }
    HRESULT get_Src(BSTR* out) override { return out ? qv::ReturnText(src_, out) : E_INVALIDARG; }
    HRESULT get_Text(BSTR* out) override { return out ? qv::ReturnText(text_, out) : E_INVALIDARG; }
    HRESULT get_Context(BSTR* out) override { return out ? qv::ReturnText(context_, out) : E_INVALIDARG; }

private:
    ~CDOMFXScript() override = default;

    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> node;
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (!doc || !qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal))) return E_FAIL;
            if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
        } else if (IUnknown* p = ObjectIn(XML)) {
            qv::ComPtr<IXMLDOMElement> element;
            if (SUCCEEDED(p->QueryInterface(IID_IXMLDOMElement, element.put_void())) && element)
                element->QueryInterface(IID_IXMLDOMNode, node.put_void());
        }
        if (!node || !qv::EqualsNoCaseAscii(qv::dom::NodeName(node.get()), u"Script")) return E_FAIL;
        put_Namespace(NamespaceContext);
        if (IUnknown* l = ObjectIn(XMLModuleLoader)) {
            qv::ComPtr<IDOMFXModuleLoader> given;
            l->QueryInterface(IID_IDOMFXModuleLoader, given.put_void());
            if (given) loader_ = given;
        }
        if (!loader_) return E_FAIL;
        std::unordered_map<std::u16string, std::u16string> attrs;
        dso::ReadXMLAttributes(node.get(), attrs);
        qv::ComPtr<IScriptHost> host;
        if (loader_->get_ScriptHost(host.put()) != S_OK) host = nullptr;
        UnregisterId();
        auto id = attrs.find(u"id");
        id_ = id == attrs.end() ? qv::Bstr() : qv::Bstr(id->second);
        RegisterId();
        src_ = attrs.count(u"src") ? attrs[u"src"] : std::u16string();
        context_ = attrs.count(u"context") ? attrs[u"context"] : std::u16string();
        if (context_.empty()) {
            qv::Bstr c;
            loader_->get_ScriptContext(c.put());
            context_ = c.str();
        }
        ULONG properties = 0;
        loader_->get_LoadProperties(&properties);
        const bool ignore = (properties & eIgnoreScriptParseErrors) != 0;
        HRESULT hr = S_OK;
        if (host && !qv::View(id_).empty()) hr = PublishId(host.get());
        if (host && !src_.empty()) {
            qv::Bstr code;
            if (SUCCEEDED(loader_->GetItem(qv::Bstr(src_).get(), eDecodeUTF8ToUnicode, code.put()))) hr |= Load(host.get(), code.view());
            if (FAILED(hr) && ignore) hr = S_FALSE;
        }
        if (qv::dom::HasChildNodes(node.get())) {
            text_ = qv::dom::Text(node.get());
            if (host) {
                hr = Load(host.get(), text_);
                if (FAILED(hr)) {
                    QV_LOG(2, "CDOMFXScript::ParseXML - warning: Script Parsing Failed!!! | %S | 0x%X", text_.c_str(),
                            static_cast<unsigned>(hr));
                    if (ignore) hr = S_FALSE;
                }
            }
        }
        return hr;
    }
    // The script variable named by the id refers to this object.
    HRESULT PublishId(IScriptHost* host) {
        const std::u16string id(qv::View(id_));
        // the id goes into script as a name: only an identifier can be one
        if (!IsScriptIdentifier(id)) {
            QV_LOG(2, "CDOMFXScript::ParseXML - warning: Script Parsing Failed!!! | %S | 0x%X", id.c_str(),
                    static_cast<unsigned>(E_INVALIDARG));
            return E_INVALIDARG;
        }
        qv::Bstr name;
        HRESULT hr = host->AddNamedItem(qv::Bstr(u"").get(), qv::Variant::Dispatch(static_cast<IDOMFXScript*>(this)).v, VARIANT_FALSE,
                                        VARIANT_TRUE, name.put());
        std::u16string text = u"var " + id + u"=" + name.str() + u";";
        if (SUCCEEDED(hr)) hr = Load(host, text);
        if (FAILED(hr))
            QV_LOG(2, "CDOMFXScript::ParseXML - warning: Script Parsing Failed!!! | %S | 0x%X", text.c_str(), static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT Load(IScriptHost* host, std::u16string_view code) {
        return host->LoadScript(qv::Bstr(code).get(), qv::Bstr(u"").get(), qv::Bstr(context_).get());
    }

    std::u16string src_, text_, context_;
};

}  // namespace

HRESULT CreateScriptClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXScript::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
