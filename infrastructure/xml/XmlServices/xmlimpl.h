// Internals of the XML services: the document object, node wrappers and the
// helpers they share. Each libxml2 node has at most one wrapper, found through
// the node's _private field, so the same node always gives the same object.
// Every wrapper holds a reference on its document object; the document frees
// its libxml2 trees when the last reference goes.
#pragma once
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xml/msxml.h"
#include "xml/nodefor.h"
#include "xml/treeread.h"

namespace qvxml {

// ---- small helpers --------------------------------------------------------------
BSTR AllocBstr(std::u16string_view s);
BSTR BstrFromUtf8(const xmlChar* s);
BSTR BstrFromUtf8(const char* s, size_t n);
void AppendUtf8(std::string& out, const char16_t* s, size_t n);
std::string Utf8(BSTR b);
// Appends everything left in the stream; the stream's failure is returned.
HRESULT ReadAll(ISequentialStream* s, std::string& out);
inline size_t BLen(BSTR b) { return b ? SysStringLen(b) : 0; }
// Sets the thread's error object and returns hr.
HRESULT Fail(HRESULT hr, std::u16string_view reason);
HRESULT Fail(HRESULT hr, const std::string& reasonUtf8);

// The entity loader's policy for the current thread (see loader.cpp).
enum { kLoaderDefault = 0, kLoaderRefuse = 1, kLoaderLocal = 2 };
extern thread_local int t_loaderPolicy;
class LoaderPolicy {
public:
    explicit LoaderPolicy(int p) : prev_(t_loaderPolicy) { t_loaderPolicy = p; }
    ~LoaderPolicy() { t_loaderPolicy = prev_; }
private:
    int prev_;
};

// A recursive lock that the apartment-threaded document never takes.
class DocLock {
public:
    explicit DocLock(bool freeThreaded) : ft_(freeThreaded) {}
    void lock() { if (ft_) m_.lock(); }
    void unlock() { if (ft_) m_.unlock(); }
    bool freeThreaded() const { return ft_; }
private:
    bool ft_;
    std::recursive_mutex m_;
};

class Document;
class NodeCore;
ULONG ReleaseNode(NodeCore* n);

// A list that keeps raw pointers to nodes of its document. Nodes of a document
// are not freed while any of its lists lives, but that does not hold once a node
// moves to another document: the move lets the list pin what leaves.
class NodeHolder {
public:
    virtual ~NodeHolder() = default;
    // Called with both documents locked, after subtree moved to `to`.
    virtual void Moved(xmlNodePtr subtree, Document* to) = 0;
};

// What every node wrapper (and the document object) holds.
class NodeCore {
public:
    NodeCore(xmlNodePtr n, Document* d) : node_(n), doc_(d) {}
    virtual IXMLDOMNode* itf() = 0;   // no reference added
    xmlNodePtr node_;                  // for a namespace declaration: its element
    xmlNsPtr nsdecl_ = nullptr;        // set when the wrapper stands for an xmlns attribute
    Document* doc_;                    // changed only under both documents' locks
    std::atomic<long> refs_{0};

    // ---- IXMLDOMNode members (document.cpp) ----
    HRESULT nodeName(BSTR* p);
    HRESULT nodeValue(VARIANT* p);
    HRESULT putNodeValue(VARIANT v);
    HRESULT nodeType(DOMNodeType* p);
    HRESULT parentNode(IXMLDOMNode** p);
    HRESULT childNodes(IXMLDOMNodeList** p);
    HRESULT firstChild(IXMLDOMNode** p);
    HRESULT lastChild(IXMLDOMNode** p);
    HRESULT previousSibling(IXMLDOMNode** p);
    HRESULT nextSibling(IXMLDOMNode** p);
    HRESULT attributes(IXMLDOMNamedNodeMap** p);
    HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT ref, IXMLDOMNode** out);
    HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out);
    HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** out);
    HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** out);
    HRESULT hasChildNodes(VARIANT_BOOL* p);
    HRESULT ownerDocument(IXMLDOMDocument** p);
    HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** p);
    HRESULT nodeTypeString(BSTR* p);
    HRESULT text(BSTR* p);
    HRESULT putText(BSTR t);
    HRESULT specified(VARIANT_BOOL* p);
    HRESULT xml(BSTR* p);
    HRESULT transformNode(IXMLDOMNode* ss, BSTR* p);
    HRESULT evaluateText(BSTR q, BSTR* p);
    HRESULT readTree(HRESULT (*read)(xmlNodePtr, void*), void* context);
    HRESULT nodeFor(xmlNodePtr n, IXMLDOMNode** p);
    uint64_t changeCount();
    HRESULT selectNodes(BSTR q, IXMLDOMNodeList** p);
    HRESULT selectSingleNode(BSTR q, IXMLDOMNode** p);
    HRESULT namespaceURI(BSTR* p);
    HRESULT prefix(BSTR* p);
    HRESULT baseName(BSTR* p);
    HRESULT transformNodeToObject(IXMLDOMNode* ss, VARIANT out);
    // element members
    HRESULT getAttribute(BSTR name, VARIANT* v);
    HRESULT setAttribute(BSTR name, VARIANT v);
    HRESULT removeAttribute(BSTR name);
    HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** p);
    HRESULT setAttributeNode(IXMLDOMAttribute* a, IXMLDOMAttribute** p);
    HRESULT removeAttributeNode(IXMLDOMAttribute* a, IXMLDOMAttribute** p);
    HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** p);
    HRESULT normalize();
    // character data, attribute and PI members
    HRESULT data(BSTR* p);
    HRESULT putData(BSTR d);
    HRESULT length(LONG* p);
    HRESULT substringData(LONG off, LONG count, BSTR* p);
    HRESULT appendData(BSTR d);
    HRESULT insertData(LONG off, BSTR d);
    HRESULT deleteData(LONG off, LONG count);
    HRESULT replaceData(LONG off, LONG count, BSTR d);
    HRESULT splitText(LONG off, IXMLDOMText** p);
    HRESULT attrValue(VARIANT* p);
    HRESULT putAttrValue(VARIANT v);

    xmlNodePtr tnode() const { return node_; }
    bool isNsDecl() const { return nsdecl_ != nullptr; }

protected:
    // Wrappers go with their last Release (ReleaseNode), the document with its own.
    virtual ~NodeCore() = default;
    friend ULONG ReleaseNode(NodeCore* n);
};

// Takes the lock of the node's document (following a move to another document).
class NodeGuard {
public:
    explicit NodeGuard(NodeCore* n);
    ~NodeGuard();
    Document* doc() const { return d_; }
private:
    Document* d_;
};
// Moves the change count of the documents it names on as it goes, under
// their locks.
class Changes {
public:
    explicit Changes(Document* a, Document* b = nullptr) : a_(a), b_(b == a ? nullptr : b) {}
    ~Changes();
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;
private:
    Document* a_;
    Document* b_;
};
// Locks two documents (in address order; once when they are the same).
class PairGuard {
public:
    PairGuard(Document* a, Document* b);
    ~PairGuard();
private:
    Document* a_;
    Document* b_;
};

}  // namespace qvxml
// Asked for by CoreOf only: a node answers its NodeCore, without a
// reference, where a dynamic_cast across its interfaces costs far more.
struct IQvxmlNodeCore : IUnknown {};
QV_DEFINE_IID(IQvxmlNodeCore, "9C2B5E0B-3F61-4B7E-9A51-0D7E6C1F4A22");
namespace qvxml {

// Node wrappers. All IXMLDOMNode members forward to NodeCore.
// Every object answers ISupportErrorInfo: its failures set the thread's error object.
class ErrorInfoSupport : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};
}  // namespace qvxml
// ErrorInfoSupport stands for ISupportErrorInfo in a ComObject's interface list.
template <> struct qv::iid_traits<qvxml::ErrorInfoSupport> : qv::iid_traits<ISupportErrorInfo> {};
namespace qvxml {

template <class Derived, class I>
class NodeImpl : public qv::DispatchImpl<Derived, I>, public ErrorInfoSupport, public IXPathText, public IXMLNodeTree,
                 public IXMLNodeFor, public IXMLChangeCount,
                 public NodeCore {
public:
    NodeImpl(xmlNodePtr n, Document* d) : NodeCore(n, d) {}
    IXMLDOMNode* itf() override { return static_cast<I*>(this); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IQvxmlNodeCore) {
            *ppv = static_cast<NodeCore*>(this);
            return S_OK;
        }
        if (riid == IID_IUnknown || riid == IID_IDispatch || qv::detail::answers<I>(riid)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_ISupportErrorInfo) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IXPathText) {
            *ppv = static_cast<IXPathText*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IXMLNodeTree) {
            *ppv = static_cast<IXMLNodeTree*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IXMLNodeFor) {
            *ppv = static_cast<IXMLNodeFor*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IXMLChangeCount) {
            *ppv = static_cast<IXMLChangeCount*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override;  // defined below

    HRESULT get_nodeName(BSTR* p) override { return nodeName(p); }
    HRESULT get_nodeValue(VARIANT* p) override { return nodeValue(p); }
    HRESULT put_nodeValue(VARIANT v) override { return putNodeValue(v); }
    HRESULT get_nodeType(DOMNodeType* p) override { return nodeType(p); }
    HRESULT get_parentNode(IXMLDOMNode** p) override { return parentNode(p); }
    HRESULT get_childNodes(IXMLDOMNodeList** p) override { return childNodes(p); }
    HRESULT get_firstChild(IXMLDOMNode** p) override { return firstChild(p); }
    HRESULT get_lastChild(IXMLDOMNode** p) override { return lastChild(p); }
    HRESULT get_previousSibling(IXMLDOMNode** p) override { return previousSibling(p); }
    HRESULT get_nextSibling(IXMLDOMNode** p) override { return nextSibling(p); }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** p) override { return attributes(p); }
    HRESULT insertBefore(IXMLDOMNode* c, VARIANT r, IXMLDOMNode** o) override { return NodeCore::insertBefore(c, r, o); }
    HRESULT replaceChild(IXMLDOMNode* c, IXMLDOMNode* old, IXMLDOMNode** o) override { return NodeCore::replaceChild(c, old, o); }
    HRESULT removeChild(IXMLDOMNode* c, IXMLDOMNode** o) override { return NodeCore::removeChild(c, o); }
    HRESULT appendChild(IXMLDOMNode* c, IXMLDOMNode** o) override { return NodeCore::appendChild(c, o); }
    HRESULT hasChildNodes(VARIANT_BOOL* p) override { return NodeCore::hasChildNodes(p); }
    HRESULT get_ownerDocument(IXMLDOMDocument** p) override { return ownerDocument(p); }
    HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** p) override { return NodeCore::cloneNode(deep, p); }
    HRESULT get_nodeTypeString(BSTR* p) override { return nodeTypeString(p); }
    HRESULT get_text(BSTR* p) override { return text(p); }
    HRESULT put_text(BSTR t) override { return putText(t); }
    HRESULT get_specified(VARIANT_BOOL* p) override { return specified(p); }
    HRESULT get_definition(IXMLDOMNode** p) override { if (p) *p = nullptr; return E_NOTIMPL; }
    HRESULT get_nodeTypedValue(VARIANT* p) override { return nodeValue(p); }
    HRESULT put_nodeTypedValue(VARIANT v) override { return putNodeValue(v); }
    HRESULT get_dataType(VARIANT* p) override { if (!p) return E_POINTER; VariantInit(p); p->vt = VT_NULL; return S_FALSE; }
    HRESULT put_dataType(BSTR) override { return E_NOTIMPL; }
    HRESULT get_xml(BSTR* p) override { return xml(p); }
    HRESULT transformNode(IXMLDOMNode* s, BSTR* p) override { return NodeCore::transformNode(s, p); }
    HRESULT selectNodes(BSTR q, IXMLDOMNodeList** p) override { return NodeCore::selectNodes(q, p); }
    HRESULT selectSingleNode(BSTR q, IXMLDOMNode** p) override { return NodeCore::selectSingleNode(q, p); }
    HRESULT get_parsed(VARIANT_BOOL* p) override { if (!p) return E_POINTER; *p = VARIANT_TRUE; return S_OK; }
    HRESULT get_namespaceURI(BSTR* p) override { return namespaceURI(p); }
    HRESULT get_prefix(BSTR* p) override { return prefix(p); }
    HRESULT get_baseName(BSTR* p) override { return baseName(p); }
    HRESULT transformNodeToObject(IXMLDOMNode* s, VARIANT o) override { return NodeCore::transformNodeToObject(s, o); }
    HRESULT evaluateText(BSTR q, BSTR* p) override { return NodeCore::evaluateText(q, p); }
    HRESULT ReadTree(HRESULT (*read)(xmlNodePtr, void*), void* context) override {
        return NodeCore::readTree(read, context);
    }
    HRESULT NodeFor(xmlNodePtr n, IXMLDOMNode** p) override { return NodeCore::nodeFor(n, p); }
    uint64_t ChangeCount() override { return NodeCore::changeCount(); }
};

template <class Derived, class I> class CharDataImpl : public NodeImpl<Derived, I> {
public:
    using NodeImpl<Derived, I>::NodeImpl;
    HRESULT get_data(BSTR* p) override { return this->data(p); }
    HRESULT put_data(BSTR d) override { return this->putData(d); }
    HRESULT get_length(LONG* p) override { return this->length(p); }
    HRESULT substringData(LONG o, LONG c, BSTR* p) override { return NodeCore::substringData(o, c, p); }
    HRESULT appendData(BSTR d) override { return NodeCore::appendData(d); }
    HRESULT insertData(LONG o, BSTR d) override { return NodeCore::insertData(o, d); }
    HRESULT deleteData(LONG o, LONG c) override { return NodeCore::deleteData(o, c); }
    HRESULT replaceData(LONG o, LONG c, BSTR d) override { return NodeCore::replaceData(o, c, d); }
};

class XElement final : public NodeImpl<XElement, IXMLDOMElement> {
public:
    using NodeImpl::NodeImpl;
    HRESULT get_tagName(BSTR* p) override { return nodeName(p); }
    HRESULT getAttribute(BSTR n, VARIANT* v) override { return NodeCore::getAttribute(n, v); }
    HRESULT setAttribute(BSTR n, VARIANT v) override { return NodeCore::setAttribute(n, v); }
    HRESULT removeAttribute(BSTR n) override { return NodeCore::removeAttribute(n); }
    HRESULT getAttributeNode(BSTR n, IXMLDOMAttribute** p) override { return NodeCore::getAttributeNode(n, p); }
    HRESULT setAttributeNode(IXMLDOMAttribute* a, IXMLDOMAttribute** p) override { return NodeCore::setAttributeNode(a, p); }
    HRESULT removeAttributeNode(IXMLDOMAttribute* a, IXMLDOMAttribute** p) override { return NodeCore::removeAttributeNode(a, p); }
    HRESULT getElementsByTagName(BSTR n, IXMLDOMNodeList** p) override { return NodeCore::getElementsByTagName(n, p); }
    HRESULT normalize() override { return NodeCore::normalize(); }

private:
    ~XElement() override = default;
};
class XAttribute final : public NodeImpl<XAttribute, IXMLDOMAttribute> {
public:
    using NodeImpl::NodeImpl;
    HRESULT get_name(BSTR* p) override { return nodeName(p); }
    HRESULT get_value(VARIANT* p) override { return attrValue(p); }
    HRESULT put_value(VARIANT v) override { return putAttrValue(v); }

private:
    ~XAttribute() override = default;
};
class XText final : public CharDataImpl<XText, IXMLDOMText> {
public:
    using CharDataImpl::CharDataImpl;
    HRESULT splitText(LONG o, IXMLDOMText** p) override { return NodeCore::splitText(o, p); }

private:
    ~XText() override = default;
};
class XCData final : public CharDataImpl<XCData, IXMLDOMCDATASection> {
public:
    using CharDataImpl::CharDataImpl;
    HRESULT splitText(LONG o, IXMLDOMText** p) override { return NodeCore::splitText(o, p); }

private:
    ~XCData() override = default;
};
class XComment final : public CharDataImpl<XComment, IXMLDOMComment> {
public:
    using CharDataImpl::CharDataImpl;

private:
    ~XComment() override = default;
};
class XPI final : public NodeImpl<XPI, IXMLDOMProcessingInstruction> {
public:
    using NodeImpl::NodeImpl;
    HRESULT get_target(BSTR* p) override { return nodeName(p); }
    HRESULT get_data(BSTR* p) override { return data(p); }
    HRESULT put_data(BSTR d) override { return putData(d); }

private:
    ~XPI() override = default;
};
class XEntityRef final : public NodeImpl<XEntityRef, IXMLDOMEntityReference> {
public:
    using NodeImpl::NodeImpl;

private:
    ~XEntityRef() override = default;
};
class XFragment final : public NodeImpl<XFragment, IXMLDOMDocumentFragment> {
public:
    using NodeImpl::NodeImpl;

private:
    ~XFragment() override = default;
};
class XDocType final : public NodeImpl<XDocType, IXMLDOMDocumentType> {
public:
    using NodeImpl::NodeImpl;
    HRESULT get_name(BSTR* p) override { return nodeName(p); }
    HRESULT get_entities(IXMLDOMNamedNodeMap** p) override;
    HRESULT get_notations(IXMLDOMNamedNodeMap** p) override;

private:
    ~XDocType() override = default;
};
class XOther final : public NodeImpl<XOther, IXMLDOMNode> {
public:
    using NodeImpl::NodeImpl;

private:
    ~XOther() override = default;
};

// A wrapper-free object with IDispatch over I.
template <class Derived, class I> using SimpleObject = qv::ComObject<Derived, qv::DispatchImpl<Derived, I>, ErrorInfoSupport>;

// parseError of a document.
class ParseError final : public SimpleObject<ParseError, IXMLDOMParseError> {
public:
    LONG code = 0, line = 0, linepos = 0, filepos = 0;
    std::u16string url, reason, srcText;
    HRESULT get_errorCode(LONG* p) override { if (!p) return E_POINTER; *p = code; return S_OK; }
    HRESULT get_url(BSTR* p) override { if (!p) return E_POINTER; *p = url.empty() ? nullptr : AllocBstr(url); return S_OK; }
    HRESULT get_reason(BSTR* p) override { if (!p) return E_POINTER; *p = reason.empty() ? nullptr : AllocBstr(reason); return S_OK; }
    HRESULT get_srcText(BSTR* p) override { if (!p) return E_POINTER; *p = srcText.empty() ? nullptr : AllocBstr(srcText); return S_OK; }
    HRESULT get_line(LONG* p) override { if (!p) return E_POINTER; *p = line; return S_OK; }
    HRESULT get_linepos(LONG* p) override { if (!p) return E_POINTER; *p = linepos; return S_OK; }
    HRESULT get_filepos(LONG* p) override { if (!p) return E_POINTER; *p = filepos; return S_OK; }

private:
    ~ParseError() override = default;
};

// The document object: the document node's wrapper and owner of the trees.
class Document final : public NodeImpl<Document, IXMLDOMDocument2> {
public:
    explicit Document(bool freeThreaded);
    static HRESULT Create(bool freeThreaded, IUnknown* outer, REFIID riid, void** ppv);
    ULONG ReleaseDoc();

    DocLock lock_;
    xmlDocPtr xdoc_ = nullptr;
    // Options.
    bool async_ = true, validate_ = true, resolveExternals_ = false, preserveWS_ = false;
    std::u16string selectionNamespaces_;  // as set, for getProperty
    std::vector<std::pair<std::string, std::string>> nsMap_;  // prefix, uri (UTF-8)
    std::u16string url_;
    LONG readyState_ = 4;
    ParseError* parseError_ = nullptr;
    // Trees that are not part of the document: made by create*, removed, or moved out.
    std::unordered_set<xmlNodePtr> detached_;
    std::vector<xmlDocPtr> retired_;       // trees replaced by a load while wrappers pointed into them
    std::vector<xmlNsPtr> loose_ns_;       // bindings of nodes whose declaration is gone
    xmlXPathContextPtr xpath_ = nullptr;   // reused for every selection
    // The namespaces set before the current ones, with their context: code
    // that switches between two sets and back finds its context ready.
    bool haveSpare_ = false;
    std::u16string spareNamespaces_;
    std::vector<std::pair<std::string, std::string>> spareNsMap_;
    xmlXPathContextPtr spareXPath_ = nullptr;
    std::unordered_map<std::string, xmlXPathCompExprPtr> compiled_;  // expressions seen lately
    long wrappers_ = 0;                    // live node wrappers (not counting the document)
    long lists_ = 0;                       // live node lists and maps
    std::unordered_set<NodeHolder*> holders_;  // lists that must hear of nodes moving out
    bool hasEntityRefs_ = false;

    // Tree management (caller holds the lock).
    IXMLDOMNode* Wrap(xmlNodePtr n);      // new reference, null for null
    IXMLDOMNode* WrapNs(xmlNodePtr elem, xmlNsPtr ns);
    void Detach(xmlNodePtr n);             // unlinks n and keeps it as a detached tree
    void Attach(xmlNodePtr n) { detached_.erase(n); }
    void MaybeFree(xmlNodePtr n);          // frees n's detached tree when nothing refers to it
    void Sweep();
    xmlNsPtr LooseNs(const xmlChar* href, const xmlChar* prefix);
    void SeverNamespaces(xmlNodePtr subtree);
    void ReplaceTree(xmlDocPtr nd);
    void ResetXPath();
    xmlXPathContextPtr XPath(xmlNodePtr ctx);
    void SetParseError(ParseError* pe);
    // Every change of the tree moves the count on. Changes are made under the
    // document's lock (or on its one thread): a plain store will do.
    void Changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    uint64_t ChangesMade() const { return changes_.load(std::memory_order_acquire); }
    // Tells this document's lists that subtree now belongs to `to` (both locked).
    void MovedOut(xmlNodePtr subtree, Document* to) {
        for (NodeHolder* h : holders_) h->Moved(subtree, to);
    }

    // IXMLDOMDocument
    HRESULT get_doctype(IXMLDOMDocumentType** p) override;
    HRESULT get_implementation(IXMLDOMImplementation** p) override;
    HRESULT get_documentElement(IXMLDOMElement** p) override;
    HRESULT putref_documentElement(IXMLDOMElement* e) override;
    HRESULT createElement(BSTR tagName, IXMLDOMElement** p) override;
    HRESULT createDocumentFragment(IXMLDOMDocumentFragment** p) override;
    HRESULT createTextNode(BSTR data, IXMLDOMText** p) override;
    HRESULT createComment(BSTR data, IXMLDOMComment** p) override;
    HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** p) override;
    HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** p) override;
    HRESULT createAttribute(BSTR name, IXMLDOMAttribute** p) override;
    HRESULT createEntityReference(BSTR name, IXMLDOMEntityReference** p) override;
    HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** p) override { return NodeCore::getElementsByTagName(tagName, p); }
    HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** p) override;
    HRESULT nodeFromID(BSTR id, IXMLDOMNode** p) override;
    HRESULT load(VARIANT src, VARIANT_BOOL* ok) override;
    HRESULT get_readyState(LONG* p) override { if (!p) return E_POINTER; *p = readyState_; return S_OK; }
    HRESULT get_parseError(IXMLDOMParseError** p) override;
    HRESULT get_url(BSTR* p) override;
    HRESULT get_async(VARIANT_BOOL* p) override { if (!p) return E_POINTER; *p = async_ ? VARIANT_TRUE : VARIANT_FALSE; return S_OK; }
    HRESULT put_async(VARIANT_BOOL v) override { async_ = v != VARIANT_FALSE; return S_OK; }
    HRESULT abort() override { return S_OK; }
    HRESULT loadXML(BSTR text, VARIANT_BOOL* ok) override;
    HRESULT save(VARIANT dest) override;
    HRESULT get_validateOnParse(VARIANT_BOOL* p) override { if (!p) return E_POINTER; *p = validate_ ? VARIANT_TRUE : VARIANT_FALSE; return S_OK; }
    HRESULT put_validateOnParse(VARIANT_BOOL v) override { validate_ = v != VARIANT_FALSE; return S_OK; }
    HRESULT get_resolveExternals(VARIANT_BOOL* p) override { if (!p) return E_POINTER; *p = resolveExternals_ ? VARIANT_TRUE : VARIANT_FALSE; return S_OK; }
    HRESULT put_resolveExternals(VARIANT_BOOL v) override { resolveExternals_ = v != VARIANT_FALSE; return S_OK; }
    HRESULT get_preserveWhiteSpace(VARIANT_BOOL* p) override { if (!p) return E_POINTER; *p = preserveWS_ ? VARIANT_TRUE : VARIANT_FALSE; return S_OK; }
    HRESULT put_preserveWhiteSpace(VARIANT_BOOL v) override { preserveWS_ = v != VARIANT_FALSE; return S_OK; }
    HRESULT put_onreadystatechange(VARIANT) override { return S_OK; }
    HRESULT put_ondataavailable(VARIANT) override { return S_OK; }
    HRESULT put_ontransformnode(VARIANT) override { return S_OK; }
    // IXMLDOMDocument2
    HRESULT get_namespaces(IXMLDOMSchemaCollection** p) override { if (p) *p = nullptr; return E_NOTIMPL; }
    HRESULT get_schemas(VARIANT* p) override { if (!p) return E_POINTER; VariantInit(p); p->vt = VT_NULL; return S_FALSE; }
    HRESULT putref_schemas(VARIANT) override { return E_NOTIMPL; }
    HRESULT validate(IXMLDOMParseError** p) override;
    HRESULT setProperty(BSTR name, VARIANT value) override;
    HRESULT getProperty(BSTR name, VARIANT* value) override;

    // Loads UTF-8 (or any declared encoding when fromText is false) into the document.
    HRESULT Parse(const char* data, size_t len, bool fromText, const std::string& url, VARIANT_BOOL* ok);

private:
    ~Document() override;  // ReleaseDoc deletes
    std::atomic<uint64_t> changes_{0};
};

// Takes the XML declaration (kept as the document's first child, a processing
// instruction named "xml") out of the tree while XPath or XSLT looks at it:
// it is no node of their data model.
class HideDeclaration {
public:
    explicit HideDeclaration(xmlDocPtr d, xmlNodePtr keep = nullptr);
    ~HideDeclaration();
private:
    xmlDocPtr d_ = nullptr;
    xmlNodePtr pi_ = nullptr;
};

// Unwraps one of our node objects (null for foreign ones).
NodeCore* CoreOf(IUnknown* p);

// Serialisation (serialize.cpp): the `xml` text of a node, UTF-16.
void SerializeNode(std::u16string& out, xmlNodePtr n, bool docForm);
// The whole document for save: declaration with encoding, "\r\n" between top-level nodes.
void SerializeForSave(std::u16string& out, xmlDocPtr d, std::string& encoding);

// XSLT (xslt.cpp)
HRESULT TransformToText(Document* srcDoc, xmlNodePtr src, Document* ssDoc, xmlNodePtr ss, BSTR* out);
HRESULT TransformToDoc(Document* srcDoc, xmlNodePtr src, Document* ssDoc, xmlNodePtr ss, Document* target);
HRESULT CreateXSLTemplate(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSAXReader(IUnknown* outer, REFIID riid, void** ppv);
void InitLibraries();

// Node lists (lists.cpp)
HRESULT MakeSnapshotList(Document* d, std::vector<xmlNodePtr>&& nodes, IXMLDOMNodeList** out);
HRESULT MakeChildList(Document* d, xmlNodePtr parent, IXMLDOMNodeList** out);
HRESULT MakeAttributeMap(Document* d, xmlNodePtr elem, IXMLDOMNamedNodeMap** out);

}  // namespace qvxml

namespace qvxml {
ULONG ReleaseNode(NodeCore* n);
template <class D, class I> ULONG NodeImpl<D, I>::Release() {
    static_assert(!std::is_destructible_v<D>, "COM classes keep their destructor private or protected");
    if constexpr (std::is_same_v<D, Document>) return static_cast<Document*>(this)->ReleaseDoc();
    else return ReleaseNode(this);
}
}  // namespace qvxml
