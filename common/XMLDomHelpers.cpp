// DOM call wrappers: each calls one member and turns a failure into CPComError.
#include "common/XMLDomHelpers.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/strconv.h"
#include "common/Logging.h"
#include "fs/fs.h"

namespace {

template <class Itf> Itf* Need(Itf* p) {
    if (!p) throw CPComError(E_POINTER);
    return p;
}

template <class Itf, class Fn> CPWStringBuffer Str(Itf* p, Fn fn) {
    CPWStringBuffer b;
    CPCheck((Need(p)->*fn)(b.ReleaseForOutput()));
    return b;
}

template <class Itf, class Fn> bool Bool(Itf* p, Fn fn) {
    VARIANT_BOOL v = VARIANT_FALSE;
    CPCheck((Need(p)->*fn)(&v));
    return v != VARIANT_FALSE;
}

template <class Itf, class Fn> LONG Long(Itf* p, Fn fn) {
    LONG v = 0;
    CPCheck((Need(p)->*fn)(&v));
    return v;
}

template <class Out, class Itf, class Fn> CPComPtr<Out> Ptr(Itf* p, Fn fn) {
    CPComPtr<Out> r;
    CPCheck((Need(p)->*fn)(r.Put()));
    return r;
}

CPVariant TextVar(CPWStringBuffer b) {
    CPVariant v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = b.IsEmpty() ? SysAllocString(u"") : b.DetachBSTR();
    return v;
}
template <class I> CPVariant DispVar(I* p) {
    CPVariant v;
    v.v.vt = VT_DISPATCH;
    v.v.pdispVal = p;  // the reference of the caller's smart pointer is handed over
    return v;
}
CPVariant BoolVar(bool b) { return CPVariant::FromBool(b); }
CPVariant LongVar(LONG l) { return CPVariant::FromLong(l); }

bool VarBool(const VARIANT& v) {
    VARIANT t;
    VariantInit(&t);
    CPCheck(VariantChangeType(&t, &v, 0, VT_BOOL));
    return t.boolVal != VARIANT_FALSE;
}

}  // namespace

// ---- node ----------------------------------------------------------------------------
CPWStringBuffer CPXMLNodePtr::nodeName() const { return Str(Get(), &IXMLDOMNode::get_nodeName); }
CPVariant CPXMLNodePtr::nodeValue() const { CPVariant v; CPCheck(Need(Get())->get_nodeValue(&v.v)); return v; }
void CPXMLNodePtr::put_nodeValue(CPBstrArg text) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text.get();
    CPCheck(Need(Get())->put_nodeValue(v));
}
DOMNodeType CPXMLNodePtr::nodeType() const { DOMNodeType t = NODE_INVALID; CPCheck(Need(Get())->get_nodeType(&t)); return t; }
CPXMLNodePtr CPXMLNodePtr::parentNode() const { return CPXMLNodePtr(Ptr<IXMLDOMNode>(Get(), &IXMLDOMNode::get_parentNode)); }
CPXMLNodeListPtr CPXMLNodePtr::childNodes() const { auto p = Ptr<IXMLDOMNodeList>(Get(), &IXMLDOMNode::get_childNodes); return CPXMLNodeListPtr(p.Get()); }
CPXMLNodePtr CPXMLNodePtr::firstChild() const { return CPXMLNodePtr(Ptr<IXMLDOMNode>(Get(), &IXMLDOMNode::get_firstChild)); }
CPXMLNodePtr CPXMLNodePtr::lastChild() const { return CPXMLNodePtr(Ptr<IXMLDOMNode>(Get(), &IXMLDOMNode::get_lastChild)); }
CPXMLNodePtr CPXMLNodePtr::previousSibling() const { return CPXMLNodePtr(Ptr<IXMLDOMNode>(Get(), &IXMLDOMNode::get_previousSibling)); }
CPXMLNodePtr CPXMLNodePtr::nextSibling() const { return CPXMLNodePtr(Ptr<IXMLDOMNode>(Get(), &IXMLDOMNode::get_nextSibling)); }
CPComPtr<IXMLDOMNamedNodeMap> CPXMLNodePtr::attributes() const { return Ptr<IXMLDOMNamedNodeMap>(Get(), &IXMLDOMNode::get_attributes); }
CPXMLDocumentPtr CPXMLNodePtr::ownerDocument() const {
    auto d = Ptr<IXMLDOMDocument>(Get(), &IXMLDOMNode::get_ownerDocument);
    return QueryDocument(d.Get());
}
CPWStringBuffer CPXMLNodePtr::nodeTypeString() const { return Str(Get(), &IXMLDOMNode::get_nodeTypeString); }
bool CPXMLNodePtr::specified() const { return Bool(Get(), &IXMLDOMNode::get_specified); }
CPXMLNodePtr CPXMLNodePtr::definition() const { return CPXMLNodePtr(Ptr<IXMLDOMNode>(Get(), &IXMLDOMNode::get_definition)); }
CPWStringBuffer CPXMLNodePtr::text() const { return Str(Get(), &IXMLDOMNode::get_text); }
void CPXMLNodePtr::put_text(CPBstrArg text) const { CPCheck(Need(Get())->put_text(text.get())); }
CPWStringBuffer CPXMLNodePtr::xml() const { return Str(Get(), &IXMLDOMNode::get_xml); }
bool CPXMLNodePtr::parsed() const { return Bool(Get(), &IXMLDOMNode::get_parsed); }
CPWStringBuffer CPXMLNodePtr::namespaceURI() const { return Str(Get(), &IXMLDOMNode::get_namespaceURI); }
CPWStringBuffer CPXMLNodePtr::prefix() const { return Str(Get(), &IXMLDOMNode::get_prefix); }
CPWStringBuffer CPXMLNodePtr::baseName() const { return Str(Get(), &IXMLDOMNode::get_baseName); }

CPXMLNodePtr CPXMLNodePtr::insertBefore(IXMLDOMNode* newChild, IXMLDOMNode* refChild) const {
    VARIANT ref;
    VariantInit(&ref);
    if (refChild) { ref.vt = VT_UNKNOWN; ref.punkVal = refChild; }
    else ref.vt = VT_NULL;
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->insertBefore(newChild, ref, out.Put()));
    return CPXMLNodePtr(std::move(out));
}
CPXMLNodePtr CPXMLNodePtr::replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild) const {
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->replaceChild(newChild, oldChild, out.Put()));
    return CPXMLNodePtr(std::move(out));
}
CPXMLNodePtr CPXMLNodePtr::removeChild(IXMLDOMNode* child) const {
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->removeChild(child, out.Put()));
    return CPXMLNodePtr(std::move(out));
}
CPXMLNodePtr CPXMLNodePtr::appendChild(IXMLDOMNode* newChild) const {
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->appendChild(newChild, out.Put()));
    return CPXMLNodePtr(std::move(out));
}
bool CPXMLNodePtr::hasChildNodes() const { return Bool(Get(), &IXMLDOMNode::hasChildNodes); }
CPWStringBuffer CPXMLNodePtr::transformNode(IXMLDOMNode* stylesheet) const {
    CPWStringBuffer b;
    CPCheck(Need(Get())->transformNode(stylesheet, b.ReleaseForOutput()));
    return b;
}
CPXMLNodeListPtr CPXMLNodePtr::selectNodes(CPBstrArg xpath) const {
    CPComPtr<IXMLDOMNodeList> out;
    CPCheck(Need(Get())->selectNodes(xpath.get(), out.Put()));
    return CPXMLNodeListPtr(out.Get());
}
CPXMLNodePtr CPXMLNodePtr::selectSingleNode(CPBstrArg xpath) const {
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->selectSingleNode(xpath.get(), out.Put()));
    return CPXMLNodePtr(std::move(out));
}

CPVariant CPXMLNodePtr::GetProperty(int id) const {
    switch (id) {
    case kNodeName: return TextVar(nodeName());
    case kNodeValue: return nodeValue();
    case kNodeType: return LongVar(nodeType());
    case kParentNode: return DispVar(parentNode().Detach());
    case kChildNodes: return DispVar(childNodes().Detach());
    case kFirstChild: return DispVar(firstChild().Detach());
    case kLastChild: return DispVar(lastChild().Detach());
    case kPreviousSibling: return DispVar(previousSibling().Detach());
    case kNextSibling: return DispVar(nextSibling().Detach());
    case kAttributes: return DispVar(attributes().Detach());
    case kOwnerDocument: return DispVar(ownerDocument().Detach());
    case kNodeTypeString: return TextVar(nodeTypeString());
    case kSpecified: return BoolVar(specified());
    case kDefinition: return DispVar(definition().Detach());
    case kText: return TextVar(text());
    case kXml: return TextVar(xml());
    case kParsed: return BoolVar(parsed());
    case kNamespaceURI: return TextVar(namespaceURI());
    case kPrefix: return TextVar(prefix());
    case kBaseName: return TextVar(baseName());
    default: throw -1;
    }
}
void CPXMLNodePtr::PutProperty(int id, const VARIANT& value) const {
    CPVariant s;
    switch (id) {
    case kNodeValue:
    case kText:
        CPCheck(VariantChangeType(&s.v, &value, 0, VT_BSTR));
        if (id == kNodeValue) CPCheck(Need(Get())->put_nodeValue(s.v));
        else CPCheck(Need(Get())->put_text(s.v.bstrVal));
        return;
    default: throw -1;
    }
}

// ---- node list ---------------------------------------------------------------------------
CPXMLNodePtr CPXMLNodeListPtr::item(LONG index) const {
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->get_item(index, out.Put()));
    return CPXMLNodePtr(std::move(out));
}
LONG CPXMLNodeListPtr::length() const { return Long(Get(), &IXMLDOMNodeList::get_length); }

// ---- element -------------------------------------------------------------------------------
CPWStringBuffer CPXMLElementPtr::getAttribute(CPBstrArg name) const {
    CPVariant v;
    CPCheck(Need(Get())->getAttribute(name.get(), &v.v));
    CPWStringBuffer b;
    if (v.v.vt == VT_BSTR) {
        b.Attach(v.v.bstrVal, 0);
        v.v.vt = VT_EMPTY;
        v.v.bstrVal = nullptr;
        return b;
    }
    if (v.v.vt == VT_NULL || v.v.vt == VT_EMPTY) { b.Assign(u"", true); return b; }
    throw CPComError(E_FAIL);
}
HRESULT CPXMLElementPtr::setAttribute(CPBstrArg name, CPWStringBuffer& value) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value.AsBSTR();  // refers to the buffer's own text
    if (!v.bstrVal) v.bstrVal = const_cast<BSTR>(u"");
    return CPCheck(Need(Get())->setAttribute(name.get(), v));
}
HRESULT CPXMLElementPtr::setAttribute(CPBstrArg name, const char16_t* value) const {
    CPWStringBuffer b(value ? value : u"");
    return setAttribute(name, b);
}
void CPXMLElementPtr::removeAttribute(CPBstrArg name) const { CPCheck(Need(Get())->removeAttribute(name.get())); }
CPXMLNodePtr CPXMLElementPtr::AsNode() const { return CPXMLNodePtr(static_cast<IXMLDOMNode*>(Get())); }

// ---- parse error ---------------------------------------------------------------------------
LONG CPXMLParseErrorPtr::errorCode() const { return Long(Get(), &IXMLDOMParseError::get_errorCode); }
CPWStringBuffer CPXMLParseErrorPtr::url() const { return Str(Get(), &IXMLDOMParseError::get_url); }
CPWStringBuffer CPXMLParseErrorPtr::reason() const { return Str(Get(), &IXMLDOMParseError::get_reason); }
CPWStringBuffer CPXMLParseErrorPtr::srcText() const { return Str(Get(), &IXMLDOMParseError::get_srcText); }
LONG CPXMLParseErrorPtr::line() const { return Long(Get(), &IXMLDOMParseError::get_line); }
LONG CPXMLParseErrorPtr::linepos() const { return Long(Get(), &IXMLDOMParseError::get_linepos); }
LONG CPXMLParseErrorPtr::filepos() const { return Long(Get(), &IXMLDOMParseError::get_filepos); }
CPVariant CPXMLParseErrorPtr::GetProperty(int id) const {
    switch (id) {
    case kErrorCode: return LongVar(errorCode());
    case kUrl: return TextVar(url());
    case kReason: return TextVar(reason());
    case kSrcText: return TextVar(srcText());
    case kLine: return LongVar(line());
    case kLinepos: return LongVar(linepos());
    case kFilepos: return LongVar(filepos());
    default: throw -1;
    }
}

// ---- document ------------------------------------------------------------------------------
bool CPXMLDocumentPtr::validateOnParse() const { return Bool(Get(), &IXMLDOMDocument::get_validateOnParse); }
void CPXMLDocumentPtr::put_validateOnParse(bool v) const { CPCheck(Need(Get())->put_validateOnParse(v ? VARIANT_TRUE : VARIANT_FALSE)); }
bool CPXMLDocumentPtr::resolveExternals() const { return Bool(Get(), &IXMLDOMDocument::get_resolveExternals); }
void CPXMLDocumentPtr::put_resolveExternals(bool v) const { CPCheck(Need(Get())->put_resolveExternals(v ? VARIANT_TRUE : VARIANT_FALSE)); }
bool CPXMLDocumentPtr::preserveWhiteSpace() const { return Bool(Get(), &IXMLDOMDocument::get_preserveWhiteSpace); }
void CPXMLDocumentPtr::put_preserveWhiteSpace(bool v) const { CPCheck(Need(Get())->put_preserveWhiteSpace(v ? VARIANT_TRUE : VARIANT_FALSE)); }
CPComPtr<IXMLDOMDocumentType> CPXMLDocumentPtr::doctype() const { return Ptr<IXMLDOMDocumentType>(Get(), &IXMLDOMDocument::get_doctype); }
CPComPtr<IXMLDOMImplementation> CPXMLDocumentPtr::implementation() const { return Ptr<IXMLDOMImplementation>(Get(), &IXMLDOMDocument::get_implementation); }
CPXMLElementPtr CPXMLDocumentPtr::documentElement() const {
    auto p = Ptr<IXMLDOMElement>(Get(), &IXMLDOMDocument::get_documentElement);
    return CPXMLElementPtr(p.Get());
}
void CPXMLDocumentPtr::putref_documentElement(IXMLDOMElement* e) const { CPCheck(Need(Get())->putref_documentElement(e)); }
LONG CPXMLDocumentPtr::readyState() const { return Long(Get(), &IXMLDOMDocument::get_readyState); }
CPXMLParseErrorPtr CPXMLDocumentPtr::parseError() const {
    auto p = Ptr<IXMLDOMParseError>(Get(), &IXMLDOMDocument::get_parseError);
    return CPXMLParseErrorPtr(p.Get());
}
CPWStringBuffer CPXMLDocumentPtr::url() const { return Str(Get(), &IXMLDOMDocument::get_url); }
bool CPXMLDocumentPtr::async() const { return Bool(Get(), &IXMLDOMDocument::get_async); }
void CPXMLDocumentPtr::put_async(bool v) const { CPCheck(Need(Get())->put_async(v ? VARIANT_TRUE : VARIANT_FALSE)); }

CPXMLElementPtr CPXMLDocumentPtr::createElement(CPBstrArg name) const {
    CPComPtr<IXMLDOMElement> out;
    CPCheck(Need(Get())->createElement(name.get(), out.Put()));
    return CPXMLElementPtr(out.Get());
}
CPComPtr<IXMLDOMText> CPXMLDocumentPtr::createTextNode(CPBstrArg text) const {
    CPComPtr<IXMLDOMText> out;
    CPCheck(Need(Get())->createTextNode(text.get(), out.Put()));
    return out;
}
CPXMLNodePtr CPXMLDocumentPtr::createNode(const VARIANT& type, CPBstrArg name, CPBstrArg namespaceURI) const {
    CPComPtr<IXMLDOMNode> out;
    CPCheck(Need(Get())->createNode(type, name.get(), namespaceURI.get(), out.Put()));
    return CPXMLNodePtr(std::move(out));
}
bool CPXMLDocumentPtr::load(const VARIANT& source) const {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CPCheck(Need(Get())->load(source, &ok));
    return ok != VARIANT_FALSE;
}
bool CPXMLDocumentPtr::load(CPBstrArg path) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = path.get();
    return load(v);
}
bool CPXMLDocumentPtr::loadXML(CPBstrArg xml) const {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CPCheck(Need(Get())->loadXML(xml.get(), &ok));
    return ok != VARIANT_FALSE;
}
void CPXMLDocumentPtr::save(const VARIANT& destination) const { CPCheck(Need(Get())->save(destination)); }
void CPXMLDocumentPtr::save(CPBstrArg path) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = path.get();
    save(v);
}
void CPXMLDocumentPtr::setProperty(CPBstrArg name, const VARIANT& value) const { CPCheck(Need(Get())->setProperty(name.get(), value)); }
void CPXMLDocumentPtr::setProperty(CPBstrArg name, CPBstrArg value) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value.get();
    setProperty(name, v);
}
CPXMLNodePtr CPXMLDocumentPtr::AsNode() const { return CPXMLNodePtr(static_cast<IXMLDOMNode*>(Get())); }

CPVariant CPXMLDocumentPtr::GetProperty(int id) const {
    switch (id) {
    case kValidateOnParse: return BoolVar(validateOnParse());
    case kResolveExternals: return BoolVar(resolveExternals());
    case kPreserveWhiteSpace: return BoolVar(preserveWhiteSpace());
    case kDoctype: return DispVar(doctype().Detach());
    case kImplementation: return DispVar(implementation().Detach());
    case kDocumentElement: return DispVar(documentElement().Detach());
    case kReadyState: return LongVar(readyState());
    case kParseError: return DispVar(parseError().Detach());
    case kUrl: return TextVar(url());
    case kAsync: return BoolVar(async());
    default: throw -1;
    }
}
void CPXMLDocumentPtr::PutProperty(int id, const VARIANT& value) const {
    switch (id) {
    case kValidateOnParse: put_validateOnParse(VarBool(value)); return;
    case kResolveExternals: put_resolveExternals(VarBool(value)); return;
    case kPreserveWhiteSpace: put_preserveWhiteSpace(VarBool(value)); return;
    case kAsync: put_async(VarBool(value)); return;
    case kDocumentElement: {
        IUnknown* u = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) ? value.punkVal : nullptr;
        CPXMLElementPtr e = QueryElement(u);
        putref_documentElement(e.Get());
        return;
    }
    default: throw -1;
    }
}

CPXMLDocumentPtr CreateFreeThreadedDOMDocument() {
    QV_LOG(5, "IXMLDOMDocument2 creating instance");
    HRESULT hr = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&hr);
    if (!doc) {
        QV_LOG(1, "IXMLDOMDocument2 failed CreateInstance %08lx", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        return CPXMLDocumentPtr();
    }
    return CPXMLDocumentPtr(doc.get());
}

// ---- the calls over plain pointers -----------------------------------------------------
namespace qv::dom {

namespace {
template <class Itf> Itf* Must(Itf* p) {
    if (!p) throw CPComError(E_POINTER);
    return p;
}
template <class Itf, class Fn> std::u16string TextOf(Itf* p, Fn fn) {
    Bstr b;
    CPCheck((Must(p)->*fn)(b.put()));
    return b.str();
}
template <class Out, class Itf, class Fn> ComPtr<Out> PtrOf(Itf* p, Fn fn) {
    ComPtr<Out> r;
    CPCheck((Must(p)->*fn)(r.put()));
    return r;
}
ComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node) {
    ComPtr<IXMLDOMElement> e;
    if (FAILED(Must(node)->QueryInterface(IID_IXMLDOMElement, e.put_void())) || !e) throw CPComError(E_NOINTERFACE);
    return e;
}
}  // namespace

ComPtr<IXMLDOMDocument2> CreateDocument(HRESULT* why) {
    ComPtr<IXMLDOMDocument2> doc;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(PROGID_FreeThreadedDOMDocument40, &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IXMLDOMDocument2,
                              doc.put_void());
    if (FAILED(hr)) doc.reset();
    if (why) *why = hr;
    return doc;
}

std::u16string Xml(IXMLDOMNode* node) { return TextOf(node, &IXMLDOMNode::get_xml); }
std::u16string Text(IXMLDOMNode* node) { return TextOf(node, &IXMLDOMNode::get_text); }
void SetText(IXMLDOMNode* node, std::u16string_view text) {
    Bstr b(text);
    CPCheck(Must(node)->put_text(b.get()));
}
std::u16string NodeName(IXMLDOMNode* node) { return TextOf(node, &IXMLDOMNode::get_nodeName); }
std::u16string NamespaceUri(IXMLDOMNode* node) { return TextOf(node, &IXMLDOMNode::get_namespaceURI); }
std::u16string Prefix(IXMLDOMNode* node) { return TextOf(node, &IXMLDOMNode::get_prefix); }
DOMNodeType NodeType(IXMLDOMNode* node) {
    DOMNodeType t = NODE_INVALID;
    CPCheck(Must(node)->get_nodeType(&t));
    return t;
}

ComPtr<IXMLDOMNode> SelectSingle(IXMLDOMNode* base, std::u16string_view xpath) {
    Bstr q(xpath);
    ComPtr<IXMLDOMNode> n;
    CPCheck(Must(base)->selectSingleNode(q.get(), n.put()));
    return n;
}
ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* base, std::u16string_view xpath) {
    Bstr q(xpath);
    ComPtr<IXMLDOMNodeList> l;
    CPCheck(Must(base)->selectNodes(q.get(), l.put()));
    if (!l) throw CPComError(E_FAIL);
    return l;
}
long Length(IXMLDOMNodeList* list) {
    LONG n = 0;
    CPCheck(Must(list)->get_length(&n));
    return n;
}
ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index) {
    ComPtr<IXMLDOMNode> n;
    CPCheck(Must(list)->get_item(index, n.put()));
    return n;
}

ComPtr<IXMLDOMNode> Parent(IXMLDOMNode* node) { return PtrOf<IXMLDOMNode>(node, &IXMLDOMNode::get_parentNode); }
ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node) { return PtrOf<IXMLDOMNode>(node, &IXMLDOMNode::get_firstChild); }
ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node) { return PtrOf<IXMLDOMNode>(node, &IXMLDOMNode::get_nextSibling); }
bool HasChildNodes(IXMLDOMNode* node) {
    VARIANT_BOOL b = VARIANT_FALSE;
    CPCheck(Must(node)->hasChildNodes(&b));
    return b == VARIANT_TRUE;
}
ComPtr<IXMLDOMDocument> OwnerDocument(IXMLDOMNode* node) { return PtrOf<IXMLDOMDocument>(node, &IXMLDOMNode::get_ownerDocument); }
ComPtr<IXMLDOMNode> AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    ComPtr<IXMLDOMNode> n;
    CPCheck(Must(parent)->appendChild(child, n.put()));
    return n;
}
ComPtr<IXMLDOMNode> InsertBefore(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* ref) {
    VARIANT v;
    VariantInit(&v);
    if (ref) {
        v.vt = VT_UNKNOWN;
        v.punkVal = ref;
    }
    ComPtr<IXMLDOMNode> n;
    CPCheck(Must(parent)->insertBefore(child, v, n.put()));
    return n;
}
ComPtr<IXMLDOMNode> ReplaceChild(IXMLDOMNode* parent, IXMLDOMNode* newChild, IXMLDOMNode* oldChild) {
    ComPtr<IXMLDOMNode> n;
    CPCheck(Must(parent)->replaceChild(newChild, oldChild, n.put()));
    return n;
}
void RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    ComPtr<IXMLDOMNode> n;
    CPCheck(Must(parent)->removeChild(child, n.put()));
}
void Detach(IXMLDOMNode* node) {
    ComPtr<IXMLDOMNode> p = Parent(node);
    if (p) RemoveChild(p.get(), node);
}

ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument* doc) { return PtrOf<IXMLDOMElement>(doc, &IXMLDOMDocument::get_documentElement); }
ComPtr<IXMLDOMElement> CreateElement(IXMLDOMDocument* doc, std::u16string_view name) {
    Bstr b(name);
    ComPtr<IXMLDOMElement> e;
    CPCheck(Must(doc)->createElement(b.get(), e.put()));
    return e;
}
ComPtr<IXMLDOMNode> CreateNsElement(IXMLDOMDocument* doc, std::u16string_view name, std::u16string_view ns) {
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    Bstr n(name), u(ns);
    ComPtr<IXMLDOMNode> node;
    CPCheck(Must(doc)->createNode(type, n.get(), u.get(), node.put()));
    return node;
}
ComPtr<IXMLDOMNode> CreateTextNode(IXMLDOMDocument* doc, std::u16string_view text) {
    Bstr b(text);
    ComPtr<IXMLDOMText> t;
    CPCheck(Must(doc)->createTextNode(b.get(), t.put()));
    ComPtr<IXMLDOMNode> n;
    if (t) t->QueryInterface(IID_IXMLDOMNode, n.put_void());
    return n;
}
bool LoadXml(IXMLDOMDocument* doc, std::u16string_view text) {
    Bstr b(text);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = Must(doc)->loadXML(b.get(), &ok);
    return SUCCEEDED(hr) && ok == VARIANT_TRUE;
}
bool LoadFile(IXMLDOMDocument* doc, std::u16string_view path) {
    Variant v(path);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = Must(doc)->load(v.v, &ok);
    return SUCCEEDED(hr) && ok == VARIANT_TRUE;
}
HRESULT SaveAtomic(IXMLDOMDocument* doc, std::u16string_view path) {
    static std::atomic<unsigned> counter{0};
    std::string target = fs::NativePath(std::u16string(path));
    std::string temp = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++counter);
    Variant v(ToUtf16(temp));
    HRESULT hr = Must(doc)->save(v.v);
    if (SUCCEEDED(hr) && std::rename(temp.c_str(), target.c_str()) != 0) hr = XML_E_OBJECT_NOT_FOUND;
    if (FAILED(hr)) std::remove(temp.c_str());
    return hr;
}
void SetProperty(IXMLDOMDocument2* doc, std::u16string_view name, std::u16string_view value) {
    Bstr n(name);
    Variant v(value);
    CPCheck(Must(doc)->setProperty(n.get(), v.v));
}

std::u16string GetAttribute(IXMLDOMNode* node, std::u16string_view name) {
    ComPtr<IXMLDOMElement> e = AsElement(node);
    Bstr n(name);
    CPVariant v;
    CPCheck(e->getAttribute(n.get(), &v.v));
    if (v.v.vt == VT_BSTR) return v.v.bstrVal ? std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal)) : std::u16string();
    if (v.v.vt != VT_NULL && v.v.vt != VT_EMPTY) throw CPComError(E_FAIL);
    return std::u16string();
}
void SetAttribute(IXMLDOMNode* node, std::u16string_view name, std::u16string_view value) {
    ComPtr<IXMLDOMElement> e = AsElement(node);
    Bstr n(name);
    Variant v(value);
    CPCheck(e->setAttribute(n.get(), v.v));
}
void RemoveAttribute(IXMLDOMNode* node, std::u16string_view name) {
    ComPtr<IXMLDOMElement> e = AsElement(node);
    Bstr n(name);
    CPCheck(e->removeAttribute(n.get()));
}

ParseError LastParseError(IXMLDOMDocument* doc) {
    ParseError pe;
    ComPtr<IXMLDOMParseError> err;
    if (!doc || FAILED(doc->get_parseError(err.put())) || !err) return pe;
    Bstr r, s;
    err->get_reason(r.put());
    err->get_srcText(s.put());
    LONG line = 0, pos = 0;
    err->get_line(&line);
    err->get_linepos(&pos);
    pe.reason = r.str();
    pe.srcText = s.str();
    pe.line = line;
    pe.linepos = pos;
    return pe;
}

}  // namespace qv::dom
