// Small DOM steps the evaluation passes share (private to the component).
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "common/CPException.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace flowspec {

// Logs the text under the method's name and throws it with the code.
[[noreturn]] inline void Fail(const char* method, const char* text, HRESULT hr) {
    QV_LOG(1, "%s - %s", method, text);
    throw CPException(text, hr);
}

// The nodes of a list, taken once, so the passes may change the document.
inline std::vector<CPXMLNodePtr> Nodes(const CPXMLNodeListPtr& list) {
    std::vector<CPXMLNodePtr> out;
    for (LONG i = 0, n = list ? list.length() : 0; i < n; ++i) out.push_back(list.item(i));
    return out;
}

inline CPXMLNodePtr Clone(const CPXMLNodePtr& node) {
    qv::ComPtr<IXMLDOMNode> copy;
    CPCheck(node->cloneNode(VARIANT_TRUE, copy.put()));
    return CPXMLNodePtr(copy.get());
}

inline void RemoveChildren(const CPXMLNodePtr& node) {
    while (CPXMLNodePtr c = node.firstChild()) node.removeChild(c.Get());
}

inline std::u16string Name(const CPXMLNodePtr& node) { return node.nodeName().str(); }

// The selected node's text, or false when the XPath selects nothing.
inline bool SelectText(const CPXMLNodePtr& node, std::u16string_view xpath, std::u16string& text) {
    CPXMLNodePtr n = node.selectSingleNode(std::u16string(xpath));
    if (!n) return false;
    text = n.text().str();
    return true;
}

// The text of an element's attribute of that name (no prefix), or false
// when it has none: what "@name" selects, without compiling XPath.
inline bool AttributeText(const CPXMLNodePtr& node, std::u16string_view name, std::u16string& text) {
    CPComPtr<IXMLDOMElement> element = CPComPtr<IXMLDOMElement>::QueryFrom(node.Get());
    if (!element) return false;
    qv::Bstr n(name);
    CPVariant v;
    CPCheck(element->getAttribute(n.get(), &v.v));
    if (v.v.vt != VT_BSTR) return false;
    text = v.v.bstrVal ? std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal)) : std::u16string();
    return true;
}

// An element of no namespace with that name, as an XPath name test without
// a prefix matches it.
inline bool IsPlainElement(const CPXMLNodePtr& n, std::u16string_view name) {
    return n.nodeType() == NODE_ELEMENT && Name(n) == name && n.namespaceURI().str().empty();
}

// The first child of node that the name test "name" selects; null when
// there is none.
inline CPXMLNodePtr FirstChildElement(const CPXMLNodePtr& node, std::u16string_view name) {
    for (CPXMLNodePtr c = node.firstChild(); c; c = c.nextSibling())
        if (IsPlainElement(c, name)) return c;
    return {};
}

// What "ObjectID/oid" selects from a value holder: the first oid child of
// its ObjectID children.
inline CPXMLNodePtr ObjectIDOid(const CPXMLNodePtr& holder) {
    for (CPXMLNodePtr c = holder.firstChild(); c; c = c.nextSibling())
        if (IsPlainElement(c, u"ObjectID"))
            if (CPXMLNodePtr oid = FirstChildElement(c, u"oid")) return oid;
    return {};
}

// The first element below node (not node itself) that ".//name" selects;
// null when there is none.
inline CPXMLNodePtr FirstDescendant(const CPXMLNodePtr& node, std::u16string_view name) {
    for (CPXMLNodePtr c = node.firstChild(); c; c = c.nextSibling()) {
        if (c.nodeType() != NODE_ELEMENT) continue;
        if (IsPlainElement(c, name)) return c;
        if (CPXMLNodePtr found = FirstDescendant(c, name)) return found;
    }
    return {};
}

}  // namespace flowspec
