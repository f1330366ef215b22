// The `xml` text form and the `text` value of nodes.
//
// Text form, kept stable byte for byte (hashes and cache ids are computed over it):
// - a document: each top-level node followed by "\r\n"; the XML declaration is
//   written `<?xml version="1.0"?>` (the encoding is dropped: the text is UTF-16;
//   a standalone declaration is kept);
// - elements `<name attr="value">...</name>`, an element without children `<name/>`;
//   namespace declarations first, in their order, then attributes in theirs;
//   a namespace that a name uses and that is not declared within the written
//   text gets its declaration on the element that uses it, so every node's
//   text stands on its own;
// - attribute values in double quotes, with & < > " escaped and tab, line
//   feed and carriage return as character references; text with & < > escaped
//   and carriage return as a character reference;
// - CDATA sections, comments, processing instructions and entity references
//   as written; the document type declaration as libxml2 writes it.
#include <libxml/entities.h>
#include <libxml/xmlsave.h>

#include <cstring>

#include "xmlimpl.h"

namespace qvxml {

namespace {

struct Binding {
    const xmlChar* prefix;
    const xmlChar* href;
};

class Writer {
public:
    explicit Writer(std::u16string& out) : out_(out) {}

    void Node(xmlNodePtr n, bool top);
    void Children(xmlNodePtr n) {
        for (xmlNodePtr c = n->children; c; c = c->next) Node(c, false);
    }

private:
    void Lit(const char16_t* s) { out_.append(s); }
    void Utf(const xmlChar* s) {
        if (s) AppendUtf16(out_, s);
    }
    // Escaped UTF-8 -> UTF-16; attr selects the attribute rules.
    void Esc(const xmlChar* s, bool attr) { AppendEscapedUtf16(out_, s, attr); }
    void QName(xmlNodePtr n) {
        if (n->ns && n->ns->prefix) {
            Utf(n->ns->prefix);
            out_.push_back(u':');
        }
        Utf(n->name);
    }
    bool InScope(xmlNsPtr ns) const {
        for (size_t i = scope_.size(); i-- > 0;) {
            if (xmlStrEqual(scope_[i].prefix, ns->prefix)) return xmlStrEqual(scope_[i].href, ns->href);
        }
        // The unprefixed default with an empty URI is the starting state.
        return ns->prefix == nullptr && (ns->href == nullptr || *ns->href == 0);
    }
    void Declare(xmlNsPtr ns) {
        out_.append(u" xmlns");
        if (ns->prefix) {
            out_.push_back(u':');
            Utf(ns->prefix);
        }
        out_.append(u"=\"");
        Esc(ns->href, true);
        out_.push_back(u'"');
        scope_.push_back({ns->prefix, ns->href});
    }
    void Needed(xmlNsPtr ns) {
        if (!ns || xmlStrEqual(ns->prefix, reinterpret_cast<const xmlChar*>("xml"))) return;
        if (!InScope(ns)) Declare(ns);
    }
    void AttrValue(xmlNodePtr a) {
        for (xmlNodePtr c = a->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE && Marked(c)) Ref(static_cast<const xmlChar*>(c->psvi));
            else if (c->type == XML_TEXT_NODE) Esc(c->content, true);
            else if (c->type == XML_ENTITY_REF_NODE) {
                out_.push_back(u'&');
                Utf(c->name);
                out_.push_back(u';');
            }
        }
    }
    // A text that stands for an entity its document still declares.
    static bool Marked(xmlNodePtr t) {
        return t->psvi && t->doc && xmlGetDocEntity(t->doc, static_cast<const xmlChar*>(t->psvi));
    }
    void Ref(const xmlChar* name) {
        out_.push_back(u'&');
        Utf(name);
        out_.push_back(u';');
    }
    void Element(xmlNodePtr n);
    void PI(xmlNodePtr n);
    void Dtd(xmlNodePtr n);

    std::u16string& out_;
    std::vector<Binding> scope_;
};

void Writer::Element(xmlNodePtr n) {
    size_t mark = scope_.size();
    out_.push_back(u'<');
    QName(n);
    // An undeclared default namespace on an unprefixed element is reset explicitly
    // only when a default is in scope.
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) Declare(ns);
    if (n->ns) Needed(n->ns);
    else {
        for (size_t i = scope_.size(); i-- > 0;)
            if (scope_[i].prefix == nullptr) {
                if (scope_[i].href && *scope_[i].href) {
                    out_.append(u" xmlns=\"\"");
                    scope_.push_back({nullptr, nullptr});
                }
                break;
            }
    }
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (a->ns) Needed(a->ns);
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        out_.push_back(u' ');
        QName(reinterpret_cast<xmlNodePtr>(a));
        out_.append(u"=\"");
        AttrValue(reinterpret_cast<xmlNodePtr>(a));
        out_.push_back(u'"');
    }
    if (!n->children) {
        out_.append(u"/>");
    } else {
        out_.push_back(u'>');
        Children(n);
        out_.append(u"</");
        QName(n);
        out_.push_back(u'>');
    }
    scope_.resize(mark);
}

// The pseudo-attribute value of name in an XML declaration's data.
static std::string DeclValue(const xmlChar* data, const char* name) {
    if (!data) return {};
    const char* d = reinterpret_cast<const char*>(data);
    const char* p = strstr(d, name);
    while (p) {
        const char* q = p + strlen(name);
        while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
        if (*q == '=') {
            ++q;
            while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
            if (*q == '"' || *q == '\'') {
                char quote = *q++;
                const char* e = strchr(q, quote);
                if (e) return std::string(q, e - q);
            }
        }
        p = strstr(p + 1, name);
    }
    return {};
}

void Writer::PI(xmlNodePtr n) {
    if (xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("xml"))) {
        std::string sa = DeclValue(n->content, "standalone");
        out_.append(u"<?xml version=\"1.0\"");
        if (!sa.empty()) {
            out_.append(u" standalone=\"");
            AppendUtf16(out_, sa.data(), sa.size());
            out_.push_back(u'"');
        }
        out_.append(u"?>");
        return;
    }
    out_.append(u"<?");
    Utf(n->name);
    if (n->content && *n->content) {
        out_.push_back(u' ');
        Utf(n->content);
    }
    out_.append(u"?>");
}

void Writer::Dtd(xmlNodePtr n) {
    xmlBufferPtr b = xmlBufferCreate();
    if (!b) return;
    xmlSaveCtxtPtr sc = xmlSaveToBuffer(b, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (sc) {
        xmlSaveTree(sc, n);
        xmlSaveClose(sc);
        AppendUtf16(out_, reinterpret_cast<const char*>(xmlBufferContent(b)), xmlBufferLength(b));
    }
    xmlBufferFree(b);
}

void Writer::Node(xmlNodePtr n, bool top) {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        for (xmlNodePtr c = n->children; c; c = c->next) {
            size_t before = out_.size();
            Node(c, false);
            if (out_.size() != before) out_.append(u"\r\n");
        }
        break;
    case XML_ELEMENT_NODE: Element(n); break;
    case XML_ATTRIBUTE_NODE:
        if (top) {
            QName(n);
            out_.append(u"=\"");
            AttrValue(n);
            out_.push_back(u'"');
        }
        break;
    case XML_TEXT_NODE:
        if (Marked(n)) Ref(static_cast<const xmlChar*>(n->psvi));  // an entity's value, written as its reference
        else Esc(n->content, false);
        break;
    case XML_CDATA_SECTION_NODE:
        out_.append(u"<![CDATA[");
        Utf(n->content);
        out_.append(u"]]>");
        break;
    case XML_COMMENT_NODE:
        out_.append(u"<!--");
        Utf(n->content);
        out_.append(u"-->");
        break;
    case XML_PI_NODE: PI(n); break;
    case XML_ENTITY_REF_NODE:
        out_.push_back(u'&');
        Utf(n->name);
        out_.push_back(u';');
        break;
    case XML_DOCUMENT_FRAG_NODE: Children(n); break;
    case XML_DTD_NODE: Dtd(n); break;
    default: break;
    }
}

}  // namespace

void SerializeNode(std::u16string& out, xmlNodePtr n, bool) {
    Writer w(out);
    w.Node(n, true);
}

void SerializeForSave(std::u16string& out, xmlDocPtr d, std::string& encoding) {
    encoding.clear();
    xmlNodePtr first = d->children;
    while (first && first->type != XML_PI_NODE && first->type != XML_ELEMENT_NODE && first->type != XML_COMMENT_NODE && first->type != XML_DTD_NODE) first = first->next;
    if (first && first->type == XML_PI_NODE && xmlStrEqual(first->name, reinterpret_cast<const xmlChar*>("xml"))) {
        encoding = DeclValue(first->content, "encoding");
        std::string sa = DeclValue(first->content, "standalone");
        out.append(u"<?xml version=\"1.0\"");
        if (!encoding.empty()) {
            out.append(u" encoding=\"");
            AppendUtf16(out, encoding.data(), encoding.size());
            out.push_back(u'"');
        }
        if (!sa.empty()) {
            out.append(u" standalone=\"");
            AppendUtf16(out, sa.data(), sa.size());
            out.push_back(u'"');
        }
        out.append(u"?>\r\n");
        Writer w(out);
        for (xmlNodePtr c = first->next; c; c = c->next) {
            size_t before = out.size();
            w.Node(c, false);
            if (out.size() != before) out.append(u"\r\n");
        }
        return;
    }
    SerializeNode(out, reinterpret_cast<xmlNodePtr>(d), true);
}

}  // namespace qvxml
