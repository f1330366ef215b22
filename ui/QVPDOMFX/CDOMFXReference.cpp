// "ZEZOD.DOMFXReference": a Reference element standing for the object of the
// same document that its idref names. The object found is held as the only
// child, its parent and document untouched, since it belongs to its own
// place in the tree. Lookups through a reference cycle stop at the reference
// met a second time.
#include "Classes.h"
#include "DOMFXObjectImpl.h"
#include "IdMapSlot.h"
#include "QVPDOMFX.h"
#include "common/Component.h"
#include "common/XMLDomHelpers.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXReference", &IID_IDOMFXReference, 1, {}};

// Sets a flag for the length of a scope; false when it was set already.
class Entry {
public:
    explicit Entry(bool& flag) : flag_(flag), first_(!flag) { flag_ = true; }
    ~Entry() {
        if (first_) flag_ = false;
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    bool first() const { return first_; }

private:
    bool& flag_;
    bool first_;
};

class CDOMFXReference final : public DOMFXObjectImpl<CDOMFXReference, IDOMFXReference> {
public:
    static constexpr bool kAllowChildren = false, kAllowIdChange = false;
    static const qv::ErrorSource& Errors() { return kErrors; }
    CDOMFXReference() : DOMFXObjectImpl(u"Reference") { QV_LOG(0x14, "CDOMFXReference::FinalConstruct()"); }

    HRESULT get_IdRef(BSTR* out) override { return qv::ReturnText(idRef_.view(), out); }
    HRESULT put_IdRef(BSTR IdRef) override {
        return Run([&] {
            if (qv::View(IdRef).empty()) {
                idRef_ = qv::Bstr();
                refType_ = qv::Bstr();
                list_.Release();
            } else if (idRef_.view() == qv::View(IdRef)) {
                return S_OK;
            } else {
                list_.Release();
                idRef_ = qv::MakeBstr(qv::View(IdRef));
                refType_ = qv::Bstr();
            }
            if (document_) {
                qv::Bstr name = qv::MakeBstr(u"IdRef");
                document_->ChangeNotify(Self(), name.get(), eUpdate);
            }
            return S_OK;
        });
    }

    HRESULT GetAttribute(BSTR Attribute, ULONG, VARIANT* Value) override {
        const qv::Bstr* b = qv::EqualsNoCaseAscii(qv::View(Attribute), u"IdRef")     ? &idRef_
                            : qv::EqualsNoCaseAscii(qv::View(Attribute), u"RefType") ? &refType_
                                                                                    : nullptr;
        if (!b || qv::View(Attribute).empty()) return S_FALSE;
        if (!Value) return E_INVALIDARG;
        BSTR text = nullptr;
        HRESULT hr = qv::ReturnText(b->view(), &text);
        if (FAILED(hr)) return hr;
        VariantInit(Value);
        Value->vt = VT_BSTR;
        Value->bstrVal = text;
        return S_OK;
    }
    HRESULT SetAttribute(BSTR Attribute, VARIANT newVal) override {
        if (!qv::EqualsNoCaseAscii(qv::View(Attribute), u"IdRef")) return S_FALSE;
        if (newVal.vt == VT_EMPTY) return put_IdRef(nullptr);
        if (newVal.vt != VT_BSTR) return S_FALSE;
        return put_IdRef(newVal.bstrVal);
    }
    HRESULT put_OwnerDocument(IDOMFXObject* document) override {
        if (document != document_) list_.Release();
        document_ = document;
        return S_OK;
    }

    HRESULT Item(VARIANT Id, BSTR Type, IDOMFXObject** pObject) override {
        Resolve();
        return DOMFXObjectImpl::Item(Id, Type, pObject);
    }
    HRESULT get_Count(ULONG* n) override {
        Resolve();
        return DOMFXObjectImpl::get_Count(n);
    }
    HRESULT Add(VARIANT Item, VARIANT, VARIANT_BOOL, IDOMFXObject** pObject) override {
        if (pObject) *pObject = nullptr;
        return Run([&]() -> HRESULT {
            qv::ComPtr<IDOMFXObject> add = DomfxIn(Item), held = Held();
            if (!add || add.get() == held.get()) return E_FAIL;
            list_.Release();
            list_.Keep(add);
            idRef_ = qv::MakeBstr(IdOf(add.get()));
            refType_ = qv::MakeBstr(TypeOf(add.get()));
            if (document_) document_->ChangeNotify(Self(), nullptr, eAdd);
            if (pObject) *pObject = held.detach();
            return S_OK;
        });
    }
    HRESULT get_FirstChild(IDOMFXObject** out) override {
        Resolve();
        return DOMFXObjectImpl::get_FirstChild(out);
    }
    HRESULT get_LastChild(IDOMFXObject** out) override {
        Resolve();
        return DOMFXObjectImpl::get_LastChild(out);
    }
    HRESULT ToText(ULONG Options, BSTR* TextResult) override {
        Entry entry(busy_);
        if (!entry.first()) return qv::ReturnText(u"", TextResult);
        Resolve();
        return DOMFXObjectImpl::ToText(Options, TextResult);
    }
    HRESULT GetObjectById(BSTR Id, BSTR NamespaceContext, VARIANT_BOOL SearchChildrenOnly, IDOMFXObject** pObject) override {
        Entry entry(busy_);
        if (!entry.first()) {
            if (pObject) *pObject = nullptr;
            return pObject ? S_FALSE : E_INVALIDARG;
        }
        return DOMFXObjectImpl::GetObjectById(Id, NamespaceContext, SearchChildrenOnly, pObject);
    }
    using DOMFXObjectImpl::GetObjectsByType;
    HRESULT GetObjectsByType(IDOMFXObjectCollection** pCollection, BSTR Type, BSTR NamespaceContext, LONG Depth) override {
        Entry entry(busy_);
        if (!entry.first()) return S_FALSE;
        Resolve();
        qv::ComPtr<IDOMFXObject> held = Held();
        if (!held) return DOMFXObjectImpl::GetObjectsByType(pCollection, Type, NamespaceContext, Depth);
        if (!pCollection) return E_INVALIDARG;
        return Run([&]() -> HRESULT {
            bool nsNull = true;
            const std::u16string ns = NamespaceOf(held.get(), &nsNull);
            if (!qv::View(Type).empty() && TypeOf(held.get()) == qv::View(Type) &&
                (qv::View(NamespaceContext).empty() || (!nsNull && ns == qv::View(NamespaceContext)))) {
                if (!*pCollection) {
                    qv::ComPtr<IDOMFXObjectCollection> c = CreateObjectCollection();
                    if (!c) return S_FALSE;
                    *pCollection = c.detach();
                }
                qv::Variant none;
                return (*pCollection)->Add(qv::Variant::Unknown(held.get()).v, none.v, VARIANT_FALSE, nullptr) | 1;
            }
            return held->GetObjectsByType(pCollection, Type, NamespaceContext, Depth);
        });
    }

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&]() -> HRESULT {
            qv::ComPtr<IXMLDOMDocument2> doc;
            qv::ComPtr<IXMLDOMElement> element;
            if (XML.vt == VT_BSTR) {
                VARIANT_BOOL ok = VARIANT_FALSE;
                if (!(doc = qv::dom::CreateDocument())) return E_FAIL;
                doc->put_validateOnParse(VARIANT_FALSE);
                if (FAILED(doc->loadXML(XML.bstrVal, &ok)) || !ok) return E_FAIL;
                doc->get_documentElement(element.put());
            } else if (IUnknown* p = ObjectIn(XML)) {
                p->QueryInterface(IID_IXMLDOMElement, element.put_void());
            }
            if (!element) return E_FAIL;
            if (!qv::EqualsNoCaseAscii(qv::dom::NodeName(element.get()), u"Reference")) return E_FAIL;
            put_Namespace(NamespaceContext);
            if (IUnknown* l = ObjectIn(XMLModuleLoader)) {
                qv::ComPtr<IDOMFXModuleLoader> loader;
                l->QueryInterface(IID_IDOMFXModuleLoader, loader.put_void());
                loader_ = loader;
            }
            if (!loader_) return E_FAIL;
            list_.Release();
            refType_ = qv::Bstr();
            ReadIdRef(element.get());
            qv::ComPtr<IDOMFXObjectMap> map;
            if (IUnknown* p = ObjectIn(Param)) p->QueryInterface(IID_IDOMFXObjectMap, map.put_void());
            if (map && !idRef_.view().empty()) Find(map.get());
            return S_OK;
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            if (Options & eResolveReferences) {
                Entry entry(serialising_);
                if (entry.first()) {
                    Resolve();
                    if (qv::ComPtr<IDOMFXObject> held = Held()) {
                        // the target's text handed on as it is: a queue writes thousands
                        qv::Bstr inner;
                        held->ToXML(Options, inner.put());
                        if (!inner.view().empty()) {
                            *XMLResult = inner.detach();
                            return S_OK;
                        }
                    }
                }
            }
            std::u16string s = u"<Reference";
            if (!idRef_.view().empty()) s += u" idref='" + idRef_.str() + u"'";
            s += u"/>";
            return qv::ReturnText(s, XMLResult);
        });
    }

private:
    ~CDOMFXReference() override {
        QV_LOG(0x14, "CDOMFXReference::FinalRelease() | type=%S | idRef=%S", Text(type_), Text(idRef_));
        list_.Release();
    }
    qv::ComPtr<IDOMFXObject> Held() const {
        return list_.items().empty() ? qv::ComPtr<IDOMFXObject>() : list_.items().front();
    }
    // The idref attribute (any case; the last one written wins) into IdRef.
    void ReadIdRef(IXMLDOMElement* element) {
        qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
        LONG n = 0;
        if (FAILED(element->get_attributes(attrs.put())) || !attrs || FAILED(attrs->get_length(&n))) return;
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> a;
            if (FAILED(attrs->get_item(i, a.put())) || !a) continue;
            if (!qv::EqualsNoCaseAscii(qv::dom::NodeName(a.get()), u"idref")) continue;
            idRef_ = qv::MakeBstr(qv::dom::Text(a.get()));
        }
    }
    // The object the map holds under IdRef becomes the referenced child;
    // several values under one id (a nested map) are no object.
    // (Looked up again after every merge of a queue of thousands: no copies
    // of the idref, and the type kept when it is the one it was.)
    void Find(IDOMFXObjectMap* map) {
        qv::Variant found;
        if (IdMapItem(map, idRef_.get(), found.put(), slot_) != S_OK) return;
        qv::ComPtr<IDOMFXObject> o = DomfxIn(found.v);
        if (!o) return;
        qv::Bstr type;
        if (FAILED(o->get_Type(type.put()))) type = qv::Bstr();
        if (refType_.null() || type.view() != refType_.view()) refType_ = qv::MakeBstr(type.view());
        list_.Keep(o);
    }
    void Resolve() {
        if (idRef_.view().empty() || !document_) return;
        if (qv::ComPtr<IDOMFXObject> held = Held()) {
            qv::ComPtr<IDOMFXObject> owner;
            held->get_OwnerDocument(owner.put());
            if (owner.get() == document_) return;
            list_.Release();
        }
        if (qv::ComPtr<IDOMFXObjectMap> map = GetOwnerIdMap()) Find(map.get());
    }

    qv::Bstr idRef_, refType_;
    // where the map held the idref last time
    IdMapSlot slot_;
    bool serialising_ = false;
    bool busy_ = false;
};

}  // namespace

HRESULT CreateReferenceClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXReference::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
