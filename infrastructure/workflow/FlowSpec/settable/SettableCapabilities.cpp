// The settable capability document: copies of the settable elements as
// individual, keyed and grouped elements, the feature types they refer to,
// and the key definitions.
#include <set>
#include "SettableItems.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"

namespace IXASet {
namespace {

constexpr char16_t kStop[] = u"WorkflowSynthesizer";

// The elements of the subtree in document order, the node itself first.
void Elements(IXMLDOMNode* node, std::vector<Node>& out) {
    if (qv::dom::NodeType(node) != NODE_ELEMENT) return;
    out.push_back(Node(node));
    for (Node c = qv::dom::FirstChild(node); c; c = qv::dom::NextSibling(c.get())) Elements(c.get(), out);
}

std::vector<Node> Named(IXMLDOMNode* top, std::u16string_view name) {
    std::vector<Node> all, named;
    Elements(top, all);
    for (auto& e : all)
        if (qv::dom::NodeName(e.get()) == name) named.push_back(e);
    return named;
}

Node FirstNamed(IXMLDOMNode* top, std::u16string_view name) {
    auto named = Named(top, name);
    return named.empty() ? Node() : named.front();
}

void RemoveAllAttributes(IXMLDOMNode* element) {
    qv::ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(element->get_attributes(attributes.put())) || !attributes) return;
    for (;;) {
        Node a;
        if (attributes->get_item(0, a.put()) != S_OK || !a) return;
        Node removed;
        if (FAILED(attributes->removeNamedItem(qv::MakeBstr(qv::dom::NodeName(a.get())), removed.put()))) return;
    }
}

// Copies are shown as the device tree a client sends back: no conditions,
// loops unrolled into their structure, a feature reference in place of
// each SetValue.
void CleanUp(IXMLDOMNode* top, const std::map<uint32_t, std::unique_ptr<SetValueItem>>& items) {
    for (auto& device : Named(top, u"xdm:Device")) RemoveAllAttributes(device.get());
    while (Node loop = FirstNamed(top, u"Loop")) {
        Node parent = qv::dom::Parent(loop.get());
        Node structure;
        for (Node c = qv::dom::FirstChild(loop.get()); c && !structure; c = qv::dom::NextSibling(c.get()))
            if (qv::dom::NodeName(c.get()) == u"Structure") structure = c;
        qv::dom::RemoveChild(parent.get(), loop.get());
        while (structure) {
            Node c = qv::dom::FirstChild(structure.get());
            if (!c) break;
            qv::dom::AppendChild(parent.get(), c.get());
        }
    }
    std::vector<Node> all;
    Elements(top, all);
    for (auto& e : all) {
        qv::dom::RemoveAttribute(e.get(), u"condition");
        qv::dom::RemoveAttribute(e.get(), u"evaluate");
    }
    for (auto& setValue : Named(top, u"SetValue")) {
        Node parent = qv::dom::Parent(setValue.get());
        const auto id = uint32_t(WFDescription::ToUnsignedLong(qv::dom::GetAttribute(setValue.get(), u"itemID")));
        qv::dom::RemoveChild(parent.get(), setValue.get());
        auto item = items.find(id);
        if (item != items.end()) qv::dom::AppendChild(parent.get(), item->second->feature().BuildCapability(false).get());
    }
}

}  // namespace

Node SetItemCollection::BuildGroupList(std::u16string_view listName,
                                       const std::map<std::u16string, std::vector<CPXMLNodePtr>>& map,
                                       std::u16string_view entryName) {
    IXMLDOMDocument* doc = description_.Document().Get();
    Node list = qv::dom::CreateNsElement(doc, listName, IxaNamespace());
    for (const auto& [name, elements] : map) {
        Node entry = qv::dom::CreateNsElement(doc, entryName, IxaNamespace());
        qv::dom::SetAttribute(entry.get(), u"name", name);
        if (CPXMLNodePtr merged = WFDescription::MergeByNodeID(description_, elements, kStop))
            qv::dom::AppendChild(entry.get(), merged.Get());
        qv::dom::AppendChild(list.get(), entry.get());
    }
    return list;
}

Node SetItemCollection::BuildSetCapabilities() {
    if (!parsed_) parseItems();
    std::map<std::u16string, std::vector<CPXMLNodePtr>> groups, keys;
    std::vector<CPXMLNodePtr> individual;
    std::vector<const SetValueItem*> seen;
    for (const auto& [id, item] : items_) {
        CPXMLNodePtr element(item->GetElement().get());
        if (item->grouped()) {
            for (const auto& g : item->groups()) groups[g].push_back(element);
        } else if (item->keyed()) {
            keys[item->keyName()].push_back(element);
        } else {
            individual.push_back(element);
        }
        seen.push_back(item.get());
    }
    const std::u16string ixa = IxaNamespace();
    IXMLDOMDocument* doc = description_.Document().Get();
    CPXMLNodePtr merged = WFDescription::MergeByNodeID(description_, individual, kStop);
    Node sc = qv::dom::CreateNsElement(doc, u"ixa:SetCapabilities", ixa);
    Node ic = qv::dom::CreateNsElement(doc, u"ixa:IndividualCapabilities", ixa);
    Node ie = qv::dom::CreateNsElement(doc, u"ixa:IndividualElements", ixa);
    for (const auto& [name, uri] : description_.Namespaces()) {
        // The document's own prefix keeps its namespace.
        if (name == u"xmlns:ixa" && uri != ixa) continue;
        qv::dom::SetAttribute(sc.get(), name, uri);
    }
    qv::dom::AppendChild(sc.get(), ic.get());
    qv::dom::AppendChild(ic.get(), ie.get());
    if (merged) qv::dom::AppendChild(ie.get(), merged.Get());
    qv::dom::AppendChild(ic.get(), BuildGroupList(u"ixa:IndividualKeyedElements", keys, u"ixa:KeyedElement").get());
    qv::dom::AppendChild(sc.get(), BuildGroupList(u"ixa:GroupCapabilities", groups, u"ixa:Group").get());
    Node ft = qv::dom::CreateNsElement(template_->Document().Document().Get(), u"ixa:FeatureTypes", ixa);
    std::set<std::u16string> published;
    for (const SetValueItem* item : seen)
        if (published.insert(item->featureKey()).second)
            qv::dom::AppendChild(ft.get(), item->feature().BuildCapability(true).get());
    qv::dom::AppendChild(sc.get(), ft.get());
    CleanUp(sc.get(), items_);
    Node kd = qv::dom::CreateNsElement(doc, u"ixa:KeyDefinitions", ixa);
    for (const auto& [id, definition] : keyDefinitions_)
        qv::dom::AppendChild(kd.get(), definition->BuildCapability(doc, ixa).get());
    qv::dom::AppendChild(sc.get(), kd.get());
    return sc;
}

}  // namespace IXASet
