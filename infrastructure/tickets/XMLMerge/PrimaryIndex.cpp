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

// FNV-1a over UTF-16 units; XML text never holds NUL, so NUL separates parts.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    Hash& add(const std::u16string& s) {
        for (char16_t c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
        h *= 1099511628211ull;  // the separator
        return *this;
    }
};

uint64_t AttributeHash(const std::u16string& element, const std::u16string& uri, const std::u16string& local,
                       const std::u16string& value) {
    return Hash().add(element).add(uri).add(local).add(value).h;
}

using Entries = std::vector<std::pair<uint64_t, uint32_t>>;

std::pair<Entries::const_iterator, Entries::const_iterator> Range(const Entries& v, uint64_t h) {
    auto lo = std::lower_bound(v.begin(), v.end(), std::make_pair(h, uint32_t{0}));
    auto hi = lo;
    while (hi != v.end() && hi->first == h) ++hi;
    return {lo, hi};
}

void Fill(PrimaryIndex::Element& e, dom::NodePtr node) {
    e.name = NameKey(dom::NamespaceUri(node.get()), dom::LocalName(node.get()));
    e.attributes = dom::Attributes(node.get());
    e.node = std::move(node);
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

PrimaryIndex::PrimaryIndex(dom::NodePtr root) : root_(std::make_unique<Element>()) { Fill(*root_, std::move(root)); }

PrimaryIndex::Children& PrimaryIndex::ChildrenOf(Element* parent) {
    if (parent->children) return *parent->children;
    auto c = std::make_unique<Children>();
    std::vector<dom::NodePtr> elements;
    for (dom::NodePtr& child : dom::Children(parent->node.get()))
        if (dom::NodeType(child.get()) == NODE_ELEMENT) elements.push_back(std::move(child));
    // Sized once: the entries' positions and the walk's pointers stay valid.
    c->list.resize(elements.size());
    c->byName.reserve(elements.size());
    for (uint32_t i = 0; i < elements.size(); ++i) {
        Element& e = c->list[i];
        Fill(e, std::move(elements[i]));
        c->byName.emplace_back(Hash().add(e.name).h, i);
        for (const dom::Attribute& a : e.attributes) c->byAttribute.emplace_back(AttributeHash(e.name, a.uri, a.local, a.value), i);
    }
    std::sort(c->byName.begin(), c->byName.end());
    std::sort(c->byAttribute.begin(), c->byAttribute.end());
    parent->children = std::move(c);
    return *parent->children;
}

PrimaryIndex::Element* PrimaryIndex::Find(Element* parent, const ElementKey& key) {
    Children& c = ChildrenOf(parent);
    // The first child in document order with the name and this one attribute value.
    auto firstWith = [&](const dom::Attribute& a) -> Element* {
        auto [lo, hi] = Range(c.byAttribute, AttributeHash(key.name, a.uri, a.local, a.value));
        for (auto it = lo; it != hi; ++it) {
            Element& e = c.list[it->second];
            const std::u16string* v = e.AttributeValue(a.uri, a.local);
            if (e.name == key.name && v && *v == a.value) return &e;
        }
        return nullptr;
    };
    // Only the plain (unprefixed) names "idRef" and "id" identify an element.
    for (const dom::Attribute& a : key.attributes)
        if (a.name == u"idRef") return firstWith(a);
    for (const dom::Attribute& a : key.attributes)
        if (a.name == u"id") return firstWith(a);
    if (key.attributes.empty()) {
        auto [lo, hi] = Range(c.byName, Hash().add(key.name).h);
        for (auto it = lo; it != hi; ++it)
            if (c.list[it->second].name == key.name) return &c.list[it->second];
        return nullptr;
    }
    // Every attribute must match: walk the shortest candidate range, which is
    // in document order, so the first hit is the first match.
    std::pair<Entries::const_iterator, Entries::const_iterator> shortest;
    bool first = true;
    for (const dom::Attribute& a : key.attributes) {
        auto r = Range(c.byAttribute, AttributeHash(key.name, a.uri, a.local, a.value));
        if (r.first == r.second) return nullptr;
        if (first || r.second - r.first < shortest.second - shortest.first) shortest = r;
        first = false;
    }
    for (auto it = shortest.first; it != shortest.second; ++it) {
        Element& e = c.list[it->second];
        if (e.name == key.name && HasAll(e, key.attributes)) return &e;
    }
    return nullptr;
}

}  // namespace xmlmerge
