/*
 * Wraps a DOM document with its namespace map and builds pruned copies of parts of such a
 * document. Declarations are gathered into the map first, and take effect in XPath queries only
 * once they are set on the document as a property. The merge climbs from each selected element
 * towards a stop name, copying ancestors until it meets one already copied, and joins the new
 * branch there.
 */
#include "PrefixMap.h"
#include <unordered_map>
#include "ValueText.h"
#include "common/CPException.h"
#include "common/XmlText.h"

namespace WFDescription {

namespace {

CPXMLNodeListPtr Select(const CPXMLNodePtr& from, std::u16string_view xpath) {
    try {
        return from.selectNodes(std::u16string(xpath));
    } catch (const CPException& e) {
        // Replaces the message but keeps the original error code for the caller.
        throw CPException("Failed to select nodes", e.GetCode());
    }
}

bool HasElementChild(const CPXMLNodePtr& node) {
    for (CPXMLNodePtr c = node.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == NODE_ELEMENT) return true;
    return false;
}

}  // namespace

CPXMLDocument::CPXMLDocument(CPXMLDocumentPtr document) : document_(std::move(document)) {
    if (document_) root_ = document_.AsNode();
}

CPXMLDocument CPXMLDocument::LoadXML(std::u16string_view text, bool preserveWhiteSpace) {
    HRESULT why = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&why);
    if (!doc) throw CPException("Failed to create xml document", why);
    CPXMLDocumentPtr d(doc.get());
    // Both options act during parsing, so they have to be set before loadXML.
    d.put_validateOnParse(false);
    d.put_preserveWhiteSpace(preserveWhiteSpace);
    if (!d.loadXML(std::u16string(text))) throw CPException("Failed to load XML Document", S_FALSE);
    return CPXMLDocument(std::move(d));
}

CPXMLNodePtr CPXMLDocument::GetDocumentElement() const {
    if (!document_) return {};
    CPXMLElementPtr e = document_.documentElement();
    return e ? e.AsNode() : CPXMLNodePtr();
}

std::u16string CPXMLDocument::GetNamespaceDeclarations() const {
    std::u16string out;
    for (const auto& [name, uri] : namespaces_) {
        // A URI holding an apostrophe is quoted the other way.
        char16_t q = uri.find(u'\'') != std::u16string::npos && uri.find(u'"') == std::u16string::npos ? u'"' : u'\'';
        out += name;
        out += u'=';
        out += q;
        out += uri;
        out += q;
        // Each declaration, the last included, is followed by a space, so a non-empty result ends
        // in one.
        out += u' ';
    }
    return out;
}

void CPXMLDocument::SetSelectionNamespaces() const {
    if (!document_) throw CPException("Failed to set namespaces", E_POINTER);
    try {
        // The property belongs to the DOM document, which copied handles share, while each handle
        // has its own map. Entries added to the map later have no effect on queries until this is
        // called again.
        document_.setProperty(u"SelectionNamespaces", GetNamespaceDeclarations());
    } catch (const CPException& e) {
        throw CPException("Failed to set namespaces", e.GetCode());
    }
}

void CollectNamespaces(CPXMLDocument& document, std::u16string_view xpath) {
    CPXMLNodeListPtr nodes = Select(document.Root(), xpath);
    NamespaceMap& map = document.Namespaces();
    for (LONG i = 0, n = nodes.length(); i < n; ++i) {
        CPXMLNodePtr node = nodes.item(i);
        if (!node || node.nodeType() != NODE_ELEMENT) continue;  // only elements declare namespaces
        CPComPtr<IXMLDOMNamedNodeMap> attrs = node.attributes();
        LONG count = 0;
        // A node whose attribute list can't be read is passed over, not reported as an error.
        if (!attrs || FAILED(attrs->get_length(&count))) continue;
        for (LONG a = 0; a < count; ++a) {
            CPXMLNodePtr attr;
            if (attrs->get_item(a, &attr) != S_OK || !attr) continue;
            // A default declaration, plain xmlns="...", has no prefix and is left out; only the
            // xmlns:name form is collected.
            if (attr.prefix().str() != u"xmlns") continue;
            map.emplace(attr.nodeName().str(), attr.text().str());
        }
    }
}

std::u16string WritePrefixes(const NamespaceMap& namespaces) {
    std::u16string out = u"<Prefixes>\n";
    for (const auto& [name, uri] : namespaces) {
        out += u"\t<PrefixMap>\n\t\t<Prefix>";
        // Drops the six characters of "xmlns:", so "xmlns:dd" is written as "dd". The min keeps
        // substr from throwing on a name shorter than that, which gives an empty prefix.
        out += qv::EscapeXml(std::u16string_view(name).substr(std::min<size_t>(6, name.size())));
        out += u"</Prefix>\n\t\t<URL>";
        out += qv::EscapeXml(uri);
        out += u"</URL>\n\t</PrefixMap>\n";
    }
    out += u"</Prefixes>";
    return out;
}

bool AssignNodeID(CPXMLDocument&, const CPXMLNodePtr& node, int& counter) {
    if (!node || node.nodeType() != NODE_ELEMENT) return false;
    if (node.selectSingleNode(u"@nodeID")) return false;
    // Advances only when a number is really handed out, so skipped nodes leave no gaps.
    ++counter;
    qv::dom::SetAttribute(node.Get(), u"nodeID", Decimal(int64_t(counter)));
    return true;
}

CPXMLNodePtr CloneForMerge(const CPXMLNodePtr& node) {
    if (!node) return {};
    CPXMLNodePtr copy;
    // An element with element children is copied with its attributes but without its content, so
    // that the merge can attach just the wanted branches. A leaf element is copied deep to keep
    // its text.
    if (FAILED(node->cloneNode(HasElementChild(node) ? VARIANT_FALSE : VARIANT_TRUE, &copy))) return {};
    return copy;
}

CPXMLNodePtr MergeByNodeID(CPXMLDocument&, const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName) {
    // The numbers this merge hands out are kept beside the nodes, by COM
    // identity, rather than written into the source and read back: the
    // same numbering as temporary attributes, without their DOM calls. A
    // node that already carries a nodeID is treated as numbered by it.
    int counter = 0;
    // Numbers start at 1, so 0 is never a key here and can stand for "no number" in lookups.
    std::map<int, CPXMLNodePtr> copies;
    // Keys are bare pointers: if a numbered node were released, its address could be reused and
    // another node would pass for it. That is why held must live as long as this map.
    std::unordered_map<IUnknown*, int> numbers;
    std::vector<CPComPtr<IUnknown>> held;  // keeps the numbered nodes, and so their identity, alive
    auto identity = [](const CPXMLNodePtr& n) { return CPComPtr<IUnknown>::QueryFrom(n.Get()); };
    // The number of a node: this merge's, the one it carries, or 0 for none.
    auto numberOf = [&](const CPXMLNodePtr& n, const CPComPtr<IUnknown>& id, bool& carried) {
        carried = false;
        if (auto it = numbers.find(id.Get()); it != numbers.end()) return it->second;
        CPComPtr<IXMLDOMElement> e = CPComPtr<IXMLDOMElement>::QueryFrom(n.Get());
        CPVariant v;
        // A missing attribute doesn't come back as a string, so the VT_BSTR test is what detects
        // it.
        if (!e || FAILED(e->getAttribute(qv::Bstr(u"nodeID").get(), &v.v)) || v.v.vt != VT_BSTR) return 0;
        carried = true;
        return int(LeadingDecimal(v.v.bstrVal ? std::u16string_view(v.v.bstrVal, SysStringLen(v.v.bstrVal))
                                              : std::u16string_view()));
    };
    // AssignNodeID without the attribute: false for a node numbered already.
    auto assign = [&](const CPXMLNodePtr& n) {
        if (!n || n.nodeType() != NODE_ELEMENT) return false;
        CPComPtr<IUnknown> id = identity(n);
        bool carried = false;
        // The carried flag is tested besides the number because a nodeID whose text doesn't start
        // with a number reads as 0, yet still marks the node as numbered.
        if (!id || numberOf(n, id, carried) || carried) return false;
        numbers.emplace(id.Get(), ++counter);
        held.push_back(std::move(id));
        return true;
    };
    CPXMLNodePtr root;
    auto append = [](const CPXMLNodePtr& parent, const CPXMLNodePtr& child) {
        if (!parent || !child) return;
        CPXMLNodePtr added;
        parent->appendChild(child.Get(), &added);  // a failed append leaves the copy unattached
    };
    for (const CPXMLNodePtr& node : selection) {
        // Skips non-elements, duplicates in the selection and elements already copied as an
        // ancestor of an earlier one.
        if (!assign(node)) continue;
        CPXMLNodePtr current = CloneForMerge(node);
        // Relies on assign having just advanced counter to this node's number.
        copies[counter] = current;
        bool reachedStop = false;
        // Selecting C and then D, both under A/B, with A's parent as the stop: C, B and A get 1, 2
        // and 3, and A becomes the root. D gets 4, finds B numbered 2, is appended to B's copy and
        // the climb ends. Siblings therefore appear in selection order, not necessarily document
        // order.
        for (CPXMLNodePtr p = node.parentNode(); p; p = p.parentNode()) {
            // Tested before the node type, because the stop may be the document node, which is not
            // an element.
            if (p.nodeName().str() == stopName) {
                reachedStop = true;
                break;
            }
            if (p.nodeType() != NODE_ELEMENT) break;  // the top, without meeting the stop name
            if (assign(p)) {
                CPXMLNodePtr copy = CloneForMerge(p);
                // The branch built so far goes under the new copy, which then becomes the top of
                // the branch.
                append(copy, current);
                copies[counter] = copy;
                current = copy;
                continue;
            }
            bool carried = false;
            CPComPtr<IUnknown> id = identity(p);
            // An ancestor numbered by its own nodeID may have no copy under that number; the
            // branch then stays unattached and is not part of the result.
            auto known = copies.find(id ? numberOf(p, id, carried) : 0);
            if (known != copies.end()) append(known->second, current);
            break;
        }
        // The first branch to reach the stop name supplies the root; later ones normally join it
        // through a shared ancestor. If none reaches the stop, the result is null.
        if (reachedStop && !root) root = current;
    }
    // No copy carries a nodeID: the numbers never entered the source, and a
    // node that carried one of its own is not copied.
    return root;
}

CPXMLNodePtr MergeByNodeID(CPXMLDocument& source, const CPXMLNodeListPtr& selection, std::u16string_view stopName) {
    std::vector<CPXMLNodePtr> nodes;
    // A null list counts as empty and yields a null result.
    for (LONG i = 0, n = selection ? selection.length() : 0; i < n; ++i) nodes.push_back(selection.item(i));
    return MergeByNodeID(source, nodes, stopName);
}

}  // namespace WFDescription
