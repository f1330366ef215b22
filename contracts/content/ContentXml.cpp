// Reading and writing the records' XML.
#include "ContentXml.h"

#include <libxml/parser.h>
#include <new>
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "common/XmlText.h"

namespace content {
namespace {

std::u16string FromXmlChars(const xmlChar* s) {
    return s ? qv::ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string();
}

std::u16string Escape(std::u16string_view text, bool attribute) {
    std::u16string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t n = qv::XmlCharLength(text, i);
        if (n != 1) {
            if (n) out.append(text.substr(i++, 2));
            else out += u'\xFFFD';
            continue;
        }
        const char16_t c = text[i];
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'\r': out += u"&#13;"; break;
            case u'"': if (attribute) out += u"&quot;"; else out += c; break;
            case u'\n': if (attribute) out += u"&#10;"; else out += c; break;
            case u'\t': if (attribute) out += u"&#9;"; else out += c; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

SnippetReader::SnippetReader(std::u16string_view xml) {
    xmlInitParser();
    if (xml.find(u'<') == std::u16string_view::npos) {
        QV_LOG(2, "ParseXMLSnippet, LoadXML failed!");
        return;
    }
    std::string text = qv::ToUtf8(xml);
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc_ || !xmlDocGetRootElement(doc_)) {
        if (doc_) xmlFreeDoc(doc_);
        doc_ = nullptr;
        QV_LOG(2, "ParseXMLSnippet, LoadXML failed!");
        return;
    }
    QV_LOG(4, "ParseXMLSnippet, LoadXML succeeded");
}

SnippetReader::~SnippetReader() {
    if (doc_) xmlFreeDoc(doc_);
}

namespace {

bool Called(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && !node->ns && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// The values joined by ",": S_FALSE (and nothing) when there is none.
template <class Each> HRESULT Joined(xmlNodePtr element, const char* name, std::u16string& out, Each&& each) {
    out.clear();
    bool any = false;
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if (!Called(c, name)) continue;
        each(c, [&](xmlNodePtr valued) {
            if (any) out += u',';
            any = true;
            xmlChar* s = xmlNodeGetContent(valued);
            out += FromXmlChars(s);
            xmlFree(s);
        });
    }
    return any ? S_OK : S_FALSE;
}

bool HasEntityReference(xmlNodePtr nodes);

// Whether the element, its attributes and everything below it carry no
// entity reference.
bool Standalone(xmlNodePtr element) {
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (HasEntityReference(a->children)) return false;
    return !HasEntityReference(element->children);
}

// Whether the nodes (siblings from this one on) or anything below them are
// entity references.
bool HasEntityReference(xmlNodePtr nodes) {
    for (xmlNodePtr n = nodes; n; n = n->next) {
        if (n->type == XML_ENTITY_REF_NODE) return true;
        if (n->type == XML_ELEMENT_NODE && !Standalone(n)) return true;
    }
    return false;
}

}  // namespace

std::vector<xmlNodePtr> Children(xmlNodePtr element, const char* name) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (Called(c, name)) out.push_back(c);
    return out;
}

HRESULT ChildText(xmlNodePtr element, const char* name, std::u16string& out) {
    return Joined(element, name, out, [](xmlNodePtr c, auto&& add) { add(c); });
}

HRESULT ChildAttribute(xmlNodePtr element, const char* name, const char* attribute, std::u16string& out) {
    const xmlChar* n = reinterpret_cast<const xmlChar*>(attribute);
    return Joined(element, name, out, [n](xmlNodePtr c, auto&& add) {
        for (xmlAttrPtr a = c->properties; a; a = a->next)
            if (!a->ns && xmlStrEqual(a->name, n)) add(reinterpret_cast<xmlNodePtr>(a));
    });
}

std::u16string NodeXml(xmlNodePtr element) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw std::bad_alloc();
    xmlNodeDump(buf, element->doc, element, 0, 0);
    std::u16string text = FromXmlChars(xmlBufferContent(buf));
    xmlBufferFree(buf);
    return text;
}

HRESULT ReadElement(IContentXML* record, xmlNodePtr element) {
    qv::ComPtr<IContentNode> node;
    if (Standalone(element) && SUCCEEDED(record->QueryInterface(IID_IContentNode, node.put_void())))
        return node->FromNode(element);
    qv::Bstr text(NodeXml(element));
    if (text.null()) return E_OUTOFMEMORY;
    return record->FromXML(text);
}

std::u16string EscapeText(std::u16string_view text) { return Escape(text, false); }
std::u16string EscapeAttribute(std::u16string_view text) { return Escape(text, true); }

HRESULT CopyOut(const qv::Bstr& field, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (field.null()) return S_OK;
    *out = SysAllocStringLen(field.get(), SysStringLen(field.get()));
    return *out ? S_OK : E_FAIL;
}

HRESULT CopyIn(qv::Bstr& field, BSTR value) {
    if (!value) {
        field = qv::Bstr();
        return S_OK;
    }
    qv::Bstr copy{View(value)};
    if (copy.null()) return E_FAIL;
    field = std::move(copy);
    return S_OK;
}

void LiveCount::Constructed() {
    if (!LogAdmits(2)) return;
    long n = ++count_;
    QV_LOG(2, "%s Constructor - Outstanding Objects: %d", name_, static_cast<int>(n));
}

void LiveCount::Destroyed() {
    if (!LogAdmits(2)) return;
    long n = --count_;
    QV_LOG(2, "%s Destructor - Outstanding Objects: %d", name_, static_cast<int>(n));
}

}  // namespace content
