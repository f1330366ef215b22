// Reading and writing the records' XML text.
#include "ContentXml.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include "base/strconv.h"
#include "common/ComGuard.h"

namespace content {
namespace {

// GetAll installs this as the XPath context's error handler, so a malformed path prints nothing
// through libxml2's default handler; the failure still shows as a null result.
void Quiet(void*, xmlErrorPtr) {}

// Copies the text and frees nothing: the caller still owns s. Null becomes an empty string,
// because libxml2 can return null for a node's content.
std::u16string FromXmlChars(const xmlChar* s) {
    return s ? qv::ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string();
}

// A character XML 1.0 can carry (as itself or as a reference).
bool XmlChar(char32_t c) {
    // The gaps are the surrogates D800 to DFFF and the two values FFFE and FFFF. Escape tests
    // single UTF-16 units, so the range from 0x10000 up is not reached from there.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// With attribute set, a<"b" becomes a&lt;&quot;b&quot;; without it the quotes stay as they are and
// only the "<" changes.
std::u16string Escape(std::u16string_view text, bool attribute) {
    std::u16string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A high surrogate with its low partner is one character above U+FFFF, which XML allows.
        // Both units are copied here, before the switch, because the default case would turn each
        // half into U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += c;
            out += text[++i];
            continue;
        }
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            // A parser turns a literal CR, or CR LF, into a single LF, so only a reference brings
            // the CR back when the text is read again.
            case u'\r': out += u"&#13;"; break;
            case u'"': if (attribute) out += u"&quot;"; else out += c; break;
            // Attribute values are normalised on reading: a literal line break or tab would come
            // back as a space. Element text keeps both, so they stay literal there.
            case u'\n': if (attribute) out += u"&#10;"; else out += c; break;
            case u'\t': if (attribute) out += u"&#9;"; else out += c; break;
            default:
                // A surrogate that gets here has no partner. It is replaced one for one, as is a
                // control such as 0x1.
                out += (c >= 0xD800 && c <= 0xDFFF) || !XmlChar(c) ? u'\xFFFD' : c;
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
    // The text is UTF-8 from here on. Naming the encoding in the call overrides whatever the XML
    // declaration says, so a record that declares UTF-16 is still decoded correctly.
    std::string text = qv::ToUtf8(xml);
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A non-null doc_ must have a root element, since GetAll starts its paths there. A document
    // without one is freed and counts as not parsed.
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

// Values "a" and "b" give "a,b". A comma inside a value looks the same as the separator, so a
// caller that must tell matches apart needs GetAll.
HRESULT SnippetReader::Get(const char* xpath, SnippetOption option, std::u16string& out) const {
    out.clear();
    std::vector<std::u16string> all;
    HRESULT hr = GetAll(xpath, option, all);
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) out += u',';
        out += all[i];
    }
    if (hr == S_OK) QV_LOG(4, "ParseXMLSnippet, XMLGet succeeded, result: %S", out.c_str());
    return hr;
}

HRESULT SnippetReader::GetAll(const char* xpath, SnippetOption option, std::vector<std::u16string>& out) const {
    out.clear();
    if (!doc_) return E_FAIL;
    QV_LOG(4, "ParseXMLSnippet, xPath: %s", xpath);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    if (!ctx) return E_OUTOFMEMORY;
    // Paths start at the root element: in <Device><Model>X</Model></Device> the path "Model" finds
    // X without naming Device.
    ctx->node = xmlDocGetRootElement(doc_);
    ctx->error = &Quiet;
    xmlXPathObjectPtr res = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx);
    HRESULT hr = S_FALSE;
    if (!res) {
        QV_LOG(2, "ParseXMLSnippet, XMLGet failed!");
        hr = E_INVALIDARG;
    } else if (res->type == XPATH_NODESET) {
        xmlNodeSetPtr set = res->nodesetval;
        int n = set ? set->nodeNr : 0;
        for (int i = 0; i < n; ++i) {
            xmlNodePtr node = set->nodeTab[i];
            // Only elements are written out as XML; a matching attribute or text node gives its
            // content under either option.
            if (option == kNodeXml && node->type == XML_ELEMENT_NODE) {
                xmlBufferPtr buf = xmlBufferCreate();
                xmlNodeDump(buf, doc_, node, 0, 0);
                out.push_back(FromXmlChars(xmlBufferContent(buf)));
                xmlBufferFree(buf);
            } else {
                xmlChar* s = xmlNodeGetContent(node);
                out.push_back(FromXmlChars(s));
                xmlFree(s);
            }
        }
        // A matching but empty element is S_OK with an empty value, which keeps it distinct from
        // no match at all.
        hr = n ? S_OK : S_FALSE;
    } else {
        // An expression such as count(Model) yields a number, not nodes. It becomes one string and
        // S_OK, even when that string is empty.
        xmlChar* s = xmlXPathCastToString(res);
        out.push_back(FromXmlChars(s));
        xmlFree(s);
        hr = S_OK;
    }
    if (res) xmlXPathFreeObject(res);
    xmlXPathFreeContext(ctx);
    return hr;
}

HRESULT ParseXMLSnippet(std::u16string_view xml, const char* xpath, std::u16string& out, SnippetOption option) {
    SnippetReader reader(xml);
    return reader.Get(xpath, option, out);
}

std::u16string EscapeText(std::u16string_view text) { return Escape(text, false); }
std::u16string EscapeAttribute(std::u16string_view text) { return Escape(text, true); }

// The caller owns the new string and frees it with SysFreeString. An empty field gives an empty
// string, not null.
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
