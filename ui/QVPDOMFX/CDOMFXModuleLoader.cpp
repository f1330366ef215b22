// "ZEZOD.DOMFXModuleLoader": creates the objects of a tree by element name
// and is its item source, through the protocol handler its root path's
// scheme chose. Apartment-threaded; the default map is the only state
// shared between loaders, and it is filled under a lock.
#include "Classes.h"
#include "DOMFXObjectImpl.h"
#include "ModuleMap.h"
#include "QVPDOMFX.h"
#include "common/Component.h"
#include "common/XMLDomHelpers.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXModuleLoader", &IID_IDOMFXModuleLoader, 1, {}};

template <class I> HRESULT Hand(const qv::ComPtr<I>& p, I** out) {
    if (!out) return E_INVALIDARG;
    p.CopyTo(out);
    return p ? S_OK : S_FALSE;
}

class CDOMFXModuleLoader final
    : public qv::ComObject<CDOMFXModuleLoader, qv::DispatchImpl<CDOMFXModuleLoader, IDOMFXModuleLoader>, ISupportErrorInfo> {
public:
    CDOMFXModuleLoader() {
        QV_LOG(0x2004, "DOMFXModuleLoader::Constructor");
        DefaultModuleMap();
    }
    QV_DECL_IDOMFXModuleLoader
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDOMFXModuleLoader ? S_OK : S_FALSE; }

private:
    ~CDOMFXModuleLoader() override { QV_LOG(0x2004, "DOMFXModuleLoader::Destructor"); }
    HRESULT Load(const VARIANT& xml, BSTR ns, const VARIANT& parent, const VARIANT& param, IUnknown** out);
    HRESULT LoadByName(const char16_t* name, qv::ComPtr<IUnknown>& made);
    // The current handler, the default one loaded when there is none; its failure otherwise.
    HRESULT Handler(qv::ComPtr<IDOMFXProtocolHandler>& h);

    ULONG loadProperties_ = 0;
    qv::Bstr scriptContext_;
    qv::Bstr token_;
    VARIANT_BOOL tokenFlag_ = VARIANT_FALSE;
    qv::ComPtr<IDOMFXProtocolHandler> handler_;
    qv::ComPtr<IScriptHost> scriptHost_;
    ModuleMap own_;
};

HRESULT CreateObject(const std::u16string& cls, qv::ComPtr<IUnknown>& made) {
    CLSID clsid;
    HRESULT hr = cls.starts_with(u"{") ? (FAILED(CLSIDFromString(cls.c_str(), &clsid)) ? E_FAIL : S_OK)
                                       : CLSIDFromProgID(cls.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, made.put_void());
}

HRESULT CDOMFXModuleLoader::Load(const VARIANT& xml, BSTR ns, const VARIANT& parent, const VARIANT& param, IUnknown** out) {
    DefaultModuleMap();
    const std::u16string prefix = qv::View(ns).empty() ? std::u16string() : std::u16string(qv::View(ns)) + u":";
    qv::ComPtr<IXMLDOMNode> node;
    qv::ComPtr<IXMLDOMDocument2> doc;
    std::u16string cls;
    const VARIANT* x = &xml;
    if (x->vt == (VT_BYREF | VT_VARIANT) && x->pvarVal) x = x->pvarVal;
    if (x->vt == VT_BSTR) {
        cls = ResolveClass(own_, prefix + qv::LowerAscii(std::u16string(qv::View(x->bstrVal))));
        if (cls.empty()) {
            if (!(doc = qv::dom::CreateDocument())) return E_FAIL;
            doc->put_validateOnParse(VARIANT_FALSE);
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (FAILED(doc->loadXML(x->bstrVal, &ok)) || !ok) return E_FAIL;
            qv::ComPtr<IXMLDOMElement> root;
            doc->get_documentElement(root.put());
            if (!root) return E_FAIL;
            root->QueryInterface(IID_IXMLDOMNode, node.put_void());
        }
    } else {
        IUnknown* p = ObjectIn(*x);
        if (!p || FAILED(p->QueryInterface(IID_IXMLDOMNode, node.put_void())) || !node) return E_FAIL;
    }
    if (node) {
        qv::Bstr name;
        node->get_nodeName(name.put());
        cls = ResolveClass(own_, prefix + qv::LowerAscii(name.str()));
        if (cls.empty()) cls = ResolveClass(own_, u"*");
        if (cls.empty()) return E_FAIL;
    }
    qv::ComPtr<IUnknown> made;
    HRESULT hr = CreateObject(cls, made);
    if (FAILED(hr)) return hr;
    if (qv::ComPtr<IDOMFXObject> o = DomfxOf(made.get())) {
        qv::ComPtr<IDOMFXObject> up = DomfxIn(parent);
        qv::Variant usedParam;
        VariantCopy(usedParam.put(), &param);
        if (up) {
            qv::ComPtr<IDOMFXObject> document;
            up->get_OwnerDocument(document.put());
            o->put_Parent(up.get());
            o->put_OwnerDocument(document.get());
            if (document && param.vt == VT_EMPTY) {
                if (qv::ComPtr<IDOMFXObjectMap> map = IdMapOf(document.get())) usedParam = qv::Variant::Dispatch(map.get());
            }
        }
        if (node) {
            hr = o->ParseXML(qv::Variant::Unknown(node.get()).v, ns, qv::Variant::Dispatch(static_cast<IDOMFXModuleLoader*>(this)).v,
                             usedParam.v);
            if (SUCCEEDED(hr) && up) {
                qv::Variant none;
                up->Add(qv::Variant::Unknown(o.get()).v, none.v, VARIANT_FALSE, nullptr);
            }
        }
    }
    if (out) {
        if (*out) (*out)->Release();
        *out = made.detach();
    }
    return hr;
}

HRESULT CDOMFXModuleLoader::LoadByName(const char16_t* name, qv::ComPtr<IUnknown>& made) {
    qv::Variant none;
    return Load(qv::Variant(name).v, nullptr, none.v, none.v, made.put());
}

HRESULT CDOMFXModuleLoader::Handler(qv::ComPtr<IDOMFXProtocolHandler>& h) {
    if (!handler_) {
        qv::ComPtr<IUnknown> made;
        HRESULT hr = LoadByName(u"File:///", made);
        if (made) made->QueryInterface(IID_IDOMFXProtocolHandler, handler_.put_void());
        if (!handler_) return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    h = handler_;
    return S_OK;
}

}  // namespace

HRESULT CDOMFXModuleLoader::LoadModule(VARIANT XML, BSTR NamespaceContext, VARIANT Parent, VARIANT Param, IUnknown** Object) {
    return qv::Guard(kErrors, [&] { return Load(XML, NamespaceContext, Parent, Param, Object); });
}

HRESULT CDOMFXModuleLoader::get_LoadProperties(ULONG* out) { return qv::ReturnValue(loadProperties_, out, E_INVALIDARG); }
HRESULT CDOMFXModuleLoader::put_LoadProperties(ULONG v) {
    loadProperties_ = v;
    return S_OK;
}
HRESULT CDOMFXModuleLoader::get_ProtocolHandler(IDOMFXProtocolHandler** out) { return Hand(handler_, out); }
HRESULT CDOMFXModuleLoader::put_ProtocolHandler(IDOMFXProtocolHandler* h) {
    handler_ = h;
    return S_OK;
}
HRESULT CDOMFXModuleLoader::get_ScriptHost(IScriptHost** out) { return Hand(scriptHost_, out); }
HRESULT CDOMFXModuleLoader::put_ScriptHost(IScriptHost* h) {
    scriptHost_ = h;
    return S_OK;
}
HRESULT CDOMFXModuleLoader::get_ScriptContext(BSTR* out) { return qv::ReturnText(scriptContext_.view(), out); }
HRESULT CDOMFXModuleLoader::put_ScriptContext(BSTR v) {
    return qv::Guard(kErrors, [&] {
        scriptContext_ = v ? qv::MakeBstr(qv::View(v)) : qv::Bstr();
        return S_OK;
    });
}

HRESULT CDOMFXModuleLoader::ParseXML(VARIANT XML, VARIANT) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        const VARIANT* x = &XML;
        if (x->vt == (VT_BYREF | VT_VARIANT) && x->pvarVal) x = x->pvarVal;
        if (x->vt == VT_BSTR) return own_.ParseText(qv::View(x->bstrVal));
        qv::ComPtr<IXMLDOMElement> e;
        IUnknown* p = ObjectIn(*x);
        if (!p || FAILED(p->QueryInterface(IID_IXMLDOMElement, e.put_void()))) return E_FAIL;
        return own_.Parse(e.get());
    });
}

HRESULT CDOMFXModuleLoader::ToXML(VARIANT_BOOL, BSTR* XMLResult) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(own_.ToXml(), XMLResult); });
}

HRESULT CDOMFXModuleLoader::Clone(IDOMFXModuleLoader** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return qv::Guard(kErrors, [&]() -> HRESULT {
        qv::ComPtr<IDOMFXModuleLoader> copy;
        HRESULT hr = CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, copy.put_void());
        if (FAILED(hr)) return hr;
        copy->put_LoadProperties(loadProperties_);
        copy->put_ScriptHost(scriptHost_.get());
        copy->put_ScriptContext(scriptContext_.get());
        copy->put_ProtocolHandler(handler_.get());
        if (!handler_ && !token_.view().empty()) copy->put_AccessToken(token_.get(), tokenFlag_);
        qv::Variant none;
        copy->ParseXML(qv::Variant(own_.ToXml()).v, none.v);
        *out = copy.detach();
        return hr;
    });
}

// ---- the protocol handler's members, on the current handler ----

HRESULT CDOMFXModuleLoader::get_Protocol(BSTR* out) { return handler_ ? handler_->get_Protocol(out) : E_NOINTERFACE; }
HRESULT CDOMFXModuleLoader::get_RootPath(BSTR* out) { return handler_ ? handler_->get_RootPath(out) : E_NOINTERFACE; }
HRESULT CDOMFXModuleLoader::get_ContextPath(BSTR* out) { return handler_ ? handler_->get_ContextPath(out) : E_NOTIMPL; }
HRESULT CDOMFXModuleLoader::put_ContextPath(BSTR v) { return handler_ ? handler_->put_ContextPath(v) : E_NOTIMPL; }
HRESULT CDOMFXModuleLoader::get_FullPath(BSTR* out) { return handler_ ? handler_->get_FullPath(out) : E_NOTIMPL; }

HRESULT CDOMFXModuleLoader::put_AccessToken(BSTR Token, VARIANT_BOOL Flag) {
    return qv::Guard(kErrors, [&] {
        token_ = Token ? qv::MakeBstr(qv::View(Token)) : qv::Bstr();
        tokenFlag_ = Flag;
        return handler_ ? handler_->put_AccessToken(Token, Flag) : S_OK;
    });
}

HRESULT CDOMFXModuleLoader::put_RootPath(BSTR path) {
    QV_LOG(0x4010, "DOMFXModuleLoader::put_RootPath - Enter | rootpath=%S", path ? path : u"");
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string_view p = qv::View(path);
        if (p.empty() || p.find(u':') == std::u16string_view::npos) return E_INVALIDARG;
        if (handler_) {
            qv::Bstr protocol;
            handler_->get_Protocol(protocol.put());
            std::u16string_view have = protocol.view();
            if (!qv::EqualsNoCaseAscii(p.substr(0, have.size()), have)) {
                handler_ = nullptr;
                QV_LOG(0x4000, "DOMFXModuleLoader::put_RootPath - switching protocol handler | rootpath=%S | protocol=%S", path,
                        protocol.str().c_str());
            }
        }
        HRESULT load = S_OK;
        if (!handler_) {
            size_t scheme = p.find(u":///");
            qv::ComPtr<IUnknown> made;
            if (scheme != std::u16string_view::npos) {
                std::u16string protocol(p.substr(0, scheme + 4));
                QV_LOG(0x4000, "DOMFXModuleLoader::put_RootPath - loading protocol handler | rootpath=%S | protocol=%S", path,
                        protocol.c_str());
                load = LoadByName(protocol.c_str(), made);
                if (!made)
                    QV_LOG(1, "DOMFXModuleLoader::put_RootPath - error: protocol handler load failed!!! | rootpath=%S | protocol=%S", path,
                            protocol.c_str());
            } else {
                QV_LOG(0x4000, "DOMFXModuleLoader::put_RootPath - loading default protocol handler | rootpath=%S", path);
                load = LoadByName(u"File:///", made);
                if (!made) QV_LOG(1, "DOMFXModuleLoader::put_RootPath - error: default protocol handler load failed!!! | rootpath=%S", path);
            }
            if (made) made->QueryInterface(IID_IDOMFXProtocolHandler, handler_.put_void());
        }
        if (!handler_) {
            QV_LOG(1, "DOMFXModuleLoader::put_RootPath - error: invalid protocol or unable to create protocol handler | rootpath=%S", path);
            return FAILED(load) ? load : E_FAIL;
        }
        HRESULT hr = handler_->put_RootPath(path);
        if (FAILED(hr)) return hr;
        if (!token_.null()) return handler_->put_AccessToken(token_.get(), tokenFlag_);
        return hr;
    });
    QV_LOG(0x4010, "DOMFXModuleLoader::put_RootPath - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXModuleLoader::GetItem(BSTR ItemId, ULONG Options, BSTR* Data) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<IDOMFXProtocolHandler> h;
        HRESULT hr = Handler(h);
        return FAILED(hr) ? hr : h->GetItem(ItemId, Options, Data);
    });
}
HRESULT CDOMFXModuleLoader::SetItem(BSTR ItemId, BSTR Data, ULONG Options) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<IDOMFXProtocolHandler> h;
        HRESULT hr = Handler(h);
        return FAILED(hr) ? hr : h->SetItem(ItemId, Data, Options);
    });
}
HRESULT CDOMFXModuleLoader::GetItemFilePath(BSTR ItemId, BSTR* FilePath) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<IDOMFXProtocolHandler> h;
        HRESULT hr = Handler(h);
        return FAILED(hr) ? hr : h->GetItemFilePath(ItemId, FilePath);
    });
}
HRESULT CDOMFXModuleLoader::GetItemList(BSTR Filter, BSTR* ItemList) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<IDOMFXProtocolHandler> h;
        HRESULT hr = Handler(h);
        return FAILED(hr) ? hr : h->GetItemList(Filter, ItemList);
    });
}

HRESULT CreateModuleLoaderClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXModuleLoader::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
