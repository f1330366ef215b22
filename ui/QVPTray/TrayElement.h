// The common reading of the tray's elements: each class's ParseXML names
// its element, its reset, its own attributes and its event attributes, and
// TrayElementImpl runs the shared steps around them (node, name, attribute
// map by lower-cased name, namespace, loader, id, script handlers, children).
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "DOMFXObjectImpl.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace tray {

using Attributes = std::unordered_map<std::u16string, std::u16string>;

// The element an XML argument holds: text is loaded into a new document
// (kept in *doc), any other VARIANT is asked for its node.
qv::ComPtr<IXMLDOMNode> ElementOf(const VARIANT& xml, qv::ComPtr<IXMLDOMDocument2>* doc);
// A number as _wtol reads it (blanks, a sign, digits; 0 without digits).
LONG NumberOf(std::u16string_view text);
// Whether an attribute is present and "true" (any case).
bool IsTrue(const Attributes& attrs, const char16_t* name);
// The attribute's value, or null when it is absent.
const std::u16string* Find(const Attributes& attrs, const char16_t* name);
// The script that hands a handler text to SubscribeToEvent: the values are
// written as complete script string literals.
std::u16string SubscribeScript(std::u16string_view item, std::u16string_view event, std::u16string_view handler,
                               std::u16string_view id, std::u16string_view context);

// One event attribute: "on" + the event name in lower case binds a handler of the event.
struct EventAttribute {
    const char16_t* attribute;
    const char16_t* event;
};

template <class Derived, class Main, class... Extra>
class TrayElementImpl : public domfx::DOMFXObjectImpl<Derived, Main, Extra...> {
    using Base = domfx::DOMFXObjectImpl<Derived, Main, Extra...>;

public:
    static constexpr bool kAllowChildren = true, kAllowIdChange = true;

protected:
    explicit TrayElementImpl(std::u16string_view type) : Base(type) {}

    struct Element {
        const char16_t* name;
        std::function<void()> reset;
        std::function<void(const Attributes&)> read;
        std::initializer_list<EventAttribute> events;
        // Whether the children's loading is the result (else S_OK once the element matched).
        bool childrenResult;
    };

    HRESULT ReadElement(const VARIANT& xml, BSTR ns, const VARIANT& loader, const VARIANT& param, const Element& e) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> node = ElementOf(xml, &doc);
        if (!node || !qv::EqualsNoCaseAscii(qv::dom::NodeName(node.get()), e.name)) return E_FAIL;
        Attributes attrs;
        dso::ReadXMLAttributes(node.get(), attrs);
        if (e.reset) e.reset();
        this->put_Namespace(ns);
        if (IUnknown* l = domfx::ObjectIn(loader)) {
            qv::ComPtr<IDOMFXModuleLoader> given;
            l->QueryInterface(IID_IDOMFXModuleLoader, given.put_void());
            this->loader_ = given;
        }
        this->EnsureModuleLoader();
        this->UnregisterId();
        const std::u16string* id = Find(attrs, u"id");
        this->id_ = id ? qv::Bstr(*id) : qv::Bstr();
        if (e.read) e.read(attrs);
        for (const EventAttribute& ev : e.events)
            if (const std::u16string* handler = Find(attrs, ev.attribute); handler && !handler->empty())
                ConnectScriptEvent(ev.event, *handler);
        HRESULT children = this->LoadChildren(node.get(), param);
        return e.childrenResult ? children : S_OK;
    }

    // The handler text of an on<event> attribute becomes a script handler
    // of the event: the object is made a named item of the loader's script
    // host, whose SubscribeToEvent connects the two.
    HRESULT ConnectScriptEvent(const std::u16string& event, const std::u16string& handler) {
        qv::ComPtr<IScriptHost> host;
        if (!this->loader_ || FAILED(this->loader_->get_ScriptHost(host.put())) || !host) return S_FALSE;
        qv::Bstr item;
        HRESULT hr = host->AddNamedItem(qv::Bstr(u""), qv::Variant::Unknown(static_cast<Main*>(static_cast<Derived*>(this))).v,
                                        VARIANT_TRUE, VARIANT_TRUE, item.put());
        if (FAILED(hr)) return hr;
        qv::Bstr context;
        this->loader_->get_ScriptContext(context.put());
        std::u16string id = this->id_.str();
        if (!this->namespace_.view().empty()) id = this->namespace_.str() + u":" + id;
        return host->LoadScript(qv::Bstr(SubscribeScript(item.view(), event, handler, id, context.view())), qv::Bstr(u""), qv::Bstr(u""));
    }

    // A new, unread object of the class the loader maps to the element name.
    template <class I>
    HRESULT MakeObject(const char16_t* name, qv::ComPtr<I>& out) {
        HRESULT hr = this->EnsureModuleLoader();
        if (FAILED(hr)) return hr;
        qv::Variant none;
        qv::ComPtr<IUnknown> made;
        hr = this->loader_->LoadModule(qv::Variant(name).v, nullptr, none.v, none.v, made.put());
        if (FAILED(hr)) return hr;
        if (made) made->QueryInterface(QV_IID_OF(I), out.put_void());
        return out ? S_OK : E_FAIL;
    }
    // o appended to the children by the template's insertion.
    HRESULT AppendChild(IUnknown* o) {
        qv::Variant none;
        return Base::Add(qv::Variant::Unknown(o).v, none.v, VARIANT_FALSE, nullptr);
    }

    // The end of ToXML: the children between the tags when bit 0 asks for them.
    void CloseElement(std::u16string& s, ULONG options, const char16_t* name) {
        if ((options & 1) && !this->list_.items().empty()) {
            s += u">";
            this->ChildrenToString(s, options, true);
            s += u"</";
            s += name;
            s += u">";
        } else {
            s += u"/>";
        }
    }
};

}  // namespace tray
