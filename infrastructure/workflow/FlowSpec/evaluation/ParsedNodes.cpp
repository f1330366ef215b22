#include "ParsedNodes.h"

#include "xml/nodefor.h"
#include "xml/treeread.h"

namespace flowspec::parsed {
namespace {

std::string_view View(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace

CPXMLNodePtr NodeFor(IXMLDOMNode* from, xmlNodePtr node) {
    if (!from || !node) return {};
    qv::ComPtr<IXMLNodeFor> tree;
    if (FAILED(from->QueryInterface(IID_IXMLNodeFor, tree.put_void())) || !tree) return {};
    qv::ComPtr<IXMLDOMNode> found;
    if (FAILED(tree->NodeFor(node, found.put()))) return {};
    return CPXMLNodePtr(found.get());
}

std::u16string Text(xmlNodePtr n, bool trim) {
    std::u16string s;
    qvxml::NodeText(s, n, trim);
    return s;
}

std::u16string NodeName(xmlNodePtr n) {
    std::u16string s;
    qvxml::AppendNodeName(s, n);
    return s;
}

bool QNameIs(xmlNodePtr n, std::string_view name) {
    if (n->ns && n->ns->prefix) {
        const std::string_view prefix = View(n->ns->prefix);
        return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix && name[prefix.size()] == ':' &&
               name.substr(prefix.size() + 1) == View(n->name);
    }
    return name == View(n->name);
}

DOMNodeType Type(xmlNodePtr n) { return qvxml::NodeTypeOf(n); }

xmlNodePtr FirstChild(xmlNodePtr n) { return qvxml::FirstShownChild(n); }

xmlNodePtr NextSibling(xmlNodePtr n) {
    if (n->type == XML_ATTRIBUTE_NODE) return nullptr;
    xmlNodePtr s = n->next;
    while (s && !qvxml::ShownByDom(s)) s = s->next;
    return s;
}

xmlNodePtr Parent(xmlNodePtr n) { return n->type == XML_ATTRIBUTE_NODE ? nullptr : n->parent; }

bool IsPlainElement(xmlNodePtr n, std::string_view name) {
    // The DOM's namespace URI is the href of the element's namespace.
    return n->type == XML_ELEMENT_NODE && QNameIs(n, name) && (!n->ns || View(n->ns->href).empty());
}

static xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view name) {
    if (element->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (QNameIs(reinterpret_cast<xmlNodePtr>(a), name)) return a;
    return nullptr;
}

bool Attribute(xmlNodePtr element, std::string_view name, std::u16string& text) {
    xmlAttrPtr a = FindAttribute(element, name);
    if (!a) return false;
    text.clear();
    qvxml::AppendNodeText(text, reinterpret_cast<xmlNodePtr>(a));
    return true;
}

bool HasAttribute(xmlNodePtr element, std::string_view name) { return FindAttribute(element, name) != nullptr; }

xmlNodePtr FirstDescendant(xmlNodePtr n, std::string_view name) {
    for (xmlNodePtr c = FirstChild(n); c; c = NextSibling(c)) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (IsPlainElement(c, name)) return c;
        if (xmlNodePtr found = FirstDescendant(c, name)) return found;
    }
    return nullptr;
}

}  // namespace flowspec::parsed
