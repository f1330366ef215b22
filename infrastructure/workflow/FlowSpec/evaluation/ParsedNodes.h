// The passes' reads straight from the parsed tree behind a DOM node: one
// read under the document's lock instead of a DOM call (allocation, lock,
// text conversion) per name, attribute and child. Each helper answers what
// the DOM call it stands for answers; writes still go through the DOM.
#pragma once
#include <libxml/tree.h>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include "common/XMLDomHelpers.h"
#include "xml/msxml.h"

namespace flowspec::parsed {

// Runs read(xmlNodePtr) on the node's parsed tree; false (read not run)
// when the node does not hand its tree out. An exception of read comes
// out here, after the lock is released. The first form is for a reader
// that reads the same node's tree many times.
template <class Read> bool ReadTree(IXMLNodeTree* tree, Read&& read) {
    if (!tree) return false;
    struct Context {
        std::remove_reference_t<Read>* read;
        std::exception_ptr error;
        bool ran = false;
    } context{&read, nullptr};
    const HRESULT hr = tree->ReadTree(
        [](xmlNodePtr n, void* c) -> HRESULT {
            auto* x = static_cast<Context*>(c);
            x->ran = true;
            try {
                (*x->read)(n);
            } catch (...) {
                x->error = std::current_exception();
            }
            return S_OK;
        },
        &context);
    if (context.error) std::rethrow_exception(context.error);
    return SUCCEEDED(hr) && context.ran;
}

template <class Read> bool ReadTree(IXMLDOMNode* node, Read&& read) {
    if (!node) return false;
    qv::ComPtr<IXMLNodeTree> tree;
    if (FAILED(node->QueryInterface(IID_IXMLNodeTree, tree.put_void())) || !tree) return false;
    return ReadTree(tree.get(), std::forward<Read>(read));
}

// The DOM node of a parsed node of the same document as from; null when it
// cannot be had. Within a read of from's document, or before it changes.
CPXMLNodePtr NodeFor(IXMLDOMNode* from, xmlNodePtr node);
// The DOM nodes of nodes, appended to out only when every one can be had.
bool NodesFor(IXMLDOMNode* from, const std::vector<xmlNodePtr>& nodes, std::vector<CPXMLNodePtr>& out);

// What the DOM's text gives: the texts below the node without comments and
// processing instructions, entity references expanded; trimmed of white
// space at both ends when trim (a document that does not keep white space).
std::u16string Text(xmlNodePtr n, bool trim);
// What the DOM's nodeName gives ("p:name", "#text", "#document", ...).
std::u16string NodeName(xmlNodePtr n);
// Whether the DOM's nodeName of an element or attribute is name.
bool QNameIs(xmlNodePtr n, std::string_view name);
// The DOM's nodeType.
DOMNodeType Type(xmlNodePtr n);
// The DOM's firstChild and nextSibling: nodes it does not show are skipped.
xmlNodePtr FirstChild(xmlNodePtr n);
xmlNodePtr NextSibling(xmlNodePtr n);
// The DOM's parentNode: null for an attribute or a node outside any tree.
xmlNodePtr Parent(xmlNodePtr n);

// An element of no namespace with that name (IsPlainElement).
bool IsPlainElement(xmlNodePtr n, std::string_view name);
// The text of the element's attribute of that name, or false when it has
// none (AttributeText; no namespace declaration is asked for).
bool Attribute(xmlNodePtr element, std::string_view name, std::u16string& text);
bool HasAttribute(xmlNodePtr element, std::string_view name);
// The first element below n (not n itself) named so (FirstDescendant).
xmlNodePtr FirstDescendant(xmlNodePtr n, std::string_view name);

// One child step of XPath that is only a name test ("p:name", "name" or
// "*", white space around it): its prefix (empty for none) and local name
// ("*" for any); false for any other text.
bool ReadNameTest(std::u16string_view text, std::u16string& prefix, std::u16string& local);
// Whether XPath's child step selects the node: an element of that local
// name ("*": any) and namespace URI (empty: of no namespace; any for "*").
bool PassesNameTest(xmlNodePtr n, std::string_view uri, std::string_view local);
// The URI a declarations text ("xmlns:p='url' " per prefix, as the
// selection namespaces take it) gives the prefix; false when it gives
// none, or more than one.
bool DeclaredNamespace(std::u16string_view declarations, std::u16string_view prefix, std::u16string& uri);

}  // namespace flowspec::parsed
