// "ZEZOD.DSOXMLElement": one element of a configuration's object tree as a
// one-row data source over the provider template; its declared record sets
// are element collections. An apartment object: nothing is locked.
#include <string>
#include <unordered_map>

#include "Classes.h"
#include "EventSource.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "UiLog.h"
#include "com/connpoint.h"
#include "common/Component.h"
#include "script/script.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOXMLElement", &IID_IDSOXMLElement, 1, {}};

// The work is done in ParseXML, which may run more than once on one object. It settles attributes,
// namespace, loader, type and id before ParseFields walks the element.
class CDSOXMLElement final
    : public qv::ui::EventClass<dso::IOLEDBSimpleProviderImpl, CDSOXMLElement, IDSOXMLElement, _IDSOXMLElementEvents> {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOXMLElement", CLSID_DSOXMLElement, kErrors};

    CDSOXMLElement() : EventClassImpl(u"DSOXMLElement") {
        QV_LOG(0x4014, "CDSOXMLElement::FinalConstruct()");
    }

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override;

private:
    ~CDSOXMLElement() override { QV_LOG(0x4014, "CDSOXMLElement::FinalRelease() | type=%S | id=%S", Text(type_), Text(id_)); }

    // The element a ParseXML argument names: parsed from text, or the node itself.
    qv::ComPtr<IXMLDOMNode> ElementOf(const VARIANT& xml, qv::ComPtr<IXMLDOMDocument2>& doc) {
        return dso::ParsedElement(xml, doc, "CDSOXMLElement");
    }

    // The element's attributes by lower-cased name.
    std::unordered_map<std::u16string, std::u16string> attributes_;
};

HRESULT CDSOXMLElement::ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) {
    QV_LOG(0x4010, "CDSOXMLElement::ParseXML Enter");
    HRESULT hr = Run([&]() -> HRESULT {
        // Declared before element, so it is destroyed after it: a document parsed from text
        // outlives the node taken from it.
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> element = ElementOf(XML, doc);
        if (!element) {
            QV_LOG(1, "CDSOXMLElement::ParseXML - error: no xml element!!!");
            return E_FAIL;
        }
        dso::ReadXMLAttributes(element.get(), attributes_);
        namespace_ = NamespaceContext ? qv::Bstr(qv::View(NamespaceContext)) : qv::Bstr();
        // Clearing loader_ before the query means that an object without the module loader
        // interface leaves it null, and the fallback below steps in. With no object given, a
        // loader from an earlier parse is kept. An exception from the query is swallowed for the
        // same reason: the fallback covers it.
        if (IUnknown* given = domfx::ObjectIn(XMLModuleLoader)) {
            try {
                loader_ = nullptr;
                given->QueryInterface(IID_IDOMFXModuleLoader, loader_.put_void());
            } catch (...) {
            }
        }
        if (!loader_) EnsureModuleLoader();
        type_ = qv::Bstr(qv::dom::NodeName(element.get()));
        // The keys are lower-cased, so ID="f1" is found here too and makes id_ "f1". Without the
        // attribute id_ stays null and the element is not entered in the map.
        auto id = attributes_.find(u"id");
        id_ = id == attributes_.end() ? qv::Bstr() : qv::Bstr(id->second);
        if (!id_.null())
            if (IUnknown* p = domfx::ObjectIn(Param)) {
                qv::ComPtr<IDOMFXObjectMap> map;
                if (SUCCEEDED(p->QueryInterface(IID_IDOMFXObjectMap, map.put_void())) && map) {
                    // The reference added here belongs to self. The element is entered before
                    // ParseFields runs with the same Param, and the result of Add is ignored, so a
                    // refused entry does not stop the parse.
                    qv::Variant self;
                    self.v.vt = VT_DISPATCH;
                    self.v.pdispVal = static_cast<IDSOXMLElement*>(this);
                    self.v.pdispVal->AddRef();
                    map->Add(id_.get(), self.v);
                }
            }
        return ParseFields(element.get(), Param, XMLModuleLoader);
    });
    QV_LOG(0x4010, "CDSOXMLElement::ParseXML Exit | type=%S | id=%S | hr=0x%X", Text(type_), Text(id_), static_cast<unsigned>(hr));
    return hr;
}

}  // namespace

HRESULT CreateElement(IUnknown* outer, REFIID riid, void** ppv) { return CDSOXMLElement::CreateInstance(outer, riid, ppv); }

}  // namespace ddm
