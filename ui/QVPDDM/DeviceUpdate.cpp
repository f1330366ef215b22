// A device kept in step with fresh device data and with the printers folder:
// Update, Delete, the name that follows a renamed queue, and RemoveAll.
#include <cwctype>
#include "CDeviceManager.h"
#include "PrinterIdentity.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// Text that the loader's item filter (a regular expression) matches literally.
std::u16string LiteralPattern(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        const bool plain = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-';
        if (!plain) out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace

void CDeviceManager::SetField(const std::u16string& name, const std::u16string& value) {
    qv::Bstr n(name);
    qv::Variant v(value);
    static_cast<IDOMFXObject*>(this)->SetAttribute(n.get(), v.v);
}

HRESULT CDeviceManager::GetAttribute(BSTR Attribute, ULONG Options, VARIANT* Value) {
    if (!Value) return E_POINTER;
    if (qv::View(Attribute) != u"name" || !InPrintersFolder()) return IOLEDBSimpleProviderImpl::GetAttribute(Attribute, Options, Value);
    return Run([&] {
        std::u16string name;
        GetDeviceId(name, true);
        const std::u16string stored = Property(u"name");
        if (!name.empty() && name != stored) {
            SetField(u"name", name);
            modified_ = true;
        } else {
            name = stored;
        }
        VariantClear(Value);
        Value->vt = VT_BSTR;
        Value->bstrVal = qv::MakeBstr(name).detach();
        return S_OK;
    });
}

HRESULT CDeviceManager::RemoveAll() {
    if (modified_) {
        qv::Bstr text;
        Run([&] { return Save(text); });
    }
    return IOLEDBSimpleProviderImpl::RemoveAll();
}

HRESULT CDeviceManager::ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG Action) {
    HRESULT hr = IOLEDBSimpleProviderImpl::ChangeNotify(pChangedObject, Attribute, Action);
    if (Action != eUpdate || pChangedObject != Self() || qv::View(Attribute).empty() || !notify_ || !document_ || !parent_) return hr;
    qv::ComPtr<IDSODevices> list;
    if (SUCCEEDED(parent_->QueryInterface(IID_IDSODevices, list.put_void())) && list) parent_->ChangeNotify(Self(), Attribute, eUpdate);
    return hr;
}

void CDeviceManager::MoveIdentity(const std::u16string& newName) {
    const std::u16string id = IdText();
    std::u16string x, port;
    PrinterIdentity(newName, x, port, 0);
    if (!x.empty() && x != id && document_) {
        qv::ComPtr<IDOMFXObject> other;
        qv::Bstr key(x);
        if (SUCCEEDED(document_->GetObjectById(key.get(), nullptr, VARIANT_FALSE, other.put())) && other) x.clear();
    } else {
        x = id;
    }
    if (x.empty()) return;
    std::u16string write = x;
    PrinterIdentity(newName, write, port, 0);
    std::u16string clear = x;
    PrinterIdentity(Property(u"name"), clear, port, 1);
}

HRESULT CDeviceManager::Update(BSTR DeviceElement) {
    const std::u16string text(qv::View(DeviceElement));
    QV_LOG(0x2010, "CDeviceManager::Update - Enter | device element=%S", text.c_str());
    HRESULT hr = Run([&] { return UpdateFrom(DeviceElement); });
    QV_LOG(0x2010, "CDeviceManager::Update - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDeviceManager::UpdateFrom(BSTR DeviceElement) {
    const std::u16string text(qv::View(DeviceElement));
    HRESULT hr = S_FALSE;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), text)) {
        QV_LOG(0x2001, "CDeviceManager::Update - invalid device element: %S", text.c_str());
        return hr;
    }
    qv::ComPtr<IXMLDOMNode> e;
    if (qv::ComPtr<IXMLDOMElement> root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, e.put_void());
    if (!e) return E_FAIL;
    const std::u16string storedFolder = Property(u"printersfolder");
    if (Property(u"model") != qv::dom::GetAttribute(e.get(), u"model") || storedFolder != qv::dom::GetAttribute(e.get(), u"printersfolder")) {
        if (storedFolder != qv::dom::GetAttribute(e.get(), u"printersfolder") && storedFolder == u"true") {
            QV_LOG(0x2001, "CDeviceManager::Update - printersfolder mismatch: %S", text.c_str());
            return E_ABORT;
        }
        QV_LOG(0x2001, "CDeviceManager::Update - model mismatch: %S", text.c_str());
        return E_FAIL;
    }
    qv::ComPtr<IXMLDOMNamedNodeMap> attributes;
    CPCheck(e->get_attributes(attributes.put()));
    LONG n = 0;
    if (attributes) CPCheck(attributes->get_length(&n));
    for (LONG i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> a;
        CPCheck(attributes->get_item(i, a.put()));
        if (!a) continue;
        std::u16string p = qv::dom::NodeName(a.get());
        for (auto& c : p) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
        const std::u16string v = qv::dom::Text(a.get());
        qv::Variant current;
        qv::Bstr pb(p);
        GetAttribute(pb.get(), 0, current.put());
        const bool isName = p == u"name";
        // A new name counts in any case: a queue renamed to other capitals is another queue name.
        const bool same = current.v.vt == VT_BSTR && current.v.bstrVal &&
                          (isName ? qv::View(current.v.bstrVal) == v : EqualsNoCase(qv::View(current.v.bstrVal), v));
        if (same) continue;
        QV_LOG(0x2000, "CDeviceManager::Update - Updating Attribute | %S | %S", p.c_str(), v.c_str());
        // Other capitals name the same queue: its identity stays where it is.
        if (isName && InPrintersFolder() && !EqualsNoCase(Property(u"name"), v)) MoveIdentity(v);
        SetField(p, v);
        modified_ = true;
        hr = S_OK;
    }
    if (modified_) {
        qv::Bstr saved;
        Save(saved);
        SetField(u"_serialNumberCache", u"");
    }
    return hr;
}

HRESULT CDeviceManager::Delete(VARIANT_BOOL Query) {
    QV_LOG(0x2010, "CDeviceManager::Delete - Enter | query=%s", Query == VARIANT_TRUE ? "true" : "false");
    HRESULT hr = Run([&]() -> HRESULT {
        const std::u16string id = IdText();
        if (!loader_) return Query == VARIANT_TRUE ? S_FALSE : S_OK;
        // The id only as itself: every other character of a filter is taken literally.
        const std::u16string path = u"devices\\" + id + u".xml";
        if (Query == VARIANT_TRUE) {
            qv::Bstr filter(u"^" + LiteralPattern(path) + u"$"), list;
            loader_->GetItemList(filter.get(), list.put());
            if (list.view().empty()) {
                QV_LOG(0x2000, "CDeviceManager::Delete - device data not found: %S", path.c_str());
                return S_FALSE;
            }
            if (!id.empty() && InPrintersFolder()) {
                std::u16string name = Property(u"name");
                GetDeviceId(name, true);
                if (name != Property(u"name")) {
                    SetField(u"name", name);
                    modified_ = true;
                }
            }
            return S_OK;
        }
        QV_LOG(0x2000, "CDeviceManager::Delete - deleting device: %S", id.c_str());
        if (!id.empty()) {
            qv::Bstr filter(LiteralPattern(id)), list;
            loader_->GetItemList(filter.get(), list.put());
            const std::u16string items = list.str();
            size_t at = 0;
            while (at < items.size()) {
                const size_t comma = items.find(u',', at);
                const std::u16string item = items.substr(at, comma == std::u16string::npos ? std::u16string::npos : comma - at);
                if (item.empty()) break;
                loader_->SetItem(qv::Bstr(item).get(), qv::Bstr(u"").get(), 0);
                if (comma == std::u16string::npos) break;
                at = comma + 1;
            }
        }
        if (InPrintersFolder()) SetPrinterRUXID(Property(u"name"), u"");
        modified_ = false;
        RemoveAll();
        return S_OK;
    });
    QV_LOG(0x2010, "CDeviceManager::Delete - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace ddm
