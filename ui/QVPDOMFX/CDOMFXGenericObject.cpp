// "ZEZOD.DOMFXGenericObject": an element kept by name and attributes, its
// children loaded; an Object element creates the COM object it names, sets
// its properties from the attributes and subscribes script to its events.
#include "Classes.h"
#include "DOMFXObjectImpl.h"
#include "OLEDBSimpleProviderImpl.h"
#include "ObjectPolicy.h"
#include "QVPDOMFX.h"
#include "ScriptText.h"
#include "common/CallByName.h"
#include "common/XMLDomHelpers.h"
#include "script/script.h"

namespace domfx {

namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXGenericObject", &IID_IDOMFXGenericObject, 1, {}};

// The function description of memid that takes one value, or null (a
// property's getter is passed over for its setter).
FUNCDESC* SetterOf(ITypeInfo* info, MEMBERID memid) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || !attr) return nullptr;
    // The count is copied first because attr is not valid after ReleaseTypeAttr.
    WORD n = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < n; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(info->GetFuncDesc(i, &fd)) || !fd) continue;
        // A getter shares its memid with the setter but has another kind, so it does not match and
        // the search continues to the setter.
        bool kind = fd->invkind == INVOKE_FUNC || fd->invkind == INVOKE_PROPERTYPUT;
        if (fd->memid == memid && fd->cParams < 17 && kind) {
            // One value is enough if exactly one parameter is not optional, as with three
            // parameters of which two are optional, or if the second one has a default, as in
            // (value, flag = 0).
            bool one = fd->cParams - fd->cParamsOpt == 1 ||
                       (fd->cParams >= 2 && (fd->lprgelemdescParam[1].paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT));
            if (fd->cParams >= 1 && kind && one) return fd;
            // The first function or setter with this memid decides. If it does not take one value,
            // the search ends without a result.
            info->ReleaseFuncDesc(fd);
            return nullptr;
        }
        info->ReleaseFuncDesc(fd);
    }
    return nullptr;
}

// Leading digits (with a sign) as a number; 0 when there are none.
LONG NumberOf(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
    long long n = 0;
    // The bound stops the loop long before n could overflow, and the cast keeps the low 32 bits:
    // "4294967295" becomes -1, and "12px" becomes 12.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && n < 0x100000000LL; ++i) n = n * 10 + (text[i] - u'0');
    return static_cast<LONG>(negative ? -n : n);
}

}  // namespace

// ParseXML does the work: it reads the attributes, creates the inner object for an Object element,
// applies the attributes to it, keeps a copy of the element for ToXML and then loads the children.
// A failure to create or set up the inner object does not fail the parse.
class CDOMFXGenericObject final : public DOMFXObjectImpl<CDOMFXGenericObject, IDOMFXGenericObject> {
public:
    static constexpr bool kAllowChildren = true, kAllowIdChange = true;
    static const qv::ErrorSource& Errors() { return kErrors; }
    CDOMFXGenericObject() : DOMFXObjectImpl(u"Object") {}

    HRESULT get_HasInnerObject(VARIANT_BOOL* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = inner_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Object(IUnknown** pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = nullptr;
        // An element without an inner object is an error here, so callers that are unsure ask
        // get_HasInnerObject first.
        if (!inner_) return E_FAIL;
        return inner_.CopyTo(pVal);
    }

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&]() -> HRESULT {
            qv::ComPtr<IXMLDOMDocument2> doc;
            qv::ComPtr<IXMLDOMNode> node;
            if (XML.vt == VT_BSTR) {
                doc = qv::dom::CreateDocument();
                if (doc && qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal)))
                    if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
            } else if (IUnknown* p = ObjectIn(XML)) {
                p->QueryInterface(IID_IXMLDOMNode, node.put_void());
            }
            if (!node) return E_FAIL;
            // The attributes are collected up front because id, progid and clsid are needed by
            // name before the general pass over them in ApplyAttributes.
            std::unordered_map<std::u16string, std::u16string> attrs;
            dso::ReadXMLAttributes(node.get(), attrs);
            put_Namespace(NamespaceContext);
            if (IUnknown* l = ObjectIn(XMLModuleLoader)) {
                qv::ComPtr<IDOMFXModuleLoader> loader;
                l->QueryInterface(IID_IDOMFXModuleLoader, loader.put_void());
                // An object that is not a module loader is ignored and the present loader stays.
                if (loader) loader_ = loader;
            }
            EnsureModuleLoader();
            auto id = attrs.find(u"id");
            // A missing id gives a null id_; Subscribe then falls back on the name that the script
            // host assigned.
            id_ = id == attrs.end() ? qv::Bstr() : qv::Bstr(id->second);
            // Only this element name, in any letter case, leads to a COM object. Other elements
            // just keep their attributes and children.
            if (qv::EqualsNoCaseAscii(qv::dom::NodeName(node.get()), u"Object")) {
                CreateInner(attrs);
                if (inner_) ApplyAttributes(node.get());
            }
            // A shallow copy: it carries the attributes but no child nodes, since the children are
            // kept as objects in list_. Later changes to the inner object do not reach it, so
            // ToXML writes the attributes as they were parsed.
            node->cloneNode(VARIANT_FALSE, element_.put());
            // Children come last because they rely on the loader and namespace set above.
            return LoadChildren(node.get(), Param);
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        *XMLResult = nullptr;
        // Before a ParseXML has succeeded in finding a node there is nothing to write, and the
        // result is a null string with S_OK.
        if (!element_) return S_OK;
        return Run([&] {
            // Text, comments and other nodes that are not elements have no attributes or tags to
            // rebuild, so their XML is returned as it is.
            if (qv::dom::NodeType(element_.get()) != NODE_ELEMENT) return qv::ReturnText(qv::dom::Xml(element_.get()), XMLResult);
            std::u16string name = qv::dom::NodeName(element_.get());
            std::u16string s = u"<" + name;
            qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
            LONG n = 0;
            if (SUCCEEDED(element_->get_attributes(attrs.put())) && attrs && SUCCEEDED(attrs->get_length(&n)))
                for (LONG i = 0; i < n; ++i) {
                    qv::ComPtr<IXMLDOMNode> a;
                    // The XML of an attribute node is already in the form name="value" with
                    // special characters escaped, so it can be added directly.
                    if (SUCCEEDED(attrs->get_item(i, a.put())) && a) s += u" " + qv::dom::Xml(a.get());
                }
            // Without eRecurse, or without children, the element is closed in itself, as in <Item
            // id="a"/>.
            if ((Options & eRecurse) && !list_.items().empty()) {
                s += u">\n";
                ChildrenToString(s, Options, true);
                s += u"</" + name + u">\n";
            } else {
                s += u"/>\n";
            }
            return qv::ReturnText(s, XMLResult);
        });
    }

private:
    ~CDOMFXGenericObject() override = default;

    // The progid is tried first. The clsid serves when there is no progid, when it does not
    // resolve, or when it led to no object. Both routes use the same check.
    void CreateInner(const std::unordered_map<std::u16string, std::u16string>& attrs) {
        auto make = [&](const std::u16string& name, const CLSID& clsid) {
            // The check must precede CoCreateInstance, because creating an object already runs its
            // code.
            if (!ObjectAllowed(name, clsid)) {
                QV_LOG(1, "CDOMFXGenericObject::ParseXML - error: object not allowed!!! | object=%S", name.c_str());
                return;
            }
            // The result code is not kept; a null inner_ is how the callers learn that creation
            // failed.
            CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, inner_.put_void());
        };
        CLSID clsid;
        auto progid = attrs.find(u"progid");
        if (progid != attrs.end() && SUCCEEDED(CLSIDFromProgID(progid->second.c_str(), &clsid))) make(progid->second, clsid);
        auto text = attrs.find(u"clsid");
        if (!inner_ && text != attrs.end() && SUCCEEDED(CLSIDFromString(text->second.c_str(), &clsid))) make(text->second, clsid);
    }

    void ApplyAttributes(IXMLDOMNode* node) {
        qv::ComPtr<IDispatch> disp;
        if (FAILED(inner_->QueryInterface(IID_IDispatch, disp.put_void())) || !disp) return;
        // All attributes are offered to the object, including id, progid and clsid, so an object
        // with a member of such a name receives the value too.
        qv::dom::ForEachAttribute(node, [&](const qv::Bstr& name, const qv::Bstr& value) {
            // The try block is inside the loop so that one bad attribute is logged and the
            // remaining ones are still applied.
            try {
                // Properties win over events: a name is tried as an event only when the object has
                // no member called that.
                if (!SetProperty(disp.get(), name, value)) SubscribeIfEvent(name.str(), value.str());
            } catch (...) {
                QV_LOG(1, "CDOMFXGenericObject::ParseXML - invalid property: %S", name.get());
            }
        });
    }
    // Whether the inner object has a member of that name (called when it takes one value).
    bool SetProperty(IDispatch* disp, const qv::Bstr& name, const qv::Bstr& value) {
        qv::ComPtr<ITypeInfo> info;
        if (FAILED(disp->GetTypeInfo(0, 0x400, info.put())) || !info) return false;
        MEMBERID memid = 0;
        LPOLESTR names[] = {name.get()};
        if (FAILED(info->GetIDsOfNames(names, 1, &memid))) return false;
        FUNCDESC* fd = SetterOf(info.get(), memid);
        // The member exists but cannot take a single value. Returning true keeps the name from
        // being tried as an event.
        if (!fd) return true;
        qv::Args args;
        bool ok = true;
        for (SHORT p = 0; p < fd->cParams; ++p) {
            const ELEMDESC& e = fd->lprgelemdescParam[p];
            if (p == 0) {
                // A by-reference parameter cannot take a plain value, so the call is skipped. Text
                // parameters get the attribute as written, and other types get the number at its
                // start.
                if (e.tdesc.vt & VT_BYREF) ok = false;
                else if (e.tdesc.vt == VT_BSTR) args.Text(value.view());
                else args.I4(NumberOf(value.view()));
            } else if ((e.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) && e.paramdesc.pparamdescexDefault) {
                // The default is copied because it belongs to fd, which is released before the
                // call is made.
                qv::Variant given;
                VariantCopy(given.put(), e.paramdesc.pparamdescexDefault);
                args.Add(std::move(given));
            } else {
                args.Missing();
            }
        }
        // Read now, since fd is gone when the kind of call is chosen below.
        const bool put = fd->invkind == INVOKE_PROPERTYPUT;
        info->ReleaseFuncDesc(fd);
        // Automation requires the new value of a property put to be passed as the named argument
        // DISPID_PROPERTYPUT.
        if (put) args.Named({DISPID_PROPERTYPUT});
        // The result of the call is not examined, so a value the object refuses still counts as
        // handled.
        if (ok)
            disp->Invoke(memid, IID_NULL, 0x400, put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD, args.Params(), nullptr, nullptr, nullptr);
        return true;
    }
    // The event is looked up in the type information of the object's class, so an object without
    // IProvideClassInfo gets no subscriptions from attributes.
    void SubscribeIfEvent(const std::u16string& name, const std::u16string& handler) {
        qv::ComPtr<IProvideClassInfo> pci;
        qv::ComPtr<ITypeInfo> cls;
        if (FAILED(inner_->QueryInterface(IID_IProvideClassInfo, pci.put_void())) || !pci || FAILED(pci->GetClassInfo(cls.put())) || !cls)
            return;
        TYPEATTR* attr = nullptr;
        if (FAILED(cls->GetTypeAttr(&attr)) || !attr) return;
        WORD n = attr->cImplTypes;
        cls->ReleaseTypeAttr(attr);
        for (UINT i = 0; i < n; ++i) {
            INT flags = 0;
            HREFTYPE ref = 0;
            qv::ComPtr<ITypeInfo> events;
            // Both flags are needed: the default flag alone marks the main interface that callers
            // use, and the source flag alone marks an additional event interface.
            if (FAILED(cls->GetImplTypeFlags(i, &flags)) || (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) !=
                                                                  (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
                continue;
            if (FAILED(cls->GetRefTypeOfImplType(i, &ref)) || FAILED(cls->GetRefTypeInfo(ref, events.put())) || !events) return;
            TYPEATTR* ea = nullptr;
            if (FAILED(events->GetTypeAttr(&ea)) || !ea) return;
            bool dispinterface = ea->typekind == TKIND_DISPATCH;
            events->ReleaseTypeAttr(ea);
            MEMBERID memid = 0;
            qv::Bstr b(name);
            LPOLESTR names[] = {b.get()};
            if (dispinterface && SUCCEEDED(events->GetIDsOfNames(names, 1, &memid))) Subscribe(name, handler);
            // A class has one default event interface, so the search ends here whether or not it
            // knows the name.
            return;
        }
    }
    // The values go into the script as string literals, quoted in full.
    HRESULT Subscribe(const std::u16string& event, const std::u16string& handler) {
        qv::ComPtr<IScriptHost> host;
        // An empty handler, or a loader without a script host as when scripting is disabled, means
        // there is nothing to connect. That is S_FALSE and not an error.
        if (handler.empty() || !loader_ || FAILED(loader_->get_ScriptHost(host.put())) || !host) return S_FALSE;
        qv::Bstr item;
        // The object is added with an empty name and the host returns the one it uses in item,
        // which the script below needs to refer to it.
        HRESULT hr = host->AddNamedItem(qv::Bstr(u""), qv::Variant::Unknown(inner_.get()).v, VARIANT_TRUE, VARIANT_TRUE, item.put());
        if (FAILED(hr)) return hr;
        qv::Bstr context;
        loader_->get_ScriptContext(context.put());
        // The id "go" in the namespace "page" becomes "page:go". Without an id the host's item
        // name takes its place, so the script always gets some id.
        std::u16string id = id_.null() || id_.view().empty() ? item.str() : id_.str();
        if (!namespace_.null() && !namespace_.view().empty()) id = namespace_.str() + u":" + id;
        std::u16string text = u"SubscribeToEvent(" + ScriptStringLiteral(item.view()) + u"," + ScriptStringLiteral(event) + u"," +
                              ScriptStringLiteral(handler) + u"," + ScriptStringLiteral(id) + u"," + ScriptStringLiteral(context.view()) +
                              u",true);\n";
        return host->LoadScript(qv::Bstr(text), qv::Bstr(u""), qv::Bstr(u""));
    }

    // Null for elements other than Object, and for an Object whose creation was refused or failed.
    qv::ComPtr<IUnknown> inner_;
    // The childless copy of the parsed element and the only source of the name and attributes in
    // ToXML.
    qv::ComPtr<IXMLDOMNode> element_;
};

HRESULT CreateGenericObjectClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDOMFXGenericObject::CreateInstance(outer, riid, ppv);
}

}  // namespace domfx
