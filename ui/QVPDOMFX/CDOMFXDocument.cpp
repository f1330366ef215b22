// "ZEZOD.DOMFXDocument": the root of a tree. It loads a document from text
// or an item, owns the tree's script host and id map, runs the page's load
// and unload hooks, and hands the tree to HTML data binding.
#include <cstdlib>
#include <string>

#include "Classes.h"
#include "DOMFXObjectImpl.h"
#include "PropertyBag.h"
#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "common/CPComPtr.h"
#include "common/Component.h"
#include "common/XMLDomHelpers.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXDocument", &IID_IDOMFXDocument, 1, {}};
constexpr DISPID kDataSourceObject = -3900;

// A new tree goes through Procedure: parse the XML, Unload the old tree, create the script host,
// load the root element through loader_, then run Started. Load and ParseXML both end there, but
// they differ on failure. Load also unloads after any error, while ParseXML given malformed text
// leaves the old tree in place.
class CDOMFXDocument final : public DOMFXObjectImpl<CDOMFXDocument, IDOMFXDocument, IDOMFXIdMapContainer, IPersistPropertyBag> {
public:
    static constexpr bool kAllowChildren = true, kAllowIdChange = false;
    static const qv::ErrorSource& Errors() { return kErrors; }
    CDOMFXDocument() : DOMFXObjectImpl(u"DOMFXDocument") {}

    // The flags are printed as signed decimal, so a value with its top bit set comes out negative.
    // The cast in put__Properties restores the same bits, for example all ones to "-1" and back.
    HRESULT get__Properties(BSTR* out) override { return qv::ReturnText(qv::ToUtf16(std::to_string(static_cast<LONG>(props_))), out); }
    HRESULT put__Properties(BSTR text) override {
        // strtol reads base 10 and stops at the first character that does not fit: "12abc" gives
        // 12, and text without leading digits gives 0 rather than an error.
        props_ = static_cast<ULONG>(std::strtol(qv::ToUtf8(qv::View(text)).c_str(), nullptr, 10));
        return S_OK;
    }
    HRESULT get_Properties(ULONG* out) override { return qv::ReturnValue(props_, out, E_INVALIDARG); }
    // The flags are read while Procedure runs, so a new value takes effect with the next load and
    // leaves the present tree as it is.
    HRESULT put_Properties(ULONG v) override {
        props_ = v;
        return S_OK;
    }
    HRESULT get__DSOContext(BSTR* out) override { return qv::ReturnText(context_, out); }
    HRESULT put__DSOContext(BSTR v) override {
        return Run([&] {
            context_ = qv::View(v);
            return S_OK;
        });
    }
    HRESULT get_ModuleMappings(BSTR* out) override { return qv::ReturnText(u"", out); }
    HRESULT put_ModuleMappings(BSTR text) override {
        return Run([&] {
            // The mappings go into loader_, which Unload keeps. They therefore still apply to a
            // document loaded afterwards, unless that load brings its own loader through ParseXML.
            HRESULT hr = EnsureModuleLoader();
            if (FAILED(hr)) return hr;
            qv::Variant x(qv::View(text)), none;
            return loader_->ParseXML(x.v, none.v);
        });
    }
    HRESULT get__Document(BSTR* out) override { return qv::ReturnText(u"", out); }
    HRESULT put__Document(BSTR document) override { return Load(document); }
    // The map exists only after a load with eResolveIdRefs set and no caller parameter. Without
    // one the call still returns S_OK, so a caller has to test the pointer.
    HRESULT get_IdMap(IDOMFXObjectMap** out) override {
        if (!out) return E_INVALIDARG;
        map_.CopyTo(out);
        return S_OK;
    }
    HRESULT get_DocumentObject(IDOMFXObject** out) override {
        return list_.Item(qv::Variant::I4(0).v, nullptr, out);
    }
    HRESULT get_DSOContextObject(IDOMFXObject** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return Run([&]() -> HRESULT { return ContextObject(out); });
    }
    // The value does not depend on the outcome of a load. Load and ParseXML run to their end
    // before they return, so there is no intermediate state to report.
    HRESULT get_ReadyState(LONG* out) override { return qv::ReturnValue(4, out, E_INVALIDARG); }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override {
        if (!ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return Run([&]() -> HRESULT { return DataSource(qualifier, ppUnk); });
    }

    HRESULT Load(BSTR Document) override {
        return Run([&]() -> HRESULT {
            HRESULT hr = LoadDocument(qv::View(Document));
            // Any failure drops whatever is loaded, even one found before parsing: Load with empty
            // text fails in LoadDocument and leaves the document without a tree.
            if (FAILED(hr)) Unload();
            return hr;
        });
    }
    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] { return Procedure(XML, NamespaceContext, XMLModuleLoader, Param); });
    }

    // ---- the embedding page's params, in the order that loads last ----
    HRESULT GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = CLSID_DOMFXDocument;
        return S_OK;
    }
    HRESULT InitNew() override {
        dirty_ = true;
        return S_OK;
    }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override {
        if (!bag) return E_POINTER;
        return Run([&]() -> HRESULT {
            for (const auto& entry : kBagEntries) {
                qv::Variant v, text;
                // A param the page did not give fails to read and is skipped, which keeps the
                // current value. A failing conversion or setter, by contrast, ends the whole load.
                if (FAILED(bag->Read(entry.name, v.put(), log))) continue;
                // The bag may deliver another type than text, such as a number for the properties,
                // while the setters in the table take a BSTR.
                HRESULT hr = VariantChangeType(&text.v, &v.v, 0, VT_BSTR);
                if (FAILED(hr)) return hr;
                hr = (this->*entry.put)(text.v.bstrVal);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        });
    }
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL) override {
        if (!bag) return E_POINTER;
        return Run([&]() -> HRESULT {
            // The last argument is ignored and all entries are written. The dirty flag is cleared
            // only after the last write succeeded, so a failed save keeps it.
            for (const auto& entry : kBagEntries) {
                qv::Variant v;
                v.v.vt = VT_BSTR;
                HRESULT hr = (this->*entry.get)(&v.v.bstrVal);
                if (SUCCEEDED(hr)) hr = bag->Write(entry.name, &v.v);
                if (FAILED(hr)) return hr;
            }
            if (clearDirty) dirty_ = false;
            return S_OK;
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        return Run([&] {
            std::u16string s;
            // The text is that of the children alone; the document adds no element of its own
            // around them.
            ChildrenToString(s, Options, true);
            return qv::ReturnText(s, XMLResult);
        });
    }

private:
    ~CDOMFXDocument() override {
        // Unloading reaches the document through its interfaces again (the
        // children ask it for the id map); those references must not free it twice.
        this->refs_ = 1L << 30;
        // This has to happen in the destructor body, while host_, map_ and loader_ still exist, so
        // that the unload hook can run against a complete tree.
        Unload();
    }

    IDispatch* SelfDispatch() { return static_cast<IDOMFXDocument*>(this); }

    HRESULT LoadDocument(std::u16string_view document) {
        if (document.empty()) return E_FAIL;
        HRESULT hr = EnsureModuleLoader();
        if (FAILED(hr)) return hr;
        qv::Variant none;
        // One '<' anywhere makes the text markup; otherwise it names an item. "<Page/>" is parsed
        // as it stands, while "C:\web\page.xml" is fetched through the loader.
        if (document.find(u'<') != std::u16string_view::npos) {
            qv::Variant x(document);
            return Procedure(x.v, nullptr, none.v, none.v);
        }
        qv::Bstr item = qv::MakeBstr(document), text;
        // The loader gets the item's own path as its root before it is asked for the item, in
        // place of the root from an earlier load.
        if (FAILED(hr = loader_->put_RootPath(item.get()))) return hr;
        if (FAILED(hr = loader_->GetItem(item.get(), eDecodeUTF8ToUnicode, text.put()))) return hr;
        qv::Variant x(text.view());
        return Procedure(x.v, nullptr, none.v, none.v);
    }

    // Takes XML text or an object that offers IXMLDOMDocument2; anything else fails before the old
    // tree is touched. An error after the Unload call leaves the old tree gone and the new one
    // incomplete.
    HRESULT Procedure(const VARIANT& xml, BSTR ns, const VARIANT& withLoader, const VARIANT& param) {
        qv::ComPtr<IXMLDOMDocument2> dom;
        if (xml.vt == VT_BSTR) {
            if (!(dom = qv::dom::CreateDocument())) return E_FAIL;
            dom->put_validateOnParse(VARIANT_FALSE);
            // Whitespace handling must be set before loadXML, because the parser discards the
            // blank text nodes while it reads.
            dom->put_preserveWhiteSpace((props_ & ePreserveWhitespace) ? VARIANT_TRUE : VARIANT_FALSE);
            VARIANT_BOOL ok = VARIANT_FALSE;
            // Malformed XML is reported by loadXML as S_FALSE, which FAILED does not catch, so the
            // flag has to be tested as well.
            if (FAILED(dom->loadXML(xml.bstrVal, &ok)) || !ok) return E_FAIL;
        } else if (IUnknown* p = ObjectIn(xml)) {
            p->QueryInterface(IID_IXMLDOMDocument2, dom.put_void());
        }
        if (!dom) return E_FAIL;
        // Unload comes after the parse, to keep the old tree when the text is bad, and before the
        // steps below, because it clears host_, map_ and namespace_, which they fill again.
        Unload();
        document_ = Self();
        HRESULT hr = S_OK;
        if (!(props_ & eDisableScripting) && FAILED(hr = qv::CreateByProgId(VIPROGID_ScriptHost, host_))) return hr;
        put_Namespace(ns);
        // An object without IDOMFXModuleLoader sets loader_ to null here, so the
        // EnsureModuleLoader call that follows must stay after this block.
        if (IUnknown* l = ObjectIn(withLoader)) {
            qv::ComPtr<IDOMFXModuleLoader> loader;
            l->QueryInterface(IID_IDOMFXModuleLoader, loader.put_void());
            loader_ = loader;
        }
        if (FAILED(hr = EnsureModuleLoader())) return hr;
        qv::ComPtr<IXMLDOMNode> top;
        dom->QueryInterface(IID_IXMLDOMNode, top.put_void());
        ParseChildNodes(top.get(), nullptr, false);
        loader_->put_LoadProperties(props_);
        // The loader needs its script set-up before LoadModule, since elements ask it for the host
        // while they load. With scripting disabled there is no host, and a mapping for the module
        // id Script is given to the loader instead.
        if (host_) {
            loader_->put_ScriptHost(host_.get());
        } else if (props_ & eDisableScripting) {
            qv::Variant modules(u"<Modules><Module id='Script' progid='*'/></Modules>"), none;
            loader_->ParseXML(modules.v, none.v);
        }
        qv::Variant used;
        VariantCopy(used.put(), &param);
        // An id map is made only when the caller passed no parameter of its own, and it then
        // travels down the tree as that parameter. If it cannot be created, the load goes on
        // without one.
        if ((props_ & eResolveIdRefs) && param.vt == VT_EMPTY && SUCCEEDED(qv::CreateByProgId(VIPROGID_DOMFXObjectMap, map_))) {
            // The type is set before QueryInterface fills the pointer, so the variant owns the new
            // reference and releases it at the end.
            used.v.vt = VT_DISPATCH;
            map_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&used.v.pdispVal));
        }
        qv::ComPtr<IXMLDOMElement> root;
        dom->get_documentElement(root.put());
        qv::ComPtr<IUnknown> made;
        // This object lives until Procedure returns, so it spans both the module load and the load
        // hook in Started.
        const domfx::OwnDocumentRead own(loader_.get());
        // A DOM document passed in by the caller may have no root element, which ends as E_FAIL.
        hr = root ? loader_->LoadModule(qv::Variant::Unknown(root.get()).v, namespace_.get(), qv::Variant::Dispatch(SelfDispatch()).v,
                                        used.v, made.put())
                  : E_FAIL;
        if (SUCCEEDED(hr) && host_) Started(made.get());
        return hr;
    }
    // The loaded object is published under its id, events connect, the load hook runs.
    void Started(IUnknown* made) {
        qv::ComPtr<IDOMFXObject> top = DomfxOf(made);
        qv::ComPtr<IDispatch> disp;
        // Without an id the top object gets no name in script, but events are still connected and
        // the hook still runs.
        if (top && !IdOf(top.get()).empty() && SUCCEEDED(top->QueryInterface(IID_IDispatch, disp.put_void()))) {
            qv::Bstr id = qv::MakeBstr(IdOf(top.get())), name;
            host_->AddNamedItem(id.get(), qv::Variant::Dispatch(disp.get()).v, VARIANT_FALSE, VARIANT_TRUE, name.put());
        }
        // Events are connected before the hook, so the page's load code already runs with its
        // handlers in place.
        host_->ConnectEvents(VARIANT_FALSE);
        Hook(u"try{__On_DOMFX_Load__();}catch(e){}");
    }
    // The result of the script is dropped, so a failing hook cannot fail a load or an unload. Both
    // callers test host_ first, which this method relies on.
    void Hook(const char16_t* script) {
        qv::Bstr text(script), empty(u"");
        qv::Variant result;
        host_->EvaluateScript(text.get(), empty.get(), empty.get(), result.put());
    }
    // Can run repeatedly or with nothing loaded. The hook goes first because it needs the tree and
    // the host alive. context_, props_ and loader_ survive for the next load.
    void Unload() {
        if (host_) Hook(u"try{__On_DOMFX_Unload__();}catch(e){}");
        list_.RemoveAll();
        map_ = nullptr;
        // loader_ outlives the unload, so it has to let go of the host before the host shuts down.
        if (host_) {
            // The engine's named items may hold the tree, which holds the host.
            if (loader_) loader_->put_ScriptHost(nullptr);
            host_->Shutdown();
            host_ = nullptr;
        }
        namespace_ = qv::Bstr();
    }

    // The object the data-source context names below the document, or null with S_FALSE.
    HRESULT ContextObject(IDOMFXObject** out) {
        qv::ComPtr<IDOMFXObject> first, current;
        list_.Item(qv::Variant::I4(0).v, nullptr, first.put());
        current = first;
        std::u16string_view rest = context_;
        while (current && !rest.empty()) {
            size_t dot = rest.find(u'.');
            std::u16string_view token = rest.substr(0, dot);
            rest = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot + 1);
            // Leading or doubled dots give empty tokens, which are passed over: "a..b" is walked
            // like "a.b".
            if (token.empty()) continue;
            qv::Bstr t = qv::MakeBstr(token), empty(u"");
            qv::ComPtr<IDOMFXObject> next;
            // Only S_OK counts as found; another success code such as S_FALSE moves on to the next
            // lookup.
            if (GetObjectById(t.get(), empty.get(), VARIANT_TRUE, next.put()) != S_OK || !next) {
                next = nullptr;
                if (first) first->GetObjectById(t.get(), empty.get(), VARIANT_TRUE, next.put());
            }
            if (!next) {
                qv::ComPtr<IDOMFXObjectCollection> found;
                ULONG n = 0;
                if (SUCCEEDED(current->GetObjectsByType(found.put(), t.get(), empty.get(), -1)) && found &&
                    SUCCEEDED(found->get_Count(&n)) && n)
                    found->Item(qv::Variant::I4(0).v, nullptr, next.put());
            }
            // A token that no lookup found makes current null, which ends the loop and gives
            // S_FALSE.
            current = next;
        }
        if (!current) return S_FALSE;
        *out = current.detach();
        return S_OK;
    }
    HRESULT DataSource(BSTR qualifier, IUnknown** ppUnk) {
        // This also protects the front() call further down, which needs at least one child.
        if (list_.items().empty()) return E_UNEXPECTED;
        std::u16string member = context_;
        qv::ComPtr<IDOMFXObject> target;
        const std::u16string token = member.substr(0, member.find(u'.'));
        if (!token.empty()) {
            qv::Bstr t = qv::MakeBstr(token), empty(u"");
            // With context "orders.Row" and an object whose id is "orders", that object becomes
            // the target and member shrinks to "Row". With no such id the first child is the
            // target and member stays "orders.Row".
            if (GetObjectById(t.get(), empty.get(), VARIANT_TRUE, target.put()) == S_OK && target)
                member = token.size() < member.size() ? member.substr(token.size() + 1) : std::u16string();
            else
                target = nullptr;
        }
        // The qualifier is always joined with a dot: "Row" and "Name" give "Row.Name", and an
        // empty member gives ".Name".
        if (!qv::View(qualifier).empty()) member += u"." + std::u16string(qv::View(qualifier));
        if (!target) target = list_.items().front();
        qv::ComPtr<IDispatch> disp;
        if (FAILED(target->QueryInterface(IID_IDispatch, disp.put_void())) || !disp) return E_FAIL;
        qv::Variant arg(member), result;
        DISPPARAMS args{&arg.v, nullptr, 1, 0};
        HRESULT hr = disp->Invoke(kDataSourceObject, IID_NULL, 0x400, DISPATCH_METHOD, &args, result.put(), nullptr, nullptr);
        if (FAILED(hr)) return hr;
        // Only VT_UNKNOWN is accepted from the object. The reference is added for the caller
        // because the result variant releases its own on return.
        if (result.v.vt != VT_UNKNOWN || !result.v.punkVal) return E_FAIL;
        *ppUnk = result.v.punkVal;
        (*ppUnk)->AddRef();
        return S_OK;
    }

    // Null while nothing is loaded and whenever the load had scripting disabled, so each use is
    // guarded.
    qv::ComPtr<IScriptHost> host_;
    qv::ComPtr<IDOMFXObjectMap> map_;
    // A dotted path of ids or types, resolved anew at each request and not when it is set.
    std::u16string context_;
    ULONG props_ = 0;
    bool dirty_ = false;

    // Every entry exchanges its value as text, which lets one loop load all of them and another
    // save them.
    struct BagEntry {
        const char16_t* name;
        HRESULT (CDOMFXDocument::*get)(BSTR*);
        HRESULT (CDOMFXDocument::*put)(BSTR);
    };
    // The order matters: Procedure reads the flags while it loads, and the mappings must be in
    // loader_ by then. The document comes last because setting it starts the load.
    static constexpr BagEntry kBagEntries[] = {
        {u"properties", &CDOMFXDocument::get__Properties, &CDOMFXDocument::put__Properties},
        {u"dsocontext", &CDOMFXDocument::get__DSOContext, &CDOMFXDocument::put__DSOContext},
        {u"mappings", &CDOMFXDocument::get_ModuleMappings, &CDOMFXDocument::put_ModuleMappings},
        {u"document", &CDOMFXDocument::get__Document, &CDOMFXDocument::put__Document},
    };
};

}  // namespace

HRESULT CreateDocumentClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXDocument::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
