// The primary document's elements as they stood when loaded, indexed so that
// each lookup of the merge walk is a binary search instead of an XPath scan of
// the whole document. An element's children are indexed on its first visit,
// before the walk changes anything below it; later changes to the document
// are never seen by lookups.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "MergeDom.h"

namespace xmlmerge {

// A secondary element as the lookup needs it.
struct ElementKey {
    std::u16string name;  // namespace URI, NUL, local name
    std::vector<dom::Attribute> attributes;
};
ElementKey KeyOf(IXMLDOMNode* element);

class PrimaryIndex {
public:
    struct Children;
    struct Element {
        dom::NodePtr node;                       // in the document that receives the changes
        std::u16string name;                     // as in ElementKey
        std::vector<dom::Attribute> attributes;  // as loaded
        // Set once the element's content has been replaced by text: its
        // loaded children are gone and can no longer be merged into.
        bool contentReplaced = false;
        // Set once the element is known to hold text; the walk only ever adds.
        bool hasText = false;
        std::unique_ptr<Children> children;      // made on the first visit
        // The loaded value of an attribute, or null.
        const std::u16string* AttributeValue(const std::u16string& uri, const std::u16string& local) const;
    };
    // One element's children: sorted (hash, position) pairs by name and by
    // each attribute, so a lookup is a binary search and equal hashes come
    // in document order. Hashes only narrow the search; names and values
    // are compared before anything counts as a match.
    struct Children {
        std::vector<Element> list;
        std::vector<std::pair<uint64_t, uint32_t>> byName;
        std::vector<std::pair<uint64_t, uint32_t>> byAttribute;
    };

    // Indexes below root (the document element).
    explicit PrimaryIndex(dom::NodePtr root);
    Element* Root() { return root_.get(); }

    // The first child of parent, in document order, that the secondary
    // element matches: by its "idRef" attribute when it has one, else by its
    // "id", else by all of its attributes (none: by name alone). Null when
    // none matches.
    Element* Find(Element* parent, const ElementKey& key);

private:
    Children& ChildrenOf(Element* parent);
    std::unique_ptr<Element> root_;
};

}  // namespace xmlmerge
