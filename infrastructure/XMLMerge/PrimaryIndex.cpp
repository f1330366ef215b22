#include "PrimaryIndex.h"
#include <algorithm>

namespace xmlmerge {
namespace {

std::u16string NameKey(const std::u16string& uri, const std::u16string& local) {
    std::u16string k;
    k.reserve(uri.size() + local.size() + 1);
    k += uri;
    k += u'\0';
    k += local;
    return k;
}

// XML text never holds NUL, so it separates the parts unambiguously.
std::u16string AttributeKey(const std::u16string& element, const dom::Attribute& a) {
    std::u16string k;
    k.reserve(element.size() + a.uri.size() + a.local.size() + a.value.size() + 3);
    k += element;
    k += u'\0';
    k += a.uri;
    k += u'\0';
    k += a.local;
    k += u'\0';
    k += a.value;
    return k;
}

std::unique_ptr<PrimaryIndex::Element> MakeElement(dom::NodePtr node) {
    auto e = std::make_unique<PrimaryIndex::Element>();
    e->name = NameKey(dom::NamespaceUri(node.get()), dom::LocalName(node.get()));
    e->attributes = dom::Attributes(node.get());
    e->node = std::move(node);
    return e;
}

bool HasAll(const PrimaryIndex::Element& e, const std::vector<dom::Attribute>& wanted) {
    for (const dom::Attribute& w : wanted) {
        const std::u16string* v = e.AttributeValue(w.uri, w.local);
        if (!v || *v != w.value) return false;
    }
    return true;
}

}  // namespace

ElementKey KeyOf(IXMLDOMNode* element) {
    ElementKey k;
    k.name = NameKey(dom::NamespaceUri(element), dom::LocalName(element));
    k.attributes = dom::Attributes(element);
    return k;
}

const std::u16string* PrimaryIndex::Element::AttributeValue(const std::u16string& uri, const std::u16string& local) const {
    for (const dom::Attribute& a : attributes)
        if (a.local == local && a.uri == uri) return &a.value;
    return nullptr;
}

PrimaryIndex::PrimaryIndex(dom::NodePtr root) : root_(MakeElement(std::move(root))) {}

PrimaryIndex::Children& PrimaryIndex::ChildrenOf(Element* parent) {
    if (parent->children) return *parent->children;
    auto c = std::make_unique<Children>();
    for (dom::NodePtr& child : dom::Children(parent->node.get())) {
        if (dom::NodeType(child.get()) != NODE_ELEMENT) continue;
        std::unique_ptr<Element> e = MakeElement(std::move(child));
        Element* p = e.get();
        c->byName[p->name].push_back(p);
        for (const dom::Attribute& a : p->attributes) c->byAttribute[AttributeKey(p->name, a)].push_back(p);
        c->list.push_back(std::move(e));
    }
    parent->children = std::move(c);
    return *parent->children;
}

PrimaryIndex::Element* PrimaryIndex::Find(Element* parent, const ElementKey& key) {
    Children& c = ChildrenOf(parent);
    auto firstWith = [&](const dom::Attribute& a) -> Element* {
        auto it = c.byAttribute.find(AttributeKey(key.name, a));
        return it == c.byAttribute.end() ? nullptr : it->second.front();
    };
    // Only the plain (unprefixed) names "idRef" and "id" identify an element.
    for (const dom::Attribute& a : key.attributes)
        if (a.name == u"idRef") return firstWith(a);
    for (const dom::Attribute& a : key.attributes)
        if (a.name == u"id") return firstWith(a);
    if (key.attributes.empty()) {
        auto it = c.byName.find(key.name);
        return it == c.byName.end() ? nullptr : it->second.front();
    }
    // Every attribute must match: walk the shortest candidate list, which is
    // in document order, so the first hit is the first match.
    const std::vector<Element*>* shortest = nullptr;
    for (const dom::Attribute& a : key.attributes) {
        auto it = c.byAttribute.find(AttributeKey(key.name, a));
        if (it == c.byAttribute.end()) return nullptr;
        if (!shortest || it->second.size() < shortest->size()) shortest = &it->second;
    }
    for (Element* e : *shortest)
        if (HasAll(*e, key.attributes)) return e;
    return nullptr;
}

}  // namespace xmlmerge
