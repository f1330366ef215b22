// "ZEZOD.DSOAlertSettings": one device's alert-notification settings, a
// child of the device's archive fragment, which stores them.
#include "ActiveScript.h"
#include "AlertClasses.h"
#include "AlertDataSource.h"
#include "CommonUse.h"
#include "EventSource.h"
#include "QVPAlert.h"
#include "QVPDDM.h"
#include "com/connpoint.h"
#include "common/XMLDomHelpers.h"

namespace alert {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOAlertSettings", &IID_IDSOAlertSettings, 1, {}};
constexpr char kSource[] = ".\\DSOAlertSettings";

// A missing parent or device entry: the original met it as a null object,
// which the boundary answers as an unexpected exception.
struct MissingObject {};

class CDSOAlertSettings final
    : public qv::ui::EventClass<AlertDataSource, CDSOAlertSettings, IDSOAlertSettings, _IDSOAlertSettingsEvents> {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOAlertSettings", CLSID_DSOAlertSettings, kErrors};

    CDSOAlertSettings() : EventClassImpl(u"DSOAlertSettings") {}

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run("CDSOAlertSettings::ParseXML", [&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    }

    HRESULT DoSave() override {
        static const char kName[] = "CDSOAlertSettings::DoSave";
        return Run(kName, [&] {
            if (!parent_) throw MissingObject{};
            qv::ComPtr<IDSOArchiveFragment> fragment;
            HRESULT hr = parent_->QueryInterface(IID_IDSOArchiveFragment, fragment.put_void());
            if (SUCCEEDED(hr) && !fragment) hr = E_NOINTERFACE;
            if (FAILED(hr)) {
                LogError(kName, hr, kSource, __LINE__);
            } else if (FAILED(hr = fragment->put_Modified(VARIANT_TRUE))) {
                LogError(kName, hr, kSource, __LINE__);
            } else if ((hr = fragment->Save(VARIANT_TRUE)) != S_OK) {
                // A save that stored nothing is a failure to the page, whatever its code.
                if (SUCCEEDED(hr)) hr = E_FAIL;
                LogError(kName, hr, kSource, __LINE__);
            }
            return hr;
        });
    }

    HRESULT VerifySettings(VARIANT_BOOL) override {
        static const char kName[] = "CDSOAlertSettings::VerifySettings";
        return Run(kName, [&] {
            if (!supported_) QV_LOG(0x2000, "%s - %S unsupported device", kName, Txt(id_));
        });
    }

private:
    ~CDSOAlertSettings() override = default;

    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader, VARIANT& Param) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMElement> element;
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (doc) {
                doc->put_validateOnParse(VARIANT_FALSE);
                if (qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal))) element = qv::dom::DocumentElement(doc.get());
            }
        } else {
            element = ElementIn(XML);
        }
        if (element) {
            qv::ComPtr<IXMLDOMNode> node;
            element->QueryInterface(IID_IXMLDOMNode, node.put_void());
            const auto attrs = TakeElement(node.get(), NamespaceContext, XMLModuleLoader);
            type_ = qv::Bstr(qv::dom::NodeName(node.get()));
            auto id = attrs.find(u"id");
            if (id != attrs.end()) {
                id_ = qv::Bstr(id->second);
            } else {
                const std::u16string made = u"AlertSettings;" + domfx::IdOf(DeviceEntry());
                id_ = qv::Bstr(made);
                fields_[u"id"] = Field{nullptr, made};
            }
            AddToIdMap(Param);
            ParseFields(node.get(), Param, XMLModuleLoader);
            // Defaults for settings that do not say; a stored choice is the
            // user's and stays.
            if (!fields_.count(u"NotifyPopup")) fields_[u"NotifyPopup"] = Field{nullptr, u"true"};
            if (!fields_.count(u"NotifyRollup")) fields_[u"NotifyRollup"] = Field{nullptr, u"false"};
        }
        IDOMFXObject* device = DeviceEntry();
        qv::Variant supported, printersFolder;
        if (device->GetAttribute(qv::Bstr(u"supported"), 1, supported.put()) == S_OK && IsText(supported, u"true")) supported_ = true;
        HRESULT hr = device->GetAttribute(qv::Bstr(u"printersfolder"), 1, printersFolder.put());
        if (hr == S_OK && IsText(printersFolder, u"false")) fields_[u"AlertsJobOnly"] = Field{nullptr, u"false"};
        VerifySettings(VARIANT_TRUE);
        QV_LOG(0x4000, "CDSOAlertSettings::ParseXML | %S | %S", Txt(type_), Txt(id_));
        // Settings that did not load are no settings, whatever the device says.
        return element ? hr : E_FAIL;
    }

    // The parent's parent; a missing one ends the parse.
    IDOMFXObject* DeviceEntry() {
        if (!parent_) throw MissingObject{};
        qv::ComPtr<IDOMFXObject> up;
        parent_->get_Parent(up.put());
        if (!up) throw MissingObject{};
        return up.get();  // the tree holds it while its child is parsed
    }

    static bool IsText(const qv::Variant& v, std::u16string_view text) { return v.v.vt == VT_BSTR && qv::View(v.v.bstrVal) == text; }

    static qv::ComPtr<IXMLDOMElement> ElementIn(const VARIANT& XML) {
        qv::ComPtr<IXMLDOMElement> element;
        qv::Variant copy;
        if (FAILED(VariantCopy(&copy.v, &XML))) throw CPException("the element argument cannot be copied", E_INVALIDARG);
        if (copy.v.vt != VT_DISPATCH && copy.v.vt != VT_UNKNOWN) {
            qv::Variant as;
            if (SUCCEEDED(VariantChangeType(&as.v, &copy.v, 0, VT_DISPATCH)) && as.v.pdispVal)
                as.v.pdispVal->QueryInterface(IID_IXMLDOMElement, element.put_void());
            if (!element && SUCCEEDED(VariantChangeType(&as.v, &copy.v, 0, VT_UNKNOWN)) && as.v.punkVal)
                as.v.punkVal->QueryInterface(IID_IXMLDOMElement, element.put_void());
            return element;
        }
        if (IUnknown* p = copy.v.punkVal) p->QueryInterface(IID_IXMLDOMElement, element.put_void());
        return element;
    }

    bool supported_ = false;
};

}  // namespace

HRESULT CreateAlertSettingsClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDSOAlertSettings::CreateInstance(outer, riid, ppv);
}

}  // namespace alert
