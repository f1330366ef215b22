/*
 * Wraps single DOM calls so that callers can chain them without testing an HRESULT each time. Most
 * helpers follow one path: arguments are packed into Bstr or VarText, the call goes through Check,
 * and the result is copied out or returned in a ComPtr. Since Check throws, the owners'
 * destructors free strings and references on the error path. Creation, loading, saving and reading
 * the parse error report through their return value instead, because callers are expected to
 * handle those failures.
 */
#include "DomCalls.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/strconv.h"
#include "fs/fs.h"

namespace tickets::dom {

using qv::ComPtr;

// Failure is reported by a null pointer and not by DomError, so the result must be tested before
// use.
ComPtr<IXMLDOMDocument2> CreateDocument() {
    ComPtr<IXMLDOMDocument2> doc;
    CLSID clsid;
    // The class is looked up by ProgID at run time; if it is not registered, the still empty
    // pointer is returned.
    if (FAILED(CLSIDFromProgID(u"Msxml2.FreeThreadedDOMDocument.4.0", &clsid))) return doc;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                IID_IXMLDOMDocument2, doc.put_void())))
        doc.reset();
    return doc;
}

std::u16string Xml(IXMLDOMNode* node) {
    // Bstr takes ownership of the string the DOM allocates and frees it after str() has copied it.
    // The other text getters work the same way.
    Bstr b;
    Check(node->get_xml(b.put()));
    return b.str();
}
std::u16string Text(IXMLDOMNode* node) {
    Bstr b;
    Check(node->get_text(b.put()));
    return b.str();
}
void SetText(IXMLDOMNode* node, std::u16string_view text) {
    Bstr b(text);
    Check(node->put_text(b.get()));
}
std::u16string NodeName(IXMLDOMNode* node) {
    Bstr b;
    Check(node->get_nodeName(b.put()));
    return b.str();
}
std::u16string NamespaceUri(IXMLDOMNode* node) {
    Bstr b;
    Check(node->get_namespaceURI(b.put()));
    return b.str();
}
std::u16string Prefix(IXMLDOMNode* node) {
    Bstr b;
    Check(node->get_prefix(b.put()));
    return b.str();
}
DOMNodeType NodeType(IXMLDOMNode* node) {
    DOMNodeType t = NODE_INVALID;
    Check(node->get_nodeType(&t));
    return t;
}

// No match is not an error: the DOM then answers S_FALSE, which passes Check, and the pointer
// stays null. Callers must test it. Only a real failure, such as a malformed expression, throws.
ComPtr<IXMLDOMNode> SelectSingle(IXMLDOMNode* base, std::u16string_view xpath) {
    Bstr q(xpath);
    ComPtr<IXMLDOMNode> n;
    Check(base->selectSingleNode(q.get(), n.put()));
    return n;
}
ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* base, std::u16string_view xpath) {
    Bstr q(xpath);
    ComPtr<IXMLDOMNodeList> l;
    Check(base->selectNodes(q.get(), l.put()));
    // A success without a list is turned into an error, so callers can use the returned list
    // without a null test. An expression with no matches gives a list of length 0.
    if (!l) throw DomError{E_FAIL};
    return l;
}
long Length(IXMLDOMNodeList* list) {
    // LONG and long may differ in size, so the DOM fills a LONG and the return converts it.
    LONG n = 0;
    Check(list->get_length(&n));
    return n;
}
ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index) {
    ComPtr<IXMLDOMNode> n;
    Check(list->get_item(index, n.put()));
    return n;
}

// A document node or a detached node has no parent, and the result is then null. FirstChild and
// NextSibling likewise end in null, which is how loops over siblings stop.
ComPtr<IXMLDOMNode> Parent(IXMLDOMNode* node) {
    ComPtr<IXMLDOMNode> n;
    Check(node->get_parentNode(n.put()));
    return n;
}
ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node) {
    ComPtr<IXMLDOMNode> n;
    Check(node->get_firstChild(n.put()));
    return n;
}
ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node) {
    ComPtr<IXMLDOMNode> n;
    Check(node->get_nextSibling(n.put()));
    return n;
}
bool HasChildNodes(IXMLDOMNode* node) {
    VARIANT_BOOL b = VARIANT_FALSE;
    Check(node->hasChildNodes(&b));
    return b == VARIANT_TRUE;
}
ComPtr<IXMLDOMDocument> OwnerDocument(IXMLDOMNode* node) {
    ComPtr<IXMLDOMDocument> d;
    Check(node->get_ownerDocument(d.put()));
    return d;
}
ComPtr<IXMLDOMNode> AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    ComPtr<IXMLDOMNode> n;
    Check(parent->appendChild(child, n.put()));
    return n;
}
ComPtr<IXMLDOMNode> InsertBefore(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* ref) {
    VARIANT v;
    // An empty VARIANT is how the DOM is told that there is no reference node, which makes it
    // append.
    VariantInit(&v);
    if (ref) {
        v.vt = VT_UNKNOWN;
        // Borrowed without AddRef. For that reason v is not passed to VariantClear, which would
        // release a reference this function does not own.
        v.punkVal = ref;
    }
    ComPtr<IXMLDOMNode> n;
    Check(parent->insertBefore(child, v, n.put()));
    return n;
}
ComPtr<IXMLDOMNode> ReplaceChild(IXMLDOMNode* parent, IXMLDOMNode* newChild, IXMLDOMNode* oldChild) {
    ComPtr<IXMLDOMNode> n;
    Check(parent->replaceChild(newChild, oldChild, n.put()));
    return n;
}
void RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    // Receives the removed node and releases it on return. The node lives on only while someone
    // else, such as the caller through child, holds a reference.
    ComPtr<IXMLDOMNode> n;
    Check(parent->removeChild(child, n.put()));
}
void Detach(IXMLDOMNode* node) {
    // A node without a parent is left alone, so a second call does no harm.
    ComPtr<IXMLDOMNode> p = Parent(node);
    if (p) RemoveChild(p.get(), node);
}

ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument* doc) {
    ComPtr<IXMLDOMElement> e;
    Check(doc->get_documentElement(e.put()));
    return e;
}
ComPtr<IXMLDOMElement> CreateElement(IXMLDOMDocument* doc, std::u16string_view name) {
    Bstr b(name);
    ComPtr<IXMLDOMElement> e;
    Check(doc->createElement(b.get(), e.put()));
    return e;
}
ComPtr<IXMLDOMNode> CreateNsElement(IXMLDOMDocument* doc, std::u16string_view name, std::u16string_view ns) {
    VARIANT type;
    VariantInit(&type);
    // createElement takes no namespace, so the general createNode is used, with the node kind
    // given as a number in a VARIANT. The namespace has to be given here, as it is fixed once the
    // node exists.
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    Bstr n(name), u(ns);
    ComPtr<IXMLDOMNode> node;
    Check(doc->createNode(type, n.get(), u.get(), node.put()));
    return node;
}
ComPtr<IXMLDOMNode> CreateTextNode(IXMLDOMDocument* doc, std::u16string_view text) {
    Bstr b(text);
    ComPtr<IXMLDOMText> t;
    Check(doc->createTextNode(b.get(), t.put()));
    ComPtr<IXMLDOMNode> n;
    // The text interface is swapped for the plain node interface that AppendChild and InsertBefore
    // take. The result is null if no such interface is obtained.
    if (t) t->QueryInterface(IID_IXMLDOMNode, n.put_void());
    return n;
}
bool LoadXml(IXMLDOMDocument* doc, std::u16string_view text) {
    Bstr b(text);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(b.get(), &ok);
    // Both tests are needed: a parse failure can come back as S_FALSE, which counts as success,
    // and shows only in the flag. LastParseError then gives the details.
    return SUCCEEDED(hr) && ok == VARIANT_TRUE;
}
bool LoadFile(IXMLDOMDocument* doc, std::u16string_view path) {
    // load takes a VARIANT because it accepts several kinds of source; a string is read as a path
    // or URL.
    VarText v(path);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->load(v.get(), &ok);
    return SUCCEEDED(hr) && ok == VARIANT_TRUE;
}
// Writes the whole document under a temporary name first, so that a failed save leaves the
// existing target as it was.
HRESULT SaveAtomic(IXMLDOMDocument* doc, std::u16string_view path) {
    // Shared by all threads of the process; the atomic increment gives each save its own number.
    static std::atomic<unsigned> counter{0};
    std::string target = qv::fs::NativePath(std::u16string(path));
    // The process id separates processes and the counter separates calls. For target /d/a.xml,
    // process 412 and the first save, the name is /d/a.xml.tmp412.1. Keeping it in the target's
    // folder keeps both on one file system, which rename needs.
    std::string temp = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++counter);
    VarText v(qv::ToUtf16(temp));
    HRESULT hr = doc->save(v.get());
    // rename replaces an existing target in one step, so a reader opens either the old file or the
    // complete new one. It runs only after a successful save.
    if (SUCCEEDED(hr) && std::rename(temp.c_str(), target.c_str()) != 0) hr = XML_E_OBJECT_NOT_FOUND;
    // Cleans up after a failed save or rename. After success the temporary name no longer exists.
    if (FAILED(hr)) std::remove(temp.c_str());
    return hr;
}
void SetProperty(IXMLDOMDocument2* doc, std::u16string_view name, std::u16string_view value) {
    Bstr n(name);
    VarText v(value);
    Check(doc->setProperty(n.get(), v.get()));
}

std::u16string GetAttribute(IXMLDOMNode* node, std::u16string_view name) {
    ComPtr<IXMLDOMElement> e;
    // Only elements carry attributes, so passing a text or document node throws E_NOINTERFACE. The
    // two functions below do the same.
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, e.put_void())) || !e) throw DomError{E_NOINTERFACE};
    Bstr n(name);
    VARIANT v;
    VariantInit(&v);
    Check(e->getAttribute(n.get(), &v));
    std::u16string out;
    // The length comes from SysStringLen, so embedded zeros survive. A missing attribute arrives
    // as VT_NULL and leaves out empty, which callers cannot tell from an attribute set to "".
    if (v.vt == VT_BSTR && v.bstrVal) out.assign(v.bstrVal, SysStringLen(v.bstrVal));
    else if (v.vt != VT_NULL && v.vt != VT_EMPTY && v.vt != VT_BSTR) {
        // A VARIANT has no destructor, so it must be cleared by hand before the throw.
        VariantClear(&v);
        throw DomError{E_FAIL};
    }
    VariantClear(&v);
    return out;
}
void SetAttribute(IXMLDOMNode* node, std::u16string_view name, std::u16string_view value) {
    ComPtr<IXMLDOMElement> e;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, e.put_void())) || !e) throw DomError{E_NOINTERFACE};
    Bstr n(name);
    VarText v(value);
    Check(e->setAttribute(n.get(), v.get()));
}
void RemoveAttribute(IXMLDOMNode* node, std::u16string_view name) {
    ComPtr<IXMLDOMElement> e;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, e.put_void())) || !e) throw DomError{E_NOINTERFACE};
    Bstr n(name);
    Check(e->removeAttribute(n.get()));
}

// Raises no DomError, so it can be used while another failure is being handled. Without an error
// object it returns empty strings and zeros.
ParseError LastParseError(IXMLDOMDocument* doc) {
    ParseError pe;
    ComPtr<IXMLDOMParseError> err;
    if (FAILED(doc->get_parseError(err.put())) || !err) return pe;
    Bstr r, s;
    // These results are not checked: a detail that cannot be read keeps its empty or zero value,
    // and the others are still returned.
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

}  // namespace tickets::dom
