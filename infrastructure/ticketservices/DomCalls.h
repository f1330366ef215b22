// Thin calls over the DOM's COM interfaces: a failed call raises DomError
// with its HRESULT; results come back as wide strings and smart pointers.
#pragma once
#include <string>
#include <string_view>
#include "com/com.h"
#include "com/object.h"
#include "xml/msxml.h"

namespace tickets::dom {

struct DomError {
    HRESULT hr;
};

inline void Check(HRESULT hr) {
    if (FAILED(hr)) throw DomError{hr};
}

// A BSTR owned for the length of a call.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }
    BSTR* put() { SysFreeString(b_); b_ = nullptr; return &b_; }
    std::u16string str() const { return b_ ? std::u16string(b_, SysStringLen(b_)) : std::u16string(); }
private:
    BSTR b_ = nullptr;
};

// A VARIANT holding a string, cleared at the end of the call.
class VarText {
public:
    explicit VarText(std::u16string_view s) {
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    }
    ~VarText() { VariantClear(&v_); }
    VarText(const VarText&) = delete;
    VarText& operator=(const VarText&) = delete;
    const VARIANT& get() const { return v_; }
private:
    VARIANT v_;
};

// The free-threaded DOM document of the system; null when none can be made.
qv::ComPtr<IXMLDOMDocument2> CreateDocument();

std::u16string Xml(IXMLDOMNode* node);
std::u16string Text(IXMLDOMNode* node);
void SetText(IXMLDOMNode* node, std::u16string_view text);
std::u16string NodeName(IXMLDOMNode* node);
std::u16string NamespaceUri(IXMLDOMNode* node);
std::u16string Prefix(IXMLDOMNode* node);
DOMNodeType NodeType(IXMLDOMNode* node);

qv::ComPtr<IXMLDOMNode> SelectSingle(IXMLDOMNode* base, std::u16string_view xpath);
qv::ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* base, std::u16string_view xpath);
long Length(IXMLDOMNodeList* list);
qv::ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index);

qv::ComPtr<IXMLDOMNode> Parent(IXMLDOMNode* node);
qv::ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node);
qv::ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node);
bool HasChildNodes(IXMLDOMNode* node);
qv::ComPtr<IXMLDOMDocument> OwnerDocument(IXMLDOMNode* node);
qv::ComPtr<IXMLDOMNode> AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child);
// Inserts before ref, or at the end when ref is null.
qv::ComPtr<IXMLDOMNode> InsertBefore(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* ref);
qv::ComPtr<IXMLDOMNode> ReplaceChild(IXMLDOMNode* parent, IXMLDOMNode* newChild, IXMLDOMNode* oldChild);
void RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child);
// Removes the node from its parent when it has one.
void Detach(IXMLDOMNode* node);

qv::ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument* doc);
qv::ComPtr<IXMLDOMElement> CreateElement(IXMLDOMDocument* doc, std::u16string_view name);
qv::ComPtr<IXMLDOMNode> CreateNsElement(IXMLDOMDocument* doc, std::u16string_view name, std::u16string_view ns);
qv::ComPtr<IXMLDOMNode> CreateTextNode(IXMLDOMDocument* doc, std::u16string_view text);
// The DOM's loadXML / load; false when the text or file does not parse.
bool LoadXml(IXMLDOMDocument* doc, std::u16string_view text);
bool LoadFile(IXMLDOMDocument* doc, std::u16string_view path);
// The DOM's save to a temporary file beside path, renamed into place.
HRESULT SaveAtomic(IXMLDOMDocument* doc, std::u16string_view path);
void SetProperty(IXMLDOMDocument2* doc, std::u16string_view name, std::u16string_view value);

// Attribute value; empty when absent.
std::u16string GetAttribute(IXMLDOMNode* element, std::u16string_view name);
void SetAttribute(IXMLDOMNode* element, std::u16string_view name, std::u16string_view value);
void RemoveAttribute(IXMLDOMNode* element, std::u16string_view name);

struct ParseError {
    std::u16string reason, srcText;
    long line = 0, linepos = 0;
};
ParseError LastParseError(IXMLDOMDocument* doc);

}  // namespace tickets::dom
