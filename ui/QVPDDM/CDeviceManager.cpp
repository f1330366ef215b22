// The device manager's class, its device file and its instance data.
#include "CDeviceManager.h"
#include "Classes.h"
#include "EventSource.h"
#include "XMLMergeMgr.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

using qv::ComPtr;

const qv::ErrorSource kErrors{u"ZEZOD.DeviceManager", &IID_IDeviceManager, 1, {}};

const qv::disp::ClassDesc kClass{u"DeviceManager", CLSID_DeviceManager, qv::ui::EventClassTypes<IDeviceManager, _IDeviceManagerEvents>};

// The identity and address values of the instance data, in the order they
// are carried over from stored data.
const char16_t* const kStoredValues[] = {u"name",     u"model",       u"serviceid", u"serviceuri",     u"portid",   u"address",
                                         u"hostname", u"addresstype", u"homepage",  u"printersfolder", u"supported"};
// The order they are written into a rebuilt element without a model.
const char16_t* const kTransferredValues[] = {u"model",    u"serviceid", u"serviceuri",  u"portid",         u"name",     u"address",
                                              u"hostname", u"addresstype", u"homepage", u"printersfolder", u"supported"};
const char16_t* const kRequired[] = {u"model", u"name", u"portid", u"serviceuri", u"address"};

std::u16string AttributeText(const CDeviceManager::AttributeMap& m, const char16_t* name) {
    auto it = m.find(name);
    return it == m.end() ? std::u16string() : it->second;
}

// The interface q asked from a caller's object; a failure counts as none.
template <class I> ComPtr<I> Offered(const VARIANT& v) {
    ComPtr<I> out;
    try {
        if (IUnknown* p = domfx::ObjectIn(v)) p->QueryInterface(QV_IID_OF(I), out.put_void());
    } catch (...) {
        out = nullptr;
    }
    return out;
}

ComPtr<IXMLDOMNode> AsNode(IUnknown* p) {
    ComPtr<IXMLDOMNode> n;
    if (p) p->QueryInterface(IID_IXMLDOMNode, n.put_void());
    return n;
}

// Archive write options: 1, and 4 more when the logger's mask holds 0x400.
ULONG WriteOptions() { return (LogEffectiveLevel() & 0x400) ? 5 : 1; }

}  // namespace

ComPtr<IXMLDOMDocument2> NewDeviceDocument() {
    ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    if (doc) doc->put_validateOnParse(VARIANT_FALSE);
    return doc;
}

bool IsValidDeviceId(std::u16string_view id) {
    if (id.size() != 38 || id.front() != u'{' || id.back() != u'}') return false;
    for (size_t i = 1; i + 1 < id.size(); ++i) {
        const char16_t c = id[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-')) return false;
    }
    return true;
}

bool IsValidPluginName(std::u16string_view name) {
    if (name.empty() || name.find(u"..") != std::u16string_view::npos) return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'%') return false;
    return true;
}

std::u16string MakeIdentifier(std::u16string text) {
    if (text.empty()) return u"_GLOBAL_";
    auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if (!letter(text.front())) text.insert(text.begin(), u'_');
    for (auto& c : text)
        if (!(c == u'_' || letter(c) || (c >= u'0' && c <= u'9'))) c = u'_';
    return text;
}

const qv::ErrorSource& CDeviceManager::Errors() { return kErrors; }

CDeviceManager::CDeviceManager() : IOLEDBSimpleProviderImpl(u"Device"), events_(this, IID__IDeviceManagerEvents) {
    AddConnectionPoint(&events_);
    QV_LOG(0x2014, "CDeviceManager::FinalConstruct()");
    childrenWithheld_ = true;
}

CDeviceManager::~CDeviceManager() { QV_LOG(0x2014, "CDeviceManager::FinalRelease()"); }

HRESULT CDeviceManager::GetClassInfo(ITypeInfo** out) { return qv::disp::GetClassTypeInfo(kClass, out); }

HRESULT CDeviceManager::GetGUID(DWORD kind, GUID* out) { return qv::ui::DefaultSourceGuid(kind, out, IID__IDeviceManagerEvents, E_FAIL); }

HRESULT CDeviceManager::get_Modified(VARIANT_BOOL* Modified) {
    if (!Modified) return E_POINTER;
    *Modified = modified_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CDeviceManager::put_Modified(VARIANT_BOOL Modified) {
    modified_ = Modified == VARIANT_TRUE;
    return S_OK;
}

HRESULT CDeviceManager::Save() {
    if (!modified_) return S_OK;
    return Run([&] {
        qv::Bstr text;
        return Save(text);
    });
}


HRESULT CDeviceManager::Save(qv::Bstr& text, const std::u16string* unchanged) {
    QV_LOG(0x2010, "CDeviceManager::Save - Enter");
    HRESULT hr = E_FAIL;
    const std::u16string id = IdText();
    if (list_.items().empty() || !loader_) {
        QV_LOG(2, "CDeviceManager::Save - warning: data is empty!!!");
    } else if (!IsValidDeviceId(id)) {
        // The id names a file: only the id forms the device data makes.
        QV_LOG(0x2001, "CDeviceManager::Save - error: invalid device id!!! | id=%S", id.c_str());
        hr = E_INVALIDARG;
    } else {
        const std::u16string path = u"devices\\" + id + u".xml";
        QV_LOG(0x2000, "CDeviceManager::Save - loading instance data.");
        childrenWithheld_ = false;
        HRESULT made = E_FAIL;
        try {
            made = static_cast<IDOMFXObject*>(this)->ToXML(eRecurse, text.put());
        } catch (...) {
            childrenWithheld_ = true;
            throw;
        }
        childrenWithheld_ = true;
        if (FAILED(made) || text.view().empty()) {
            // An empty write would remove the stored device data.
            QV_LOG(1, "CDeviceManager::Save - error: unable to make device data!!! | hr=0x%X", static_cast<unsigned>(made));
            hr = FAILED(made) ? made : E_FAIL;
            modified_ = true;
        } else if (unchanged && *unchanged == text.view()) {
            // Every save writes the whole archive again; the same text need not be.
            hr = S_OK;
            modified_ = false;
        } else {
            QV_LOG(0x2000, "CDeviceManager::Save - saving device data | targetpath=%S", path.c_str());
            qv::Bstr item(path);
            hr = loader_->SetItem(item.get(), text.get(), WriteOptions());
            modified_ = FAILED(hr);
        }
    }
    QV_LOG(0x2010, "CDeviceManager::Save - Exit | hr=0x%X | modified=%s", static_cast<unsigned>(hr), modified_ ? "true" : "false");
    return hr;
}

HRESULT CDeviceManager::ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) {
    QV_LOG(0x2010, "CDeviceManager::ParseXML - Enter");
    HRESULT hr = Run([&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    QV_LOG(0x2010, "CDeviceManager::ParseXML - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDeviceManager::Parse(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param) {
    // The element: a document of its own for text (kept until the parse ends).
    ComPtr<IXMLDOMDocument2> own;
    ComPtr<IXMLDOMNode> element;
    if (XML.vt == VT_BSTR) {
        own = NewDeviceDocument();
        if (!own) {
            QV_LOG(1, "CDeviceManager::ParseXML - error: unable to create xml dom object!!!");
        } else if (!qv::dom::LoadXml(own.get(), qv::View(XML.bstrVal))) {
            QV_LOG(1, "CDeviceManager::ParseXML - error: dom xml load failed!!!");
        } else if (ComPtr<IXMLDOMElement> root = qv::dom::DocumentElement(own.get())) {
            element = AsNode(root.get());
        }
    } else {
        ComPtr<IXMLDOMElement> e = Offered<IXMLDOMElement>(XML);
        if (e) element = AsNode(e.get());
    }
    const std::u16string nodeName = element ? qv::dom::NodeName(element.get()) : std::u16string();
    if (!element || nodeName != u"Device") {
        QV_LOG(1, "CDeviceManager::ParseXML - error: device element is null or has wrong node name!!! | element=0x%X | nodename=%S",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(element.get())), nodeName.c_str());
        return E_FAIL;
    }
    AttributeMap attributes;
    dso::ReadXMLAttributes(element.get(), attributes);

    if (domfx::ObjectIn(XMLModuleLoader)) {
        loader_ = nullptr;
        loader_ = Offered<IDOMFXModuleLoader>(XMLModuleLoader);
    }
    if (!loader_) EnsureModuleLoader();
    const bool hasId = attributes.count(u"id") != 0;
    if (!loader_ || !((attributes.count(u"model") && attributes.count(u"name")) || hasId)) {
        ComPtr<IXMLDOMNode> shallow;
        CPCheck(element->cloneNode(VARIANT_FALSE, shallow.put()));
        QV_LOG(1, "CDeviceManager::ParseXML - error: moduleloader is null or element is missing required data!!! | moduleloader=0x%X | xml=%S",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(loader_.get())), qv::dom::Xml(shallow.get()).c_str());
        return E_FAIL;
    }
    modified_ = false;
    put_Namespace(NamespaceContext);
    type_ = qv::Bstr(nodeName);

    ComPtr<IDOMFXModuleLoader> clone;
    CPCheck(loader_->Clone(clone.put()));
    if (!clone) return E_FAIL;
    // A device's values come from the device, discovery and the user's archive.
    domfx::MarkOwnDocument(clone.get(), false);
    loader_ = clone;

    if (hasId) {
        id_ = qv::Bstr(AttributeText(attributes, u"id"));
    } else {
        std::u16string name = AttributeText(attributes, u"name");
        GetDeviceId(name, AttributeText(attributes, u"printersfolder") == u"true");
    }
    const std::u16string id = IdText();
    if (!IsValidDeviceId(id)) {
        QV_LOG(0x2001, "CDeviceManager::ParseXML - error: invalid device id!!! | id=%S", id.c_str());
        return E_INVALIDARG;
    }
    // A device whose id the tree already holds is refused before anything is built.
    ComPtr<IDOMFXObjectMap> map = Offered<IDOMFXObjectMap>(Param);
    auto registered = [&]() {
        if (!map) return false;
        qv::Variant key(id), found;
        if (FAILED(map->Item(key.v, found.put()))) return false;
        return (found.v.vt == VT_DISPATCH || found.v.vt == VT_UNKNOWN) && found.v.punkVal;
    };
    if (registered()) {
        QV_LOG(0x2001, "CDeviceManager::ParseXML - error: device id is already taken!!! | id=%S", id.c_str());
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }

    std::u16string stored;
    HRESULT hr = GetInstanceData(element, attributes, AttributeText(attributes, u"model"), &stored);
    if (FAILED(hr)) return hr;
    const bool saveNeeded = hr != S_FALSE;
    dso::ReadXMLAttributes(element.get(), attributes);
    qv::Bstr context(MakeIdentifier(qv::dom::GetAttribute(element.get(), u"model")));
    loader_->put_ScriptContext(context.get());

    if (AttributeText(attributes, u"printersfolder") == u"true") {
        std::u16string name = AttributeText(attributes, u"name");
        GetDeviceId(name, true);
        if (!name.empty()) qv::dom::SetAttribute(element.get(), u"name", name);
    }

    hr = ParseFields(element.get(), Param, VARIANT{});
    if (FAILED(hr)) return hr;
    for (const char16_t* name : kRequired) {
        if (Property(name).empty()) {
            // A device without its identity joins no tree.
            QV_LOG(1, "CDeviceManager::GetInstanceData - invalid device data!!!");
            UnregisterId();
            return E_FAIL;
        }
    }
    if (map && !registered()) {
        qv::Bstr key(id);
        map->Add(key.get(), qv::Variant::Dispatch(static_cast<IDeviceManager*>(this)).v);
    }
    if (saveNeeded) {
        // A new device is written as the next list rebuilds it, every stored
        // value present, so that the list finds it unchanged and does not
        // write the whole archive again for it.
        if (stored.empty())
            for (const char16_t* name : kStoredValues)
                if (!fields_.count(name)) SetProperty(name, u"");
        qv::Bstr text;
        Save(text, &stored);
    }
    return hr;
}

HRESULT CDeviceManager::GetInstanceData(ComPtr<IXMLDOMNode>& element, AttributeMap& attributes, std::u16string model,
                                        std::u16string* storedText) {
    QV_LOG(0x2010, "CDeviceManager::GetInstanceData - Enter | model=%S", model.c_str());
    HRESULT r = E_FAIL;
    const std::u16string datapath = u"devices\\" + IdText() + u".xml";
    ComPtr<IXMLDOMNode> config;
    {
        qv::Bstr item(datapath), text;
        HRESULT read = loader_->GetItem(item.get(), 9, text.put());
        ComPtr<IXMLDOMDocument2> stored;
        if (FAILED(read)) {
            QV_LOG(0x2000, "CDeviceManager::GetInstanceData - existing device data does not exist | datapath=%S", datapath.c_str());
            r = read;
        } else {
            if (storedText) *storedText = text.str();
            QV_LOG(0x2000, "CDeviceManager::GetInstanceData - loading existing device data | datapath=%S", datapath.c_str());
            stored = NewDeviceDocument();
            if (!stored) {
                QV_LOG(1, "CDeviceManager::GetInstanceData - unable to create xml dom object!!!");
                r = E_FAIL;
            } else if (!qv::dom::LoadXml(stored.get(), text.view())) {
                QV_LOG(1, "CDeviceManager::GetInstanceData - unable to load xml data!!! | datapath=%S", datapath.c_str());
                r = E_FAIL;
                stored = nullptr;
            }
        }
        if (stored) {
            ComPtr<IXMLDOMNode> root = AsNode(qv::dom::DocumentElement(stored.get()).get());
            ComPtr<IXMLDOMNode> registry = root ? qv::dom::SelectSingle(root.get(), u"PluginRegistry") : nullptr;
            if (root && !model.empty() && ValidatePluginList(model, registry.get())) {
                if (ComPtr<IXMLDOMNode> parent = qv::dom::Parent(element.get())) qv::dom::ReplaceChild(parent.get(), root.get(), element.get());
                element = root;
                QV_LOG(0x2010, "CDeviceManager::GetInstanceData - Exit | hr=0x%X", static_cast<unsigned>(S_FALSE));
                return S_FALSE;
            }
            QV_LOG(0x2000, "CDeviceManager::GetInstanceData - doing device data transfer to reference");
            model = root ? qv::dom::GetAttribute(root.get(), u"model") : std::u16string();
            for (const char16_t* name : kStoredValues) {
                std::u16string value;
                if (std::u16string_view(name) == u"name" && attributes.count(u"name")) value = AttributeText(attributes, u"name");
                else if (std::u16string_view(name) == u"model") value = model;
                else if (root) value = qv::dom::GetAttribute(root.get(), name);
                SetProperty(name, value);
            }
            QV_LOG(0x2000, "CDeviceManager::GetInstanceData - plugin modifications detected.");
            if (root)
                if (ComPtr<IXMLDOMNode> c = qv::dom::SelectSingle(root.get(), u"Config")) CPCheck(c->cloneNode(VARIANT_TRUE, config.put()));
            r = E_FAIL;
        }
    }

    // Rebuild from the template and the plug-ins.
    modified_ = true;
    ComPtr<IDOMFXModuleLoader> templates;
    if (document_) document_->get_ModuleLoader(templates.put());
    qv::Bstr templateText;
    HRESULT read = E_FAIL;
    if (templates) {
        qv::Bstr item(u"DeviceConfigBase.xml?JITL=true");
        // The installation's template, read as its configuration is
        // (kInstallationItemOptions, UserArchive.h): no authorization required.
        read = templates->GetItem(item.get(), 1, templateText.put());
    }
    if (FAILED(read)) {
        QV_LOG(1, "CDeviceManager::GetInstanceData - unable to load device data template!!!");
        QV_LOG(0x2010, "CDeviceManager::GetInstanceData - Exit | hr=0x%X", static_cast<unsigned>(r));
        return r;
    }
    ComPtr<IXMLDOMDocument2> t = NewDeviceDocument();
    if (!t) {
        QV_LOG(1, "CDeviceManager::GetInstanceData - unable to create xml dom object!!!");
        return E_FAIL;
    }
    if (!qv::dom::LoadXml(t.get(), templateText.view())) {
        QV_LOG(1, "CDeviceManager::GetInstanceData - unable to xml load device data template!!!");
        QV_LOG(0x2010, "CDeviceManager::GetInstanceData - Exit | hr=0x%X", static_cast<unsigned>(E_FAIL));
        return E_FAIL;
    }
    r = S_OK;
    XMLMergeMgr::NormalizeDocument(t.get());
    XMLMergeMgr::Merge(element.get(), AsNode(qv::dom::DocumentElement(t.get()).get()).get());
    ComPtr<IXMLDOMDocument> home = qv::dom::OwnerDocument(element.get());
    ComPtr<IXMLDOMElement> asElement;
    CPCheck(element->QueryInterface(IID_IXMLDOMElement, asElement.put_void()));
    CPCheck(t->putref_documentElement(asElement.get()));
    PluginList list;
    MergeRegExpClassData(t, list, model, false);
    MergeModelClassData(t, list, model, true, false, false);
    ComPtr<IXMLDOMNode> built = AsNode(qv::dom::DocumentElement(t.get()).get());
    XMLMergeMgr::SortChildren(built.get(), true, true);
    UpdatePluginRegistry(t, list);
    // Scripts run after the data they use: each one last among its siblings.
    ComPtr<IXMLDOMNodeList> scripts = qv::dom::SelectNodes(AsNode(t.get()).get(), u"//*[local-name()='Script' or local-name()='script']");
    for (long i = 0; scripts && i < qv::dom::Length(scripts.get()); ++i) {
        ComPtr<IXMLDOMNode> s = qv::dom::Item(scripts.get(), i);
        ComPtr<IXMLDOMNode> parent = s ? qv::dom::Parent(s.get()) : nullptr;
        if (!parent) continue;
        ComPtr<IXMLDOMNode> last;
        CPCheck(parent->get_lastChild(last.put()));
        if (last.get() != s.get()) qv::dom::AppendChild(parent.get(), s.get());
    }
    built = AsNode(qv::dom::DocumentElement(t.get()).get());
    ComPtr<IXMLDOMElement> builtElement;
    CPCheck(built->QueryInterface(IID_IXMLDOMElement, builtElement.put_void()));
    if (home) CPCheck(home->putref_documentElement(builtElement.get()));
    element = built;
    qv::dom::SetAttribute(element.get(), u"id", IdText());
    ComPtr<IXMLDOMNode> modelAttribute;
    {
        ComPtr<IXMLDOMNamedNodeMap> attrs;
        CPCheck(element->get_attributes(attrs.put()));
        if (attrs) CPCheck(attrs->getNamedItem(qv::Bstr(u"model").get(), modelAttribute.put()));
    }
    if (!modelAttribute) {
        QV_LOG(0x2000, "CDeviceManager::GetInstanceData - transferring device data to reference");
        for (const char16_t* name : kTransferredValues) qv::dom::SetAttribute(element.get(), name, Property(name));
    }
    if (config) {
        QV_LOG(0x2000, "CDeviceManager::GetInstanceData - transferring config data.");
        if (ComPtr<IXMLDOMNode> old = qv::dom::SelectSingle(element.get(), u"Config"))
            qv::dom::ReplaceChild(element.get(), config.get(), old.get());
        else
            qv::dom::AppendChild(element.get(), config.get());
    }
    QV_LOG(0x2010, "CDeviceManager::GetInstanceData - Exit | hr=0x%X", static_cast<unsigned>(r));
    return r;
}

HRESULT CreateDeviceManagerClass(IUnknown* outer, REFIID riid, void** ppv) { return CDeviceManager::CreateInstance(outer, riid, ppv); }

}  // namespace ddm
