#include "ParsedNodes.h"

#include <iterator>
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

bool NodesFor(IXMLDOMNode* from, const std::vector<xmlNodePtr>& nodes, std::vector<CPXMLNodePtr>& out) {
    std::vector<CPXMLNodePtr> made;
    made.reserve(nodes.size());
    for (xmlNodePtr n : nodes) {
        made.push_back(NodeFor(from, n));
        if (!made.back()) return false;
    }
    out.insert(out.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    return true;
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

namespace {

bool XPathSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// ASCII names only: any other reads as no name, and XPath then answers.
bool IsName(std::u16string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool later = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!letter && !(i && later)) return false;
    }
    return true;
}

}  // namespace

bool ReadNameTest(std::u16string_view text, std::u16string& prefix, std::u16string& local) {
    while (!text.empty() && XPathSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && XPathSpace(text.back())) text.remove_suffix(1);
    if (text == u"*") {
        prefix.clear();
        local = u"*";
        return true;
    }
    const size_t colon = text.find(u':');
    const std::u16string_view p = colon == std::u16string_view::npos ? std::u16string_view() : text.substr(0, colon);
    const std::u16string_view l = colon == std::u16string_view::npos ? text : text.substr(colon + 1);
    if ((colon != std::u16string_view::npos && !IsName(p)) || !IsName(l)) return false;
    prefix = p;
    local = l;
    return true;
}

bool PassesNameTest(xmlNodePtr n, std::string_view uri, std::string_view local) {
    if (n->type != XML_ELEMENT_NODE) return false;
    if (local == "*") return true;
    if (View(n->name) != local) return false;
    return uri.empty() ? !n->ns : n->ns && View(n->ns->href) == uri;
}

bool DeclaredNamespace(std::u16string_view declarations, std::u16string_view prefix, std::u16string& uri) {
    const std::u16string_view start = u"xmlns:";
    bool found = false;
    for (size_t at = declarations.find(start); at != std::u16string_view::npos; at = declarations.find(start, at)) {
        at += start.size();
        const size_t equals = declarations.find(u'=', at);
        if (equals == std::u16string_view::npos || equals + 1 >= declarations.size()) return false;
        const char16_t quote = declarations[equals + 1];
        const size_t end = declarations.find(quote, equals + 2);
        if ((quote != u'\'' && quote != u'"') || end == std::u16string_view::npos) return false;
        if (declarations.substr(at, equals - at) == prefix) {
            // A prefix declared twice is left to XPath, which takes the later one.
            if (found) return false;
            uri = declarations.substr(equals + 2, end - equals - 2);
            found = true;
        }
        at = end + 1;
    }
    return found;
}

}  // namespace flowspec::parsed
