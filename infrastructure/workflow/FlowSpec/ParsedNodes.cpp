/*
 * Reads names, types, text and links straight from a libxml2 tree, giving answers in DOM terms
 * without a COM object for each node visited. NodeFor leads back from a raw node to its DOM
 * object. Text is gathered by AppendText, which recurses through the children and has AppendUtf16
 * convert each piece. Searches walk with FirstChild and NextSibling and compare names through
 * QNameIs. Apart from NodeFor, the functions that take a node expect it to be non-null, and node
 * pointers they return still belong to the tree.
 */
#include "ParsedNodes.h"

#include <libxml/entities.h>

#include <cstring>
#include "xml/nodefor.h"

namespace flowspec::parsed {
namespace {

std::string_view View(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

void AppendText(std::u16string& out, xmlNodePtr n) {
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        AppendUtf16(out, n->content);
        break;
    case XML_ENTITY_REF_NODE:
        // The reference is resolved by name through the document; an undeclared entity adds no
        // text.
        if (xmlEntityPtr entity = xmlGetDocEntity(n->doc, n->name)) {
            if (entity->children) {
                for (xmlNodePtr c = entity->children; c; c = c->next) AppendText(out, c);
            } else {
                AppendUtf16(out, entity->content);
            }
        }
        break;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_ENTITY_DECL:
        // Comments and processing instructions give their content only when asked for directly;
        // inside a parent they are left out of its text.
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (c->type != XML_DTD_NODE && c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) AppendText(out, c);
        break;
    default:
        break;
    }
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// False for nodes that libxml2 links among the children but the DOM does not show there, such as
// declarations and XInclude markers; FirstChild and NextSibling step over them.
bool Visible(xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_DECL:
    case XML_ATTRIBUTE_DECL:
    case XML_ENTITY_DECL:
    case XML_NAMESPACE_DECL:
    case XML_XINCLUDE_START:
    case XML_XINCLUDE_END:
        return false;
    default:
        return true;
    }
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

void AppendUtf16(std::u16string& out, const xmlChar* text) {
    if (!text) return;
    const size_t n = std::strlen(reinterpret_cast<const char*>(text));
    const size_t base = out.size();
    // No UTF-8 sequence yields more UTF-16 units than it has bytes, so n units are enough; the
    // final resize cuts off the unused rest.
    out.resize(base + n);
    char16_t* o = out.data() + base;
    const unsigned char* p = text;
    const unsigned char* e = p + n;
    while (p < e) {
        const unsigned char b = *p;
        if (b < 0x80) {
            *o++ = b;
            ++p;
            continue;
        }
        char32_t c;
        size_t k;
        if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            k = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            k = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            k = 4;
        } else {
            *o++ = 0xFFFD;
            ++p;
            continue;
        }
        // A sequence cut short by the end of the text becomes one U+FFFD and ends the conversion;
        // otherwise the loop below would read past the end.
        if (size_t(e - p) < k) {
            *o++ = 0xFFFD;
            break;
        }
        // For the bytes E2 82 AC, c goes from 0x02 to 0x82 to 0x20AC, which fits one unit.
        for (size_t j = 1; j < k; ++j) c = (c << 6) | (p[j] & 0x3F);
        if (c >= 0x10000) {
            // Needs a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
            c -= 0x10000;
            *o++ = char16_t(0xD800 + (c >> 10));
            *o++ = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = char16_t(c);
        }
        p += k;
    }
    out.resize(size_t(o - out.data()));
}

std::u16string Text(xmlNodePtr n, bool trim) {
    std::u16string s;
    AppendText(s, n);
    if (!trim) return s;
    // Text of nothing but white space leaves b equal to e, so the result is empty.
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u16string NodeName(xmlNodePtr n) {
    std::u16string s;
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        if (n->ns && n->ns->prefix) {
            AppendUtf16(s, n->ns->prefix);
            s.push_back(u':');
        }
        AppendUtf16(s, n->name);
        break;
    case XML_TEXT_NODE: s = u"#text"; break;
    case XML_CDATA_SECTION_NODE: s = u"#cdata-section"; break;
    case XML_COMMENT_NODE: s = u"#comment"; break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: s = u"#document"; break;
    case XML_DOCUMENT_FRAG_NODE: s = u"#document-fragment"; break;
    default: AppendUtf16(s, n->name); break;
    }
    return s;
}

// Compares against the qualified name without building it: for prefix "a" and local name "key",
// "a:key" matches and "key" does not. The prefix is compared as written, not by its namespace URI.
bool QNameIs(xmlNodePtr n, std::string_view name) {
    if (n->ns && n->ns->prefix) {
        const std::string_view prefix = View(n->ns->prefix);
        return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix && name[prefix.size()] == ':' &&
               name.substr(prefix.size() + 1) == View(n->name);
    }
    return name == View(n->name);
}

DOMNodeType Type(xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE: return NODE_ATTRIBUTE;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE: return NODE_ENTITY_REFERENCE;
    case XML_ENTITY_DECL: return NODE_ENTITY;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NODE_DOCUMENT;
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE: return NODE_DOCUMENT_TYPE;
    case XML_DOCUMENT_FRAG_NODE: return NODE_DOCUMENT_FRAGMENT;
    case XML_NOTATION_NODE: return NODE_NOTATION;
    default: return NODE_INVALID;
    }
}

xmlNodePtr FirstChild(xmlNodePtr n) {
    // In libxml2 the children of an entity reference point to the entity's declaration, so
    // following them would leave the tree being walked.
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return nullptr;
    xmlNodePtr c = n->children;
    while (c && !Visible(c)) c = c->next;
    return c;
}

xmlNodePtr NextSibling(xmlNodePtr n) {
    // An attribute's next is the element's next attribute, which the DOM does not count as a
    // sibling.
    if (n->type == XML_ATTRIBUTE_NODE) return nullptr;
    xmlNodePtr s = n->next;
    while (s && !Visible(s)) s = s->next;
    return s;
}

// libxml2 links an attribute to its element, but in the DOM an attribute has no parent.
xmlNodePtr Parent(xmlNodePtr n) { return n->type == XML_ATTRIBUTE_NODE ? nullptr : n->parent; }

bool IsPlainElement(xmlNodePtr n, std::string_view name) {
    // The DOM's namespace URI is the href of the element's namespace.
    return n->type == XML_ELEMENT_NODE && QNameIs(n, name) && (!n->ns || View(n->ns->href).empty());
}

static xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view name) {
    // Only elements have a properties list; this test must come before it is read.
    if (element->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (QNameIs(reinterpret_cast<xmlNodePtr>(a), name)) return a;
    return nullptr;
}

bool Attribute(xmlNodePtr element, std::string_view name, std::u16string& text) {
    xmlAttrPtr a = FindAttribute(element, name);
    // When the attribute is missing, text keeps what the caller had in it; an empty attribute
    // returns true with empty text.
    if (!a) return false;
    text.clear();
    AppendText(text, reinterpret_cast<xmlNodePtr>(a));
    return true;
}

bool HasAttribute(xmlNodePtr element, std::string_view name) { return FindAttribute(element, name) != nullptr; }

// Depth first in document order, without testing n itself: a match nested in the first child comes
// before one that is the second child.
xmlNodePtr FirstDescendant(xmlNodePtr n, std::string_view name) {
    for (xmlNodePtr c = FirstChild(n); c; c = NextSibling(c)) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (IsPlainElement(c, name)) return c;
        if (xmlNodePtr found = FirstDescendant(c, name)) return found;
    }
    return nullptr;
}

}  // namespace flowspec::parsed
