// How the DOM reads a libxml2 node: its text, name, type and which children
// it shows. The DOM answers through these, and so do readers that take the
// parsed tree through IXMLNodeTree::ReadTree, so that both answer alike.
// Namespace declarations the DOM shows as attributes are the DOM's own.
#pragma once
#include <libxml/entities.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include "xml/msxml.h"

namespace qvxml {

// UTF-8 as libxml2 hands it out; a broken sequence reads as U+FFFD. Sized for
// the worst case and written through a pointer: it runs over whole documents.
inline void AppendUtf16(std::u16string& out, const char* s, size_t n) {
    const size_t base = out.size();
    out.resize(base + n);
    char16_t* o = out.data() + base;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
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
        if (static_cast<size_t>(e - p) < k) {
            *o++ = 0xFFFD;
            break;
        }
        for (size_t j = 1; j < k; ++j) c = (c << 6) | (p[j] & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(c);
        }
        p += k;
    }
    out.resize(static_cast<size_t>(o - out.data()));
}
inline void AppendUtf16(std::u16string& out, const xmlChar* s) {
    if (s) AppendUtf16(out, reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s)));
}

// Text as the DOM writes it: & < > always and carriage return as a reference
// (read back as a line feed otherwise); in attributes also the quote, tab and
// line feed.
inline void AppendEscapedUtf16(std::u16string& out, const xmlChar* s, bool attribute) {
    if (!s) return;
    const char* p = reinterpret_cast<const char*>(s);
    const char* run = p;
    for (; *p; ++p) {
        const char16_t* with = nullptr;
        switch (*p) {
        case '&': with = u"&amp;"; break;
        case '<': with = u"&lt;"; break;
        case '>': with = u"&gt;"; break;
        case '\r': with = u"&#13;"; break;
        case '"': with = attribute ? u"&quot;" : nullptr; break;
        case '\t': with = attribute ? u"&#9;" : nullptr; break;
        case '\n': with = attribute ? u"&#10;" : nullptr; break;
        default: break;
        }
        if (!with) continue;
        if (p > run) AppendUtf16(out, run, size_t(p - run));
        out.append(with);
        run = p + 1;
    }
    if (p > run) AppendUtf16(out, run, size_t(p - run));
}

// The DOM's text: the texts below the node without comments and processing
// instructions, entity references expanded (their children hang off the
// entity declaration). A comment's or instruction's own text is its content.
inline void AppendNodeText(std::u16string& out, xmlNodePtr n) {
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        AppendUtf16(out, n->content);
        break;
    case XML_ENTITY_REF_NODE:
        if (xmlEntityPtr entity = xmlGetDocEntity(n->doc, n->name)) {
            if (entity->children) {
                for (xmlNodePtr c = entity->children; c; c = c->next) AppendNodeText(out, c);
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
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (c->type != XML_DTD_NODE && c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) AppendNodeText(out, c);
        break;
    default:
        break;
    }
}

inline bool IsXmlBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The DOM's text, trimmed of blanks at both ends when trim (a document that
// does not keep white space).
inline void NodeText(std::u16string& out, xmlNodePtr n, bool trim) {
    if (!trim) {
        AppendNodeText(out, n);
        return;
    }
    std::u16string s;
    AppendNodeText(s, n);
    size_t b = 0, e = s.size();
    while (b < e && IsXmlBlank(s[b])) ++b;
    while (e > b && IsXmlBlank(s[e - 1])) --e;
    out.append(s, b, e - b);
}

// The DOM's nodeName ("p:name", "#text", "#document", ...).
inline void AppendNodeName(std::u16string& out, xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        if (n->ns && n->ns->prefix) {
            AppendUtf16(out, n->ns->prefix);
            out.push_back(u':');
        }
        AppendUtf16(out, n->name);
        break;
    case XML_TEXT_NODE: out += u"#text"; break;
    case XML_CDATA_SECTION_NODE: out += u"#cdata-section"; break;
    case XML_COMMENT_NODE: out += u"#comment"; break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: out += u"#document"; break;
    case XML_DOCUMENT_FRAG_NODE: out += u"#document-fragment"; break;
    default: AppendUtf16(out, n->name); break;
    }
}

// The DOM's nodeType.
inline DOMNodeType NodeTypeOf(xmlNodePtr n) {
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

// libxml2 keeps entity content and DTD declarations as children too; the
// DOM shows neither.
inline bool ShownByDom(xmlNodePtr n) {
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

// The DOM's firstChild (an entity reference and a DTD show none).
inline xmlNodePtr FirstShownChild(xmlNodePtr n) {
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return nullptr;
    xmlNodePtr c = n->children;
    while (c && !ShownByDom(c)) c = c->next;
    return c;
}

}  // namespace qvxml
