#include "MergeDom.h"

namespace xmlmerge::dom {
namespace {

// Owned text for one call; running out of memory ends the merge.
qv::Bstr Owned(std::u16string_view s) {
    qv::Bstr b(s);
    if (b.null()) qv::Fail(E_OUTOFMEMORY, "out of memory");
    return b;
}
bool IsNamespaceDeclaration(std::u16string_view name) {
    return name == u"xmlns" || name.substr(0, 6) == u"xmlns:";
}

// A string property of a node; a failure to read it is thrown with `what`.
std::u16string StringOf(IXMLDOMNode* node, HRESULT (IXMLDOMNode::*get)(BSTR*), const char* what) {
    qv::Bstr s;
    qv::Check((node->*get)(s.put()), what);
    return s.str();
}

}  // namespace

qv::ComPtr<IXMLDOMDocument2> NewDocument() {
    qv::ComPtr<IXMLDOMDocument2> doc;
    qv::Check(doc.CoCreateInstance(CLSID_DOMDocument40, CLSCTX_INPROC_SERVER), "cannot create a DOM document");
    qv::Check(doc->put_async(VARIANT_FALSE), "cannot set up the DOM document");
    qv::Check(doc->put_validateOnParse(VARIANT_FALSE), "cannot set up the DOM document");
    qv::Check(doc->put_resolveExternals(VARIANT_FALSE), "cannot set up the DOM document");
    qv::Check(doc->put_preserveWhiteSpace(VARIANT_FALSE), "cannot set up the DOM document");
    return doc;
}

bool LoadText(IXMLDOMDocument2* doc, std::u16string_view text, std::u16string* reason) {
    qv::Bstr xml = Owned(text);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(xml.get(), &ok);
    if (SUCCEEDED(hr) && ok == VARIANT_TRUE) return true;
    if (reason) {
        reason->clear();
        qv::ComPtr<IXMLDOMParseError> err;
        qv::Bstr why;
        if (SUCCEEDED(doc->get_parseError(err.put())) && err && SUCCEEDED(err->get_reason(why.put())))
            *reason = why.str();
    }
    return false;
}

NodePtr DocumentElement(IXMLDOMDocument2* doc) {
    qv::ComPtr<IXMLDOMElement> root;
    HRESULT hr = doc->get_documentElement(root.put());
    qv::Check(hr, "cannot read the document element");
    if (!root) qv::Fail(E_FAIL, "the document has no document element");
    return NodePtr(root.get());
}

std::u16string Xml(IXMLDOMNode* node) { return StringOf(node, &IXMLDOMNode::get_xml, "cannot serialise the document"); }

DOMNodeType NodeType(IXMLDOMNode* node) {
    DOMNodeType t = NODE_INVALID;
    qv::Check(node->get_nodeType(&t), "cannot read a node's type");
    return t;
}

std::u16string NodeName(IXMLDOMNode* node) {
    return StringOf(node, &IXMLDOMNode::get_nodeName, "cannot read a node's name");
}

std::u16string NamespaceUri(IXMLDOMNode* node) {
    return StringOf(node, &IXMLDOMNode::get_namespaceURI, "cannot read a node's namespace");
}

std::u16string LocalName(IXMLDOMNode* node) {
    return StringOf(node, &IXMLDOMNode::get_baseName, "cannot read a node's local name");
}

std::u16string Value(IXMLDOMNode* node) {
    qv::Variant v;
    qv::Check(node->get_nodeValue(&v.v), "cannot read a node's value");
    if (v.v.vt == VT_BSTR && v.v.bstrVal) return std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal));
    return std::u16string();
}

std::u16string Text(IXMLDOMNode* node) {
    return StringOf(node, &IXMLDOMNode::get_text, "cannot read an element's text");
}

void SetText(IXMLDOMNode* node, std::u16string_view text) {
    qv::Bstr s = Owned(text);
    qv::Check(node->put_text(s.get()), "cannot set an element's text");
}

std::vector<NodePtr> Children(IXMLDOMNode* node) {
    std::vector<NodePtr> out;
    NodePtr child;
    qv::Check(node->get_firstChild(child.put()), "cannot read a node's children");
    while (child) {
        NodePtr next;
        qv::Check(child->get_nextSibling(next.put()), "cannot read a node's children");
        out.push_back(std::move(child));
        child = std::move(next);
    }
    return out;
}

std::vector<Attribute> Attributes(IXMLDOMNode* element) {
    std::vector<Attribute> out;
    qv::ComPtr<IXMLDOMNamedNodeMap> map;
    qv::Check(element->get_attributes(map.put()), "cannot read an element's attributes");
    if (!map) return out;
    LONG n = 0;
    qv::Check(map->get_length(&n), "cannot read an element's attributes");
    out.reserve(static_cast<size_t>(n));
    for (LONG i = 0; i < n; ++i) {
        NodePtr attr;
        qv::Check(map->get_item(i, attr.put()), "cannot read an element's attributes");
        if (!attr) qv::Fail(E_FAIL, "cannot read an element's attributes");
        Attribute a;
        a.name = NodeName(attr.get());
        if (IsNamespaceDeclaration(a.name)) continue;
        a.uri = NamespaceUri(attr.get());
        a.local = LocalName(attr.get());
        a.value = Value(attr.get());
        out.push_back(std::move(a));
    }
    return out;
}

void SetAttribute(IXMLDOMNode* element, const Attribute& attr) {
    qv::ComPtr<IXMLDOMElement> el;
    qv::Check(element->QueryInterface(el.put()), "cannot change an element's attributes");
    qv::Variant value(attr.value);
    if (!value.v.bstrVal) qv::Fail(E_OUTOFMEMORY, "out of memory");
    if (value.v.bstrVal == nullptr) qv::Fail(E_OUTOFMEMORY, "out of memory");
    if (attr.uri.empty()) {
        qv::Bstr name = Owned(attr.local);
        qv::Check(el->setAttribute(name.get(), value.v), "cannot set an attribute");
        return;
    }
    // A namespaced attribute is found by namespace and local name, whatever
    // prefix either document gives it.
    qv::ComPtr<IXMLDOMNamedNodeMap> map;
    qv::Check(element->get_attributes(map.put()), "cannot change an element's attributes");
    qv::Bstr local = Owned(attr.local), uri = Owned(attr.uri);
    NodePtr existing;
    if (map && SUCCEEDED(map->getQualifiedItem(local.get(), uri.get(), existing.put())) && existing) {
        qv::Check(existing->put_nodeValue(value.v), "cannot set an attribute");
        return;
    }
    qv::ComPtr<IXMLDOMDocument> owner;
    qv::Check(element->get_ownerDocument(owner.put()), "cannot change an element's attributes");
    if (!owner) qv::Fail(E_FAIL, "cannot change an element's attributes");
    qv::Variant type;
    type.v.vt = VT_I4;
    type.v.lVal = NODE_ATTRIBUTE;
    qv::Bstr name = Owned(attr.name);
    NodePtr node;
    qv::Check(owner->createNode(type.v, name.get(), uri.get(), node.put()), "cannot create an attribute");
    qv::ComPtr<IXMLDOMAttribute> created;
    qv::Check(node.As(created), "cannot create an attribute");
    qv::Check(created->put_value(value.v), "cannot set an attribute");
    qv::ComPtr<IXMLDOMAttribute> replaced;
    qv::Check(el->setAttributeNode(created.get(), replaced.put()), "cannot set an attribute");
}

void Append(IXMLDOMNode* parent, IXMLDOMNode* node) {
    NodePtr added;
    qv::Check(parent->appendChild(node, added.put()), "cannot append an element");
}

}  // namespace xmlmerge::dom
