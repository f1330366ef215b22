// The namespace map of a description's document handle (collected from its
// xmlns: declarations, set for XPath, written as a Prefixes document) and
// the merge of selected nodes with their ancestors into one detached tree.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include "common/XMLDomHelpers.h"

namespace WFDescription {

// Declaration name ("xmlns:dd") to namespace URI, in code-unit order.
using NamespaceMap = std::map<std::u16string, std::u16string>;

// A document handle: the DOM document, its document node as root, and the
// namespace map (copied with the handle; the DOM is shared).
class CPXMLDocument {
public:
    CPXMLDocument() = default;
    // Over an existing document, with an empty map.
    explicit CPXMLDocument(CPXMLDocumentPtr document);
    // A new document from the text; CPException "Failed to load XML Document"
    // when it does not parse, "Failed to create xml document" without the DOM.
    static CPXMLDocument LoadXML(std::u16string_view text, bool preserveWhiteSpace = false);

    const CPXMLDocumentPtr& Document() const { return document_; }
    CPXMLNodePtr Root() const { return root_; }
    CPXMLNodePtr GetDocumentElement() const;
    NamespaceMap& Namespaces() { return namespaces_; }
    const NamespaceMap& Namespaces() const { return namespaces_; }

    // "xmlns:a='uri' xmlns:b='uri' " in map order; empty for an empty map.
    std::u16string GetNamespaceDeclarations() const;
    // The declarations as the document's SelectionNamespaces; CPException
    // "Failed to set namespaces" on failure.
    void SetSelectionNamespaces() const;

private:
    CPXMLDocumentPtr document_;
    CPXMLNodePtr root_;
    NamespaceMap namespaces_;
};

// Adds the xmlns: declarations of the nodes the XPath selects from the root;
// a prefix keeps the first URI met. CPException "Failed to select nodes".
void CollectNamespaces(CPXMLDocument& document, std::u16string_view xpath);

// The map as a Prefixes document of PrefixMap elements (Prefix, URL).
std::u16string WritePrefixes(const NamespaceMap& namespaces);

// Gives the node a temporary nodeID attribute numbered counter + 1; false,
// and nothing changed, when it has one already.
bool AssignNodeID(CPXMLDocument& source, const CPXMLNodePtr& node, int& counter);

// A shallow copy of an element with element children, a deep copy of any
// other node; null when the copy fails.
CPXMLNodePtr CloneForMerge(const CPXMLNodePtr& node);

// Copies the selected nodes with their ancestors up to (not including) the
// one named stopName ("#document" for the document node) into one detached
// tree, each shared ancestor once; the top of the tree, or null when nothing
// was copied. A node that carries a nodeID attribute counts as numbered by
// it, as if the merge had given it that number. The source is not changed.
CPXMLNodePtr MergeByNodeID(CPXMLDocument& source, const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName);
CPXMLNodePtr MergeByNodeID(CPXMLDocument& source, const CPXMLNodeListPtr& selection, std::u16string_view stopName);

}  // namespace WFDescription
