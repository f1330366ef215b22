// The layer over the XML DOM that components use: creation of the
// free-threaded document, smart pointers for the DOM interfaces with one
// call wrapper per member used (a failed HRESULT throws CPComError), the
// tagged property ids of nodes, documents and parse errors (an id without
// the accessor throws the integer -1), and the same calls as functions over
// plain interface pointers with UTF-16 strings (namespace qv::dom).
#pragma once
#include <string>
#include <string_view>
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/CPWStringBuffer.h"
#include "xml/msxml.h"

// The COM error exception of a failed DOM call.
class CPComError : public CPException {
public:
    explicit CPComError(HRESULT hr) : CPException("COM error", hr) {}
    HRESULT Error() const noexcept { return GetCode(); }
};
inline HRESULT CPCheck(HRESULT hr) {
    if (FAILED(hr)) throw CPComError(hr);
    return hr;
}

// An automation VARIANT, initialised and cleared.
class CPVariant {
public:
    CPVariant() { VariantInit(&v); }
    CPVariant(const CPVariant& o) { VariantInit(&v); VariantCopy(&v, &o.v); }
    CPVariant& operator=(const CPVariant& o) { if (this != &o) { VariantClear(&v); VariantCopy(&v, &o.v); } return *this; }
    ~CPVariant() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
    VARIANT v;
    // The text of a string value (empty for any other type).
    std::u16string Text() const { return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : std::u16string(); }
    static CPVariant FromText(const char16_t* s) { CPVariant r; r.v.vt = VT_BSTR; r.v.bstrVal = SysAllocString(s ? s : u""); return r; }
    static CPVariant FromBool(bool b) { CPVariant r; r.v.vt = VT_BOOL; r.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return r; }
    static CPVariant FromLong(LONG l) { CPVariant r; r.v.vt = VT_I4; r.v.lVal = l; return r; }
    static CPVariant FromUnknown(IUnknown* p) { CPVariant r; r.v.vt = VT_UNKNOWN; r.v.punkVal = p; if (p) p->AddRef(); return r; }
};

// A text argument: borrows a buffer's BSTR (no copy) or holds a copy of
// plain text (up to its first NUL) in the platform's owner.
class CPBstrArg {
public:
    CPBstrArg(CPWStringBuffer& b) : mBstr(b.AsBSTR()) {}
    CPBstrArg(const char16_t* s) : mOwn(s), mBstr(mOwn.get()) {}
    CPBstrArg(const std::u16string& s) : mOwn(s.c_str()), mBstr(mOwn.get()) {}
    // A copy, handed on within one call, borrows the source's text.
    CPBstrArg(const CPBstrArg& o) : mBstr(o.mBstr) {}
    CPBstrArg& operator=(const CPBstrArg&) = delete;
    BSTR get() const { return mBstr; }
private:
    qv::Bstr mOwn;
    BSTR mBstr = nullptr;
};

class CPXMLNodeListPtr;
class CPXMLDocumentPtr;
class CPXMLElementPtr;
class CPXMLParseErrorPtr;

class CPXMLNodePtr : public CPComPtr<IXMLDOMNode> {
public:
    enum PropertyId {
        kNodeName = 1, kNodeValue, kNodeType, kParentNode, kChildNodes, kFirstChild, kLastChild, kPreviousSibling,
        kNextSibling, kAttributes, kOwnerDocument, kNodeTypeString, kSpecified, kDefinition, kText, kXml, kParsed,
        kNamespaceURI, kPrefix, kBaseName
    };
    CPXMLNodePtr() = default;
    CPXMLNodePtr(IXMLDOMNode* p) : CPComPtr<IXMLDOMNode>(p) {}
    CPXMLNodePtr(CPComPtr<IXMLDOMNode>&& p) : CPComPtr<IXMLDOMNode>(std::move(p)) {}

    CPWStringBuffer nodeName() const;
    CPVariant nodeValue() const;
    void put_nodeValue(CPBstrArg text) const;
    DOMNodeType nodeType() const;
    CPXMLNodePtr parentNode() const;
    CPXMLNodeListPtr childNodes() const;
    CPXMLNodePtr firstChild() const;
    CPXMLNodePtr lastChild() const;
    CPXMLNodePtr previousSibling() const;
    CPXMLNodePtr nextSibling() const;
    CPComPtr<IXMLDOMNamedNodeMap> attributes() const;
    CPXMLDocumentPtr ownerDocument() const;
    CPWStringBuffer nodeTypeString() const;
    bool specified() const;
    CPXMLNodePtr definition() const;
    CPWStringBuffer text() const;
    void put_text(CPBstrArg text) const;
    CPWStringBuffer xml() const;
    bool parsed() const;
    CPWStringBuffer namespaceURI() const;
    CPWStringBuffer prefix() const;
    CPWStringBuffer baseName() const;

    CPXMLNodePtr insertBefore(IXMLDOMNode* newChild, IXMLDOMNode* refChild) const;
    CPXMLNodePtr replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild) const;
    CPXMLNodePtr removeChild(IXMLDOMNode* child) const;
    CPXMLNodePtr appendChild(IXMLDOMNode* newChild) const;
    bool hasChildNodes() const;
    CPWStringBuffer transformNode(IXMLDOMNode* stylesheet) const;
    CPXMLNodeListPtr selectNodes(CPBstrArg xpath) const;
    // Null when nothing matches (the DOM's S_FALSE is a success).
    CPXMLNodePtr selectSingleNode(CPBstrArg xpath) const;

    // Property ids 1..20 as a VARIANT (strings as VT_BSTR, nodes as VT_DISPATCH).
    CPVariant GetProperty(int id) const;
    void PutProperty(int id, const VARIANT& value) const;
};

class CPXMLNodeListPtr : public CPComPtr<IXMLDOMNodeList> {
public:
    CPXMLNodeListPtr() = default;
    CPXMLNodeListPtr(IXMLDOMNodeList* p) : CPComPtr<IXMLDOMNodeList>(p) {}
    CPXMLNodePtr item(LONG index) const;
    LONG length() const;
};

class CPXMLElementPtr : public CPComPtr<IXMLDOMElement> {
public:
    CPXMLElementPtr() = default;
    CPXMLElementPtr(IXMLDOMElement* p) : CPComPtr<IXMLDOMElement>(p) {}
    // The attribute's text; empty when absent; E_FAIL for a value of another type.
    CPWStringBuffer getAttribute(CPBstrArg name) const;
    HRESULT setAttribute(CPBstrArg name, CPWStringBuffer& value) const;
    HRESULT setAttribute(CPBstrArg name, const char16_t* value) const;
    void removeAttribute(CPBstrArg name) const;
    CPXMLNodePtr AsNode() const;
};

class CPXMLParseErrorPtr : public CPComPtr<IXMLDOMParseError> {
public:
    enum PropertyId { kErrorCode = 1, kUrl, kReason, kSrcText, kLine, kLinepos, kFilepos };
    CPXMLParseErrorPtr() = default;
    CPXMLParseErrorPtr(IXMLDOMParseError* p) : CPComPtr<IXMLDOMParseError>(p) {}
    LONG errorCode() const;
    CPWStringBuffer url() const;
    CPWStringBuffer reason() const;
    CPWStringBuffer srcText() const;
    LONG line() const;
    LONG linepos() const;
    LONG filepos() const;
    CPVariant GetProperty(int id) const;
};

class CPXMLDocumentPtr : public CPComPtr<IXMLDOMDocument2> {
public:
    enum PropertyId {
        kValidateOnParse = 1, kResolveExternals, kPreserveWhiteSpace, kDoctype, kImplementation, kDocumentElement,
        kReadyState, kParseError, kUrl, kAsync
    };
    CPXMLDocumentPtr() = default;
    CPXMLDocumentPtr(IXMLDOMDocument2* p) : CPComPtr<IXMLDOMDocument2>(p) {}
    CPXMLDocumentPtr(CPComPtr<IXMLDOMDocument2>&& p) : CPComPtr<IXMLDOMDocument2>(std::move(p)) {}

    bool validateOnParse() const;
    void put_validateOnParse(bool v) const;
    bool resolveExternals() const;
    void put_resolveExternals(bool v) const;
    bool preserveWhiteSpace() const;
    void put_preserveWhiteSpace(bool v) const;
    CPComPtr<IXMLDOMDocumentType> doctype() const;
    CPComPtr<IXMLDOMImplementation> implementation() const;
    CPXMLElementPtr documentElement() const;
    void putref_documentElement(IXMLDOMElement* e) const;
    LONG readyState() const;
    CPXMLParseErrorPtr parseError() const;
    CPWStringBuffer url() const;
    bool async() const;
    void put_async(bool v) const;

    CPXMLElementPtr createElement(CPBstrArg name) const;
    CPComPtr<IXMLDOMText> createTextNode(CPBstrArg text) const;
    CPXMLNodePtr createNode(const VARIANT& type, CPBstrArg name, CPBstrArg namespaceURI) const;
    // load/loadXML: whether the document parsed.
    bool load(const VARIANT& source) const;
    bool load(CPBstrArg path) const;
    bool loadXML(CPBstrArg xml) const;
    void save(const VARIANT& destination) const;
    void save(CPBstrArg path) const;
    void setProperty(CPBstrArg name, const VARIANT& value) const;
    void setProperty(CPBstrArg name, CPBstrArg value) const;
    CPXMLNodePtr AsNode() const;

    CPVariant GetProperty(int id) const;
    void PutProperty(int id, const VARIANT& value) const;
};

// Creates "Msxml2.FreeThreadedDOMDocument.4.0" asking for IXMLDOMDocument2;
// null (and a level-1 line) on failure; never throws.
CPXMLDocumentPtr CreateFreeThreadedDOMDocument();

// Query-constructing helpers: null in, or an object without the interface, gives null.
inline CPComPtr<IUnknown> QueryUnknown(IUnknown* p) { return CPComPtr<IUnknown>::QueryFrom(p); }
inline CPXMLDocumentPtr QueryDocument(IUnknown* p) { return CPXMLDocumentPtr(CPComPtr<IXMLDOMDocument2>::QueryFrom(p)); }
inline CPXMLElementPtr QueryElement(IUnknown* p) { auto q = CPComPtr<IXMLDOMElement>::QueryFrom(p); return CPXMLElementPtr(q.Get()); }
inline CPXMLNodePtr QueryNode(IUnknown* p) { return CPXMLNodePtr(CPComPtr<IXMLDOMNode>::QueryFrom(p)); }

// The DOM calls over plain interface pointers: text comes back as UTF-16
// strings, nodes as smart pointers; a failed call (or a null object) throws
// CPComError with the HRESULT.
namespace qv::dom {

// The free-threaded DOM document of the system; null when none can be made
// (the failure in *why when given). Never throws, logs nothing.
ComPtr<IXMLDOMDocument2> CreateDocument(HRESULT* why = nullptr);

std::u16string Xml(IXMLDOMNode* node);
std::u16string Text(IXMLDOMNode* node);
void SetText(IXMLDOMNode* node, std::u16string_view text);
std::u16string NodeName(IXMLDOMNode* node);
std::u16string NamespaceUri(IXMLDOMNode* node);
std::u16string Prefix(IXMLDOMNode* node);
DOMNodeType NodeType(IXMLDOMNode* node);

// Null when nothing matches.
ComPtr<IXMLDOMNode> SelectSingle(IXMLDOMNode* base, std::u16string_view xpath);
ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* base, std::u16string_view xpath);
long Length(IXMLDOMNodeList* list);
ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index);

ComPtr<IXMLDOMNode> Parent(IXMLDOMNode* node);
ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node);
ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node);
bool HasChildNodes(IXMLDOMNode* node);
ComPtr<IXMLDOMDocument> OwnerDocument(IXMLDOMNode* node);
ComPtr<IXMLDOMNode> AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child);
// Inserts before ref, or at the end when ref is null.
ComPtr<IXMLDOMNode> InsertBefore(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* ref);
ComPtr<IXMLDOMNode> ReplaceChild(IXMLDOMNode* parent, IXMLDOMNode* newChild, IXMLDOMNode* oldChild);
void RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child);
// Removes the node from its parent when it has one.
void Detach(IXMLDOMNode* node);

ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument* doc);
ComPtr<IXMLDOMElement> CreateElement(IXMLDOMDocument* doc, std::u16string_view name);
ComPtr<IXMLDOMNode> CreateNsElement(IXMLDOMDocument* doc, std::u16string_view name, std::u16string_view ns);
ComPtr<IXMLDOMNode> CreateTextNode(IXMLDOMDocument* doc, std::u16string_view text);
// The DOM's loadXML / load; false when the text or file does not parse (or the call fails).
bool LoadXml(IXMLDOMDocument* doc, std::u16string_view text);
bool LoadFile(IXMLDOMDocument* doc, std::u16string_view path);
// The DOM's save to a temporary file beside path, renamed into place; the
// save's failure, or XML_E_OBJECT_NOT_FOUND when the rename fails.
HRESULT SaveAtomic(IXMLDOMDocument* doc, std::u16string_view path);
void SetProperty(IXMLDOMDocument2* doc, std::u16string_view name, std::u16string_view value);

// Attribute value of an element node; empty when absent; E_NOINTERFACE for
// another node, E_FAIL for a value that is not text.
std::u16string GetAttribute(IXMLDOMNode* element, std::u16string_view name);
void SetAttribute(IXMLDOMNode* element, std::u16string_view name, std::u16string_view value);
void RemoveAttribute(IXMLDOMNode* element, std::u16string_view name);
// Calls f(name, value) with each attribute's name and text (qv::Bstr), in
// document order, skipping one the map cannot hand out. The number of
// attributes the node has, or -1 when it gives no attribute map.
template <class F> LONG ForEachAttribute(IXMLDOMNode* node, F&& f) {
    ComPtr<IXMLDOMNamedNodeMap> attrs;
    LONG n = 0;
    if (!node || FAILED(node->get_attributes(attrs.put())) || !attrs || FAILED(attrs->get_length(&n))) return -1;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IXMLDOMNode> a;
        if (FAILED(attrs->get_item(i, a.put())) || !a) continue;
        Bstr name, value;
        a->get_nodeName(name.put());
        a->get_text(value.put());
        f(name, value);
    }
    return n;
}

// The document's last parse error (empty fields where the DOM gives none; never throws).
struct ParseError {
    std::u16string reason, srcText;
    long line = 0, linepos = 0;
};
ParseError LastParseError(IXMLDOMDocument* doc);

}  // namespace qv::dom
