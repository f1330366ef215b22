// IOLEDBSimpleProviderImpl: a DOMFX object that is also a one-row rowset of
// the browser's data binding. Its fields are the element's attributes, its
// simple children and simple references; repeated or structured children
// become nested recordsets ("ZEZOD.DSOXMLElementCollection").
//
// A concrete class derives from IOLEDBSimpleProviderImpl<Class, IMain, Extra...>
// as it would from DOMFXObjectImpl, calls ParseFields from its ParseXML, and
// forwards its dual members Sort, SortField, SortOptions, SortParam,
// ReadyState and msDataSourceObject (DISPID -3900) to the ones here.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "DOMFXObjectImpl.h"
#include "DataSource.h"
#include "SimpleProvider.h"
#include "common/ScriptletText.h"
#include "common/XMLDomHelpers.h"

namespace dso {

// The user's language code: with an empty language the one stored for the
// user (or the key's default), "en-us" when none; otherwise language is
// stored for the user and returned.
std::u16string GetLanguage(std::string_view language);
// Each attribute's text under its lower-cased name (a later one overwrites).
void ReadXMLAttributes(IXMLDOMNode* element, std::unordered_map<std::u16string, std::u16string>& table);
// The same for a parse's element; false, logged as "<who>::ParseXML - error:
// element is null!!!", when there is none.
bool ReadElementAttributes(IXMLDOMNode* element, const char* who, std::unordered_map<std::u16string, std::u16string>& table);
// The element a ParseXML argument names: its text parsed into doc (without
// validation; a failure logged as "<who>::ParseXML - error: ..."), or the
// element it offers. Null when there is none.
qv::ComPtr<IXMLDOMNode> ParsedElement(const VARIANT& xml, qv::ComPtr<IXMLDOMDocument2>& doc, const char* who);
// The text of a value (VariantChangeType to VT_BSTR); a failure is thrown.
std::u16string VariantToText(const VARIANT& value);
// &, <, > and then ', " replaced by their entities.
std::u16string EscapeXMLText(std::u16string_view text);
// The same appended to out.
void AppendXMLText(std::u16string& out, std::u16string_view text);
// Whether text begins with "[" and ends with "]".
bool Bracketed(std::u16string_view text);
// The part of text before its first colon, trimmed and lower-cased.
std::u16string SchemeOf(std::u16string_view text);
// Whether a loaded child node makes a field: no attributes other than
// _name_ ones, and no children or a single text or CDATA child.
bool IsSimpleNode(IXMLDOMNode* node);
// Calls f on each listener; one that throws does not stop the others.
void EachListener(const std::vector<qv::ComPtr<OLEDBSimpleProviderListener>>& listeners,
                  void (*f)(OLEDBSimpleProviderListener*, LONG, LONG), LONG a, LONG b, const char16_t* type, const char16_t* id);
// msDataSourceObject (DISPID -3900) of a data member through IDispatch.
HRESULT InvokeDataSourceObject(IUnknown* member, std::u16string_view qualifier, IUnknown** ppUnk);

// The scheme of a target text: its first token between ":", "/" and "\",
// trimmed and lower-cased.
std::u16string TargetScheme(std::u16string_view text);
// What a target is evaluated against: the data source, its owner document
// and module loader, and its type and id for the log.
struct TargetObject {
    IDOMFXObject* self;
    IDOMFXObject* document;
    IDOMFXModuleLoader* loader;
    const char16_t* type;
    const char16_t* id;
};
// The target's value into result (passed empty); one that cannot be
// evaluated becomes the target text, or an empty text where a failed
// transform, item or scriptlet is shown as nothing.
void ResolveTarget(const TargetObject& o, std::u16string_view text, VARIANT* result);
// GetXMLFragment of o.
std::u16string XMLFragment(IDOMFXObject* o, std::u16string_view params);
// xml inside the start and end tags of object and its ancestors, up to (not
// including) stop and no more than levels of them (a negative count: all).
void WrapInAncestors(std::u16string& xml, IDOMFXObject* object, IDOMFXObject* stop, LONG levels);
// Each pair of the parameter text becomes the text of the stylesheet's
// xsl:param of that name; others are left alone.
void SetStylesheetParameters(IXMLDOMDocument2* stylesheet, std::u16string_view params);

template <class Derived, class Main, class... Extra>
class IOLEDBSimpleProviderImpl : public domfx::DOMFXObjectImpl<Derived, Main, OLEDBSimpleProvider, Extra...> {
    using Base = domfx::DOMFXObjectImpl<Derived, Main, OLEDBSimpleProvider, Extra...>;

public:
    // A data source takes children and a new id unless Derived says otherwise.
    static constexpr bool kAllowChildren = true, kAllowIdChange = true;

    // ---- OLEDBSimpleProvider ----
    HRESULT getRowCount(LONG* pcRows) override {
        if (!pcRows) return E_POINTER;
        *pcRows = 1;
        QV_LOG(0x8000, "OleDBSimpleProvider::getRowCount - pcRows=%d | mType=%S", 1, T(this->type_));
        return S_OK;
    }
    HRESULT getColumnCount(LONG* pcColumns) override {
        if (!pcColumns) return E_POINTER;
        return this->Run([&] {
            if (!referencesResolved_) ParseReferences();
            *pcColumns = static_cast<LONG>(fields_.size() + recordsets_.size() + 1);
            QV_LOG(0x8000, "OleDBSimpleProvider::getColumnCount - pcColumns=%d | mType=%S", *pcColumns, T(this->type_));
            return S_OK;
        });
    }
    HRESULT getRWStatus(LONG, LONG, OSPRW* prwStatus) override {
        if (!prwStatus) return E_POINTER;
        *prwStatus = OSPRW_READWRITE;
        return S_OK;
    }
    HRESULT getVariant(LONG iRow, LONG iColumn, OSPFORMAT format, VARIANT* pVar) override {
        if (!pVar) return E_POINTER;
        return this->Run([&] {
            qv::Variant value;
            Cell(iRow, iColumn, value.v);
            QV_LOG(0x8000, "IOLEDBSimpleProviderImpl::getVariant - %S | iRow=%d | iColumn=%d | format=%d | result=%S ", T(this->type_), iRow,
                    iColumn, format, value.v.vt == VT_BSTR ? (value.v.bstrVal ? value.v.bstrVal : u"") : u"<Object>");
            VariantClear(pVar);
            *pVar = value.detach();
            return S_OK;
        });
    }
    HRESULT setVariant(LONG, LONG, OSPFORMAT, VARIANT) override { return E_FAIL; }
    HRESULT getLocale(BSTR* pbstrLocale) override { return qv::ReturnText(u"US", pbstrLocale); }
    HRESULT deleteRows(LONG, LONG, LONG*) override { return E_FAIL; }
    HRESULT insertRows(LONG, LONG, LONG*) override { return E_FAIL; }
    HRESULT find(LONG, LONG, VARIANT, OSPFIND, OSPCOMP, LONG*) override { return E_FAIL; }
    HRESULT addOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* listener) override {
        if (!listener) return S_OK;
        return this->Run([&] {
            qv::ComPtr<OLEDBSimpleProviderListener> keep(listener);
            listener->transferComplete(OSPXFER_COMPLETE);
            for (const auto& l : listeners_)
                if (l.get() == listener) return S_OK;
            listeners_.push_back(std::move(keep));
            return S_OK;
        });
    }
    HRESULT removeOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* listener) override {
        for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
            if (it->get() == listener) {
                qv::ComPtr<OLEDBSimpleProviderListener> gone = std::move(*it);
                listeners_.erase(it);
                break;
            }
        return S_OK;
    }
    HRESULT isAsync(LONG* pbAsynch) override { return qv::ReturnValue(0, pbAsynch); }
    HRESULT getEstimatedRows(LONG* piRows) override { return qv::ReturnValue(3, piRows); }
    HRESULT stopTransfer() override { return S_OK; }

    // ---- the data member by a dotted qualifier ----
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) {
        if (!ppUnk) return E_POINTER;
        QV_LOG(0x8000, "IOLEDBSimpleProviderImpl::msDataSourceObject - qualifier=%S", qualifier ? qualifier : u"");
        return this->Run([&] { return DataMember(qv::View(qualifier), ppUnk); });
    }
    HRESULT get_ReadyState(LONG* state) {
        if (!state) return E_POINTER;
        *state = 4;
        return S_OK;
    }

    // ---- IDOMFXObject, as a data source ----
    HRESULT GetAttribute(BSTR Attribute, ULONG Options, VARIANT* Value) override {
        if (!Value) return E_POINTER;
        return this->Run([&] { return FieldValue(qv::View(Attribute), Options, Value); });
    }
    HRESULT SetAttribute(BSTR Attribute, VARIANT newVal) override {
        return this->Run([&] { return SetField(qv::View(Attribute), newVal); });
    }
    HRESULT ToText(ULONG Options, BSTR* TextResult) override {
        if (!TextResult) return E_INVALIDARG;
        HRESULT hr = Base::ToText(Options, TextResult);
        if (FAILED(hr)) return hr;
        return this->Run([&] {
            std::u16string_view text = qv::View(*TextResult);
            if ((Options & eResolveReferences) && qv::StartsWithNoCaseAscii(text, u"jitl:")) {
                QV_LOG(0x4000, "IOLEDBSimpleProviderImpl::ToText - resolving jitl reference | ref=%S", *TextResult);
                qv::Variant resolved;
                ResolveProtocolTarget(text, &resolved.v);
                if (resolved.v.vt == VT_BSTR) {
                    SysFreeString(*TextResult);
                    *TextResult = resolved.detach().bstrVal;
                }
            }
            QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ToText - type=%S | id=%S", T(this->type_), T(this->id_));
            return hr;
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return this->Run([&] { return qv::ReturnText(Xml(Options), XMLResult); });
    }
    HRESULT ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG Action) override {
        return this->Run([&] { return Changed(pChangedObject, qv::View(Attribute), Action); });
    }
    HRESULT RemoveAll() override {
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::RemoveAll - Enter | type=%S | id=%S", T(this->type_), T(this->id_));
        fields_.clear();
        ReleaseRecordsets();
        auto listeners = std::move(listeners_);
        listeners_.clear();
        EachListener(
            listeners, [](OLEDBSimpleProviderListener* l, LONG a, LONG b) { l->aboutToDeleteRows(a, b), l->deletedRows(a, b); }, 1, 1,
            T(this->type_), T(this->id_));
        listeners.clear();
        HRESULT hr = Base::RemoveAll();
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::RemoveAll - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }

    // ---- the recordsets' sort settings ----
    virtual HRESULT Sort(BSTR RecordSet, BSTR SortField, VARIANT SortCriteria, ULONG Options, VARIANT Param) {
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::Sort - Enter | type=%S | id=%S", T(this->type_), T(this->id_));
        HRESULT hr = this->Run([&] {
            HRESULT r = E_FAIL;
            auto it = recordsets_.find(std::u16string(qv::View(RecordSet)));
            if (it == recordsets_.end()) {
                QV_LOG(1, "IOLEDBSimpleProviderImpl::Sort - recordset not found: %S", RecordSet ? RecordSet : u"");
                return r;
            }
            qv::ComPtr<IDSOXMLElementCollection> c;
            r = it->second ? it->second->QueryInterface(IID_IDSOXMLElementCollection, c.put_void()) : E_NOINTERFACE;
            if (c) r = c->Sort(SortField, SortCriteria, Options, Param);
            else QV_LOG(1, "IOLEDBSimpleProviderImpl::Sort - uable to get element collection interface: %S", RecordSet);
            return r;
        });
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::Sort - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    virtual HRESULT SortField(BSTR RecordSet, BSTR* Field) {
        return WithCollection(RecordSet, [&](IDSOXMLElementCollection* c) { return c->get_SortField(Field); });
    }
    virtual HRESULT SortOptions(BSTR RecordSet, ULONG* Options) {
        return WithCollection(RecordSet, [&](IDSOXMLElementCollection* c) { return c->get_SortOptions(Options); });
    }
    virtual HRESULT SortParam(BSTR RecordSet, VARIANT* Param) {
        return WithCollection(RecordSet, [&](IDSOXMLElementCollection* c) { return c->get_SortParam(Param); });
    }

protected:
    using Base::Base;
    ~IOLEDBSimpleProviderImpl() override { ReleaseRecordsets(); }

    // A recordset a page still holds must not search below this object once it is gone.
    void ReleaseRecordsets() {
        auto gone = std::move(recordsets_);
        recordsets_.clear();
        for (const auto& [name, r] : gone) {
            qv::ComPtr<IDSOXMLElementCollection> c;
            if (r && SUCCEEDED(r->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) && c) c->put_Context(nullptr);
        }
    }

    // One field: its object (a loaded child or a reference's target) supplies
    // the value; without one the text is the value. Only a value parsed from
    // one of the installation's own documents (own) may name a target other
    // than "jitl:"; a device's, a page's or a merged answer's never does.
    struct Field {
        qv::ComPtr<IDOMFXObject> object;
        std::u16string text;
        bool own = false;
    };

    // The element's attributes, then its children, become fields and
    // recordsets; changes are reported from then on.
    HRESULT ParseFields(IXMLDOMNode* element, const VARIANT& Param, const VARIANT& XMLModuleLoader) {
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ParseFields - Enter | type=%S | id=%S", T(this->type_), T(this->id_));
        qv::ComPtr<IDOMFXModuleLoader> loader;
        if (IUnknown* l = domfx::ObjectIn(XMLModuleLoader)) l->QueryInterface(IID_IDOMFXModuleLoader, loader.put_void());
        ownText_ = domfx::ReadsOwnDocument(loader ? loader.get() : this->loader_.get());
        LONG n = qv::dom::ForEachAttribute(element, [&](const qv::Bstr& name, const qv::Bstr& value) {
            fields_[name.str()] = Field{nullptr, value.str(), ownText_};
            if (Bracketed(value.view())) CreateLogicalRecordSet(name.view(), value.view());
        });
        if (n > 0) this->RegisterId();
        HRESULT hr = ParseSubFields(element, Param, loader.get());
        this->notify_ = true;
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ParseFields - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT ParseSubFields(IXMLDOMNode* node, const VARIANT& Param, IDOMFXModuleLoader* XMLModuleLoader) {
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ParseSubFields - Enter | type=%S | id=%S", T(this->type_), T(this->id_));
        HRESULT hr = S_OK;
        IDOMFXModuleLoader* loader = XMLModuleLoader ? XMLModuleLoader : this->loader_.get();
        VARIANT_BOOL has = VARIANT_FALSE;
        if (!loader)
            QV_LOG(1, "IOLEDBSimpleProviderImpl::ParseSubFields - error: moduleloader is null!!! | type=%S | id=%S", T(this->type_),
                    T(this->id_));
        else if (node && SUCCEEDED(node->hasChildNodes(&has)) && has)
            hr = SubFields(node, Param, loader, 0);
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ParseSubFields - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    // Reference children add their targets as fields or recordsets (once).
    void ParseReferences() {
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ParseReferences - Enter | type=%S | id=%S", T(this->type_), T(this->id_));
        const auto children = this->list_.items();
        for (const auto& child : children) {
            if (!child || domfx::TypeOf(child.get()) != u"Reference") continue;
            qv::ComPtr<IDOMFXObject> target = ItemOf(child.get(), 0, u"");
            if (!target) continue;
            std::u16string name = domfx::TypeOf(target.get());
            bool simple = ItemOf(target.get(), 0, u"#text") && !ItemOf(target.get(), 1, u"");
            if (simple) AddSimple(name, target.get(), false);
            else CreateLogicalRecordSet(name, {});
        }
        referencesResolved_ = true;
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ParseReferences - Exit");
    }
    void CreateLogicalRecordSet(std::u16string_view name, std::u16string_view fieldInfo) {
        std::u16string key(name);
        if (recordsets_.count(key)) return;
        qv::ComPtr<IDSOXMLElementCollection> c;
        if (FAILED(CoCreateInstance(CLSID_DSOXMLElementCollection, nullptr, CLSCTX_ALL, IID_IDSOXMLElementCollection, c.put_void())) || !c) {
            QV_LOG(1, "IOLEDBSimpleProviderImpl::CreateLogicalRecordSet - unable to create element collection object!!!");
            return;
        }
        c->put_Name(qv::MakeBstr(name));
        c->put_Context(this->Self());
        if (!fieldInfo.empty()) c->put_FieldInfo(qv::MakeBstr(fieldInfo));
        qv::ComPtr<OLEDBSimpleProvider> p;
        c->QueryInterface(IID_OLEDBSimpleProvider, p.put_void());
        recordsets_[key] = std::move(p);
        QV_LOG(0x4000, "CDSOXMLElementCollection::CreateLogicalRecordSet - creating recordset | type=%S | id=%S | recordset=%S",
                T(this->type_), T(this->id_), key.c_str());
    }
    // The value of a target text ("scheme:rest") into result, which the
    // caller passes empty: a localized string, a transform of the object's
    // XML, an item of the configuration content or a scriptlet's string.
    virtual void ResolveProtocolTarget(std::u16string_view text, VARIANT* result) {
        const TargetObject o{this->Self(), this->document_, this->loader_.get(), T(this->type_), T(this->id_)};
        ResolveTarget(o, text, result);
    }
    // A field's value: one that is not the installation's own keeps its
    // text, so only its "jitl:" references resolve.
    void ResolveFieldTarget(bool own, std::u16string_view text, VARIANT* result) {
        if (!own && TargetScheme(text) != u"jitl") return Put(*result, text);
        ResolveProtocolTarget(text, result);
    }
    // The object's XML, or that of its descendants of one type, as the
    // parameter text ("xtptype", "xtpdepth", "xtpoptions") asks.
    HRESULT GetXMLFragment(BSTR* xml, std::u16string_view params) {
        if (!xml) return E_POINTER;
        return qv::ReturnText(XMLFragment(this->Self(), params), xml);
    }
    // body's result between who's "ParseXML Enter" and "Exit" lines; E_FAIL
    // when it throws (the guard reports it).
    template <class F> HRESULT TracedParse(const char* who, F&& body) {
        QV_LOG(0x2010, "%s::ParseXML Enter", who);
        HRESULT hr = E_FAIL;
        this->Run([&] {
            hr = body();
            return S_OK;
        });
        QV_LOG(0x2010, "%s::ParseXML Exit | hr=0x%X", who, static_cast<unsigned>(hr));
        return hr;
    }
    // Each {attribute, event} pair: the handler text of that attribute, when
    // there is one, bound to the event (ConnectScriptEvent).
    template <size_t N>
    void ConnectHandlers(const std::unordered_map<std::u16string, std::u16string>& attributes, const char16_t* const (&events)[N][2]) {
        for (const auto& h : events) {
            auto it = attributes.find(h[0]);
            if (it != attributes.end() && !it->second.empty()) ConnectScriptEvent(h[1], it->second);
        }
    }
    // Binds a handler text (an element's "on..." attribute) to an event of
    // object (default: this one) through the module loader's script host,
    // whose SubscribeToEvent connects the two. Without an id or a context of
    // the caller's, the object's id and the loader's script context are used.
    // S_FALSE when there is no handler or no script host.
    HRESULT ConnectScriptEvent(std::u16string_view event, std::u16string_view handler, std::u16string_view id = {},
                               const std::u16string* nsContext = nullptr, IDispatch* object = nullptr) {
        qv::ComPtr<IScriptHost> host;
        if (handler.empty() || !this->loader_ || FAILED(this->loader_->get_ScriptHost(host.put())) || !host) return S_FALSE;
        qv::Bstr item;
        host->AddNamedItem(qv::Bstr(u""), qv::Variant::Dispatch(object ? object : static_cast<Main*>(static_cast<Derived*>(this))).v,
                           VARIANT_TRUE, VARIANT_TRUE, item.put());
        qv::Bstr context;
        this->loader_->get_ScriptContext(context.put());
        std::u16string name = this->namespace_.null() || this->namespace_.view().empty() ? std::u16string() : this->namespace_.str() + u":";
        name += !id.empty() ? std::u16string(id) : !this->id_.null() && !this->id_.view().empty() ? this->id_.str() : item.str();
        // Each value is a whole string literal: a quote or backslash in a handler cannot end it.
        const std::u16string text =
            qv::SubscribeToEventScript(item.view(), event, handler, name, nsContext ? std::u16string_view(*nsContext) : context.view());
        return host->LoadScript(qv::Bstr(text), qv::Bstr(u""), qv::Bstr(u""));
    }
    // A field's text appended as it goes into an XML attribute.
    void AppendFieldTextForXML(std::u16string& out, const std::u16string& text, ULONG Options, bool own = false) {
        if ((Options & eResolveReferences) && (qv::StartsWithNoCaseAscii(text, u"jitl:") || qv::StartsWithNoCaseAscii(text, u"script:"))) {
            qv::Variant v;
            ResolveFieldTarget(own, text, &v.v);
            if (v.v.vt == VT_BSTR) return AppendXMLText(out, VariantToText(v.v));
        }
        AppendXMLText(out, text);
    }

    void ReloadRecordsets() {
        const auto all = recordsets_;
        for (const auto& [name, r] : all) {
            qv::ComPtr<IDSOXMLElementCollection> c;
            if (r && SUCCEEDED(r->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) && c) c->Load(VARIANT_TRUE);
        }
    }
    // The record sets reloaded and each listener told that its one row was
    // replaced; a listener that throws is logged under who::what.
    void ReloadBindings(const char* who, const char* what) {
        ReloadRecordsets();
        const auto listeners = listeners_;
        for (const auto& l : listeners) {
            if (!l) continue;
            try {
                l->aboutToDeleteRows(1, 1);
                l->deletedRows(1, 1);
                l->aboutToInsertRows(1, 1);
                l->insertedRows(1, 1);
                l->transferComplete(OSPXFER_COMPLETE);
            } catch (...) {
                QV_LOG(1, "%s::%s - error: Listener threw exception!!!", who, what);
            }
        }
    }

    std::map<std::u16string, Field> fields_;
    std::map<std::u16string, qv::ComPtr<OLEDBSimpleProvider>> recordsets_;
    std::vector<qv::ComPtr<OLEDBSimpleProviderListener>> listeners_;
    bool referencesResolved_ = false;
    bool childrenWithheld_ = false;
    // Whether the object's own text ("$Text") is still the installation's.
    bool ownText_ = false;

private:
    static const char16_t* T(const qv::Bstr& b) { return b.null() ? u"" : b.get(); }
    static qv::ComPtr<IDOMFXObject> ItemOf(IDOMFXObject* o, LONG i, const char16_t* type) {
        qv::Bstr t(type);
        qv::ComPtr<IDOMFXObject> item;
        if (o->Item(qv::Variant::I4(i).v, t.get(), item.put()) != S_OK) item = nullptr;
        return item;
    }
    static std::u16string TextOf(IDOMFXObject* o, ULONG options) {
        qv::Bstr b;
        o->ToText(options, b.put());
        return b.str();
    }
    // A simple name: a field the first time, a recordset once repeated.
    void AddSimple(const std::u16string& name, IDOMFXObject* object, bool own) {
        if (!fields_.count(name) && !recordsets_.count(name)) {
            fields_[name] = Field{qv::ComPtr<IDOMFXObject>(object), {}, own};
            return;
        }
        fields_.erase(name);
        CreateLogicalRecordSet(name, {});
    }
    HRESULT SubFields(IXMLDOMNode* node, const VARIANT& Param, IDOMFXModuleLoader* loader, int depth) {
        HRESULT hr = S_OK;
        qv::ComPtr<IXMLDOMNode> child;
        node->get_firstChild(child.put());
        while (child) {
            qv::ComPtr<IXMLDOMNode> next;
            child->get_nextSibling(next.put());
            DOMNodeType t = NODE_INVALID;
            child->get_nodeType(&t);
            if (t == NODE_ENTITY_REFERENCE) {
                // inside it only the object's own loader serves
                if (depth >= 32) qv::Fail(E_INVALIDARG, "Entity references nest too deeply.");
                if (this->loader_) hr = SubFields(child.get(), Param, this->loader_.get(), depth + 1);
            } else if (t != NODE_COMMENT) {
                hr = LoadField(child.get(), t, Param, loader);
            }
            child = std::move(next);
        }
        return hr;
    }
    HRESULT LoadField(IXMLDOMNode* child, DOMNodeType t, const VARIANT& Param, IDOMFXModuleLoader* loader) {
        qv::ComPtr<IUnknown> made;
        HRESULT hr = loader->LoadModule(qv::Variant::Unknown(child).v, this->namespace_.get(),
                                        qv::Variant::Dispatch(static_cast<Main*>(static_cast<Derived*>(this))).v,
                                        const_cast<VARIANT&>(Param), made.put());
        qv::Bstr name;
        child->get_nodeName(name.put());
        if (FAILED(hr)) {
            QV_LOG(1, "IOLEDBSimpleProviderImpl::ParseSubFields - error: module load failed!!! | type=%S | id=%S | module=%S",
                    T(this->type_), T(this->id_), T(name));
            return hr;
        }
        if (name.view() == u"Reference" || qv::EqualsNoCaseAscii(name.view(), u"Script")) return hr;
        if (IsSimpleNode(child)) AddSimple(name.str(), domfx::DomfxOf(made.get()).get(), ownText_);
        else if (t == NODE_ELEMENT) CreateLogicalRecordSet(name.view(), {});
        return hr;
    }

    // The cell of the rowset: row 0 the header, any other row the data row.
    void Cell(LONG row, LONG column, VARIANT& out) {
        const LONG nf = static_cast<LONG>(fields_.size()), nr = static_cast<LONG>(recordsets_.size());
        if (column <= nf && nf > 0) {
            auto it = fields_.begin();
            if (column > 1) std::advance(it, column - 1);
            const Field& f = it->second;
            if (row == 0) return Put(out, !f.object && Bracketed(f.text) ? u"!" + it->first : it->first);
            if (f.object) return Put(out, TextOf(f.object.get(), eRecurse | eResolveReferences));
            if (f.text.find(u':') != std::u16string::npos) return ResolveFieldTarget(f.own, f.text, &out);
            return Put(out, f.text);
        }
        if (column > nf && column <= nf + nr) {
            auto it = recordsets_.begin();
            std::advance(it, column - nf - 1);
            if (row == 0) {
                auto same = fields_.find(it->first);
                bool plain = same != fields_.end() && !(!same->second.object && Bracketed(same->second.text));
                return Put(out, u"^" + std::u16string(plain ? u"!" : u"") + it->first + u"^");
            }
            if (it->second) {
                out.vt = VT_UNKNOWN;
                it->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&out.punkVal));
            }
            return;
        }
        if (row == 0) return Put(out, u"$Text");
        Put(out, TextOf(this->Self(), eRecurse | eResolveReferences));
    }
    static void Put(VARIANT& out, std::u16string_view text) {
        VariantClear(&out);
        out.vt = VT_BSTR;
        out.bstrVal = qv::MakeBstr(text).detach();
    }

    HRESULT DataMember(std::u16string_view qualifier, IUnknown** ppUnk) {
        size_t start = qualifier.find_first_not_of(u'.');
        std::u16string_view rest = start == std::u16string_view::npos ? std::u16string_view() : qualifier.substr(start);
        size_t dot = rest.find(u'.');
        std::u16string first(rest.substr(0, dot));
        std::u16string after(dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot + 1));
        if (first.empty()) {
            *ppUnk = static_cast<Main*>(static_cast<Derived*>(this));
            (*ppUnk)->AddRef();
            return S_OK;
        }
        if (this->list_.items().empty()) return E_FAIL;
        if (dot == std::u16string_view::npos) {
            auto it = recordsets_.find(first);
            LONG rows = 0;
            if (it != recordsets_.end() && it->second && SUCCEEDED(it->second->getRowCount(&rows)) && static_cast<ULONG>(rows) > 1)
                return it->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
        }
        qv::ComPtr<IUnknown> member = FindMember(first);
        if (!member) return E_FAIL;
        return InvokeDataSourceObject(member.get(), after, ppUnk);
    }
    qv::ComPtr<IUnknown> FindMember(const std::u16string& name) {
        qv::ComPtr<IUnknown> found;
        const auto children = this->list_.items();
        for (const auto& child : children) {
            qv::ComPtr<IDOMFXObject> c = child;
            if (c && domfx::TypeOf(c.get()) == u"Reference")
                if (qv::ComPtr<IDOMFXObject> target = ItemOf(c.get(), 0, name.c_str())) c = target;
            if (c && (domfx::TypeOf(c.get()) == name || domfx::IdOf(c.get()) == name)) {
                found = qv::ComPtr<IUnknown>(static_cast<IUnknown*>(c.get()));
                return found;
            }
        }
        if (this->document_)
            if (qv::ComPtr<IDOMFXObjectMap> map = this->GetOwnerIdMap()) {
                qv::Variant key(name), value;
                if (SUCCEEDED(map->Item(key.v, value.put())) && (value.v.vt == VT_DISPATCH || value.v.vt == VT_UNKNOWN) &&
                    value.v.punkVal)
                    return qv::ComPtr<IUnknown>(value.v.punkVal);
            }
        qv::ComPtr<IDOMFXObject> byId;
        qv::Bstr id(name);
        if (this->GetObjectById(id.get(), nullptr, VARIANT_FALSE, byId.put()) == S_OK && byId) found = qv::ComPtr<IUnknown>(byId.get());
        return found;
    }

    HRESULT FieldValue(std::u16string_view attribute, ULONG options, VARIANT* value) {
        HRESULT hr = S_FALSE;
        qv::Variant local;
        std::u16string text;
        bool hasText = false, own = false;
        auto f = fields_.find(std::u16string(attribute));
        if (f != fields_.end()) {
            text = f->second.object ? TextOf(f->second.object.get(), eRecurse | eResolveReferences) : f->second.text;
            hasText = true;
            own = f->second.own;
        } else if (attribute.size() >= 2 && attribute.front() == u'^' && attribute.back() == u'^') {
            auto r = recordsets_.find(std::u16string(attribute.substr(1, attribute.size() - 2)));
            if (r != recordsets_.end()) {
                if (r->second) {
                    local.v.vt = VT_UNKNOWN;
                    r->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&local.v.punkVal));
                }
                hr = S_OK;
            }
        } else if (attribute == u"$Text") {
            text = TextOf(this->Self(), options | eRecurse);
            hasText = true;
            own = ownText_;
        }
        if (qv::EqualsNoCaseAscii(attribute, u"lang")) text = GetLanguage({}), hasText = true;
        if (hasText) {
            if ((options & eResolveReferences) && text.find(u':') != std::u16string::npos) ResolveFieldTarget(own, text, &local.v);
            else Put(local.v, text);
            hr = S_OK;
        }
        VariantClear(value);
        *value = local.detach();
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::GetAttribute - type=%S | id=%S | field=%S", T(this->type_), T(this->id_),
                std::u16string(attribute).c_str());
        return hr;
    }
    HRESULT SetField(std::u16string_view attribute, const VARIANT& value) {
        const std::u16string name(attribute);
        if (value.vt != VT_BSTR) {
            QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::SetAttribute - type=%S | id=%S | field=%S", T(this->type_), T(this->id_),
                    name.c_str());
            return S_FALSE;
        }
        if (!name.empty() && qv::EqualsNoCaseAscii(name, u"lang")) {
            GetLanguage(qv::ToUtf8(qv::View(value.bstrVal)));
            return S_OK;
        }
        bool changed = true;
        auto f = fields_.find(name);
        if (f != fields_.end()) {
            if (f->second.object) {
                qv::Variant none;
                f->second.object->ParseXML(value, nullptr, none.v, none.v);
                f->second.own = false;
            } else if (f->second.text == qv::View(value.bstrVal)) {
                changed = false;
            } else {
                f->second.text = std::u16string(qv::View(value.bstrVal));
                f->second.own = false;
            }
        } else {
            QV_LOG(0x4000, "IOLEDBSimpleProviderImpl::SetAttribute - adding new attribute | field=%S", name.c_str());
            fields_[name] = Field{nullptr, std::u16string(qv::View(value.bstrVal))};
        }
        if (changed) {
            ownText_ = false;
            qv::Bstr a(name);
            static_cast<IDOMFXObject*>(this)->ChangeNotify(this->Self(), a.get(), eUpdate);
        }
        return S_OK;
    }

    std::u16string Xml(ULONG options) {
        if ((options & eStartTag) && (options & eEndTag)) options &= ~static_cast<ULONG>(eStartTag | eEndTag);
        // appended piece by piece: a queue writes thousands of these
        const std::u16string_view type(T(this->type_));
        std::u16string s;
        if (options & eEndTag) {
            s.append(u"</").append(type).append(u">");
        } else {
            size_t size = 2 * type.size() + 5;
            for (const auto& [name, f] : fields_)
                if (!f.object) size += name.size() + f.text.size() + 4;
            s.reserve(size);
            s.append(u"<").append(type);
            for (const auto& [name, f] : fields_)
                if (!f.object) {
                    s.append(u" ").append(name).append(u"='");
                    AppendFieldTextForXML(s, f.text, options, f.own);
                    s += u'\'';
                }
            if ((options & eRecurse) && (!childrenWithheld_ || (options & eResolveReferences)) && !this->list_.items().empty()) {
                s += u">";
                this->ChildrenToString(s, options, true);
                s.append(u"</").append(type).append(u">");
            } else {
                s += (options & eStartTag) ? u">" : u"/>";
            }
        }
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ToXML - type=%S | id=%S", T(this->type_), T(this->id_));
        return s;
    }

    HRESULT Changed(IDOMFXObject* changed, std::u16string_view attribute, ULONG action) {
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ChangeNotify - Enter | type=%S | id=%S | attribute=%S", T(this->type_), T(this->id_),
                std::u16string(attribute).c_str());
        if (!this->notify_ || !this->document_) return S_OK;
        if (changed && changed != this->Self()) ownText_ = false;  // a child's new text is not the installation's
        qv::ComPtr<IDOMFXObject> keep(changed);
        if (!listeners_.empty() || !recordsets_.empty()) {
            if (changed && changed != this->Self()) RouteToRecordsets(keep, attribute, action);
            if (!listeners_.empty()) NotifyListeners(keep.get(), attribute);
        }
        if (this->parent_) this->parent_->ChangeNotify(this->Self(), nullptr, eUpdate);
        QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ChangeNotify - Exit");
        return S_OK;
    }
    void RouteToRecordsets(qv::ComPtr<IDOMFXObject>& changed, std::u16string_view attribute, ULONG action) {
        std::u16string type = domfx::TypeOf(changed.get()), idRef;
        if (type == u"Reference") {
            qv::ComPtr<IDOMFXObject> first;
            changed->get_FirstChild(first.put());
            if (first) {
                type = domfx::TypeOf(first.get());
                changed = first;
            } else {
                type = StringAttribute(changed.get(), u"RefType");
                idRef = StringAttribute(changed.get(), u"IdRef");
                changed = nullptr;
            }
        }
        auto it = recordsets_.find(type);
        if (it != recordsets_.end()) {
            QV_LOG(0x4000, "IOLEDBSimpleProviderImpl::ChangeNotify - updating recordset: %S | type=%S | id=%S", type.c_str(),
                    T(this->type_), T(this->id_));
            qv::ComPtr<IDSOXMLElementCollection> c;
            if (!it->second || FAILED(it->second->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) || !c) return;
            qv::Bstr a(attribute);
            if (changed) c->ChangeNotify(changed.get(), a.get(), action);
            else if (!idRef.empty()) c->ChangeNotify(nullptr, qv::Bstr(idRef).get(), action);
            else c->Load(VARIANT_TRUE);
        } else if (action < eUpdate) {
            ReloadRecordsets();
        }
    }
    void NotifyListeners(IDOMFXObject* changed, std::u16string_view attribute) {
        QV_LOG(0x4000, "IOLEDBSimpleProviderImpl::ChangeNotify - notifying listeners of update | type=%S | id=%S", T(this->type_),
                T(this->id_));
        std::vector<LONG> columns;
        LONG column = 1;
        for (const auto& [name, f] : fields_) {
            std::u16string text = f.object ? TextOf(f.object.get(), eRecurse) : f.text;
            std::u16string scheme = SchemeOf(text);
            if ((!attribute.empty() && qv::EqualsNoCaseAscii(attribute, name)) ||
                (changed != this->Self() && (scheme == u"xtp" || scheme == u"script")))
                columns.push_back(column);
            ++column;
        }
        if (attribute == u"$Text") columns.push_back(column + static_cast<LONG>(recordsets_.size()));
        const auto listeners = listeners_;
        for (LONG c : columns)
            EachListener(
                listeners, [](OLEDBSimpleProviderListener* l, LONG r, LONG col) { l->aboutToChangeCell(r, col), l->cellChanged(r, col); },
                1, c, T(this->type_), T(this->id_));
    }
    static std::u16string StringAttribute(IDOMFXObject* o, const char16_t* name) {
        qv::Variant v;
        qv::Bstr n(name);
        if (SUCCEEDED(o->GetAttribute(n.get(), 0, v.put())) && v.v.vt == VT_BSTR) return std::u16string(qv::View(v.v.bstrVal));
        return {};
    }
    template <class F> HRESULT WithCollection(BSTR RecordSet, F&& get) {
        return this->Run([&]() -> HRESULT {
            auto it = recordsets_.find(std::u16string(qv::View(RecordSet)));
            if (it == recordsets_.end()) return E_FAIL;
            qv::ComPtr<IDSOXMLElementCollection> c;
            HRESULT hr = it->second ? it->second->QueryInterface(IID_IDSOXMLElementCollection, c.put_void()) : E_NOINTERFACE;
            if (FAILED(hr) || !c) return FAILED(hr) ? hr : E_NOINTERFACE;
            return get(c.get());
        });
    }
};

}  // namespace dso
