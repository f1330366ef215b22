#include "AnswerDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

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

void ReplaceText(xmlNode* e, const std::string& text) {
    while (e->children) {
        xmlNode* c = e->children;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
    xmlAddChild(e, xmlNewText(reinterpret_cast<const xmlChar*>(text.c_str())));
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
    CollectMedia(xmlDocGetRootElement(doc_), media_);
}

AnswerDom::AnswerDom(const _xmlNode* answer) : doc_(nullptr) {
    const xmlNode* root = answer && answer->type == XML_DOCUMENT_NODE
                              ? xmlDocGetRootElement(reinterpret_cast<const xmlDoc*>(answer))
                              : answer;
    if (!root || root->type != XML_ELEMENT_NODE) throw std::runtime_error("the answer holds no element");
    doc_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc_) throw std::bad_alloc();
    // The copy declares what the element's names use from its old ancestors.
    xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(root), doc_, 1);
    if (!copy) {
        xmlFreeDoc(doc_);
        throw std::bad_alloc();
    }
    xmlDocSetRootElement(doc_, copy);
    CollectMedia(copy, media_);
}

AnswerDom::~AnswerDom() {
    xmlFreeDoc(doc_);
}

AnswerDom::Facts AnswerDom::FactsOf(size_t medium) const {
    Facts f;
    xmlNode* m = media_.at(medium);
    if (xmlNode* c = Child(m, "CategoryId")) f.category = Content(c);
    const auto boolean = [](const std::string& v) { return v == "true" || v == "1"; };
    if (xmlNode* v = Child(m, "Visible")) f.visible = boolean(Content(v));
    xmlNode* fixed = Child(Child(m, "Properties"), "Fixed");
    if (!fixed) return f;
    f.fixed = true;
    const std::pair<const char*, std::optional<bool>*> members[] = {
        {"ClonationSupported", &f.clonation}, {"ScanningSupported", &f.scanning}, {"ProfilingSupported", &f.profiling}};
    for (const auto& [name, into] : members)
        if (xmlNode* e = Child(fixed, name)) *into = boolean(Content(e));
    if (xmlChar* e = xmlGetNoNsProp(fixed, reinterpret_cast<const xmlChar*>("erasable"))) {
        f.erasable = boolean(reinterpret_cast<const char*>(e));
        xmlFree(e);
    }
    return f;
}

bool AnswerDom::RootIs(const char* local, const char* ns) const {
    const xmlNode* r = xmlDocGetRootElement(doc_);
    return r && !strcmp(reinterpret_cast<const char*>(r->name), local) && r->ns && r->ns->href &&
           !strcasecmp(reinterpret_cast<const char*>(r->ns->href), ns);
}

std::optional<std::string> AnswerDom::RootAttribute(const char* name) const {
    xmlChar* v = xmlGetNoNsProp(xmlDocGetRootElement(doc_), reinterpret_cast<const xmlChar*>(name));
    if (!v) return std::nullopt;
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
}

void AnswerDom::SetCategoryText(size_t medium, const std::string& text) {
    if (xmlNode* id = Child(media_.at(medium), "CategoryId")) ReplaceText(id, text);
}

void AnswerDom::RemoveMedium(size_t medium) {
    xmlNode*& m = media_.at(medium);
    if (!m) return;
    xmlUnlinkNode(m);
    xmlFreeNode(m);
    m = nullptr;
}

void AnswerDom::SwapMedia(size_t a, size_t b) {
    xmlNode* na = media_.at(a);
    xmlNode* nb = media_.at(b);
    if (a == b || !na || !nb) return;
    xmlNode* mark = xmlNewText(reinterpret_cast<const xmlChar*>(""));
    xmlReplaceNode(na, mark);
    xmlReplaceNode(nb, na);
    xmlReplaceNode(mark, nb);
    xmlFreeNode(mark);
    std::swap(media_[a], media_[b]);
}

void AnswerDom::AddNamesForUI(const std::string& language) {
    for (xmlNode* m : media_) {
        if (!m) continue;
        for (xmlNode* loc = m->children; loc; loc = loc->next) {
            if (!Is(loc, "Localization")) continue;
            xmlNode* name = Child(loc, "Name");
            if (!name) continue;
            const std::string shown = qv::ToUtf8(InsertLineBreak(qv::ToUtf16(Content(name)), language));
            xmlNode* ui = xmlNewNode(loc->ns, reinterpret_cast<const xmlChar*>("NameForUI"));
            xmlAddChild(ui, xmlNewText(reinterpret_cast<const xmlChar*>(shown.c_str())));
            xmlAddNextSibling(loc, ui);
            loc = ui;
        }
    }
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
        for (auto& m : media_)
            if (m == n) m = nullptr;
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

std::u16string AnswerDom::Text16() const {
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc_, xmlDocGetRootElement(doc_), 0, 0);
    // libxml writes well-formed UTF-8: decoded here without the general
    // conversion's checks, the list being large.
    const auto* in = reinterpret_cast<const unsigned char*>(xmlBufferContent(buffer));
    const size_t n = static_cast<size_t>(xmlBufferLength(buffer));
    std::u16string out(n, u'\0');
    char16_t* o = out.data();
    for (size_t i = 0; i < n;) {
        const unsigned char c = in[i];
        if (c < 0x80) {
            *o++ = c, ++i;
        } else if (c < 0xE0 && i + 1 < n) {
            *o++ = static_cast<char16_t>((c & 0x1F) << 6 | (in[i + 1] & 0x3F)), i += 2;
        } else if (c < 0xF0 && i + 2 < n) {
            *o++ = static_cast<char16_t>((c & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F)), i += 3;
        } else if (i + 3 < n) {
            const char32_t u = (c & 0x07) << 18 | (in[i + 1] & 0x3F) << 12 | (in[i + 2] & 0x3F) << 6 | (in[i + 3] & 0x3F);
            *o++ = static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
            i += 4;
        } else {
            *o++ = u'\uFFFD', i = n;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    xmlBufferFree(buffer);
    return out;
}

}  // namespace ticketcomm
