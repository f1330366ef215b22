// Node lists and the attribute map.
// - selectNodes and getElementsByTagName give a snapshot: the nodes selected
//   at the call, in document order;
// - childNodes is a live view of the parent's children.
// While any list of a document lives, no detached tree of it is freed, so the
// nodes a list refers to stay valid. A node that moves to another document is
// out of that guard: the list then holds its wrapper, which keeps it alive
// wherever it goes.
#include <cstring>

#include "base/strconv.h"
#include "xmlimpl.h"

namespace qvxml {

namespace {

// The document object that owns a node now (it may have moved since the list was made).
static Document* OwnerOf(xmlNodePtr n, Document* fallback) {
    // _private is read back as a NodeCore pointer first and only then cast down to Document.
    // Casting the void pointer straight to Document would give a wrong address if the NodeCore
    // base does not sit at offset zero. A null node, or one whose document has no object attached,
    // falls back to the list's own document.
    if (n && n->doc && n->doc->_private) return static_cast<Document*>(static_cast<NodeCore*>(n->doc->_private));
    return fallback;
}
// Locks the document that owns the node at this moment and exposes it as d. The methods below wrap
// nodes through g.d rather than doc_, so a node that has moved gets its wrapper from its new
// owner.
class OwnerLock {
public:
    OwnerLock(xmlNodePtr n, Document* fallback) {
        for (;;) {
            d = OwnerOf(n, fallback);
            d->lock_.lock();
            // The owner was looked up before the lock was held, so the node may have moved from A
            // to B in between. In that case the lock on A protects nothing here: it is dropped and
            // the loop tries B. After a match, d is the owner and its lock is held until the
            // destructor.
            if (OwnerOf(n, fallback) == d) return;
            d->lock_.unlock();
        }
    }
    ~OwnerLock() { d->lock_.unlock(); }
    Document* d;
};

// Holds the document and counts itself among its lists.
class ListBase {
public:
    explicit ListBase(Document* d) : doc_(d) {
        d->AddRef();
        ++d->lists_;
    }
    // The last list to go sweeps the detached trees whose freeing was put off while lists existed.
    // Both the count and detached_ are handled under the document's lock.
    ~ListBase() {
        {
            std::lock_guard<DocLock> g(doc_->lock_);
            if (--doc_->lists_ == 0 && !doc_->detached_.empty()) doc_->Sweep();
        }
        // Comes after the inner scope has closed, because this may be the last reference and the
        // guard must not unlock a lock that went away with its document.
        doc_->ReleaseDoc();
    }
protected:
    // Lists that point at nodes sign up to hear of moves out of their document.
    void Listen(NodeHolder* h) {
        std::lock_guard<DocLock> g(doc_->lock_);
        doc_->holders_.insert(h);
    }
    void Unlisten(NodeHolder* h) {
        std::lock_guard<DocLock> g(doc_->lock_);
        doc_->holders_.erase(h);
    }
    // Climbs from n to the root of its tree, so n counts as inside its own subtree and a null n is
    // inside nothing. The cost is the depth of n, not the size of the subtree.
    static bool Within(xmlNodePtr subtree, xmlNodePtr n) {
        for (xmlNodePtr p = n; p; p = p->parent)
            if (p == subtree) return true;
        return false;
    }
    Document* doc_;
};

// A wrapper reference taken on a node; released without any lock held.
class Pins {
public:
    ~Pins() {
        for (IXMLDOMNode* n : pins_) n->Release();
    }
    // Takes over the reference that Wrap returns; a null result is not stored, so the destructor
    // can release without checking.
    void Add(Document* to, xmlNodePtr n) {
        if (IXMLDOMNode* w = to->Wrap(n)) pins_.push_back(w);
    }
private:
    std::vector<IXMLDOMNode*> pins_;
};

// The node vector is fixed at construction, so length and indexes do not change when the tree is
// edited. Moved pins each entry at most once: after that the wrapper reference holds the node
// through later moves too.
class SnapshotList final : public SimpleObject<SnapshotList, IXMLDOMNodeList>, ListBase, NodeHolder {
public:
    SnapshotList(Document* d, std::vector<xmlNodePtr>&& n) : ListBase(d), nodes_(std::move(n)) { Listen(this); }
    void Moved(xmlNodePtr subtree, Document* to) override {
        // Nodes not yet pinned are still in doc_, which frees none of them while we live.
        if (pinned_.empty()) pinned_.assign(nodes_.size(), false);
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (!pinned_[i] && Within(subtree, nodes_[i])) {
                pins_.Add(to, nodes_[i]);
                pinned_[i] = true;
            }
    }
    HRESULT get_item(LONG i, IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        if (i < 0 || static_cast<size_t>(i) >= nodes_.size()) return S_FALSE;
        // nodes_ itself needs no lock as it is not modified after construction; the lock is for
        // the node and for the document that creates the wrapper.
        OwnerLock g(nodes_[i], doc_);
        *p = g.d->Wrap(nodes_[i]);
        return S_OK;
    }
    HRESULT get_length(LONG* p) override {
        if (!p) return E_POINTER;
        *p = static_cast<LONG>(nodes_.size());
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        // fetch_add claims the index in one step, so two threads calling at once get different
        // nodes. With 3 nodes the fourth call claims 3, finds it past the end and puts pos_ back
        // from 4 to 3, so repeated calls at the end do not push the counter further.
        size_t i = pos_.fetch_add(1);
        if (i >= nodes_.size()) { pos_ = nodes_.size(); *p = nullptr; return S_FALSE; }
        return get_item(static_cast<LONG>(i), p);
    }
    HRESULT reset() override { pos_ = 0; return S_OK; }
    HRESULT get__newEnum(IUnknown** p) override { if (p) *p = nullptr; return E_NOTIMPL; }
private:
    // Unlisten runs before any member is destroyed, so Moved cannot reach a half-destroyed list.
    // The pins are released next, with no lock held, and ListBase gives up the document last.
    ~SnapshotList() override { Unlisten(this); }
    std::vector<xmlNodePtr> nodes_;
    std::atomic<size_t> pos_{0};
    std::vector<bool> pinned_;   // under doc_'s lock
    Pins pins_;
};

// Decides which children exist for callers of ChildList. First, counting and indexing must all
// agree on it: for an XInclude start marker, an element and a text, the length is 2 and index 0 is
// the element.
static bool Shown(xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_DECL: case XML_ATTRIBUTE_DECL: case XML_ENTITY_DECL: case XML_NAMESPACE_DECL: case XML_XINCLUDE_START: case XML_XINCLUDE_END:
        return false;
    default: return true;
    }
}

// Keeps the parent, not the children, and walks the sibling chain on each call. For that reason
// only the parent is pinned when it moves out of the document.
class ChildList final : public SimpleObject<ChildList, IXMLDOMNodeList>, ListBase, NodeHolder {
public:
    ChildList(Document* d, xmlNodePtr parent) : ListBase(d), parent_(parent) { Listen(this); }
    void Moved(xmlNodePtr subtree, Document* to) override {
        if (pinned_) return;
        if (Within(subtree, parent_)) {
            pins_.Add(to, parent_);
            pinned_ = true;
            // Its children may move on from a document we hear nothing of.
            cacheNode_ = nullptr;
        } else if (cacheNode_ && Within(subtree, cacheNode_)) {
            // The parent stays but the remembered node leaves, either by itself or within a larger
            // tree it was put into after leaving the parent. Its lifetime is then no longer
            // covered by this list, so the pointer must not be looked at again.
            cacheNode_ = nullptr;
        }
    }
    HRESULT get_item(LONG i, IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        OwnerLock g(parent_, doc_);
        xmlNodePtr n = At(i);
        if (!n) return S_FALSE;
        *p = g.d->Wrap(n);
        return S_OK;
    }
    // Counts afresh on each call, so a loop that asks for the length at every step walks all the
    // children every time.
    HRESULT get_length(LONG* p) override {
        if (!p) return E_POINTER;
        OwnerLock g(parent_, doc_);
        LONG n = 0;
        for (xmlNodePtr c = First(); c; c = c->next)
            if (Shown(c)) ++n;
        *p = n;
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        OwnerLock g(parent_, doc_);
        // pos_ is an index into the live children, and it does not advance at the end. After two
        // children have been returned the call gives S_FALSE with pos_ at 2; if a third is then
        // appended, the next call returns it.
        xmlNodePtr n = At(pos_);
        if (!n) { *p = nullptr; return S_FALSE; }
        ++pos_;
        *p = g.d->Wrap(n);
        return S_OK;
    }
    HRESULT reset() override { OwnerLock g(parent_, doc_); pos_ = 0; return S_OK; }
    HRESULT get__newEnum(IUnknown** p) override { if (p) *p = nullptr; return E_NOTIMPL; }
private:
    ~ChildList() override { Unlisten(this); }
    xmlNodePtr First() const {
        // In libxml2 the children pointer of an entity reference leads to the entity's
        // declaration, not to nodes owned by the reference, so following it would leave this
        // parent. Such nodes, DTD nodes and a null parent are shown as empty.
        if (!parent_ || parent_->type == XML_ENTITY_REF_NODE || parent_->type == XML_DTD_NODE) return nullptr;
        return parent_->children;
    }
    // Sequential access stays linear: the last position is remembered while it is still a child.
    xmlNodePtr At(LONG i) {
        if (i < 0) return nullptr;
        xmlNodePtr c;
        LONG k;
        // Siblings are walked forwards, so the remembered position helps only for the same or a
        // later index. After item 5, item 6 costs one step, while item 2 starts again from the
        // first child.
        if (cacheNode_ && !pinned_ && cacheNode_->parent == parent_ && cacheIndex_ <= i) { c = cacheNode_; k = cacheIndex_; }
        else {
            c = First();
            while (c && !Shown(c)) c = c->next;
            k = 0;
        }
        // k counts shown nodes only; hidden ones are passed over without raising it. Running out
        // of siblings leaves c null, which callers report as S_FALSE, and the remembered position
        // is then left as it was.
        while (c && k < i) {
            c = c->next;
            while (c && !Shown(c)) c = c->next;
            ++k;
        }
        if (c && !pinned_) { cacheNode_ = c; cacheIndex_ = k; }
        return c;
    }
    xmlNodePtr parent_;
    bool pinned_ = false;   // set under doc_'s lock
    Pins pins_;
    LONG pos_ = 0;
    xmlNodePtr cacheNode_ = nullptr;
    LONG cacheIndex_ = 0;
};

// Namespace declarations first (as the element carries them), then attributes.
class AttributeMap final : public SimpleObject<AttributeMap, IXMLDOMNamedNodeMap>, ListBase, NodeHolder {
public:
    AttributeMap(Document* d, xmlNodePtr e) : ListBase(d), elem_(e) { Listen(this); }
    void Moved(xmlNodePtr subtree, Document* to) override {
        if (!pinned_ && Within(subtree, elem_)) {
            pins_.Add(to, elem_);
            pinned_ = true;
        }
    }
    // Compares qualified names, prefix included, as UTF-8. Name walks from the start for each
    // index, so the search is quadratic in the number of entries. One lock covers both the search
    // and Item, so the index found still means the same entry when it is wrapped.
    HRESULT getNamedItem(BSTR name, IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        std::string q = Utf8(name);
        OwnerLock g(elem_, doc_);
        LONG n = Count();
        for (LONG i = 0; i < n; ++i) {
            std::u16string nm;
            Name(i, nm);
            if (qv::ToUtf8(nm) == q) return Item(g.d, i, p);
        }
        return S_FALSE;
    }
    HRESULT setNamedItem(IXMLDOMNode* item, IXMLDOMNode** p) override {
        if (p) *p = nullptr;
        IXMLDOMAttribute* a = nullptr;
        if (!item || FAILED(item->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(&a)))) return E_INVALIDARG;
        // The work is passed to the element's own setAttributeNode, with no OwnerLock of this
        // method held during the call. Elem locks just long enough to obtain the wrapper, and its
        // reference keeps the element alive until ReleaseElem.
        NodeCore* ec = Elem();
        IXMLDOMAttribute* old = nullptr;
        HRESULT hr = ec ? ec->setAttributeNode(a, &old) : E_FAIL;
        // A displaced attribute is not handed to the caller: its reference is dropped here, and p
        // receives the newly set item with a reference of its own.
        if (old) old->Release();
        if (SUCCEEDED(hr) && p) { *p = item; item->AddRef(); }
        a->Release();
        ReleaseElem(ec);
        return hr;
    }
    HRESULT removeNamedItem(BSTR name, IXMLDOMNode** p) override {
        if (p) *p = nullptr;
        IXMLDOMNode* n = nullptr;
        HRESULT hr = getNamedItem(name, &n);
        // S_FALSE for a name that is not found is also a success code, so the test is against
        // S_OK; p is already null by then.
        if (hr != S_OK) return hr;
        hr = Detach(n);
        // The reference obtained by the lookup passes to the caller on success and is released
        // otherwise.
        if (p && SUCCEEDED(hr)) *p = n;
        else n->Release();
        return hr;
    }
    HRESULT get_item(LONG i, IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        OwnerLock g(elem_, doc_);
        return Item(g.d, i, p);
    }
    HRESULT get_length(LONG* p) override {
        if (!p) return E_POINTER;
        OwnerLock g(elem_, doc_);
        *p = Count();
        return S_OK;
    }
    HRESULT getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        std::string b = Utf8(baseName), u = Utf8(namespaceURI);
        OwnerLock g(elem_, doc_);
        // Searches attributes only, so namespace declarations are not found by this route. An
        // attribute without a namespace is compared through a substitute string, as comparing a
        // std::string with a null pointer is undefined.
        for (xmlAttrPtr a = elem_->properties; a; a = a->next) {
            const char* au = a->ns && a->ns->href ? reinterpret_cast<const char*>(a->ns->href) : "";
            if (b == reinterpret_cast<const char*>(a->name) && u == au) {
                *p = g.d->Wrap(reinterpret_cast<xmlNodePtr>(a));
                return S_OK;
            }
        }
        return S_FALSE;
    }
    HRESULT removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** p) override {
        IXMLDOMNode* n = nullptr;
        HRESULT hr = getQualifiedItem(baseName, namespaceURI, &n);
        if (hr != S_OK) { if (p) *p = nullptr; return hr; }
        hr = Detach(n);
        if (p) *p = n;
        else n->Release();
        return hr;
    }
    HRESULT nextNode(IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        OwnerLock g(elem_, doc_);
        HRESULT hr = Item(g.d, pos_, p);
        // The position moves only when an entry was returned, so calls at the end keep giving
        // S_FALSE and a null pointer.
        if (hr == S_OK) ++pos_;
        return hr;
    }
    HRESULT reset() override { pos_ = 0; return S_OK; }
    HRESULT get__newEnum(IUnknown** p) override { if (p) *p = nullptr; return E_NOTIMPL; }
private:
    ~AttributeMap() override { Unlisten(this); }
    // Returns the element's core with one reference held through its wrapper; each call must be
    // paired with ReleaseElem.
    NodeCore* Elem() {
        OwnerLock g(elem_, doc_);
        IXMLDOMNode* n = g.d->Wrap(elem_);
        return CoreOf(n);
    }
    void ReleaseElem(NodeCore* c) { if (c) c->itf()->Release(); }
    // Takes the found attribute node off the element.
    HRESULT Detach(IXMLDOMNode* n) {
        IXMLDOMAttribute* a = nullptr;
        n->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(&a));
        NodeCore* ec = Elem();
        IXMLDOMAttribute* out = nullptr;
        HRESULT hr = ec->removeAttributeNode(a, &out);
        // The caller of Detach already holds its own reference to the attribute, so the one handed
        // back by the removal is surplus.
        if (out) out->Release();
        a->Release();
        ReleaseElem(ec);
        return hr;
    }
    // Count, Name and Item must be called with the owner's lock held, and must go through nsDef
    // and properties in the same order, or an index would mean different entries in each.
    LONG Count() {
        LONG n = 0;
        for (xmlNsPtr ns = elem_->nsDef; ns; ns = ns->next) ++n;
        for (xmlAttrPtr a = elem_->properties; a; a = a->next) ++n;
        return n;
    }
    // Appends for attributes, so out must arrive empty; an index out of range leaves it untouched.
    // A default declaration is named xmlns and one with prefix p is named xmlns:p.
    void Name(LONG i, std::u16string& out) {
        for (xmlNsPtr ns = elem_->nsDef; ns; ns = ns->next, --i)
            if (i == 0) {
                out = u"xmlns";
                if (ns->prefix) { out.push_back(u':'); AppendUtf16(out, ns->prefix); }
                return;
            }
        for (xmlAttrPtr a = elem_->properties; a; a = a->next, --i)
            if (i == 0) {
                if (a->ns && a->ns->prefix) { AppendUtf16(out, a->ns->prefix); out.push_back(u':'); }
                AppendUtf16(out, a->name);
                return;
            }
    }
    HRESULT Item(Document* d, LONG i, IXMLDOMNode** p) {
        *p = nullptr;
        if (i < 0) return S_FALSE;
        // i counts down across both loops. With one declaration and attributes x and y, index 2
        // drops to 1 after the declaration and to 0 after x, which selects y. WrapNs is given the
        // element as well because an xmlNs has no link back to it.
        for (xmlNsPtr ns = elem_->nsDef; ns; ns = ns->next, --i)
            if (i == 0) { *p = d->WrapNs(elem_, ns); return S_OK; }
        for (xmlAttrPtr a = elem_->properties; a; a = a->next, --i)
            if (i == 0) { *p = d->Wrap(reinterpret_cast<xmlNodePtr>(a)); return S_OK; }
        return S_FALSE;
    }
    xmlNodePtr elem_;
    LONG pos_ = 0;
    bool pinned_ = false;   // set under doc_'s lock
    Pins pins_;
};

}  // namespace

// The node vector is moved into the list, not copied. As in the two functions below, out is
// written only on success and then carries one reference, which the caller must release.
HRESULT MakeSnapshotList(Document* d, std::vector<xmlNodePtr>&& nodes, IXMLDOMNodeList** out) {
    auto* l = new (std::nothrow) SnapshotList(d, std::move(nodes));
    if (!l) return E_OUTOFMEMORY;
    l->AddRef();
    *out = l;
    return S_OK;
}
HRESULT MakeChildList(Document* d, xmlNodePtr parent, IXMLDOMNodeList** out) {
    auto* l = new (std::nothrow) ChildList(d, parent);
    if (!l) return E_OUTOFMEMORY;
    l->AddRef();
    *out = l;
    return S_OK;
}
HRESULT MakeAttributeMap(Document* d, xmlNodePtr elem, IXMLDOMNamedNodeMap** out) {
    auto* m = new (std::nothrow) AttributeMap(d, elem);
    if (!m) return E_OUTOFMEMORY;
    m->AddRef();
    *out = m;
    return S_OK;
}

}  // namespace qvxml
