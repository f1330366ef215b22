// DOMFXObjectImpl: what every class of a DOMFX tree is built on. It gives
// IDOMFXObject (the object is its own child collection) and the first 29
// members of the class's dual interface, which derives from IDOMFXObjectDisp;
// the two share one override per member, GetObjectsByType aside. A class adds
// ParseXML and ToXML, states its options as
//   static constexpr bool kAllowChildren = ..., kAllowIdChange = ...;
// and names its error source as  static const qv::ErrorSource& Errors();
// Children are held strongly; parent and owner document are weak links, so
// the root empties its child list before it goes.
#pragma once
#include <string>
#include "DOMFXObjectList.h"
#include "UiBoundary.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/dispatch.h"
#include "common/ComGuard.h"
#include "common/ComText.h"

namespace domfx {

// The helpers of the template that need no class.
// A new "ZEZOD.DOMFXModuleLoader" into *loader.
HRESULT CreateModuleLoader(qv::ComPtr<IDOMFXModuleLoader>& loader);
// The id map of a document (IDOMFXIdMapContainer), or null.
qv::ComPtr<IDOMFXObjectMap> IdMapOf(IDOMFXObject* document);
// The module declarations of node's "DOMFXModules" processing instructions,
// read through fetch and parsed into parse; the last item loaded, or empty.
std::u16string ParseModuleDeclarations(IXMLDOMNode* node, IDOMFXModuleLoader* fetch, IDOMFXModuleLoader* parse);
// Whether loader is reading one of the installation's own documents
// (eOwnDocument), whose values may name targets; false without a loader.
bool ReadsOwnDocument(IDOMFXModuleLoader* loader);
// Sets or clears loader's eOwnDocument; the properties it had before.
ULONG MarkOwnDocument(IDOMFXModuleLoader* loader, bool own);
// The installation's own document is read through loader while it lives.
class OwnDocumentRead {
public:
    explicit OwnDocumentRead(IDOMFXModuleLoader* loader) : loader_(loader), before_(MarkOwnDocument(loader, true)) {}
    ~OwnDocumentRead() {
        if (loader_) loader_->put_LoadProperties(before_);
    }
    OwnDocumentRead(const OwnDocumentRead&) = delete;
    OwnDocumentRead& operator=(const OwnDocumentRead&) = delete;

private:
    qv::ComPtr<IDOMFXModuleLoader> loader_;
    ULONG before_;
};
// Whether two optional texts are equal (null and empty alike).
inline bool SameText(BSTR a, BSTR b) { return qv::View(a) == qv::View(b); }

template <class Derived, class Main, class... Extra>
class DOMFXObjectImpl : public qv::ComObject<Derived, qv::DispatchImpl<Derived, Main>, IDOMFXObject, ISupportErrorInfo, Extra...> {
public:
    // ---- the child collection ----
    HRESULT Item(VARIANT Id, BSTR Type, IDOMFXObject** pObject) override { return list_.Item(Id, Type, pObject); }
    HRESULT get_Count(ULONG* n) override {
        if (!n) return E_INVALIDARG;
        *n = list_.Count();
        return S_OK;
    }
    HRESULT Add(VARIANT Item, VARIANT Before, VARIANT_BOOL Replace, IDOMFXObject** pObject) override {
        return Run([&] { return AddObject(Item, Before, Replace, pObject); });
    }
    HRESULT Remove(VARIANT ItemId, IDOMFXObject** pObject) override {
        if (pObject) *pObject = nullptr;
        if (!Derived::kAllowChildren) return E_UNEXPECTED;
        return Run([&] {
            qv::ComPtr<IDOMFXObject> gone;
            HRESULT hr = list_.Remove(ItemId, gone.put());
            if (hr == S_OK && gone && notify_) ChangeNotify(gone.get(), nullptr, eRemove);
            if (pObject) *pObject = gone.detach();
            return hr;
        });
    }
    HRESULT RemoveAll() override {
        QV_LOG(8, "DOMFXObjectImpl::RemoveAll - %S | %S", Text(type_), Text(id_));
        if (!Derived::kAllowChildren) return E_UNEXPECTED;
        return Run([&] {
            HRESULT hr = list_.RemoveAll();
            if (SUCCEEDED(hr)) ChangeNotify(nullptr, nullptr, 0);
            return hr;
        });
    }

    // ---- identity ----
    HRESULT get_Id(BSTR* out) override { return Copy(id_, out); }
    HRESULT put_Id(BSTR id) override {
        if (!Derived::kAllowIdChange) return E_UNEXPECTED;
        return Run([&] {
            UnregisterId();
            id_ = qv::Bstr(id ? qv::View(id) : std::u16string_view());
            if (!id) id_ = qv::Bstr();
            RegisterId();
            return S_OK;
        });
    }
    HRESULT get_Type(BSTR* out) override { return Copy(type_, out); }
    HRESULT get_Namespace(BSTR* out) override { return Copy(namespace_, out); }
    HRESULT put_Namespace(BSTR ns) override {
        if (qv::View(ns).empty()) namespace_ = qv::Bstr();
        else if (namespace_.null() || qv::View(namespace_.get()) != qv::View(ns)) namespace_ = qv::MakeBstr(qv::View(ns));
        return S_OK;
    }
    HRESULT get_ModuleLoader(IDOMFXModuleLoader** out) override {
        if (!out) return E_INVALIDARG;
        loader_.CopyTo(out);
        return loader_ ? S_OK : S_FALSE;
    }
    HRESULT put_ModuleLoader(IDOMFXModuleLoader* loader) override {
        loader_ = loader;
        return S_OK;
    }
    HRESULT get_OwnerDocument(IDOMFXObject** out) override { return Weak(document_, out); }
    HRESULT put_OwnerDocument(IDOMFXObject* document) override {
        if (document == document_) return S_OK;
        return Run([&] {
            UnregisterId();
            document_ = document;
            RegisterId();
            for (const auto& child : list_.items()) child->put_OwnerDocument(document);
            return S_OK;
        });
    }
    HRESULT get_Parent(IDOMFXObject** out) override { return Weak(parent_, out); }
    HRESULT put_Parent(IDOMFXObject* parent) override {
        parent_ = parent;
        return S_OK;
    }

    // ---- navigation ----
    HRESULT get_FirstChild(IDOMFXObject** out) override { return End(out, true); }
    HRESULT get_LastChild(IDOMFXObject** out) override { return End(out, false); }
    HRESULT get_NextSibling(IDOMFXObject** out) override { return Sibling(out, 1); }
    HRESULT get_PreviousSibling(IDOMFXObject** out) override { return Sibling(out, -1); }

    HRESULT GetAttribute(BSTR, ULONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetAttribute(BSTR, VARIANT) override { return E_NOTIMPL; }

    // ---- search ----
    HRESULT GetObjectById(BSTR Id, BSTR NamespaceContext, VARIANT_BOOL SearchChildrenOnly, IDOMFXObject** pObject) override {
        if (!pObject) return E_INVALIDARG;
        *pObject = nullptr;
        return Run([&]() -> HRESULT {
            if (!SearchChildrenOnly) {
                if (qv::ComPtr<IDOMFXObjectMap> map = GetOwnerIdMap()) {
                    qv::Variant found;
                    map->Item(qv::Variant(qv::View(Id)).v, found.put());
                    qv::ComPtr<IDOMFXObject> o = DomfxIn(found.v);
                    *pObject = o.detach();
                    return *pObject ? S_OK : S_FALSE;
                }
            }
            if (Id && !id_.null() && qv::View(Id) == qv::View(id_.get()) &&
                (qv::View(NamespaceContext).empty() || (!namespace_.null() && qv::View(namespace_.get()) == qv::View(NamespaceContext)))) {
                *pObject = Self();
                (*pObject)->AddRef();
                return S_OK;
            }
            for (const auto& child : list_.items())
                if (child->GetObjectById(Id, NamespaceContext, SearchChildrenOnly, pObject) == S_OK) return S_OK;
            if (*pObject) (*pObject)->Release(), *pObject = nullptr;
            return S_FALSE;
        });
    }
    HRESULT GetObjectsByType(IDOMFXObjectCollection** pCollection, BSTR Type, BSTR NamespaceContext, LONG Depth) override {
        if (!pCollection || qv::View(Type).empty()) return E_INVALIDARG;
        return Run([&] { return ByType(pCollection, Type, NamespaceContext, Depth); });
    }
    HRESULT GetObjectsByType(BSTR Type, BSTR NamespaceContext, LONG Depth, IDispatch** pResultCollection) override {
        if (!pResultCollection) return E_INVALIDARG;
        *pResultCollection = nullptr;
        return Run([&]() -> HRESULT {
            qv::ComPtr<IDOMFXObjectCollection> c;
            HRESULT hr = static_cast<IDOMFXObject*>(this)->GetObjectsByType(c.put(), Type, NamespaceContext, Depth);
            if (FAILED(hr)) return hr;
            if (!c) return S_FALSE;
            return c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pResultCollection));
        });
    }

    // ---- text, cloning, notification ----
    HRESULT ToText(ULONG Options, BSTR* TextResult) override {
        if (!TextResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s;
            ChildrenToString(s, Options, false);
            return qv::ReturnText(s, TextResult);
        });
    }
    HRESULT Clone(VARIANT_BOOL Recurse, IDOMFXObject** pObject) override {
        if (!pObject) return E_INVALIDARG;
        *pObject = nullptr;
        return Run([&]() -> HRESULT {
            qv::Bstr text;
            HRESULT hr = static_cast<IDOMFXObject*>(this)->ToXML(Recurse == VARIANT_TRUE ? eRecurse : 0, text.put());
            if (FAILED(hr)) return hr;
            if (FAILED(hr = EnsureModuleLoader())) return hr;
            qv::Variant none;
            qv::ComPtr<IUnknown> made;
            hr = loader_->LoadModule(qv::Variant(text.view()).v, nullptr, none.v, none.v, made.put());
            if (FAILED(hr)) return hr;
            qv::ComPtr<IDOMFXObject> o = DomfxOf(made.get());
            if (!o) return E_NOINTERFACE;
            *pObject = o.detach();
            return S_OK;
        });
    }
    HRESULT ChangeNotify(IDOMFXObject*, BSTR Attribute, ULONG Action) override {
        if (notify_ && parent_) parent_->ChangeNotify(Self(), Attribute, Action);
        return S_OK;
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == QV_IID_OF(Main) ? S_OK : S_FALSE; }

protected:
    explicit DOMFXObjectImpl(std::u16string_view type) : list_(static_cast<IDOMFXObject*>(this)), type_(type) {}
    ~DOMFXObjectImpl() override { list_.Release(); }

    IDOMFXObject* Self() { return static_cast<IDOMFXObject*>(this); }
    template <class F> HRESULT Run(F&& body) { return qv::Guard(Derived::Errors(), body); }
    // The UI boundary under the method's name: its entry and exit lines, its mapping of exceptions.
    template <class F> HRESULT Run(const char* name, F&& body) { return qv::ui::Run(name, std::forward<F>(body)); }

    // When the object has no loader, a new "ZEZOD.DOMFXModuleLoader" becomes its loader.
    HRESULT EnsureModuleLoader() { return loader_ ? S_OK : CreateModuleLoader(loader_); }
    // A parse's loader: the one given (replacing the object's), else the object's or a new one.
    void TakeModuleLoader(const VARIANT& given) {
        if (IUnknown* l = ObjectIn(given)) {
            loader_ = nullptr;
            l->QueryInterface(IID_IDOMFXModuleLoader, loader_.put_void());
        }
        EnsureModuleLoader();
    }
    qv::ComPtr<IDOMFXObjectMap> GetOwnerIdMap() { return IdMapOf(document_); }
    void RegisterId() { IdMapCall(true); }
    void UnregisterId() { IdMapCall(false); }

    // The children's text (or with asXML their XML) appended to out.
    void ChildrenToString(std::u16string& out, ULONG options, bool asXML) {
        for (const auto& child : list_.items()) {
            if (!child) continue;
            BSTR s = nullptr;
            if (asXML) child->ToXML(options, &s);
            else if ((options & eRecurse) || IsText(TypeOf(child.get()))) child->ToText(options, &s);
            out += qv::View(s);
            SysFreeString(s);
        }
    }
    // A new "#ObjectCollection" from the loader; null when none can be made.
    qv::ComPtr<IDOMFXObjectCollection> CreateObjectCollection() {
        qv::ComPtr<IDOMFXObjectCollection> c;
        if (FAILED(EnsureModuleLoader())) return c;
        qv::Variant none;
        qv::ComPtr<IUnknown> made;
        HRESULT hr = loader_->LoadModule(qv::Variant(u"#ObjectCollection").v, nullptr, none.v, none.v, made.put());
        if (SUCCEEDED(hr) && made) made->QueryInterface(IID_IDOMFXObjectCollection, c.put_void());
        return c;
    }
    // The module declarations of node's processing instructions (see ParseModuleDeclarations).
    std::u16string ParseChildNodes(IXMLDOMNode* node, IDOMFXModuleLoader* loader, bool own) {
        if (!node) return {};
        if (!loader) {
            if (FAILED(EnsureModuleLoader())) return {};
            loader = loader_.get();
            own = false;
        }
        return ParseModuleDeclarations(node, loader, own && loader_ ? loader_.get() : loader);
    }
    // The node's children become child objects through the loader; then
    // changes report to the parent.
    HRESULT LoadChildren(IXMLDOMNode* node, const VARIANT& param) {
        RegisterId();
        HRESULT hr = S_OK;
        VARIANT_BOOL has = VARIANT_FALSE;
        if (node && SUCCEEDED(node->hasChildNodes(&has)) && has && SUCCEEDED(EnsureModuleLoader())) hr = LoadNodes(node, param, 0);
        notify_ = true;
        return hr;
    }

    static const char16_t* Text(const qv::Bstr& b) { return b.null() ? u"" : b.get(); }

    ObjectList list_;
    bool notify_ = false;
    qv::Bstr id_;
    qv::Bstr type_;
    qv::Bstr namespace_;
    qv::ComPtr<IDOMFXModuleLoader> loader_;
    IDOMFXObject* document_ = nullptr;
    IDOMFXObject* parent_ = nullptr;

private:
    // Entity references are walked in turn, no deeper than this.
    static constexpr int kMaxEntityDepth = 32;

    static bool IsText(const std::u16string& type) {
        return qv::EqualsNoCaseAscii(type, u"#text") || qv::EqualsNoCaseAscii(type, u"#CharData");
    }
    static HRESULT Copy(const qv::Bstr& b, BSTR* out) {
        if (!out) return E_INVALIDARG;
        return qv::ReturnText(b.null() ? std::u16string_view() : qv::View(b.get()), out);
    }
    static HRESULT Weak(IDOMFXObject* p, IDOMFXObject** out) {
        if (!out) return E_INVALIDARG;
        *out = p;
        if (p) p->AddRef();
        return S_OK;
    }
    HRESULT End(IDOMFXObject** out, bool first) {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        const auto& items = list_.items();
        if (items.empty()) return S_FALSE;
        return (first ? items.front() : items.back()).CopyTo(out);
    }
    HRESULT Sibling(IDOMFXObject** out, int step) {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        ULONG n = 0;
        if (!parent_ || FAILED(parent_->get_Count(&n)) || n < 2) return S_FALSE;
        for (ULONG i = step > 0 ? 0 : 1; i < (step > 0 ? n - 1 : n); ++i) {
            qv::ComPtr<IDOMFXObject> c;
            parent_->Item(qv::Variant::UI4(i).v, nullptr, c.put());
            if (c.get() != Self()) continue;
            return parent_->Item(qv::Variant::UI4(step > 0 ? i + 1 : i - 1).v, nullptr, out);
        }
        return S_FALSE;
    }
    void IdMapCall(bool add) {
        if (!document_ || id_.null() || qv::View(id_.get()).empty()) return;
        qv::ComPtr<IDOMFXObjectMap> map = GetOwnerIdMap();
        if (!map) return;
        qv::Variant self = qv::Variant::Dispatch(static_cast<Main*>(static_cast<Derived*>(this)));
        if (add) map->Add(id_.get(), self.v);
        else map->Remove(qv::Variant(id_.view()).v, self.v);
    }
    HRESULT AddObject(VARIANT& item, VARIANT& before, VARIANT_BOOL replace, IDOMFXObject** pObject) {
        if (pObject) *pObject = nullptr;
        if (!Derived::kAllowChildren) return E_UNEXPECTED;
        qv::Variant it;
        if (item.vt == VT_BSTR && qv::View(item.bstrVal).substr(0, 1) == u"<" && loader_) {
            qv::Variant parent = qv::Variant::Dispatch(static_cast<Main*>(static_cast<Derived*>(this)));
            qv::ComPtr<IDOMFXObjectMap> map = GetOwnerIdMap();
            qv::Variant param = map ? qv::Variant::Dispatch(map.get()) : qv::Variant();
            qv::ComPtr<IUnknown> made;
            if (SUCCEEDED(loader_->LoadModule(item, nullptr, parent.v, param.v, made.put())) && made) it = qv::Variant::Unknown(made.get());
        }
        if (it.v.vt == VT_EMPTY) VariantCopyInd(&it.v, &item);
        HRESULT hr = list_.Add(it.v, before, replace, pObject);
        if (hr == S_OK && notify_) {
            qv::ComPtr<IDOMFXObject> added = DomfxIn(it.v);
            ChangeNotify(added.get(), nullptr, eAdd);
        }
        return hr;
    }
    HRESULT ByType(IDOMFXObjectCollection** pCollection, BSTR Type, BSTR NamespaceContext, LONG Depth) {
        if (!*pCollection) {
            qv::ComPtr<IDOMFXObjectCollection> c = CreateObjectCollection();
            if (!c) return S_FALSE;
            *pCollection = c.detach();
        }
        const auto& items = list_.items();
        if (items.empty()) return S_FALSE;
        const bool negative = Depth < 0;
        LONG depth = Depth > 0 ? Depth - 1 : Depth < 0 ? Depth + 1 : 0;
        HRESULT result = S_FALSE;
        const auto children = items;  // a search may change the tree
        for (const auto& child : children) {
            std::u16string type = TypeOf(child.get());
            if (type == qv::View(Type)) {
                bool nsNull = true;
                std::u16string ns = NamespaceOf(child.get(), &nsNull);
                if (qv::View(NamespaceContext).empty() || (!nsNull && ns == qv::View(NamespaceContext))) {
                    qv::Variant none;
                    HRESULT hr = (*pCollection)->Add(qv::Variant::Unknown(child.get()).v, none.v, VARIANT_FALSE, nullptr);
                    if (FAILED(hr)) return hr;
                    result = S_OK;
                }
            }
            const bool reference = type == u"Reference";
            if ((depth != 0 && !(negative && reference)) || (depth == 0 && !negative && reference)) {
                HRESULT hr = child->GetObjectsByType(pCollection, Type, NamespaceContext, depth);
                if (FAILED(hr)) return hr;
                if (hr == S_OK) result = S_OK;
            }
        }
        return result;
    }
    HRESULT LoadNodes(IXMLDOMNode* node, const VARIANT& param, int entityDepth) {
        HRESULT hr = S_OK;
        qv::ComPtr<IXMLDOMNode> child;
        node->get_firstChild(child.put());
        while (child) {
            DOMNodeType t = NODE_INVALID;
            child->get_nodeType(&t);
            if (t == NODE_ENTITY_REFERENCE) {
                if (entityDepth >= kMaxEntityDepth) qv::Fail(E_INVALIDARG, "Entity references nest too deeply.");
                hr = LoadNodes(child.get(), param, entityDepth + 1);
            } else if (t != NODE_COMMENT) {
                qv::ComPtr<IUnknown> made;
                hr = loader_->LoadModule(qv::Variant::Unknown(child.get()).v, namespace_.get(),
                                         qv::Variant::Dispatch(static_cast<Main*>(static_cast<Derived*>(this))).v, param, made.put());
            }
            qv::ComPtr<IXMLDOMNode> next;
            child->get_nextSibling(next.put());
            child = std::move(next);
        }
        return hr;
    }
};

}  // namespace domfx
