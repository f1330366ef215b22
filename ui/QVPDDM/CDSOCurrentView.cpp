// "ZEZOD.DSOCurrentView": which object of the tree is on show ("IdRef") and
// the page template that shows it ("template"). Its one child, a Reference,
// follows IdRef, so searches and data members pass into the object on show.
#include <unordered_map>

#include "ActiveScript.h"
#include "Classes.h"
#include "DSOProxies.h"
#include "EventSource.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "XmlInterfaces.h"
#include "com/connpoint.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOCurrentView", &IID_IDSOCurrentView, 1, {}};
constexpr char16_t kIdRef[] = u"IdRef";
constexpr char16_t kTemplate[] = u"template";
constexpr char16_t kDefaultTemplate[] = u"archive:templates/default.htm";

// Keeps the fields IdRef and template and the Reference child in step. Parse sets them up. A
// change of IdRef arrives in ChangeNotify, Changed copies the new value to the Reference, and
// Refresh then re-aims the proxies, settles the template, reloads the record sets and tells the
// listeners, in that order. getRowCount settles the template too, for a page that binds before any
// change has come in.
class CDSOCurrentView final
    : public qv::ui::EventClass<dso::IOLEDBSimpleProviderImpl, CDSOCurrentView, IDSOCurrentView, _IDSOCurrentViewEvents> {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOCurrentView", CLSID_DSOCurrentView, kErrors};

    CDSOCurrentView() : EventClassImpl(u"CurrentView") {
        QV_LOG(0x2014, "CDSOCurrentView::FinalConstruct()");
        childrenWithheld_ = true;
    }

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        QV_LOG(0x2010, "CDSOCurrentView::ParseXML Enter");
        HRESULT hr = Run([&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
        QV_LOG(0x2010, "CDSOCurrentView::ParseXML Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }

    HRESULT ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG) override {
        QV_LOG(0x2010, "CDSOCurrentView::ChangeNotify Enter");
        Run([&] {
            Changed(pChangedObject, qv::View(Attribute));
            return S_OK;
        });
        QV_LOG(0x2010, "CDSOCurrentView::ChangeNotify Exit");
        // The result of Run is dropped, so whoever reports a change gets S_OK whatever the refresh
        // met.
        return S_OK;
    }

    HRESULT getRowCount(LONG* pcRows) override {
        if (!pcRows) return E_POINTER;
        Run([&] {
            if (Text(kTemplate).empty()) SettleTemplate();
            return S_OK;
        });
        return IOLEDBSimpleProviderImpl::getRowCount(pcRows);
    }

    // The data member the template resolves for a qualifier.
    auto Member() {
        return [this](BSTR q, IUnknown** out) { return IOLEDBSimpleProviderImpl::msDataSourceObject(q, out); };
    }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override {
        return proxies_.DataSourceObject(qualifier, static_cast<IDSOCurrentView*>(this), Member(), ppUnk);
    }

private:
    ~CDSOCurrentView() override { QV_LOG(0x2014, "CDSOCurrentView::FinalRelease()"); }

    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader, VARIANT& Param) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMElement> element;
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (!doc) {
                QV_LOG(1, "CDSOCurrentView::ParseXML - error: unable to create xml dom object!!!");
            } else if (doc->put_validateOnParse(VARIANT_FALSE), FAILED(doc->loadXML(XML.bstrVal, &ok)) || !ok) {
                QV_LOG(1, "CDSOCurrentView::ParseXML - error: dom load xml failed!!!");
            } else {
                // Module declarations go to the loader the view has now, before the argument's replaces it.
                ParseChildNodes(doc.get(), nullptr, false);
                doc->get_documentElement(element.put());
            }
        } else if (IUnknown* p = domfx::ObjectIn(XML)) {
            p->QueryInterface(IID_IXMLDOMElement, element.put_void());
        }
        std::unordered_map<std::u16string, std::u16string> attrs;
        if (!dso::ReadElementAttributes(element.get(), "CDSOCurrentView", attrs)) return E_FAIL;
        TakeModuleLoader(XMLModuleLoader);
        type_ = qv::Bstr(qv::dom::NodeName(element.get()));
        auto id = attrs.find(u"id");
        id_ = id == attrs.end() ? qv::Bstr() : qv::Bstr(id->second);
        // The view's only child is its Reference: the element's own children are dropped.
        for (qv::ComPtr<IXMLDOMNode> child; SUCCEEDED(element->get_firstChild(child.put())) && child; child = nullptr) {
            qv::ComPtr<IXMLDOMNode> gone;
            // The loop asks for the first child each time. A child that could not be removed would
            // come up again on the next turn, so a failure has to end the loop.
            if (FAILED(element->removeChild(child.get(), gone.put()))) break;
        }
        HRESULT hr = ParseFields(element.get(), Param, XMLModuleLoader);
        if (FAILED(hr)) return hr;
        if (!id_.view().empty())
            if (IUnknown* p = domfx::ObjectIn(Param)) {
                qv::ComPtr<IDOMFXObjectMap> map;
                p->QueryInterface(IID_IDOMFXObjectMap, map.put_void());
                if (map) map->Add(id_.get(), qv::Variant::Unknown(static_cast<IDSOCurrentView*>(this)).v);
            }
        auto t = attrs.find(kTemplate);
        // Set after ParseFields, so these two values stand whatever the element's attributes gave.
        // IdRef starts as "AllDevices"; template takes the element's attribute or stays empty
        // until SettleTemplate fills it.
        fields_[kIdRef] = Field{nullptr, u"AllDevices"};
        fields_[kTemplate] = Field{nullptr, t == attrs.end() ? std::u16string() : t->second};
        const std::u16string reference = u"<Reference " + std::u16string(kIdRef) + u"=\"" + Text(kIdRef) + u"\"/>";
        QV_LOG(0x2000, "CDSOCurrentView::ParseXML - reference=%S", reference.c_str());
        if (!loader_) return E_FAIL;  // no loader, no Reference
        return loader_->LoadModule(qv::Variant(reference).v, NamespaceContext, qv::Variant::Dispatch(static_cast<IDSOCurrentView*>(this)).v,
                                   Param, nullptr);
    }

    std::u16string Text(const char16_t* name) const {
        auto it = fields_.find(name);
        return it == fields_.end() ? std::u16string() : it->second.text;
    }

    // The first object of type below the view (through the Reference), or null.
    qv::ComPtr<IDOMFXObject> First(const char16_t* type, LONG depth) {
        qv::ComPtr<IDOMFXObjectCollection> found;
        qv::Bstr t(type), ns(u"");
        if (static_cast<IDOMFXObject*>(this)->GetObjectsByType(found.put(), t.get(), ns.get(), depth) != S_OK || !found) return {};
        qv::ComPtr<IDOMFXObject> item;
        // An answer other than S_OK counts as nothing found, here and for the search above, so
        // callers only have to test for null.
        if (found->Item(qv::Variant::I4(0).v, qv::Bstr(u"").get(), item.put()) != S_OK) item = nullptr;
        return item;
    }

    // A change of IdRef on the view, or one reported without an object, goes to the Reference if
    // that holds another value; other changes go straight to Refresh. Say IdRef becomes "dev1"
    // while the Reference holds "AllDevices": SetAttribute is called and the function returns. Had
    // the Reference held "dev1" already, Refresh would run with the object that changed.
    void Changed(IDOMFXObject* changed, std::u16string_view attribute) {
        if ((!changed || changed == Self()) && !attribute.empty() && qv::EqualsNoCaseAscii(attribute, kIdRef)) {
            qv::ComPtr<IDOMFXObject> reference = First(u"Reference", 1);
            if (!reference) return;
            qv::Variant held;
            reference->GetAttribute(qv::Bstr(kIdRef).get(), 0, held.put());
            const std::u16string own = Text(kIdRef);
            QV_LOG(0x2000, "CDSOCurrentView::ChangeNotify - setting reference | idref=%S", own.c_str());
            if (held.v.vt != VT_BSTR || qv::View(held.v.bstrVal) != own) {
                // SetAttribute can lead back into ChangeNotify before it returns. A counter that
                // has moved shows that the refresh is already done, so listeners are not told
                // twice.
                const unsigned before = refreshes_;
                qv::Variant value(own);
                reference->SetAttribute(qv::Bstr(attribute).get(), value.v);
                // A Reference that reports to its document rather than to the view
                // leaves the refresh of the new object on show to this call.
                if (refreshes_ == before) Refresh(reference.get());
                return;
            }
        }
        Refresh(changed);
    }

    void Refresh(IDOMFXObject* changed) {
        ++refreshes_;
        QV_LOG(0x2000, "CDSOCurrentView::ChangeNotify - refreshing recordsets and notifying listeners");
        proxies_.Reaim(Member());
        // With nobody bound, the work ends once the proxies are re-aimed, and template keeps its
        // value until someone asks for it.
        if (listeners_.empty() && recordsets_.empty()) return;
        // Only a change in another object, such as the Reference, can alter what is on show, so
        // only then are the template and the record sets brought up to date. A change of the view
        // itself just tells the listeners.
        if (changed && changed != Self()) {
            SettleTemplate();
            // A copy is walked here, and again for the listeners below, because Load or a listener
            // may add or remove entries and so invalidate the iterators.
            const auto sets = recordsets_;
            for (const auto& [name, r] : sets) {
                qv::ComPtr<IDSOXMLElementCollection> c;
                if (r && SUCCEEDED(r->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) && c) c->Load(VARIANT_TRUE);
            }
        }
        const LONG idRef = Column(kIdRef), page = Column(kTemplate);
        const auto listeners = listeners_;
        for (const auto& l : listeners) {
            // Each listener has its own try, so one that throws does not keep the next from
            // hearing of the change.
            try {
                l->aboutToChangeCell(1, idRef);
                l->cellChanged(1, idRef);
                l->aboutToChangeCell(1, page);
                l->cellChanged(1, page);
            } catch (...) {
                QV_LOG(1, "CDSOCurrentView::ChangeNotify - error: Listener threw exception!!!");
            }
        }
    }

    // The template the object on show declares, or the default page without one.
    void SettleTemplate() {
        qv::ComPtr<IDOMFXObject> found = First(u"Template", 4);
        std::u16string url = kDefaultTemplate;
        if (found) {
            qv::Variant v;
            found->GetAttribute(qv::Bstr(u"url").get(), 0, v.put());
            // A Template object whose url is not a string gives an empty text and not the default
            // page; getRowCount then settles the template again at its next call.
            url = v.v.vt == VT_BSTR ? std::u16string(qv::View(v.v.bstrVal)) : std::u16string();
        }
        fields_[kTemplate] = Field{nullptr, url, !found};  // the default is the module's own
    }

    // Columns count from 1 in name order; an absent name is one past the last.
    LONG Column(const char16_t* name) const {
        // With only IdRef and template in fields_, IdRef is column 1, template is column 2, and an
        // unknown name gives 3.
        LONG column = 1;
        for (const auto& [field, f] : fields_) {
            if (field == name) break;
            ++column;
        }
        return column;
    }

    ProxyTable proxies_;
    // Compared only for equality around one SetAttribute call, so the counter may wrap without
    // harm.
    unsigned refreshes_ = 0;
};

}  // namespace

HRESULT CreateCurrentViewClass(IUnknown* outer, REFIID riid, void** ppv) { return CDSOCurrentView::CreateInstance(outer, riid, ppv); }

}  // namespace ddm
