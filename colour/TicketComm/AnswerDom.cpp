#include "AnswerDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "TicketTexts.h"
#include "base/strconv.h"

namespace ticketcomm {

namespace {

const char kEngineOperations[] = "http://" QV_COLOUR_SCHEMA_HOST "/EngineOperations";

bool Is(const xmlNode* n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           !strcasecmp(reinterpret_cast<const char*>(n->ns->href), kEngineOperations) &&
           !strcmp(reinterpret_cast<const char*>(n->name), local);
}

xmlNode* Child(xmlNode* parent, const char* local) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (Is(c, local)) return c;
    return nullptr;
}

// Media are the medium list's children; the list is the answer's child.
void CollectMedia(xmlNode* root, std::vector<xmlNode*>& out) {
    for (xmlNode* list = root ? root->children : nullptr; list; list = list->next)
        if (list->type == XML_ELEMENT_NODE && !strcmp(reinterpret_cast<const char*>(list->name), "MediumList"))
            for (xmlNode* m = list->children; m; m = m->next)
                if (Is(m, "Medium")) out.push_back(m);
}

std::string Content(const xmlNode* e) {
    xmlChar* c = xmlNodeGetContent(e);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

xmlNs* FirstDefault(xmlNode* n) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNs* ns = n->nsDef; ns; ns = ns->next)
            if (!ns->prefix) return ns;
        if (xmlNs* inner = FirstDefault(n->children)) return inner;
    }
    return nullptr;
}

void Unqualify(xmlNode* n, const xmlNs* ns) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (n->ns == ns) n->ns = nullptr;
        Unqualify(n->children, ns);
    }
}

}  // namespace

AnswerDom::AnswerDom(const std::string& utf8)
    : doc_(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", XML_PARSE_NONET)) {
    if (!doc_ || !xmlDocGetRootElement(doc_)) {
        xmlFreeDoc(doc_);
        throw std::runtime_error("the answer is no document");
    }
}

AnswerDom::~AnswerDom() {
    xmlFreeDoc(doc_);
}

void AnswerDom::RemoveDefaultNamespace() {
    xmlNode* root = xmlDocGetRootElement(doc_);
    xmlNs* ns = FirstDefault(root);
    if (!ns) return;
    Unqualify(root, ns);
    // Unlink the declaration from whichever element holds it.
    std::vector<xmlNode*> stack{root};
    while (!stack.empty()) {
        xmlNode* n = stack.back();
        stack.pop_back();
        for (xmlNs** p = &n->nsDef; *p; p = &(*p)->next)
            if (*p == ns) {
                *p = ns->next;
                ns->next = nullptr;
                xmlFreeNs(ns);
                return;
            }
        for (xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
}

void AnswerDom::RemoveElements(const char* local) {
    std::vector<xmlNode*> stack{xmlDocGetRootElement(doc_)}, found;
    while (!stack.empty()) {
        xmlNode* n = stack.back();
        stack.pop_back();
        for (xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) (strcmp(reinterpret_cast<const char*>(c->name), local) ? stack : found).push_back(c);
    }
    for (xmlNode* n : found) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
    }
}

std::string AnswerDom::Text() const {
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc_, xmlDocGetRootElement(doc_), 0, 0);
    std::string s(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return s;
}

// ---- the medium list where the wrapper parsed it ----------------------------

namespace {

bool Boolean(const std::string& v) { return v == "true" || v == "1"; }

// One character of UTF-8 at p (past ASCII) as UTF-16 at o; both move on.
char16_t* Wide(const unsigned char*& p, const unsigned char* end, char16_t* o) {
    const unsigned char c = *p++;
    char32_t u;
    int n;
    if (c < 0xE0) u = c & 0x1F, n = 1;
    else if (c < 0xF0) u = c & 0x0F, n = 2;
    else u = c & 0x07, n = 3;
    for (int i = 0; i < n && p < end && (*p & 0xC0) == 0x80; ++i) u = u << 6 | (*p++ & 0x3F);
    if (u < 0x10000) {
        *o++ = static_cast<char16_t>(u);
    } else {
        *o++ = static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
    }
    return o;
}

// A parsed tree's text appended as UTF-16.
void AppendWide(std::u16string& out, const xmlChar* text) {
    const size_t k = std::strlen(reinterpret_cast<const char*>(text)), at = out.size();
    out.resize(at + k);
    char16_t* o = out.data() + at;
    for (const unsigned char *p = text, *end = text + k; p < end;) o = *p < 0x80 ? (*o = *p++, o + 1) : Wide(p, end, o);
    out.resize(static_cast<size_t>(o - out.data()));
}

// UTF-16 text written as libxml writes a tree: markup escaped, the input
// (a parsed tree's) well-formed UTF-8. It writes through a cursor into
// room it makes ahead, the text being long.
class Writer {
public:
    explicit Writer(std::u16string& out) : out_(out) { out_.resize(std::max<size_t>(out_.capacity(), 4096)); }
    ~Writer() { out_.resize(n_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Raw(const char* s) {
        const size_t k = std::strlen(s);
        char16_t* o = Room(k);
        for (size_t i = 0; i < k; ++i) o[i] = static_cast<unsigned char>(s[i]);
        n_ += k;
    }
    void Name(const xmlNs* ns, const xmlChar* name) {
        if (ns && ns->prefix) {
            Utf8(ns->prefix, false, false);
            *Room(1) = u':', ++n_;
        }
        Utf8(name, false, false);
    }
    // Text or an attribute's value, escaped.
    void Utf8(const xmlChar* s, bool text, bool attribute) {
        if (!s) return;
        const size_t k = std::strlen(reinterpret_cast<const char*>(s));
        // At most six units a byte ("&quot;").
        char16_t* const start = Room(6 * k);
        char16_t* o = start;
        const bool escaping = text || attribute;
        for (const unsigned char *p = s, *end = s + k; p < end;) {
            const unsigned char c = *p;
            if (c < 0x80) {
                ++p;
                const char* e = escaping ? Escape(c, attribute) : nullptr;
                if (!e) {
                    *o++ = c;
                } else {
                    while (*e) *o++ = static_cast<unsigned char>(*e++);
                }
                continue;
            }
            o = Wide(p, end, o);
        }
        n_ += static_cast<size_t>(o - start);
    }
    void Utf16(std::u16string_view s) {
        char16_t* const start = Room(6 * s.size());
        char16_t* o = start;
        for (char16_t c : s) {
            const char* e = c < 0x80 ? Escape(static_cast<unsigned char>(c), false) : nullptr;
            if (!e) {
                *o++ = c;
            } else {
                while (*e) *o++ = static_cast<unsigned char>(*e++);
            }
        }
        n_ += static_cast<size_t>(o - start);
    }

private:
    static const char* Escape(unsigned char c, bool attribute) {
        switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '\r': return "&#13;";
        case '"': return attribute ? "&quot;" : nullptr;
        case '\n': return attribute ? "&#10;" : nullptr;
        case '\t': return attribute ? "&#9;" : nullptr;
        default: return nullptr;
        }
    }
    // Room for k more units at the cursor.
    char16_t* Room(size_t k) {
        if (n_ + k > out_.size()) out_.resize(std::max(2 * out_.size(), n_ + k));
        return out_.data() + n_;
    }
    std::u16string& out_;
    size_t n_ = 0;
};

// One writing of the list: the edits, and the namespaces declared so far
// (a name whose declaration lay outside the answer's element gets one).
class ListOutput {
public:
    ListOutput(const MediumListTree::Edits& edits, const std::vector<xmlNode*>& media, const xmlNs* dropped,
               std::u16string& out)
        : edits_(edits), media_(media), dropped_(dropped), w_(out) {
        for (size_t i = 0; i < media.size(); ++i) index_.emplace_back(media[i], i);
        std::sort(index_.begin(), index_.end());
    }

    void Element(const xmlNode* e, const std::optional<std::string>& text = std::nullopt) {
        const size_t scope = declared_.size();
        Open(e);
        if (text) {
            w_.Raw(">");
            w_.Utf8(reinterpret_cast<const xmlChar*>(text->c_str()), true, false);
        } else if (!e->children) {
            w_.Raw("/>");
            declared_.resize(scope);
            return;
        } else {
            w_.Raw(">");
            for (const xmlNode* c = e->children; c; c = c->next) Node(c);
        }
        Close(e->ns, e->name);
        declared_.resize(scope);
    }

private:
    const xmlNs* Ns(const xmlNs* ns) const { return ns == dropped_ ? nullptr : ns; }
    // "<name", its declarations and attributes.
    void Open(const xmlNode* e) {
        w_.Raw("<");
        w_.Name(Ns(e->ns), e->name);
        for (const xmlNs* ns = e->nsDef; ns; ns = ns->next)
            if (ns != dropped_) Declare(ns);
        Need(Ns(e->ns));
        for (const xmlAttr* a = e->properties; a; a = a->next) Need(a->ns);
        for (const xmlAttr* a = e->properties; a; a = a->next) {
            w_.Raw(" ");
            w_.Name(a->ns, a->name);
            w_.Raw("=\"");
            for (const xmlNode* v = a->children; v; v = v->next) {
                if (v->type == XML_TEXT_NODE) {
                    w_.Utf8(v->content, false, true);
                } else if (v->type == XML_ENTITY_REF_NODE) {
                    Wrapped("&", v->name, ";");
                }
            }
            w_.Raw("\"");
        }
    }
    // Unescaped text between two markers.
    void Wrapped(const char* open, const xmlChar* text, const char* close) {
        w_.Raw(open);
        w_.Utf8(text, false, false);
        w_.Raw(close);
    }
    void Close(const xmlNs* ns, const xmlChar* name) {
        w_.Raw("</");
        w_.Name(Ns(ns), name);
        w_.Raw(">");
    }
    void Declare(const xmlNs* ns) {
        w_.Raw(ns->prefix ? " xmlns:" : " xmlns");
        if (ns->prefix) w_.Utf8(ns->prefix, false, false);
        w_.Raw("=\"");
        w_.Utf8(ns->href, false, true);
        w_.Raw("\"");
        declared_.push_back(ns);
    }
    // Declares ns unless its prefix already names its URI here.
    void Need(const xmlNs* ns) {
        if (!ns || !ns->href) return;
        for (auto it = declared_.rbegin(); it != declared_.rend(); ++it)
            if (xmlStrEqual((*it)->prefix, ns->prefix)) {
                if (xmlStrEqual((*it)->href, ns->href)) return;
                break;
            }
        Declare(ns);
    }
    // The medium's index, or -1 for another node.
    long MediumIndex(const xmlNode* n) const {
        auto it = std::lower_bound(index_.begin(), index_.end(), std::pair<const xmlNode*, size_t>(n, 0));
        return it != index_.end() && it->first == n ? static_cast<long>(it->second) : -1;
    }
    void Node(const xmlNode* c) {
        switch (c->type) {
        case XML_ELEMENT_NODE: {
            const long m = MediumIndex(c);
            if (m < 0) {
                Element(c);
                break;
            }
            size_t i = static_cast<size_t>(m);
            if (edits_.swapFirstWith && (i == 0 || i == edits_.swapFirstWith)) i = i ? 0 : edits_.swapFirstWith;
            if (edits_.stays.empty() || edits_.stays[i]) Medium(i);
            break;
        }
        case XML_TEXT_NODE:
            w_.Utf8(c->content, true, false);
            break;
        case XML_CDATA_SECTION_NODE:
            Wrapped("<![CDATA[", c->content, "]]>");
            break;
        case XML_COMMENT_NODE:
            Wrapped("<!--", c->content, "-->");
            break;
        case XML_PI_NODE:
            Wrapped("<?", c->name, c->content ? " " : "?>");
            if (c->content) Wrapped("", c->content, "?>");
            break;
        case XML_ENTITY_REF_NODE:
            Wrapped("&", c->name, ";");
            break;
        default:
            break;
        }
    }
    // A medium with its category text and a display copy after each name.
    void Medium(size_t i) {
        const xmlNode* m = media_[i];
        const size_t scope = declared_.size();
        Open(m);
        w_.Raw(">");
        const std::optional<std::string>& category = edits_.category.at(i);
        for (const xmlNode* c = m->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) {
                Node(c);
                continue;
            }
            Element(c, category && Is(c, "CategoryId") ? category : std::optional<std::string>());
            const xmlNode* name = edits_.namesForUI && Is(c, "Localization") ? Child(const_cast<xmlNode*>(c), "Name") : nullptr;
            if (!name) continue;
            const size_t inner = declared_.size();
            const auto* local = reinterpret_cast<const xmlChar*>("NameForUI");
            w_.Raw("<");
            w_.Name(Ns(c->ns), local);
            Need(Ns(c->ns));
            w_.Raw(">");
            shown_.clear();
            for (const xmlNode* t = name->children; t; t = t->next)
                if ((t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE) && t->content)
                    AppendWide(shown_, t->content);
            w_.Utf16(InsertLineBreak(shown_, *edits_.namesForUI));
            Close(c->ns, local);
            declared_.resize(inner);
        }
        Close(m->ns, m->name);
        declared_.resize(scope);
    }

    const MediumListTree::Edits& edits_;
    const std::vector<xmlNode*>& media_;
    const xmlNs* dropped_;
    Writer w_;
    std::vector<std::pair<const xmlNode*, size_t>> index_;
    std::vector<const xmlNs*> declared_;
    std::u16string shown_;
};

}  // namespace

MediumListTree::MediumListTree(const _xmlNode* answer)
    : root_(answer && answer->type == XML_DOCUMENT_NODE ? xmlDocGetRootElement(reinterpret_cast<const xmlDoc*>(answer))
                                                         : answer) {
    if (!root_ || root_->type != XML_ELEMENT_NODE) throw std::runtime_error("the answer holds no element");
    CollectMedia(const_cast<xmlNode*>(root_), media_);
}

bool MediumListTree::RootIs(const char* local, const char* ns) const {
    return !strcmp(reinterpret_cast<const char*>(root_->name), local) && root_->ns && root_->ns->href &&
           !strcasecmp(reinterpret_cast<const char*>(root_->ns->href), ns);
}

std::optional<std::string> MediumListTree::RootAttribute(const char* name) const {
    xmlChar* v = xmlGetNoNsProp(root_, reinterpret_cast<const xmlChar*>(name));
    if (!v) return std::nullopt;
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
}

MediumFacts MediumListTree::FactsOf(size_t medium) const {
    MediumFacts f;
    xmlNode* m = media_.at(medium);
    if (xmlNode* c = Child(m, "CategoryId")) f.category = Content(c);
    if (xmlNode* v = Child(m, "Visible")) f.visible = Boolean(Content(v));
    xmlNode* fixed = Child(Child(m, "Properties"), "Fixed");
    if (!fixed) return f;
    const std::pair<const char*, std::optional<bool>*> members[] = {
        {"ClonationSupported", &f.clonation}, {"ScanningSupported", &f.scanning}, {"ProfilingSupported", &f.profiling}};
    for (const auto& [name, into] : members)
        if (xmlNode* e = Child(fixed, name)) *into = Boolean(Content(e));
    if (xmlChar* e = xmlGetNoNsProp(fixed, reinterpret_cast<const xmlChar*>("erasable"))) {
        f.erasable = Boolean(reinterpret_cast<const char*>(e));
        xmlFree(e);
    }
    return f;
}

std::u16string MediumListTree::Write(const Edits& edits) const {
    std::u16string out;
    out.reserve(256 * 1024);
    // The first default declaration as the answer's text has it: the root's
    // own namespace when that has no prefix, else the first below.
    const xmlNs* dropped = root_->ns && !root_->ns->prefix ? root_->ns : FirstDefault(const_cast<xmlNode*>(root_));
    ListOutput(edits, media_, dropped, out).Element(root_);
    return out;
}

}  // namespace ticketcomm
