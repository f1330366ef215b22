// Set intents: the intent's device tree walked alongside the description's,
// each settable value checked against its feature type, converted by its
// data type and written through the accessors, and a result recorded next
// to each value.
#include <cstdio>
#include "DataType.h"
#include "FlowSpecErrors.h"
#include "SettableItems.h"
#include "WorkflowContracts.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace IXASet {
namespace {

constexpr char kSet[] = "IXASet::SetValueItem::Set";

// "0A FF": two uppercase digits a byte, single blanks between.
std::u16string BytesToHexText(const uint8_t* bytes, size_t length) {
    std::u16string out;
    char digits[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %.2X" : "%.2X", unsigned(bytes[i]));
        for (const char* c = digits; *c; ++c) out += char16_t(*c);
    }
    return out;
}

void RemoveAllChildren(IXMLDOMNode* node) {
    while (Node c = qv::dom::FirstChild(node)) qv::dom::RemoveChild(node, c.get());
}

bool IsNamespaceDeclaration(const std::u16string& name) { return name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0; }

// The request's attributes that the description element also has must agree.
bool MatchAttributes(IXMLDOMNode* requested, IXMLDOMNode* described) {
    qv::ComPtr<IXMLDOMNamedNodeMap> mine, theirs;
    if (FAILED(requested->get_attributes(mine.put())) || !mine) return true;
    if (FAILED(described->get_attributes(theirs.put())) || !theirs) return true;
    LONG count = 0;
    mine->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
        Node a;
        if (mine->get_item(i, a.put()) != S_OK || !a) continue;
        const std::u16string name = qv::dom::NodeName(a.get());
        if (IsNamespaceDeclaration(name)) continue;
        Node other;
        if (theirs->getNamedItem(qv::MakeBstr(name), other.put()) == S_OK && other &&
            qv::dom::Text(other.get()) != qv::dom::Text(a.get()))
            return false;
    }
    return true;
}

// ixa:Results with Result, the failure details when it failed, and Value;
// all but ixa:Results unprefixed in the same namespace.
void AppendResults(IXMLDOMNode* element, bool success, const std::u16string& value) {
    qv::ComPtr<IXMLDOMDocument> doc = qv::dom::OwnerDocument(element);
    const std::u16string ixa = IxaNamespace();
    auto add = [&](IXMLDOMNode* parent, const char16_t* name, const char16_t* text) {
        Node e = qv::dom::CreateNsElement(doc.get(), name, ixa);
        if (text) qv::dom::SetText(e.get(), text);
        qv::dom::AppendChild(parent, e.get());
        return e;
    };
    Node results = add(element, u"ixa:Results", nullptr);
    add(results.get(), u"Result", success ? u"Success" : u"Failed");
    if (!success) {
        Node details = add(results.get(), u"FailureDetails", nullptr);
        add(details.get(), u"Description", u"Not Supported");
        add(details.get(), u"KnownFailures", u"Not Supported");
    }
    add(results.get(), u"Value", value.c_str());
}

void Answer(IXMLDOMNode* element, bool success, const std::u16string& value) {
    RemoveAllChildren(element);
    AppendResults(element, success, value);
}

}  // namespace

Node SetItemCollection::ApplySetIntent(std::u16string_view intent) {
    if (!parsed_) parseItems();
    request_ = WFDescription::CPXMLDocument::LoadXML(intent, false);
    request_.Namespaces() = description_.Namespaces();
    request_.SetSelectionNamespaces();
    WFDescription::CollectNamespaces(request_, u".|./*");
    // The intent's own prefix for the set namespace, or ours.
    request_.Namespaces().emplace(u"xmlns:ixa", IxaNamespace());
    request_.SetSelectionNamespaces();
    auto list = qv::dom::SelectNodes(request_.Root().Get(),
                                     u"/ixa:SetIntent/ixa:IndividualCapabilities/ixa:IndividualElements");
    if (qv::dom::Length(list.get()) == 1) {
        Node requested = TrySelect(qv::dom::Item(list.get(), 0).get(), u"xdm:Device");
        Node described = TrySelect(description_.Root().Get(), u"/WorkflowSynthesizer/xdm:Device");
        if (requested && described) ApplyElement(requested.get(), described.get());
    }
    return Node(request_.Root().Get());
}

bool SetItemCollection::ApplyElement(IXMLDOMNode* requested, IXMLDOMNode* described) {
    if (Node setValue = TrySelect(described, u"SetValue[@itemID]")) {
        SetValueItem* item = ItemOf(setValue.get());
        const std::u16string value = qv::dom::Text(requested);
        // A value whose settable element could not be read is not settable.
        if (!item) return Answer(requested, false, value), true;
        if (!item->Set(requested)) return false;
        Answer(requested, true, value);
        return true;
    }
    if (!qv::dom::HasChildNodes(requested)) return false;
    bool ok = true;
    for (long i = 0;; ++i) {
        Node c;
        qv::ComPtr<IXMLDOMNodeList> children;
        if (FAILED(requested->get_childNodes(children.put())) || !children) break;
        c = qv::dom::Item(children.get(), i);
        if (!c) break;
        const DOMNodeType type = qv::dom::NodeType(c.get());
        if (type == NODE_TEXT || type == NODE_COMMENT) {
            Answer(requested, false, qv::dom::Text(c.get()));
        } else if (type == NODE_ELEMENT) {
            // Counterparts by qualified name, compared as names: no request text reaches a query.
            const std::u16string name = qv::dom::NodeName(c.get());
            for (Node m = qv::dom::FirstChild(described); m; m = qv::dom::NextSibling(m.get())) {
                if (qv::dom::NodeType(m.get()) != NODE_ELEMENT || qv::dom::NodeName(m.get()) != name) continue;
                if (MatchAttributes(c.get(), m.get()) && !ApplyElement(c.get(), m.get())) ok = false;
            }
        }
    }
    return ok;
}

bool SetValueItem::Set(IXMLDOMNode* requested) {
    if (!feature_->Accepts(requested)) {
        QV_LOG(1, "%s - Value refused: not one the feature type %S accepts", kSet, featureKey_.c_str());
        return false;
    }
    if (!feature_->structured()) return WriteOIDGroup(*oidGroups_.begin()->second, requested);
    bool ok = true, wrote = false;
    for (const auto& path : feature_->WritePaths()) {
        auto group = oidGroups_.find(path);
        if (group == oidGroups_.end()) continue;
        Node part = path == u"." ? Node(requested) : TrySelect(requested, path);
        if (part && WriteOIDGroup(*group->second, part.get())) wrote = true;
        else ok = false;
    }
    // Nothing written is no success.
    return ok && wrote;
}

bool SetValueItem::WriteOIDGroup(OIDGroup& group, IXMLDOMNode* value) {
    const flowspec::AccessorMap* accessors = collection_.accessors();
    const flowspec::DataTypeMap* dataTypes = collection_.dataTypes();
    if (!accessors || !dataTypes) return false;
    AccessorProperties& properties = group.properties();
    for (const auto& name : properties.AccessorNames()) {
        try {
            auto module = accessors->find(name);
            auto types = dataTypes->find(name);
            if (module == accessors->end() || !module->second || types == dataTypes->end() || !types->second) continue;
            WFDescription::DataType* type = types->second->GetDataType(properties.GetAccessorTypename(name));
            if (!type) continue;
            const std::u16string oid = properties.GetAccessorOid(name);
            type->SetPrefixed(!WFDescription::IsStandardMibOid(oid));
            if (type->HasXmlForm()) type->SetNode(CPXMLNodePtr(value));
            else if (FAILED(type->SetString(qv::dom::Text(value)))) return false;
            const uint8_t* bytes = nullptr;
            size_t length = 0;
            if (FAILED(type->GetRawValue(bytes, length))) return false;
            qv::ComPtr<IDataAccess> access;
            if (FAILED(module->second->QueryInterface(IID_IDataAccess, access.put_void()))) continue;
            HRESULT hr = access->SetData(qv::MakeBstr(oid), qv::MakeBstr(BytesToHexText(bytes, length)));
            if (hr == flowspec::kDeviceOffline) throw CPException(flowspec::kDeviceOfflineText, flowspec::kDeviceOffline);
            return SUCCEEDED(hr);
        } catch (const CPException& e) {
            if (e.GetCode() == flowspec::kDeviceOffline) throw;
        } catch (const std::exception&) {
        }
    }
    return false;
}

}  // namespace IXASet
