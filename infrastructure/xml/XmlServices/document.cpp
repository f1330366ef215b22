// The document object and the node members over libxml2 trees.
#include <libxml/entities.h>
#include <libxml/uri.h>
#include <libxml/valid.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/strconv.h"
#include "common/ComGuard.h"
#include "xmlimpl.h"

namespace qvxml {

// ---- text helpers ---------------------------------------------------------------------
BSTR AllocBstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// Appends the stream to whatever out already holds. When a read fails, its error is returned and
// the bytes read before it stay in out.
HRESULT ReadAll(ISequentialStream* s, std::string& out) {
    char buf[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = s->Read(buf, sizeof buf, &got);
        if (FAILED(hr)) return hr;
        // The bytes are taken before the end is tested, because a read that answers S_FALSE can
        // still have delivered a last, short block.
        out.append(buf, got);
        if (got == 0 || hr == S_FALSE) return S_OK;
    }
}

// Both conversions size the output for the worst case, write through a
// pointer and trim: they run over whole documents.
void AppendUtf8(std::string& out, const char16_t* s, size_t n) {
    size_t base = out.size();
    // Three bytes per unit are enough: a single unit needs at most 3, and a surrogate pair spends
    // two units (6 bytes reserved) on a 4-byte sequence.
    out.resize(base + n * 3);
    char* o = out.data() + base;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c < 0x80) { *o++ = static_cast<char>(c); continue; }
        // A high surrogate counts only with a low one right behind it. Any other surrogate,
        // including one at the very end of the text, becomes U+FFFD, so the output is well-formed
        // UTF-8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
            // then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        // U+00E9 takes this branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
        if (c < 0x800) { *o++ = static_cast<char>(0xC0 | (c >> 6)); *o++ = static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { *o++ = static_cast<char>(0xE0 | (c >> 12)); *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); *o++ = static_cast<char>(0x80 | (c & 0x3F)); }
        else { *o++ = static_cast<char>(0xF0 | (c >> 18)); *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F)); *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); *o++ = static_cast<char>(0x80 | (c & 0x3F)); }
    }
    out.resize(o - out.data());
}

// A null BSTR reads as empty text. The length comes from the BSTR and not from a terminator, so
// embedded zero units are converted too.
std::string Utf8(BSTR b) {
    std::string s;
    if (b) AppendUtf8(s, b, SysStringLen(b));
    return s;
}

BSTR BstrFromUtf8(const char* s, size_t n) {
    std::u16string u;
    // UTF-8 does not decode to more UTF-16 units than it has bytes, so n units spare the string
    // from growing.
    u.reserve(n);
    AppendUtf16(u, s, n);
    return AllocBstr(u);
}
BSTR BstrFromUtf8(const xmlChar* s) {
    // A null libxml2 string, such as a missing href, becomes an empty BSTR and not a null one.
    if (!s) return SysAllocStringLen(u"", 0);
    return BstrFromUtf8(reinterpret_cast<const char*>(s), strlen(reinterpret_cast<const char*>(s)));
}

// Failures name the library as the error object's source, with no interface id.
static const qv::ErrorSource kErrors{u"msxml4.dll", nullptr, 1, {}};

// Hands hr back unchanged, so that a caller can report the reason and leave in one statement.
HRESULT Fail(HRESULT hr, const std::string& reasonUtf8) {
    qv::ReportFailure(kErrors, hr, reasonUtf8.c_str());
    return hr;
}
HRESULT Fail(HRESULT hr, std::u16string_view reason) { return Fail(hr, qv::ToUtf8(reason)); }

static const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
static const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
static bool IsWs(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- locks ------------------------------------------------------------------------------
NodeGuard::NodeGuard(NodeCore* n) {
    // The node may move to another document between reading doc_ and getting that document's lock.
    // MoveWrappers changes doc_ only with both documents locked, so once the same value is read
    // again under the lock, it stays put until the guard ends. Otherwise the wrong lock is dropped
    // and the loop tries again.
    for (;;) {
        Document* d = n->doc_;
        d->lock_.lock();
        if (n->doc_ == d) { d_ = d; return; }
        d->lock_.unlock();
    }
}
NodeGuard::~NodeGuard() { d_->lock_.unlock(); }

// The lower address is locked first whatever the order of the arguments, so two threads that pair
// the same documents in opposite directions cannot each wait for the other. One document given
// twice is locked once, and the destructor makes the same test.
PairGuard::PairGuard(Document* a, Document* b) : a_(a < b ? a : b), b_(a < b ? b : a) {
    a_->lock_.lock();
    if (b_ != a_) b_->lock_.lock();
}
// Records the change when the scope ends, on early error returns too. Declared after the guard, it
// is destroyed before it, so Changed runs while the documents are still locked.
Changes::~Changes() {
    a_->Changed();
    if (b_) b_->Changed();
}

uint64_t NodeCore::changeCount() {
    NodeGuard g(this);
    return g.doc()->ChangesMade();
}

PairGuard::~PairGuard() {
    if (b_ != a_) b_->lock_.unlock();
    a_->lock_.unlock();
}

HideDeclaration::HideDeclaration(xmlDocPtr d, xmlNodePtr keep) {
    if (!d) return;
    xmlNodePtr f = d->children;
    // Only a first child that is the "xml" processing instruction is hidden. If it is the node the
    // caller works from (keep), it stays linked, since an evaluation starting at an unlinked node
    // would not find its surroundings.
    if (!f || f == keep || f->type != XML_PI_NODE || !xmlStrEqual(f->name, X("xml"))) return;
    d_ = d;
    pi_ = f;
    d->children = f->next;
    if (f->next) f->next->prev = nullptr;
    else d->last = nullptr;
}
HideDeclaration::~HideDeclaration() {
    if (!pi_) return;
    // Put back at the front, before whatever is first now. An empty document also needs last set,
    // the reverse of what the constructor did.
    pi_->prev = nullptr;
    pi_->next = d_->children;
    if (d_->children) d_->children->prev = pi_;
    else d_->last = pi_;
    d_->children = pi_;
}

// Answers null for a null pointer and for an object that does not know the private interface id,
// which is how foreign nodes are told apart. The callers here do not release the result: they use
// it as borrowed, for as long as they hold p.
NodeCore* CoreOf(IUnknown* p) {
    void* core = nullptr;
    return p && p->QueryInterface(IID_IQvxmlNodeCore, &core) == S_OK ? static_cast<NodeCore*>(core)
                                                                                     : nullptr;
}

// Runs f with the documents of both nodes locked (retrying when a node moved meanwhile).
template <class F> static HRESULT WithBoth(NodeCore* a, NodeCore* b, F f) {
    // Same recheck as in NodeGuard, but for two nodes at once: f runs only if both still belong to
    // the documents that were locked. When either has moved, the guard's scope ends, both locks
    // drop and the pair is read afresh.
    for (;;) {
        Document* da = a->doc_;
        Document* db = b->doc_;
        PairGuard g(da, db);
        if (a->doc_ == da && b->doc_ == db) return f(da, db);
    }
}

// ---- wrappers ---------------------------------------------------------------------------
ULONG ReleaseNode(NodeCore* c) {
    Document* d;
    // The loop of NodeGuard is written out here because the lock has to be dropped by hand before
    // the document's reference is given up.
    for (;;) {
        d = c->doc_;
        d->lock_.lock();
        if (c->doc_ == d) break;
        d->lock_.unlock();
    }
    // The count falls under the document's lock, the one Wrap's callers hold while they look at
    // _private. So a wrapper found there has not yet been through the teardown below.
    long n = --c->refs_;
    if (n != 0) {
        d->lock_.unlock();
        return static_cast<ULONG>(n);
    }
    // A wrapper for a namespace declaration is cached on the xmlNs, while its node_ is the
    // element. Clearing the element's _private instead would cut off the element's own wrapper.
    if (c->nsdecl_) c->nsdecl_->_private = nullptr;
    else c->node_->_private = nullptr;
    --d->wrappers_;
    xmlNodePtr node = c->node_;
    // This may have been the last wrapper keeping a detached tree alive. While lists_ is not zero
    // nothing is freed here, and the tree stays in detached_ for a later MaybeFree, Sweep or the
    // destructor.
    if (!d->detached_.empty() && d->lists_ == 0) d->MaybeFree(node);
    // The order matters: ReleaseDoc may delete the document together with its lock, so the lock is
    // dropped first and the wrapper's reference to the document goes last.
    d->lock_.unlock();
    delete c;
    d->ReleaseDoc();
    return 0;
}

// Gives a node its one wrapper, with a reference for the caller; null gives null. _private caches
// it, so asking twice for the same node yields the same object. The caller must hold the
// document's lock, or two threads could each make a wrapper.
IXMLDOMNode* Document::Wrap(xmlNodePtr n) {
    if (!n) return nullptr;
    if (n->_private) {
        IXMLDOMNode* i = static_cast<NodeCore*>(n->_private)->itf();
        i->AddRef();
        return i;
    }
    NodeCore* c = nullptr;
    switch (n->type) {
    case XML_ELEMENT_NODE: c = new XElement(n, this); break;
    case XML_ATTRIBUTE_NODE: c = new XAttribute(n, this); break;
    case XML_TEXT_NODE: c = new XText(n, this); break;
    case XML_CDATA_SECTION_NODE: c = new XCData(n, this); break;
    case XML_COMMENT_NODE: c = new XComment(n, this); break;
    case XML_PI_NODE: c = new XPI(n, this); break;
    case XML_ENTITY_REF_NODE: c = new XEntityRef(n, this); break;
    case XML_DOCUMENT_FRAG_NODE: c = new XFragment(n, this); break;
    case XML_DTD_NODE: c = new XDocType(n, this); break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        // A document node without an object of its own (a retired tree): answer our object.
        AddRef();
        return this;
    default: c = new XOther(n, this); break;
    }
    n->_private = c;
    // Each wrapper is counted in wrappers_ and holds one reference to the document, so the
    // document outlives its wrappers. ReleaseNode undoes both, and MoveWrappers carries both over
    // to another document.
    ++wrappers_;
    AddRef();
    IXMLDOMNode* i = c->itf();
    i->AddRef();
    return i;
}

// Shows a namespace declaration as an attribute. libxml2 keeps declarations in xmlNs records and
// not among the properties, so the wrapper points at the element and carries the record in
// nsdecl_, which the node members test first.
IXMLDOMNode* Document::WrapNs(xmlNodePtr elem, xmlNsPtr ns) {
    if (ns->_private) {
        IXMLDOMNode* i = static_cast<NodeCore*>(ns->_private)->itf();
        i->AddRef();
        return i;
    }
    auto* c = new XAttribute(elem, this);
    c->nsdecl_ = ns;
    // The cast matters because _private is a void pointer that is read back as NodeCore*: the
    // address stored must be that of the NodeCore part.
    ns->_private = static_cast<NodeCore*>(c);
    ++wrappers_;
    AddRef();
    IXMLDOMNode* i = c->itf();
    i->AddRef();
    return i;
}

// Tells whether anything in the subtree still has a wrapper: the node, its namespace declarations,
// its attributes or its descendants. A tree may be freed only when this is false, since a wrapper
// keeps a raw pointer to its node.
static bool HasWrappers(xmlNodePtr n) {
    if (n->_private) return true;
    if (n->type == XML_ELEMENT_NODE) {
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
            if (ns->_private) return true;
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (HasWrappers(reinterpret_cast<xmlNodePtr>(a))) return true;
    }
    // The children of an entity reference belong to the entity's declaration and not to this
    // subtree, so they do not count.
    if (n->type == XML_ENTITY_REF_NODE) return false;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (HasWrappers(c)) return true;
    return false;
}

static void FreeTree(xmlNodePtr r) {
    if (r->type == XML_ATTRIBUTE_NODE) xmlFreeProp(reinterpret_cast<xmlAttrPtr>(r));
    else xmlFreeNode(r);
}

// Frees the detached tree that n belongs to, if nothing needs it any more. n may lie deep inside:
// releasing the wrapper of a grandchild can free the whole tree. Nodes still under a document are
// left alone.
void Document::MaybeFree(xmlNodePtr n) {
    xmlNodePtr r = n;
    while (r->parent) r = r->parent;
    if (r->type == XML_DOCUMENT_NODE || r->type == XML_HTML_DOCUMENT_NODE) return;
    auto it = detached_.find(r);
    if (it == detached_.end()) return;
    if (HasWrappers(r)) return;
    // Taken out of the set first, so that detached_ does not hold a pointer to freed memory, which
    // the destructor would free again.
    detached_.erase(it);
    FreeTree(r);
}

// Frees each detached tree without wrappers. The root is copied and the iterator moved on by erase
// before the tree goes.
void Document::Sweep() {
    for (auto it = detached_.begin(); it != detached_.end();) {
        if (!HasWrappers(*it)) {
            xmlNodePtr r = *it;
            it = detached_.erase(it);
            FreeTree(r);
        } else ++it;
    }
}

// Takes a node out of its tree and makes detached_ its owner. It is not freed here: a caller that
// wants it gone when no wrapper is left follows up with MaybeFree.
void Document::Detach(xmlNodePtr n) {
    SeverNamespaces(n);
    xmlUnlinkNode(n);
    detached_.insert(n);
}

// Returns one shared binding per pair of href and prefix, so detaching many nodes of the same
// namespace adds a single record. The document owns these bindings through loose_ns_, and its
// destructor frees those still there.
xmlNsPtr Document::LooseNs(const xmlChar* href, const xmlChar* prefix) {
    for (xmlNsPtr ns : loose_ns_)
        if (xmlStrEqual(ns->href, href) && xmlStrEqual(ns->prefix, prefix)) return ns;
    // xmlNewNs with no element makes an unowned binding.
    xmlNsPtr ns = xmlNewNs(nullptr, href, prefix);
    if (ns) loose_ns_.push_back(ns);
    return ns;
}

// Before a subtree leaves its place, its names that rely on declarations
// outside it get bindings of their own, so nothing points at a declaration
// that may be freed with the old surroundings.
void Document::SeverNamespaces(xmlNodePtr root) {
    if (root->type != XML_ELEMENT_NODE && root->type != XML_ATTRIBUTE_NODE) return;
    // First the declarations made inside the subtree and all its elements and attributes are
    // gathered, then each name is checked against them. A name may use a declaration found further
    // on in the walk, so the two passes cannot be merged. The explicit stack keeps deep trees off
    // the call stack.
    std::vector<xmlNsPtr> inside;
    std::vector<xmlNodePtr> stack{root};
    std::vector<xmlNodePtr> all;
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (n->type == XML_ELEMENT_NODE) {
            all.push_back(n);
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) inside.push_back(ns);
            for (xmlAttrPtr a = n->properties; a; a = a->next) all.push_back(reinterpret_cast<xmlNodePtr>(a));
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
        } else if (n->type == XML_ATTRIBUTE_NODE) all.push_back(n);
    }
    for (xmlNodePtr n : all) {
        if (!n->ns) continue;
        bool found = false;
        for (xmlNsPtr ns : inside)
            if (ns == n->ns) { found = true; break; }
        if (found) continue;
        bool loose = false;
        for (xmlNsPtr ns : loose_ns_)
            if (ns == n->ns) { loose = true; break; }
        // Taking p:b out of an element that declares p leaves b pointing at that element's record,
        // so b gets a loose binding with the same prefix and href. Bindings that are already loose
        // stay, and so does the built-in xml prefix, which no element has to declare.
        if (!loose && n->ns->href && !xmlStrEqual(n->ns->prefix, X("xml"))) n->ns = LooseNs(n->ns->href, n->ns->prefix);
    }
}

// Drops the cached contexts, and XPath builds a new one at the next query. Needed when the tree is
// replaced, as a context holds on to its document.
void Document::ResetXPath() {
    for (xmlXPathContextPtr* c : {&xpath_, &spareXPath_})
        if (*c) {
            xmlXPathFreeContext(*c);
            *c = nullptr;
        }
}

// Swallows libxml2's error reports, which would otherwise go to its default handler. EvaluateAny
// reads the message from the context's lastError instead.
static void SilentStructured(void*, xmlErrorPtr) {}

xmlXPathContextPtr Document::XPath(xmlNodePtr ctx) {
    if (!xpath_) {
        xpath_ = xmlXPathNewContext(xdoc_);
        if (!xpath_) return nullptr;
        xpath_->error = SilentStructured;
        // Prefixes are registered only when the context is made, so a change to nsMap_ has no
        // effect on queries until ResetXPath has dropped the old context.
        for (auto& [p, u] : nsMap_) xmlXPathRegisterNs(xpath_, X(p.c_str()), X(u.c_str()));
    }
    // Set on each call because the context is shared by all nodes. A node of a retired tree has a
    // document other than xdoc_, and absolute paths must start from its own.
    xpath_->doc = ctx->doc ? ctx->doc : xdoc_;
    xpath_->node = ctx;
    return xpath_;
}

// Makes nd the current tree and takes ownership of it. The old tree is freed only if nothing can
// still point into it; otherwise it moves to retired_ and lives until the destructor.
void Document::ReplaceTree(xmlDocPtr nd) {
    xmlDocPtr old = xdoc_;
    if (old) {
        // The old document node no longer leads to this object through _private. Wrap has a case
        // for just such nodes and answers with the document object.
        old->_private = nullptr;
        if (wrappers_ == 0 && lists_ == 0) {
            Sweep();
            bool inUse = false;
            // A detached node still refers to the document it came from, and its strings may sit
            // in that document's dictionary, so a tree with such nodes left is retired and not
            // freed.
            for (xmlNodePtr r : detached_)
                if (r->doc == old) inUse = true;
            if (inUse) retired_.push_back(old);
            else xmlFreeDoc(old);
        } else {
            retired_.push_back(old);
        }
    }
    xdoc_ = nd;
    nd->_private = static_cast<NodeCore*>(this);
    node_ = reinterpret_cast<xmlNodePtr>(nd);
    ResetXPath();
    // Reset for the new tree. A caller that knows better, as cloneNode does, sets it after this
    // call.
    hasEntityRefs_ = false;
    Changed();
}

void Document::SetParseError(ParseError* pe) {
    if (parseError_) parseError_->Release();
    parseError_ = pe;
    if (pe) pe->AddRef();
}

Document::Document(bool freeThreaded) : NodeImpl(nullptr, this), lock_(freeThreaded) {
    ++qv::ModuleLockCount();
    InitLibraries();
    // The object starts with an empty tree, so members can work on xdoc_ before anything is
    // loaded.
    ReplaceTree(xmlNewDoc(X("1.0")));
    SetParseError(new ParseError());
}

Document::~Document() {
    // Wrappers hold references to the document, so none is left at this point. Detached trees go
    // before the documents, as freeing a node looks at its document's dictionary, and the loose
    // bindings go after all the nodes that may point at them.
    ResetXPath();
    for (auto& [k, c] : compiled_) xmlXPathFreeCompExpr(c);
    if (parseError_) parseError_->Release();
    for (xmlNodePtr r : detached_) FreeTree(r);
    detached_.clear();
    if (xdoc_) {
        xdoc_->_private = nullptr;
        xmlFreeDoc(xdoc_);
    }
    for (xmlDocPtr d : retired_) xmlFreeDoc(d);
    for (xmlNsPtr ns : loose_ns_) xmlFreeNs(ns);
    --qv::ModuleLockCount();
}

ULONG Document::ReleaseDoc() {
    long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

HRESULT Document::Create(bool freeThreaded, IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Document* d = new (std::nothrow) Document(freeThreaded);
    if (!d) return E_OUTOFMEMORY;
    // This reference covers the query. If QueryInterface fails, the Release below is the last one
    // and deletes the object; if it succeeds, only the caller's reference remains.
    d->AddRef();
    HRESULT hr = d->QueryInterface(riid, ppv);
    d->Release();
    return hr;
}

// ---- node names and values ----------------------------------------------------------------
static DOMNodeType TypeOf(const NodeCore* c) { return c->nsdecl_ ? NODE_ATTRIBUTE : NodeTypeOf(c->node_); }

// Appends "xmlns:p" for a declaration with prefix p and plain "xmlns" for the default namespace.
static void NsDeclName(std::u16string& out, xmlNsPtr ns) {
    out += u"xmlns";
    if (ns->prefix) {
        out.push_back(u':');
        AppendUtf16(out, ns->prefix);
    }
}

HRESULT NodeCore::nodeName(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    std::u16string s;
    if (nsdecl_) NsDeclName(s, nsdecl_);
    else AppendNodeName(s, node_);
    *p = AllocBstr(s);
    return S_OK;
}

static bool HasValue(DOMNodeType t) {
    return t == NODE_ATTRIBUTE || t == NODE_TEXT || t == NODE_CDATA_SECTION || t == NODE_COMMENT || t == NODE_PROCESSING_INSTRUCTION;
}

HRESULT NodeCore::nodeValue(VARIANT* p) {
    if (!p) return E_POINTER;
    VariantInit(p);
    NodeGuard g(this);
    DOMNodeType t = TypeOf(this);
    // Elements, documents and other types without a value answer VT_NULL with S_FALSE, which is
    // not a failure.
    if (!HasValue(t)) {
        p->vt = VT_NULL;
        return S_FALSE;
    }
    std::u16string s;
    if (nsdecl_) AppendUtf16(s, nsdecl_->href);
    else NodeText(s, node_, false);
    p->vt = VT_BSTR;
    p->bstrVal = AllocBstr(s);
    return S_OK;
}

// Null and empty variants count as empty text, and other types go through the automation
// conversion, so the number 5 becomes "5". False means that the conversion failed; out is then
// untouched.
static bool VariantText(const VARIANT& v, std::string& out) {
    if (v.vt == VT_BSTR) { out = Utf8(v.bstrVal); return true; }
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) { out.clear(); return true; }
    VARIANT t;
    VariantInit(&t);
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return false;
    out = Utf8(t.bstrVal);
    VariantClear(&t);
    return true;
}

// Replaces the content of a text-like node or an attribute's value.
static void SetContent(Document* d, xmlNodePtr n, const std::string& s) {
    if (n->type == XML_ATTRIBUTE_NODE) {
        // Children of an attribute are text (and entity references); replace them all.
        xmlNodePtr c = n->children;
        while (c) {
            xmlNodePtr next = c->next;
            // A child with a wrapper must outlive the change, so it becomes a detached tree that
            // goes when its wrapper does. One without is freed at once.
            if (c->_private) {
                xmlUnlinkNode(c);
                d->detached_.insert(c);
            } else {
                xmlUnlinkNode(c);
                xmlFreeNode(c);
            }
            c = next;
        }
        // Linked by hand as the attribute's only child. An empty value also gets a text node, with
        // empty content.
        xmlNodePtr t = xmlNewDocText(n->doc, X(s.c_str()));
        n->children = n->last = t;
        t->parent = n;
        return;
    }
    n->psvi = nullptr;  // no longer an entity's value
    xmlNodeSetContentLen(n, X(s.data()), static_cast<int>(s.size()));
}

HRESULT NodeCore::putNodeValue(VARIANT v) {
    NodeGuard g(this);
    Changes changes(g.doc());
    DOMNodeType t = TypeOf(this);
    if (!HasValue(t)) return Fail(E_FAIL, u"This operation cannot be performed on a node of this type.");
    std::string s;
    if (!VariantText(v, s)) return E_INVALIDARG;
    if (nsdecl_) {
        // The href is replaced inside the record, so every element and attribute bound to this
        // declaration changes namespace with it.
        xmlFree(const_cast<xmlChar*>(nsdecl_->href));
        nsdecl_->href = xmlStrdup(X(s.c_str()));
        g.doc()->ResetXPath();
        return S_OK;
    }
    SetContent(g.doc(), node_, s);
    return S_OK;
}

HRESULT NodeCore::nodeType(DOMNodeType* p) {
    if (!p) return E_POINTER;
    *p = TypeOf(this);
    return S_OK;
}

// The common end of the navigation members: no such node is reported as a null result with
// S_FALSE, not as an error. The result carries a reference for the caller.
static HRESULT OutNode(Document* d, xmlNodePtr n, IXMLDOMNode** p) {
    if (!p) return E_POINTER;
    *p = d->Wrap(n);
    return *p ? S_OK : S_FALSE;
}

static xmlNodePtr LastKid(xmlNodePtr n) {
    // An entity reference and a document type show no children here, though libxml2 links
    // declarations below them.
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return nullptr;
    xmlNodePtr c = n->last;
    while (c && !ShownByDom(c)) c = c->prev;
    return c;
}

HRESULT NodeCore::parentNode(IXMLDOMNode** p) {
    NodeGuard g(this);
    // An attribute's parent pointer leads to its element, but the DOM does not count the element
    // as its parent, so the answer is null. The sibling members treat attributes likewise.
    if (nsdecl_ || node_->type == XML_ATTRIBUTE_NODE) { if (p) *p = nullptr; return p ? S_FALSE : E_POINTER; }
    return OutNode(g.doc(), node_->parent, p);
}
HRESULT NodeCore::firstChild(IXMLDOMNode** p) {
    NodeGuard g(this);
    if (nsdecl_) { if (p) *p = nullptr; return S_FALSE; }
    return OutNode(g.doc(), FirstShownChild(node_), p);
}
HRESULT NodeCore::lastChild(IXMLDOMNode** p) {
    NodeGuard g(this);
    if (nsdecl_) { if (p) *p = nullptr; return S_FALSE; }
    return OutNode(g.doc(), LastKid(node_), p);
}
HRESULT NodeCore::previousSibling(IXMLDOMNode** p) {
    NodeGuard g(this);
    if (nsdecl_ || node_->type == XML_ATTRIBUTE_NODE) { if (p) *p = nullptr; return S_FALSE; }
    xmlNodePtr s = node_->prev;
    while (s && !ShownByDom(s)) s = s->prev;
    return OutNode(g.doc(), s, p);
}
HRESULT NodeCore::nextSibling(IXMLDOMNode** p) {
    NodeGuard g(this);
    if (nsdecl_ || node_->type == XML_ATTRIBUTE_NODE) { if (p) *p = nullptr; return S_FALSE; }
    xmlNodePtr s = node_->next;
    while (s && !ShownByDom(s)) s = s->next;
    return OutNode(g.doc(), s, p);
}
HRESULT NodeCore::childNodes(IXMLDOMNodeList** p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    return MakeChildList(g.doc(), nsdecl_ ? nullptr : node_, p);
}
HRESULT NodeCore::attributes(IXMLDOMNamedNodeMap** p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    if (nsdecl_ || node_->type != XML_ELEMENT_NODE) { *p = nullptr; return S_FALSE; }
    return MakeAttributeMap(g.doc(), node_, p);
}
HRESULT NodeCore::hasChildNodes(VARIANT_BOOL* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    *p = (!nsdecl_ && FirstShownChild(node_)) ? VARIANT_TRUE : VARIANT_FALSE;
    return *p ? S_OK : S_FALSE;
}
HRESULT NodeCore::ownerDocument(IXMLDOMDocument** p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    Document* d = g.doc();
    // The document has no owner. Both sides are compared as NodeCore pointers, since the Document
    // address itself can differ from that of its NodeCore part.
    if (static_cast<NodeCore*>(d) == this) { *p = nullptr; return S_FALSE; }
    d->AddRef();
    *p = d;
    return S_OK;
}

// ---- tree changes ------------------------------------------------------------------------------
static bool CanHold(xmlNodePtr parent, xmlNodePtr child) {
    // The nesting rules. Attributes and documents are refused as children everywhere, and a
    // document type fits only under a document. A document takes text only when it is blank, and
    // an attribute takes only text and entity references.
    xmlElementType pt = parent->type, ct = child->type;
    if (ct == XML_ATTRIBUTE_NODE || ct == XML_DOCUMENT_NODE || ct == XML_HTML_DOCUMENT_NODE) return false;
    if (pt == XML_ELEMENT_NODE || pt == XML_DOCUMENT_FRAG_NODE) return ct != XML_DTD_NODE;
    if (pt == XML_DOCUMENT_NODE || pt == XML_HTML_DOCUMENT_NODE)
        return ct == XML_ELEMENT_NODE || ct == XML_PI_NODE || ct == XML_COMMENT_NODE || ct == XML_DTD_NODE || ct == XML_DOCUMENT_FRAG_NODE ||
               (ct == XML_TEXT_NODE && xmlIsBlankNode(child));
    if (pt == XML_ATTRIBUTE_NODE) return ct == XML_TEXT_NODE || ct == XML_ENTITY_REF_NODE;
    return false;
}

// Links without libxml2's merging of adjacent text nodes (a merged node would be freed under its wrapper).
static void LinkBefore(xmlNodePtr parent, xmlNodePtr n, xmlNodePtr ref) {
    // Only sets pointers: n must already be out of its old place and ref, if given, must be a
    // child of parent. With ref null, n goes to the end. The ends of the list are handled through
    // the parent's children and last.
    n->parent = parent;
    if (ref) {
        n->next = ref;
        n->prev = ref->prev;
        if (ref->prev) ref->prev->next = n;
        else parent->children = n;
        ref->prev = n;
    } else {
        n->next = nullptr;
        n->prev = parent->last;
        if (parent->last) parent->last->next = n;
        else parent->children = n;
        parent->last = n;
    }
}

// Moves the wrappers of a subtree (and their references) from one document object to another.
static long MoveWrappers(xmlNodePtr n, Document* from, Document* to) {
    // Returns how many wrappers moved. Each has gained a reference to the new document but its
    // reference to the old one is still outstanding: the caller must release that many once the
    // locks are dropped. An element and one of its attributes, both wrapped, make 2.
    long moved = 0;
    auto one = [&](void* priv) {
        if (!priv) return;
        NodeCore* c = static_cast<NodeCore*>(priv);
        c->doc_ = to;
        to->AddRef();
        ++to->wrappers_;
        --from->wrappers_;
        ++moved;
    };
    one(n->_private);
    if (n->type == XML_ELEMENT_NODE) {
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) one(ns->_private);
        for (xmlAttrPtr a = n->properties; a; a = a->next) moved += MoveWrappers(reinterpret_cast<xmlNodePtr>(a), from, to);
    }
    if (n->type != XML_ENTITY_REF_NODE)
        for (xmlNodePtr c = n->children; c; c = c->next) moved += MoveWrappers(c, from, to);
    return moved;
}

static bool IsAncestorOrSelf(xmlNodePtr a, xmlNodePtr n) {
    for (xmlNodePtr p = n; p; p = p->parent)
        if (p == a) return true;
    return false;
}

// Inserts child before ref (append when ref is null) under parent, moving it
// from wherever it is, another document included. Both documents are locked.
static HRESULT InsertLocked(Document* pd, xmlNodePtr parent, Document* cd, NodeCore* cc, xmlNodePtr ref, long& releaseFrom,
                            bool replacing) {
    // All checks come before the first link is touched, so a refused insertion leaves both trees
    // as they were.
    Changes changes(pd, cd);
    xmlNodePtr child = cc->node_;
    if (cc->nsdecl_ || !CanHold(parent, child))
        return Fail(E_FAIL, u"This operation cannot be performed with a node of this type.");
    if (ref && ref->parent != parent) return Fail(E_INVALIDARG, u"The parameter node is not a child of this node.");
    // Without this test a node could be put below itself, and the climbs to the root, as in
    // MaybeFree, would not end.
    if (IsAncestorOrSelf(child, parent)) return Fail(E_FAIL, u"This operation cannot be performed: the node is an ancestor of the parent.");
    if (child == ref) return S_OK;
    if ((parent->type == XML_DOCUMENT_NODE) && child->type == XML_ELEMENT_NODE) {
        // The present root may be moved within its own document, hence root != child. In a
        // replacement the new root is linked before the old one is removed, so for that moment two
        // are allowed.
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
        // A replacement of the top level element leaves one in place.
        if (root && root != child && !(replacing && root == ref))
            return Fail(E_FAIL, u"Only one top level element is allowed in an XML document.");
    }
    if (child->type == XML_DOCUMENT_FRAG_NODE) {
        // The children are listed first because unlinking one clears its next pointer. All are
        // then checked before any moves, so a fragment goes in whole or not at all. The emptied
        // fragment itself stays where it is.
        std::vector<xmlNodePtr> kids;
        for (xmlNodePtr k = child->children; k; k = k->next) kids.push_back(k);
        for (xmlNodePtr k : kids) {
            if (!CanHold(parent, k)) return Fail(E_FAIL, u"This operation cannot be performed with a node of this type.");
        }
        for (xmlNodePtr k : kids) {
            cd->SeverNamespaces(k);
            xmlUnlinkNode(k);
            if (cd != pd) {
                // Adoption hands the node over to the other tree inside libxml2; after it the
                // wrappers are moved, so that doc_ agrees with the tree the node is in.
                xmlDOMWrapAdoptNode(nullptr, k->doc, k, pd->xdoc_, parent, 0);
                releaseFrom += MoveWrappers(k, cd, pd);
                cd->MovedOut(k, pd);
            }
            LinkBefore(parent, k, ref);
        }
        return S_OK;
    }
    if (child->parent) {
        cd->SeverNamespaces(child);
        xmlUnlinkNode(child);
    } else {
        // A node without a parent is owned by detached_. The tree it joins becomes the owner, and
        // leaving it in the set would get it freed twice.
        cd->detached_.erase(child);
    }
    // The trees can differ even within one document object, when the child comes from a retired
    // tree. Then only libxml2's side needs adopting, as the wrappers already have the right owner.
    if (cd != pd || child->doc != parent->doc) {
        xmlDOMWrapAdoptNode(nullptr, child->doc, child, parent->doc ? parent->doc : pd->xdoc_, parent, 0);
        if (cd != pd) {
            releaseFrom += MoveWrappers(child, cd, pd);
            cd->MovedOut(child, pd);
        }
    }
    LinkBefore(parent, child, ref);
    if (child->type == XML_DTD_NODE && parent->type == XML_DOCUMENT_NODE) {
        xmlDocPtr xd = reinterpret_cast<xmlDocPtr>(parent);
        // libxml2 reaches the document type through intSubset as well as through the list of
        // children, so both have to be set.
        if (!xd->intSubset) xd->intSubset = reinterpret_cast<xmlDtdPtr>(child);
    }
    return S_OK;
}

static HRESULT Insert(NodeCore* self, IXMLDOMNode* newChild, NodeCore* refCore, IXMLDOMNode** out,
                      bool replacing = false) {
    if (out) *out = nullptr;
    NodeCore* cc = CoreOf(newChild);
    if (!cc) return newChild ? Fail(E_INVALIDARG, u"The node was not made by this XML library.") : E_INVALIDARG;
    for (;;) {
        Document* pd = self->doc_;
        Document* cd = cc->doc_;
        // Keeps both documents alive until the last line of the loop, even if the move takes away
        // the last wrapper that referred to one of them.
        pd->AddRef();
        cd->AddRef();
        long releaseFrom = 0;
        HRESULT hr;
        {
            PairGuard g(pd, cd);
            // The value S_FALSE + 100 is a marker used only inside this loop: it means that a node
            // changed documents before the locks were taken. It does not reach the caller.
            if (self->doc_ != pd || cc->doc_ != cd) hr = S_FALSE + 100;  // moved meanwhile: retry
            else if (self->nsdecl_) hr = Fail(E_FAIL, u"This operation cannot be performed with a node of this type.");
            else {
                xmlNodePtr ref = refCore ? refCore->node_ : nullptr;
                if (refCore && refCore->doc_ != pd) hr = Fail(E_INVALIDARG, u"The parameter node is not a child of this node.");
                else hr = InsertLocked(pd, self->node_, cd, cc, ref, releaseFrom, replacing);
                if (SUCCEEDED(hr) && out) {
                    *out = newChild;
                    newChild->AddRef();
                }
            }
        }
        // The references left over from MoveWrappers are given up only after the guard's scope has
        // ended. The last one could delete the old document, and the guard would then unlock a
        // lock that no longer exists.
        for (long i = 0; i < releaseFrom; ++i) cd->ReleaseDoc();
        pd->ReleaseDoc();
        cd->ReleaseDoc();
        if (hr != S_FALSE + 100) return hr;
    }
}

HRESULT NodeCore::appendChild(IXMLDOMNode* c, IXMLDOMNode** out) { return Insert(this, c, nullptr, out); }

HRESULT NodeCore::insertBefore(IXMLDOMNode* c, VARIANT ref, IXMLDOMNode** out) {
    NodeCore* rc = nullptr;
    if (ref.vt == VT_DISPATCH || ref.vt == VT_UNKNOWN) {
        rc = CoreOf(ref.punkVal);
        if (ref.punkVal && !rc) return E_INVALIDARG;
    } else if (ref.vt == (VT_DISPATCH | VT_BYREF) || ref.vt == (VT_UNKNOWN | VT_BYREF)) {
        rc = CoreOf(*ref.ppunkVal);
    } else if (ref.vt != VT_EMPTY && ref.vt != VT_NULL && ref.vt != VT_ERROR) {
        return E_INVALIDARG;
    }
    return Insert(this, c, rc, out);
}

HRESULT NodeCore::removeChild(IXMLDOMNode* child, IXMLDOMNode** out) {
    if (out) *out = nullptr;
    NodeCore* cc = CoreOf(child);
    if (!cc) return E_INVALIDARG;
    NodeGuard g(this);
    Changes changes(g.doc());
    // Attributes need their own test: their parent pointer is the element too, so the comparison
    // of parents alone would let them through.
    if (cc->doc_ != g.doc() || cc->nsdecl_ || cc->node_->parent != node_ || cc->node_->type == XML_ATTRIBUTE_NODE)
        return Fail(E_INVALIDARG, u"The parameter node is not a child of this node.");
    if (node_->type == XML_DOCUMENT_NODE && cc->node_->type == XML_DTD_NODE) {
        xmlDocPtr xd = reinterpret_cast<xmlDocPtr>(node_);
        // The document must not go on pointing at a document type that detached_ is about to own.
        if (xd->intSubset == reinterpret_cast<xmlDtdPtr>(cc->node_)) xd->intSubset = nullptr;
    }
    // The child is not freed even if out is null: the caller's interface pointer is its wrapper,
    // and the tree goes when that is released.
    g.doc()->Detach(cc->node_);
    if (out) {
        *out = child;
        child->AddRef();
    }
    return S_OK;
}

HRESULT NodeCore::replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out) {
    if (out) *out = nullptr;
    NodeCore* oc = CoreOf(oldChild);
    if (!oc || !CoreOf(newChild)) return E_INVALIDARG;
    if (newChild == oldChild) {
        if (out) { *out = oldChild; oldChild->AddRef(); }
        return S_OK;
    }
    {
        NodeGuard g(this);
        // Checked before anything moves, so a wrong oldChild is refused while newChild is still in
        // its old place.
        if (oc->doc_ != g.doc() || oc->node_->parent != node_) return Fail(E_INVALIDARG, u"The parameter node is not a child of this node.");
    }
    // The new node goes in right before the old one, which marks the position, and the old one is
    // removed after that. If the insertion fails, the old child stays.
    HRESULT hr = Insert(this, newChild, oc, nullptr, true);
    if (FAILED(hr)) return hr;
    return removeChild(oldChild, out);
}

HRESULT NodeCore::cloneNode(VARIANT_BOOL deep, IXMLDOMNode** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeGuard g(this);
    Document* d = g.doc();
    if (nsdecl_) {
        // A declaration copies as a plain attribute of the same name and value.
        std::u16string name;
        NsDeclName(name, nsdecl_);
        std::string n8 = qv::ToUtf8(name);
        xmlAttrPtr a = xmlNewDocProp(d->xdoc_, X(n8.c_str()), nsdecl_->href);
        // A copy has no parent, so detached_ owns it until it is inserted somewhere or its last
        // wrapper is released.
        d->detached_.insert(reinterpret_cast<xmlNodePtr>(a));
        *p = d->Wrap(reinterpret_cast<xmlNodePtr>(a));
        return S_OK;
    }
    if (node_->type == XML_DOCUMENT_NODE) {
        Document* nd = new Document(d->lock_.freeThreaded());
        // This reference becomes the caller's. If the copy fails, releasing it deletes the new
        // object.
        nd->AddRef();
        xmlDocPtr copy = xmlCopyDoc(d->xdoc_, deep ? 1 : 0);
        if (!copy) { nd->Release(); return E_OUTOFMEMORY; }
        nd->ReplaceTree(copy);
        nd->async_ = d->async_; nd->validate_ = d->validate_; nd->resolveExternals_ = d->resolveExternals_; nd->preserveWS_ = d->preserveWS_;
        nd->nsMap_ = d->nsMap_; nd->selectionNamespaces_ = d->selectionNamespaces_;
        // Has to follow ReplaceTree, which clears the flag.
        nd->hasEntityRefs_ = d->hasEntityRefs_;
        *p = nd;
        return S_OK;
    }
    xmlNodePtr copy;
    if (node_->type == XML_ATTRIBUTE_NODE) copy = reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(node_)));
    else copy = xmlDocCopyNode(node_, node_->doc, deep ? 1 : 2);
    if (!copy) return E_OUTOFMEMORY;
    d->detached_.insert(copy);
    *p = d->Wrap(copy);
    return S_OK;
}

// ---- text, xml ---------------------------------------------------------------------------------
static const char16_t* TypeString(DOMNodeType t) {
    switch (t) {
    case NODE_ELEMENT: return u"element";
    case NODE_ATTRIBUTE: return u"attribute";
    case NODE_TEXT: return u"text";
    case NODE_CDATA_SECTION: return u"cdatasection";
    case NODE_ENTITY_REFERENCE: return u"entityreference";
    case NODE_ENTITY: return u"entity";
    case NODE_PROCESSING_INSTRUCTION: return u"processinginstruction";
    case NODE_COMMENT: return u"comment";
    case NODE_DOCUMENT: return u"document";
    case NODE_DOCUMENT_TYPE: return u"documenttype";
    case NODE_DOCUMENT_FRAGMENT: return u"documentfragment";
    case NODE_NOTATION: return u"notation";
    default: return u"";
    }
}

HRESULT NodeCore::nodeTypeString(BSTR* p) {
    if (!p) return E_POINTER;
    *p = SysAllocString(TypeString(TypeOf(this)));
    return S_OK;
}

HRESULT NodeCore::text(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    std::u16string s;
    if (nsdecl_) AppendUtf16(s, nsdecl_->href);
    else {
        xmlElementType t = node_->type;
        // White space is trimmed only where the document does not preserve it, and not for
        // attributes, CDATA sections, comments and processing instructions, whose text is returned
        // as it stands.
        bool trim = !g.doc()->preserveWS_ && t != XML_ATTRIBUTE_NODE && t != XML_CDATA_SECTION_NODE && t != XML_COMMENT_NODE && t != XML_PI_NODE;
        NodeText(s, node_, trim);
    }
    *p = AllocBstr(s);
    return S_OK;
}

HRESULT NodeCore::putText(BSTR t) {
    NodeGuard g(this);
    Changes changes(g.doc());
    Document* d = g.doc();
    std::string s = Utf8(t);
    if (nsdecl_) {
        xmlFree(const_cast<xmlChar*>(nsdecl_->href));
        nsdecl_->href = xmlStrdup(X(s.c_str()));
        return S_OK;
    }
    switch (node_->type) {
    case XML_ELEMENT_NODE: case XML_DOCUMENT_FRAG_NODE: {
        for (xmlNodePtr c = node_->children; c;) {
            // The next child is read first because the current one may be freed. A child with a
            // wrapper survives as a detached tree, so a caller holding it can still use it.
            xmlNodePtr next = c->next;
            d->Detach(c);
            d->MaybeFree(c);
            c = next;
        }
        // Empty text leaves the element with no children at all, not with an empty text node.
        if (!s.empty()) {
            xmlNodePtr tn = xmlNewDocTextLen(node_->doc, X(s.data()), static_cast<int>(s.size()));
            LinkBefore(node_, tn, nullptr);
        }
        return S_OK;
    }
    case XML_DOCUMENT_NODE: case XML_DTD_NODE: case XML_ENTITY_REF_NODE:
        return Fail(E_FAIL, u"This operation cannot be performed on a node of this type.");
    default:
        SetContent(d, node_, s);
        return S_OK;
    }
}

HRESULT NodeCore::specified(VARIANT_BOOL* p) {
    if (!p) return E_POINTER;
    *p = VARIANT_TRUE;
    return S_OK;
}

HRESULT NodeCore::xml(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    std::u16string s;
    if (nsdecl_) {
        NsDeclName(s, nsdecl_);
        s += u"=\"";
        AppendUtf16(s, nsdecl_->href);
        s += u"\"";
    } else {
        s.reserve(256);
        SerializeNode(s, node_, true);
    }
    *p = AllocBstr(s);
    return S_OK;
}

HRESULT NodeCore::namespaceURI(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    if (nsdecl_) { *p = SysAllocString(u"http://www.w3.org/2000/xmlns/"); return S_OK; }
    std::u16string s;
    // Without a binding the result is an empty string with S_OK, also for node types that cannot
    // have a namespace.
    if ((node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns) AppendUtf16(s, node_->ns->href);
    *p = AllocBstr(s);
    return S_OK;
}

// Prefix and local part of a name without a namespace binding ("a:b" made by createElement).
static void SplitName(const xmlChar* name, std::u16string* prefix, std::u16string* local) {
    const char* n = C(name);
    const char* colon = n ? strchr(n, ':') : nullptr;
    // "a:b" gives the prefix "a" and the local part "b". Without a colon the prefix is left as it
    // was and the whole name is local.
    if (colon) {
        if (prefix) AppendUtf16(*prefix, n, colon - n);
        if (local) AppendUtf16(*local, colon + 1, strlen(colon + 1));
    } else if (local && n) AppendUtf16(*local, n, strlen(n));
}

HRESULT NodeCore::prefix(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    std::u16string s;
    // The declaration xmlns:p has the prefix "xmlns" and the base name "p". A plain xmlns has no
    // prefix, and its base name is "xmlns".
    if (nsdecl_) { if (nsdecl_->prefix) s = u"xmlns"; }
    else if (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) {
        if (node_->ns) { if (node_->ns->prefix) AppendUtf16(s, node_->ns->prefix); }
        else SplitName(node_->name, &s, nullptr);
    }
    *p = AllocBstr(s);
    return S_OK;
}

HRESULT NodeCore::baseName(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    std::u16string s;
    if (nsdecl_) { if (nsdecl_->prefix) AppendUtf16(s, nsdecl_->prefix); else s = u"xmlns"; }
    else switch (node_->type) {
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE:
        if (node_->ns) AppendUtf16(s, node_->name);
        else SplitName(node_->name, nullptr, &s);
        break;
    case XML_PI_NODE: case XML_ENTITY_REF_NODE: case XML_DTD_NODE: case XML_ENTITY_DECL:
        AppendUtf16(s, node_->name);
        break;
    default: break;
    }
    *p = AllocBstr(s);
    return S_OK;
}

// ---- XPath ---------------------------------------------------------------------------------------
// Any value: node set, boolean, number or string.
static HRESULT EvaluateAny(NodeCore* self, BSTR q, xmlXPathObjectPtr* result) {
    // Takes no lock: the callers hold a NodeGuard, which also protects the shared context and the
    // cache. On success the caller owns the result and must free it.
    Document* d = self->doc_;
    xmlNodePtr ctx = self->nsdecl_ ? self->node_ : self->node_;
    xmlXPathContextPtr xc = d->XPath(ctx);
    if (!xc) return E_OUTOFMEMORY;
    std::string expr = Utf8(q);
    xmlXPathCompExprPtr comp = nullptr;
    auto hit = d->compiled_.find(expr);
    if (hit != d->compiled_.end()) comp = hit->second;
    else {
        comp = xmlXPathCtxtCompile(xc, X(expr.c_str()));
        if (comp) {
            // Prefixes resolve at evaluation, so a compiled expression serves any namespace map.
            if (d->compiled_.size() >= 64) {
                // A full cache is emptied in one go. The new expression is added only afterwards,
                // so the one about to be evaluated is not among those freed.
                for (auto& [k, c] : d->compiled_) xmlXPathFreeCompExpr(c);
                d->compiled_.clear();
            }
            d->compiled_.emplace(expr, comp);
        }
    }
    if (!comp) {
        const xmlError* e = &xc->lastError;
        std::string msg = (e && e->message) ? e->message : "Invalid XPath expression";
        while (!msg.empty() && IsWs(msg.back())) msg.pop_back();
        // The context is used again, so the error is cleared; otherwise its message could turn up
        // with a later failure.
        xmlResetError(&xc->lastError);
        return Fail(E_FAIL, msg + " -->" + expr + "<--");
    }
    // While the query runs, the XML declaration is out of the tree, so that it is not counted or
    // selected as a processing instruction. It is put back when the function returns.
    HideDeclaration hide(ctx->doc, ctx);
    xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, xc);
    if (!r) {
        const xmlError* e = &xc->lastError;
        std::string msg = (e && e->message) ? e->message : "XPath evaluation failed";
        while (!msg.empty() && IsWs(msg.back())) msg.pop_back();
        xmlResetError(&xc->lastError);
        return Fail(E_FAIL, msg + " -->" + expr + "<--");
    }
    *result = r;
    return S_OK;
}

static HRESULT Evaluate(NodeCore* self, BSTR q, xmlXPathObjectPtr* result) {
    xmlXPathObjectPtr r = nullptr;
    HRESULT hr = EvaluateAny(self, q, &r);
    if (FAILED(hr)) return hr;
    // An expression such as count(item) is valid but yields a number, so it is refused here and
    // its result freed. evaluateText is the member that accepts it.
    if (r->type != XPATH_NODESET) {
        xmlXPathFreeObject(r);
        return Fail(E_FAIL, "Expression does not return a DOM node. -->" + Utf8(q) + "<--");
    }
    *result = r;
    return S_OK;
}

HRESULT NodeCore::selectNodes(BSTR q, IXMLDOMNodeList** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeGuard g(this);
    xmlXPathObjectPtr r = nullptr;
    HRESULT hr = Evaluate(this, q, &r);
    if (FAILED(hr)) return hr;
    std::vector<xmlNodePtr> nodes;
    if (r->nodesetval) {
        nodes.reserve(r->nodesetval->nodeNr);
        for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = r->nodesetval->nodeTab[i];
            // A namespace result is an xmlNs record under a node pointer: only its type may be
            // read through it. It belongs to the result object and dies with it, so it must not
            // get into the list, whereas the other nodes belong to the tree.
            if (n->type != XML_NAMESPACE_DECL) nodes.push_back(n);
        }
    }
    xmlXPathFreeObject(r);
    return MakeSnapshotList(g.doc(), std::move(nodes), p);
}

HRESULT NodeCore::evaluateText(BSTR q, BSTR* p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeGuard g(this);
    xmlXPathObjectPtr r = nullptr;
    HRESULT hr = EvaluateAny(this, q, &r);
    if (FAILED(hr)) return hr;
    // Follows the XPath string rules: a node set gives the text of its first node, or an empty
    // string if it has none, and count(item) over three items gives "3".
    xmlChar* text = xmlXPathCastToString(r);
    xmlXPathFreeObject(r);
    if (!text) return E_OUTOFMEMORY;
    std::u16string s;
    AppendUtf16(s, text);
    xmlFree(text);
    *p = AllocBstr(s);
    return S_OK;
}

HRESULT NodeCore::readTree(HRESULT (*read)(xmlNodePtr, void*), void* context) {
    if (!read) return E_POINTER;
    // A namespace declaration has no node of its own to hand out.
    if (nsdecl_) return E_NOTIMPL;
    NodeGuard g(this);
    // The callback gets the raw node with the document locked, so the tree holds still while it
    // runs. A pointer kept after it returns has no such protection.
    return read(node_, context);
}

// The way back from a raw node, such as one met in readTree, to an interface. Only nodes of the
// same libxml2 tree that the DOM shows are accepted.
HRESULT NodeCore::nodeFor(xmlNodePtr n, IXMLDOMNode** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (!n) return E_INVALIDARG;
    NodeGuard g(this);
    // A namespace declaration (an xmlNs) has no doc field to check.
    if (nsdecl_ || n->type == XML_NAMESPACE_DECL || n->doc != node_->doc || !ShownByDom(n)) return E_INVALIDARG;
    *p = g.doc()->Wrap(n);
    return S_OK;
}

HRESULT NodeCore::selectSingleNode(BSTR q, IXMLDOMNode** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeGuard g(this);
    xmlXPathObjectPtr r = nullptr;
    HRESULT hr = Evaluate(this, q, &r);
    if (FAILED(hr)) return hr;
    xmlNodePtr found = nullptr;
    if (r->nodesetval)
        for (int i = 0; i < r->nodesetval->nodeNr && !found; ++i)
            if (r->nodesetval->nodeTab[i]->type != XML_NAMESPACE_DECL) found = r->nodesetval->nodeTab[i];
    // Freeing the result leaves the found node intact, as that belongs to the tree. With nothing
    // found, Wrap turns null into a null result and S_FALSE is returned.
    xmlXPathFreeObject(r);
    *p = g.doc()->Wrap(found);
    return found ? S_OK : S_FALSE;
}

// ---- XSLT entry points on a node -----------------------------------------------------------------
HRESULT NodeCore::transformNode(IXMLDOMNode* ss, BSTR* p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeCore* sc = CoreOf(ss);
    if (!sc) return E_INVALIDARG;
    // The stylesheet may live in another document, so both are locked for the whole
    // transformation.
    return WithBoth(this, sc, [&](Document* dd, Document* sd) { return TransformToText(dd, node_, sd, sc->node_, p); });
}

HRESULT NodeCore::transformNodeToObject(IXMLDOMNode* ss, VARIANT out) {
    NodeCore* sc = CoreOf(ss);
    if (!sc) return E_INVALIDARG;
    IUnknown* o = (out.vt == VT_DISPATCH || out.vt == VT_UNKNOWN) ? out.punkVal : nullptr;
    if (!o) return E_INVALIDARG;
    IXMLDOMDocument* od = nullptr;
    IStream* os = nullptr;
    HRESULT hr;
    // A document is tried before a stream. CoreOf then makes sure that it is one of this library's
    // own, because the cast to Document would be wrong for another implementation.
    if (SUCCEEDED(o->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&od))) && od) {
        Document* target = static_cast<Document*>(CoreOf(od));
        if (!target) { od->Release(); return E_INVALIDARG; }
        hr = WithBoth(this, sc, [&](Document* dd, Document* sd) { return TransformToDoc(dd, node_, sd, sc->node_, target); });
        od->Release();
        return hr;
    }
    if (SUCCEEDED(o->QueryInterface(IID_IStream, reinterpret_cast<void**>(&os))) && os) {
        BSTR text = nullptr;
        hr = transformNode(ss, &text);
        if (SUCCEEDED(hr)) {
            // The stream receives UTF-8 bytes, converted from the UTF-16 text of transformNode.
            std::string u8 = Utf8(text);
            ULONG w = 0;
            hr = os->Write(u8.data(), static_cast<ULONG>(u8.size()), &w);
        }
        SysFreeString(text);
        os->Release();
        return hr;
    }
    return E_INVALIDARG;
}

// ---- element members ---------------------------------------------------------------------------------
static bool QNameEquals(xmlNodePtr n, const std::string& q) {
    if (n->ns && n->ns->prefix) {
        size_t pl = strlen(C(n->ns->prefix));
        // For prefix p and name item, q must be "p:item": the prefix, a colon at index 1, then the
        // rest. The match is on the prefix as written, not on the namespace it stands for.
        return q.size() > pl && q.compare(0, pl, C(n->ns->prefix)) == 0 && q[pl] == ':' && q.compare(pl + 1, std::string::npos, C(n->name)) == 0;
    }
    // A name without a prefixed binding is compared whole, so one stored as "a:b" is found by
    // "a:b".
    return q == C(n->name);
}
static bool NsDeclNameIs(xmlNsPtr ns, const std::string& q) {
    if (!ns->prefix) return q == "xmlns";
    // "xmlns:" has 6 characters, so the declared prefix starts at index 6, and a bare "xmlns:"
    // matches nothing.
    return q.size() > 6 && q.compare(0, 6, "xmlns:") == 0 && q.compare(6, std::string::npos, C(ns->prefix)) == 0;
}
static xmlAttrPtr FindAttr(xmlNodePtr e, const std::string& q) {
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (QNameEquals(reinterpret_cast<xmlNodePtr>(a), q)) return a;
    return nullptr;
}
static xmlNsPtr FindNsDecl(xmlNodePtr e, const std::string& q) {
    // A quick test that spares most names the walk. It also lets through a name like "xmlnsfoo",
    // which NsDeclNameIs then rejects.
    if (q.compare(0, 5, "xmlns") != 0) return nullptr;
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
        if (NsDeclNameIs(ns, q)) return ns;
    return nullptr;
}

HRESULT NodeCore::getAttribute(BSTR name, VARIANT* v) {
    if (!v) return E_POINTER;
    VariantInit(v);
    NodeGuard g(this);
    std::string q = Utf8(name);
    // Declarations are looked up first, since libxml2 does not list them among the element's
    // properties and FindAttr would miss them.
    if (xmlNsPtr ns = FindNsDecl(node_, q)) {
        v->vt = VT_BSTR;
        v->bstrVal = BstrFromUtf8(ns->href);
        return S_OK;
    }
    xmlAttrPtr a = FindAttr(node_, q);
    if (!a) {
        v->vt = VT_NULL;
        return S_FALSE;
    }
    std::u16string s;
    NodeText(s, reinterpret_cast<xmlNodePtr>(a), false);
    v->vt = VT_BSTR;
    v->bstrVal = AllocBstr(s);
    return S_OK;
}

// Adds or changes a namespace declaration through its attribute name.
static void SetNsDecl(Document* d, xmlNodePtr e, const std::string& q, const std::string& value) {
    if (xmlNsPtr ns = FindNsDecl(e, q)) {
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(X(value.c_str()));
    } else {
        // "xmlns:p" passes "p" as the prefix, and plain "xmlns" passes null, which declares the
        // default namespace.
        xmlNewNs(e, X(value.c_str()), q.size() > 6 ? X(q.c_str() + 6) : nullptr);
    }
    d->ResetXPath();
}

static xmlAttrPtr SetAttr(Document* d, xmlNodePtr e, const std::string& q, const std::string& value) {
    if (xmlAttrPtr a = FindAttr(e, q)) {
        SetContent(d, reinterpret_cast<xmlNodePtr>(a), value);
        return a;
    }
    size_t colon = q.find(':');
    if (colon != std::string::npos) {
        std::string pfx = q.substr(0, colon);
        // With p in scope, "p:x" becomes x bound to that namespace. With p undeclared, the full
        // "p:x" is stored as an unbound name, which QNameEquals and SplitName can still handle.
        xmlNsPtr ns = xmlSearchNs(e->doc, e, X(pfx.c_str()));
        if (ns) return xmlNewNsProp(e, ns, X(q.c_str() + colon + 1), X(value.c_str()));
    }
    return xmlNewProp(e, X(q.c_str()), X(value.c_str()));
}

HRESULT NodeCore::setAttribute(BSTR name, VARIANT v) {
    NodeGuard g(this);
    Changes changes(g.doc());
    std::string q = Utf8(name), val;
    if (q.empty()) return E_INVALIDARG;
    if (xmlValidateQName(X(q.c_str()), 0) != 0) return Fail(E_FAIL, u"This name may not contain the '' character.");
    if (!VariantText(v, val)) return E_INVALIDARG;
    // Declarations have to be stored as xmlNs records; kept as ordinary properties they would bind
    // no names.
    if (q == "xmlns" || q.compare(0, 6, "xmlns:") == 0) SetNsDecl(g.doc(), node_, q, val);
    else if (!SetAttr(g.doc(), node_, q, val)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT NodeCore::removeAttribute(BSTR name) {
    NodeGuard g(this);
    Changes changes(g.doc());
    std::string q = Utf8(name);
    if (xmlNsPtr ns = FindNsDecl(node_, q)) {
        // The binding stays in use by the names that relied on it.
        xmlNsPtr* pp = &node_->nsDef;
        while (*pp && *pp != ns) pp = &(*pp)->next;
        if (*pp) *pp = ns->next;
        ns->next = nullptr;
        // The record passes from the element to loose_ns_, which now owns it. A wrapper of the
        // declaration also points at it and stays valid.
        g.doc()->loose_ns_.push_back(ns);
        g.doc()->ResetXPath();
        return S_OK;
    }
    xmlAttrPtr a = FindAttr(node_, q);
    if (!a) return S_FALSE;
    xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
    // Detach first, then MaybeFree: the attribute is freed at once unless a wrapper still holds
    // it.
    g.doc()->Detach(an);
    g.doc()->MaybeFree(an);
    return S_OK;
}

HRESULT NodeCore::getAttributeNode(BSTR name, IXMLDOMAttribute** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeGuard g(this);
    std::string q = Utf8(name);
    IXMLDOMNode* n = nullptr;
    if (xmlNsPtr ns = FindNsDecl(node_, q)) n = g.doc()->WrapNs(node_, ns);
    else if (xmlAttrPtr a = FindAttr(node_, q)) n = g.doc()->Wrap(reinterpret_cast<xmlNodePtr>(a));
    if (!n) return S_FALSE;
    *p = static_cast<IXMLDOMAttribute*>(n);
    return S_OK;
}

HRESULT NodeCore::setAttributeNode(IXMLDOMAttribute* attr, IXMLDOMAttribute** p) {
    if (p) *p = nullptr;
    NodeCore* ac = CoreOf(attr);
    // A namespace declaration is refused because its node_ is the element it stands on, not an
    // attribute that could be moved.
    if (!ac || ac->nsdecl_ || ac->node_->type != XML_ATTRIBUTE_NODE) return E_INVALIDARG;
    for (;;) {
    Document* ed = doc_;
    Document* ad = ac->doc_;
    ed->AddRef();
    ad->AddRef();
    long moved = 0;
    HRESULT hr = S_OK;
    bool retry = false;
    {
        PairGuard g(ed, ad);
        Changes changes(ed, ad);
        xmlNodePtr a = ac->node_;
        if (doc_ != ed || ac->doc_ != ad) retry = true;  // moved meanwhile
        else if (a->parent) hr = Fail(E_FAIL, u"The attribute is already an attribute of another element.");
        else {
            std::u16string qn;
            AppendNodeName(qn, a);
            std::string q = qv::ToUtf8(qn);
            xmlAttrPtr old = FindAttr(node_, q);
            if (old) {
                xmlNodePtr on = reinterpret_cast<xmlNodePtr>(old);
                // The old attribute is wrapped before it is detached. That wrapper is what stops
                // MaybeFree from freeing the node the caller is about to receive.
                if (p) *p = static_cast<IXMLDOMAttribute*>(ed->Wrap(on));
                ed->Detach(on);
                ed->MaybeFree(on);
            }
            // The element becomes the owner, so the attribute leaves the set of detached trees.
            ad->detached_.erase(a);
            if (ad != ed) {
                xmlDOMWrapAdoptNode(nullptr, a->doc, a, ed->xdoc_, node_, 0);
                moved = MoveWrappers(a, ad, ed);
                ad->MovedOut(a, ed);
            }
            a->parent = node_;
            a->next = nullptr;
            // Walks to the end of the property list so that the new attribute comes last. prev
            // ends up as the former last one, or null if the element had none.
            xmlAttrPtr* pp = &node_->properties;
            xmlAttrPtr prev = nullptr;
            while (*pp) { prev = *pp; pp = &(*pp)->next; }
            a->prev = reinterpret_cast<xmlNodePtr>(prev);
            *pp = reinterpret_cast<xmlAttrPtr>(a);
        }
    }
    // As in Insert, the old document's leftover references are released only after both locks are
    // gone.
    for (long i = 0; i < moved; ++i) ad->ReleaseDoc();
    ed->ReleaseDoc();
    ad->ReleaseDoc();
    if (!retry) return hr;
    }
}

HRESULT NodeCore::removeAttributeNode(IXMLDOMAttribute* attr, IXMLDOMAttribute** p) {
    if (p) *p = nullptr;
    NodeCore* ac = CoreOf(attr);
    if (!ac) return E_INVALIDARG;
    NodeGuard g(this);
    Changes changes(g.doc());
    if (ac->doc_ != g.doc()) return E_INVALIDARG;
    if (ac->nsdecl_) {
        BSTR n = nullptr;
        std::u16string name;
        NsDeclName(name, ac->nsdecl_);
        n = AllocBstr(name);
        // Takes the lock of this document a second time on the same thread, so the lock must allow
        // nested locking.
        HRESULT hr = removeAttribute(n);
        SysFreeString(n);
        if (p && SUCCEEDED(hr)) { *p = attr; attr->AddRef(); }
        return hr;
    }
    if (ac->node_->parent != node_) return Fail(E_INVALIDARG, u"The attribute is not an attribute of this element.");
    g.doc()->Detach(ac->node_);
    if (p) { *p = attr; attr->AddRef(); }
    return S_OK;
}

// Collects descendants, not n itself. Each element is added before its own children are visited,
// which gives document order. Only elements are entered, so the content of entity references is
// skipped.
static void CollectByName(xmlNodePtr n, const std::string& q, bool all, std::vector<xmlNodePtr>& out) {
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (all || QNameEquals(c, q)) out.push_back(c);
        CollectByName(c, q, all, out);
    }
}

HRESULT NodeCore::getElementsByTagName(BSTR name, IXMLDOMNodeList** p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    std::string q = Utf8(name);
    std::vector<xmlNodePtr> nodes;
    if (!nsdecl_ && node_->type != XML_ENTITY_REF_NODE) CollectByName(node_, q, q == "*", nodes);
    return MakeSnapshotList(g.doc(), std::move(nodes), p);
}

HRESULT NodeCore::normalize() {
    NodeGuard g(this);
    Changes changes(g.doc());
    // Adjacent text nodes merge into the first; emptied ones leave the tree.
    std::vector<xmlNodePtr> stack{node_};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        for (xmlNodePtr c = n->children; c;) {
            xmlNodePtr next = c->next;
            // Text nodes with psvi set hold an entity's value (SetContent clears the mark) and are
            // not merged. CDATA sections have another type and stay separate as well.
            if (c->type == XML_TEXT_NODE && next && next->type == XML_TEXT_NODE && !c->psvi && !next->psvi) {
                xmlNodeAddContent(c, next->content);
                g.doc()->Detach(next);
                g.doc()->MaybeFree(next);
                // Stays on c, which may have another text node behind it now: "a", "b", "c"
                // becomes "ab" and then "abc", all in the first node.
                continue;
            }
            if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
            c = next;
        }
    }
    return S_OK;
}

// ---- character data --------------------------------------------------------------------------------
static std::u16string Content16(xmlNodePtr n) {
    // Untrimmed text in UTF-16 units. The offsets and lengths of the character data members count
    // these units, so U+1F600 counts as 2.
    std::u16string s;
    NodeText(s, n, false);
    return s;
}
static void SetContent16(Document* d, xmlNodePtr n, const std::u16string& s) {
    std::string u;
    AppendUtf8(u, s.data(), s.size());
    SetContent(d, n, u);
}

HRESULT NodeCore::data(BSTR* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    *p = AllocBstr(Content16(node_));
    return S_OK;
}
HRESULT NodeCore::putData(BSTR d) {
    NodeGuard g(this);
    Changes changes(g.doc());
    SetContent(g.doc(), node_, Utf8(d));
    return S_OK;
}
HRESULT NodeCore::length(LONG* p) {
    if (!p) return E_POINTER;
    NodeGuard g(this);
    *p = static_cast<LONG>(Content16(node_).size());
    return S_OK;
}
HRESULT NodeCore::substringData(LONG off, LONG count, BSTR* p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    NodeGuard g(this);
    std::u16string s = Content16(node_);
    // An offset equal to the length is allowed and gives an empty string. A count past the end is
    // cut: offset 3 and count 10 in "hello" give "lo".
    if (off < 0 || count < 0 || static_cast<size_t>(off) > s.size()) return E_INVALIDARG;
    *p = AllocBstr(s.substr(off, count));
    return S_OK;
}
HRESULT NodeCore::appendData(BSTR d) {
    NodeGuard g(this);
    Changes changes(g.doc());
    std::u16string s = Content16(node_);
    // The empty literal takes the place of a null BSTR, because append needs a valid pointer.
    s.append(d ? d : u"", BLen(d));
    SetContent16(g.doc(), node_, s);
    return S_OK;
}
HRESULT NodeCore::insertData(LONG off, BSTR d) {
    NodeGuard g(this);
    Changes changes(g.doc());
    std::u16string s = Content16(node_);
    // An offset equal to the length is valid and inserts at the end.
    if (off < 0 || static_cast<size_t>(off) > s.size()) return E_INVALIDARG;
    s.insert(off, d ? d : u"", BLen(d));
    SetContent16(g.doc(), node_, s);
    return S_OK;
}
HRESULT NodeCore::deleteData(LONG off, LONG count) {
    NodeGuard g(this);
    Changes changes(g.doc());
    std::u16string s = Content16(node_);
    if (off < 0 || count < 0 || static_cast<size_t>(off) > s.size()) return E_INVALIDARG;
    // Offset 1 and count 2 turn "hello" into "hlo"; a count past the end removes the rest.
    s.erase(off, count);
    SetContent16(g.doc(), node_, s);
    return S_OK;
}
HRESULT NodeCore::replaceData(LONG off, LONG count, BSTR d) {
    NodeGuard g(this);
    Changes changes(g.doc());
    std::u16string s = Content16(node_);
    if (off < 0 || count < 0 || static_cast<size_t>(off) > s.size()) return E_INVALIDARG;
    // Offset 1, count 3 and "a" turn "hello" into "hao". The new text may be longer or shorter
    // than the part it replaces.
    s.replace(off, count, d ? d : u"", BLen(d));
    SetContent16(g.doc(), node_, s);
    return S_OK;
}
HRESULT NodeCore::splitText(LONG off, IXMLDOMText** p) {
    if (p) *p = nullptr;
    NodeGuard g(this);
    Changes changes(g.doc());
    std::u16string s = Content16(node_);
    if (off < 0 || static_cast<size_t>(off) > s.size()) return E_INVALIDARG;
    // At offset 2, "hello" leaves "he" in this node and puts "llo" in a new one. The right part is
    // copied before the text is shortened.
    std::u16string right = s.substr(off);
    s.resize(off);
    SetContent16(g.doc(), node_, s);
    std::string r8;
    AppendUtf8(r8, right.data(), right.size());
    // A CDATA section splits into two CDATA sections; other nodes get a text node.
    xmlNodePtr t = node_->type == XML_CDATA_SECTION_NODE ? xmlNewCDataBlock(node_->doc, X(r8.data()), static_cast<int>(r8.size()))
                                                         : xmlNewDocTextLen(node_->doc, X(r8.data()), static_cast<int>(r8.size()));
    // LinkBefore keeps the two pieces apart, where libxml2's own linking would join adjacent text
    // again. Without a parent the new piece becomes a detached tree of its own.
    if (node_->parent) LinkBefore(node_->parent, t, node_->next);
    else g.doc()->detached_.insert(t);
    IXMLDOMNode* w = g.doc()->Wrap(t);
    if (p) *p = static_cast<IXMLDOMText*>(w);
    else w->Release();
    return S_OK;
}
HRESULT NodeCore::attrValue(VARIANT* p) { return nodeValue(p); }
HRESULT NodeCore::putAttrValue(VARIANT v) { return putNodeValue(v); }

// The result pointer is cleared even though the call is not implemented, so a caller does not read
// a stale value.
HRESULT XDocType::get_entities(IXMLDOMNamedNodeMap** p) { if (p) *p = nullptr; return E_NOTIMPL; }
HRESULT XDocType::get_notations(IXMLDOMNamedNodeMap** p) { if (p) *p = nullptr; return E_NOTIMPL; }

}  // namespace qvxml
