// The DOM calls the merge makes, over the XML services' COM interfaces. A
// failing call raises a CPException carrying its HRESULT and what was asked.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"
#include "com/object.h"
#include "xml/msxml.h"
#include "com/owners.h"
#include "common/ComGuard.h"

namespace xmlmerge::dom {

using NodePtr = qv::ComPtr<IXMLDOMNode>;

// A new, empty DOM document set up for merging: synchronous, not validating,
// whitespace-only text dropped, no external entities or DTDs fetched.
qv::ComPtr<IXMLDOMDocument2> NewDocument();
// Parses text into doc; false when it is not well-formed (reason gets the
// parser's message).
bool LoadText(IXMLDOMDocument2* doc, std::u16string_view text, std::u16string* reason);

NodePtr DocumentElement(IXMLDOMDocument2* doc);
std::u16string Xml(IXMLDOMNode* node);

DOMNodeType NodeType(IXMLDOMNode* node);
std::u16string NodeName(IXMLDOMNode* node);
std::u16string NamespaceUri(IXMLDOMNode* node);
std::u16string LocalName(IXMLDOMNode* node);
// The value of a text or attribute node.
std::u16string Value(IXMLDOMNode* node);
// All text under node, of every depth.
std::u16string Text(IXMLDOMNode* node);
// Replaces everything under node with one text node holding text.
void SetText(IXMLDOMNode* node, std::u16string_view text);

// The node's children in document order, as they stand now.
std::vector<NodePtr> Children(IXMLDOMNode* node);

// One attribute of an element as the DOM gives it.
struct Attribute {
    std::u16string name;   // qualified, as written
    std::u16string uri;    // namespace; empty for none
    std::u16string local;  // name without prefix
    std::u16string value;
};
// The element's attributes in the DOM's order, namespace declarations left out.
std::vector<Attribute> Attributes(IXMLDOMNode* element);
// Sets (adds or overwrites) one attribute, in its namespace.
void SetAttribute(IXMLDOMNode* element, const Attribute& attr);

// Moves node, with everything under it, from wherever it is (another
// document included) to be parent's last child.
void Append(IXMLDOMNode* parent, IXMLDOMNode* node);

}  // namespace xmlmerge::dom
