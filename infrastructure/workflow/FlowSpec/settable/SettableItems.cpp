#include "SettableItems.h"

#include <atomic>
#include "DataType.h"
#include "FlowSpecErrors.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace IXASet {
namespace {

constexpr char kParse[] = "IXASet::SetItemCollection::parseItems";

// One counter for every item of every description in the process.
std::atomic<uint32_t> gLastItemId{0};

bool HasAttribute(IXMLDOMNode* element, std::u16string_view name) {
    return static_cast<bool>(qv::dom::SelectSingle(element, u"@" + std::u16string(name)));
}

std::vector<Node> Nodes(IXMLDOMNode* base, std::u16string_view xpath) {
    auto list = qv::dom::SelectNodes(base, xpath);
    std::vector<Node> out;
    for (long i = 0, n = qv::dom::Length(list.get()); i < n; ++i) out.push_back(qv::dom::Item(list.get(), i));
    return out;
}

}  // namespace

std::u16string IxaNamespace() { return std::u16string(WFDescription::kSchemaHost) + u"/schemas/imaging/con/ixa/2004/07/20"; }

void AccessorProperties::LoadAccessorProperties(const std::vector<Node>& elements) {
    for (const Node& e : elements) {
        elements_.push_back(e);
        if (!HasAttribute(e.get(), u"accessor")) throw CPException(flowspec::kNoAccessor, E_FAIL);
        const std::u16string name = qv::dom::GetAttribute(e.get(), u"accessor");
        names_.push_back(name);
        Properties p;
        if (HasAttribute(e.get(), u"typename")) p.emplace(u"typename", qv::dom::GetAttribute(e.get(), u"typename"));
        if (Node oid = qv::dom::SelectSingle(e.get(), u"ObjectID/oid")) {
            p.emplace(u"oid", qv::dom::Text(oid.get()));
            if (Node prefix = qv::dom::SelectSingle(e.get(), u"ObjectID/@prefix")) p.emplace(u"prefix", qv::dom::Text(prefix.get()));
            if (Node suffix = qv::dom::SelectSingle(e.get(), u"ObjectID/@suffix")) p.emplace(u"suffix", qv::dom::Text(suffix.get()));
        } else if (Node child = qv::dom::SelectSingle(e.get(), u"*")) {
            p.emplace(u"xml", qv::dom::Xml(child.get()));
        }
        properties_.emplace(name, std::move(p));
    }
}

const AccessorProperties::Properties& AccessorProperties::SelectAccessor(const std::u16string& accessor) {
    if (current_ && current_->first == accessor) return current_->second;
    auto it = properties_.find(accessor);
    if (it == properties_.end()) throw CPException(flowspec::kAccessorPropertiesNotFound, E_FAIL);
    current_ = &*it;
    return it->second;
}

std::u16string AccessorProperties::GetAccessorTypename(const std::u16string& accessor) {
    const auto& p = SelectAccessor(accessor);
    auto t = p.find(u"typename");
    return t == p.end() ? std::u16string() : t->second;
}

std::u16string AccessorProperties::GetAccessorOid(const std::u16string& accessor) {
    const auto& p = SelectAccessor(accessor);
    auto part = [&](const char16_t* name) {
        auto it = p.find(name);
        return it == p.end() ? std::u16string() : it->second;
    };
    if (p.count(u"oid")) return part(u"prefix") + part(u"oid") + part(u"suffix");
    if (p.count(u"xml")) return part(u"xml");
    throw CPException(flowspec::kNoOid, E_FAIL);
}

SetItem::SetItem(ItemKind kind) : id_(++gLastItemId), kind_(kind) {}

OIDGroup::OIDGroup(const std::vector<Node>& getValues) : SetItem(ItemKind::OidGroup) {
    properties_.LoadAccessorProperties(getValues);
}

SetValueItem::SetValueItem(IXMLDOMNode* element, SetItemCollection& collection)
    : SetItem(ItemKind::SettableValue), element_(element), collection_(collection) {
    // Stamped before anything can fail, so a refused element keeps an id no item has.
    qv::dom::SetAttribute(element, u"itemID", qv::ToUtf16(std::to_string(id())));
    name_ = qv::dom::GetAttribute(element, u"name");
    try {
        feature_ = CreateFeature(element, collection.ticketTemplate());
    } catch (...) {
        feature_ = nullptr;
    }
    if (!feature_) throw CPException(flowspec::kErrorParsingFeature, E_FAIL);
    featureKey_ = feature_->key();
    individual_ = qv::dom::GetAttribute(element, u"individual") == u"true";
    if (HasAttribute(element, u"keyName")) {
        keyed_ = true;
        keyName_ = qv::dom::GetAttribute(element, u"keyName");
    }
    if (!individual_) {
        for (const Node& g : Nodes(element, u"Group")) {
            groups_.push_back(qv::dom::Text(g.get()));
            grouped_ = true;
        }
    }
    if (feature_->structured()) {
        Node parent = qv::dom::Parent(element);
        for (const auto& path : feature_->WritePaths()) {
            auto values = Nodes(parent.get(), path + u"/GetValue");
            if (!values.empty()) oidGroups_[path] = std::make_unique<OIDGroup>(values);
        }
    } else {
        oidGroups_[featureKey_] = std::make_unique<OIDGroup>(Nodes(element, u"../GetValue"));
    }
}

KeyDefinitionItem::KeyDefinitionItem(IXMLDOMNode* element) : SetItem(ItemKind::KeyDefinition) {
    if (!HasAttribute(element, u"name")) throw CPException(flowspec::kKeyDefinitionWithoutName, E_FAIL);
    name_ = qv::dom::GetAttribute(element, u"name");
    Node selector = qv::dom::SelectSingle(element, u"Selector");
    if (!selector) throw CPException(flowspec::kKeyDefinitionWithoutSelector, E_FAIL);
    selector_ = qv::dom::Text(selector.get());
    for (const Node& v : Nodes(element, u"KeyValues/KeyValue")) keyValues_.push_back(qv::dom::Text(v.get()));
}

Node KeyDefinitionItem::BuildCapability(IXMLDOMDocument* document, const std::u16string& ixa) const {
    Node definition = qv::dom::CreateNsElement(document, u"ixa:KeyDefinition", ixa);
    qv::dom::SetAttribute(definition.get(), u"name", name_);
    auto add = [&](const char16_t* name, const std::u16string& text) {
        Node e = qv::dom::CreateNsElement(document, name, ixa);
        qv::dom::SetText(e.get(), text);
        qv::dom::AppendChild(definition.get(), e.get());
    };
    add(u"ixa:selector", selector_);
    for (const auto& v : keyValues_) add(u"ixa:keyValue", v);
    return definition;
}

SetItemCollection::SetItemCollection(IXMLDOMDocument2* description)
    : description_(CPXMLDocumentPtr(description)) {
    WFDescription::CollectNamespaces(description_, u"/WorkflowSynthesizer|/WorkflowSynthesizer/*");
    description_.SetSelectionNamespaces();
    template_ = std::make_unique<TicketTemplate>(description_);
}

SetItemCollection::~SetItemCollection() = default;

void SetItemCollection::parseItems() {
    QV_LOG(5, "%s - Entering", kParse);
    try {
        for (const Node& n : Nodes(description_.Root().Get(), u"//SetValue|//KeyDefinition")) {
            if (qv::dom::NodeName(n.get()) == u"KeyDefinition") {
                auto definition = std::make_unique<KeyDefinitionItem>(n.get());
                keyDefinitions_.emplace(definition->id(), std::move(definition));
                continue;
            }
            try {
                auto item = std::make_unique<SetValueItem>(n.get(), *this);
                items_.emplace(item->id(), std::move(item));
            } catch (const CPException&) {
                Node parent = qv::dom::Parent(n.get());
                const std::u16string name = parent ? qv::dom::NodeName(parent.get()) : std::u16string();
                QV_LOG(1, "%s - Failed to create SetItem for element: %S", kParse, name.c_str());
            }
        }
    } catch (...) {
        // Read again whole by the next request.
        items_.clear();
        keyDefinitions_.clear();
        throw;
    }
    parsed_ = true;
    QV_LOG(5, "%s - Exiting (res: %#x)", kParse, 0u);
}

SetValueItem* SetItemCollection::ItemOf(IXMLDOMNode* setValue) const {
    const auto id = uint32_t(WFDescription::ToUnsignedLong(qv::dom::GetAttribute(setValue, u"itemID")));
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.get();
}

}  // namespace IXASet
