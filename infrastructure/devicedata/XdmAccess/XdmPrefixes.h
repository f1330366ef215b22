// The namespace map of the XDM accessor and its two text forms: the Prefixes
// document the ticket agent reads, and the selection namespaces of a DOM.
#pragma once
#include <map>
#include <string>
#include "xml/msxml.h"

namespace xdmaccess {

// "xmlns:" + prefix -> namespace URI, in key order.
using NamespaceMap = std::map<std::u16string, std::u16string>;

// The Prefixes document of the map, one element a line, texts escaped.
std::u16string PrefixesDocument(const NamespaceMap& map);
// The PrefixMap entries of a Prefixes element; a prefix given twice keeps
// its first URI. Throws CPComError when the DOM fails.
NamespaceMap ReadPrefixes(IXMLDOMNode* prefixes);
// The map as xmlns declarations separated by blanks; a URI that holds both
// quote characters cannot be declared and is left out.
std::u16string SelectionNamespaces(const NamespaceMap& map);

}  // namespace xdmaccess
