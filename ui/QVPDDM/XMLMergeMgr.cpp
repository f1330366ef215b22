// The merge of instance data documents over the DOM.
#include "XMLMergeMgr.h"
#include <cstdint>
#include <cwctype>
#include <vector>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/tree.h>
#include "UiLog.h"
#include "base/strconv.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

using qv::ComPtr;

// There are templates only for the root and for elements, so text passes through XSLT's built-in
// rule, while comments and processing instructions are dropped by theirs. Elements and attributes
// are built anew by name, and no DOCTYPE is written, so the output carries no entity declarations.
const char16_t kIdentityStylesheet[] =
    u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
    u" xmlns:dispatcher=\"urn:corvanne-vandu:xmldispatcher\">"
    u"<xsl:output method=\"xml\" indent=\"yes\" encoding=\"UTF-8\"/>"
    u"<xsl:template match=\"/\"><xsl:apply-templates/></xsl:template>"
    u"<xsl:template match=\"*\"><xsl:element name=\"{name(.)}\">"
    u"<xsl:for-each select=\"@*\"><xsl:attribute name=\"{name(.)}\"><xsl:value-of select=\".\"/></xsl:attribute>"
    u"</xsl:for-each><xsl:apply-templates/></xsl:element></xsl:template>"
    u"</xsl:stylesheet>";

ComPtr<IXMLDOMNode> PreviousSibling(IXMLDOMNode* node) {
    ComPtr<IXMLDOMNode> p;
    CPCheck(node->get_previousSibling(p.put()));
    return p;
}

// Works on single UTF-16 units, so the two halves of a surrogate pair are compared unfolded;
// towlower follows the C locale in force.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// As the C run time's _wtol: leading blanks, an optional sign, digits.
long long WideToLong(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        v = v * 10 + (s[i] - u'0');
        // Capping inside the loop also keeps v * 10 within a long long however many digits follow:
        // "99999999999" gives 2147483647.
        if (v > INT32_MAX) v = INT32_MAX;  // a 32-bit long saturates
    }
    return negative ? -v : v;
}

// A missing attribute and an empty one both read as empty text, so id="" makes an element unkeyed.
std::u16string Id(IXMLDOMNode* n) { return XMLMergeMgr::GetAttributeNoCase(n, u"id"); }
std::u16string Sequence(IXMLDOMNode* n) { return XMLMergeMgr::GetAttributeNoCase(n, u"sequence"); }

// What the parsed tree knows of a document or reference: the replacement
// text of the entity a reference names, or whether a document declares any
// entity. The DOM shows neither (no entity list, no children of a reference).
struct TreeFacts {
    bool found = false;
    std::string content;
    bool declares = false;
};
// Runs as the ReadTree callback with a TreeFacts as context. The entity's text is copied, since
// the original belongs to the parsed tree. declares is set from the internal subset's general
// entities, whatever kind of node was passed in.
HRESULT ReadFacts(_xmlNode* n, void* context) {
    auto* facts = static_cast<TreeFacts*>(context);
    xmlDocPtr doc = n ? n->doc : nullptr;
    if (n && n->type == XML_ENTITY_REF_NODE && doc) {
        xmlEntityPtr e = xmlGetDocEntity(doc, n->name);
        if (e && e->content) {
            facts->found = true;
            facts->content = reinterpret_cast<const char*>(e->content);
        }
    }
    if (doc && doc->intSubset && doc->intSubset->entities)
        facts->declares = xmlHashSize(static_cast<xmlHashTablePtr>(doc->intSubset->entities)) > 0;
    return S_OK;
}
// A node that does not offer IXMLNodeTree yields the defaults: no entity found, none declared.
TreeFacts FactsOf(IXMLDOMNode* node) {
    TreeFacts facts;
    ComPtr<IXMLNodeTree> tree;
    if (SUCCEEDED(node->QueryInterface(IID_IXMLNodeTree, tree.put_void())) && tree) CPCheck(tree->ReadTree(&ReadFacts, &facts));
    return facts;
}

// Entity content nests finitely; a deeper chain is refused.
constexpr int kMaxEntityDepth = 32;

// The nodes an entity reference stands for, nested references expanded, in
// order: parsed from the entity's text under the document's own DOCTYPE, in
// a document of their own (inserting them elsewhere moves them).
void ExpandReference(IXMLDOMNode* reference, std::vector<ComPtr<IXMLDOMNode>>& out, int depth = 0) {
    if (depth > kMaxEntityDepth) throw CPComError(E_INVALIDARG);
    TreeFacts facts = FactsOf(reference);
    // An unknown or empty entity adds nothing to out, so callers must cope with an empty list.
    if (!facts.found || facts.content.empty()) return;
    ComPtr<IXMLDOMDocument> owner = qv::dom::OwnerDocument(reference);
    ComPtr<IXMLDOMDocumentType> doctype;
    CPCheck(owner->get_doctype(doctype.put()));
    std::u16string text = doctype ? qv::dom::Xml(doctype.get()) : std::u16string();
    // The wrapper element lets the entity's text be loose text or several nodes, which could not
    // stand alone as a document: "a<b/>" yields a text node and an element. The DOCTYPE in front
    // keeps nested references resolvable.
    text += u"<_>" + qv::ToUtf16(facts.content) + u"</_>";
    ComPtr<IXMLDOMDocument2> expansion = qv::dom::CreateDocument();
    if (!expansion || !qv::dom::LoadXml(expansion.get(), text)) throw CPComError(E_FAIL);
    ComPtr<IXMLDOMElement> wrap = qv::dom::DocumentElement(expansion.get());
    // Nodes are only collected here and stay under the wrapper. Moving one during the walk would
    // make NextSibling follow its new neighbours instead.
    for (ComPtr<IXMLDOMNode> c = qv::dom::FirstChild(wrap.get()); c; c = qv::dom::NextSibling(c.get())) {
        if (qv::dom::NodeType(c.get()) == NODE_ENTITY_REFERENCE)
            ExpandReference(c.get(), out, depth + 1);
        else
            out.push_back(c);
    }
}

// Every entity reference below node replaced by its expansion.
void ExpandAll(IXMLDOMNode* node) {
    ComPtr<IXMLDOMNode> c = qv::dom::FirstChild(node);
    while (c) {
        // Read before the child is replaced, because a removed reference no longer leads to its
        // sibling.
        ComPtr<IXMLDOMNode> next = qv::dom::NextSibling(c.get());
        if (qv::dom::NodeType(c.get()) == NODE_ENTITY_REFERENCE) {
            std::vector<ComPtr<IXMLDOMNode>> nodes;
            ExpandReference(c.get(), nodes);
            for (auto& n : nodes) qv::dom::InsertBefore(node, n.get(), c.get());
            // The reference goes even when its expansion is empty; SortChildren leaves such a
            // reference in place.
            qv::dom::RemoveChild(node, c.get());
            // the expansion's own elements are walked in turn
            for (auto& n : nodes)
                if (qv::dom::NodeType(n.get()) == NODE_ELEMENT) ExpandAll(n.get());
        } else if (qv::dom::NodeType(c.get()) == NODE_ELEMENT) {
            ExpandAll(c.get());
        }
        c = next;
    }
}

// Whether e (key a) stays behind q (key b) of the same name.
bool StaysBehind(std::u16string_view a, std::u16string_view b, bool bySequence) {
    if (a.empty()) return true;  // unkeyed: behind keyed ones and in document order among unkeyed
    if (b.empty()) return false;
    return bySequence ? WideToLong(a) >= WideToLong(b) : !(a < b);
}

// Whether neither neighbour of n has n's name.
bool Unique(IXMLDOMNode* n, const std::u16string& name) {
    ComPtr<IXMLDOMNode> p = PreviousSibling(n);
    if (p && qv::dom::NodeName(p.get()) == name) return false;
    ComPtr<IXMLDOMNode> q = qv::dom::NextSibling(n);
    return !(q && qv::dom::NodeName(q.get()) == name);
}

}  // namespace

std::u16string XMLMergeMgr::GetAttributeNoCase(IXMLDOMNode* node, std::u16string_view name) {
    if (!node) return {};
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    CPCheck(node->get_attributes(attributes.put()));
    // Node kinds without attributes, such as text, end here, so Id and Sequence can be asked of
    // any child.
    if (!attributes) return {};
    LONG n = 0;
    CPCheck(attributes->get_length(&n));
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IXMLDOMNode> a;
        CPCheck(attributes->get_item(i, a.put()));
        if (a && EqualsNoCase(qv::dom::NodeName(a.get()), name)) return qv::dom::Text(a.get());
    }
    return {};
}

void XMLMergeMgr::NormalizeDocument(IXMLDOMDocument* document) {
    if (!document) return;
    try {
        ComPtr<IXMLDOMDocumentType> doctype;
        CPCheck(document->get_doctype(doctype.put()));
        // Without declared entities the document is left untouched, comments included.
        if (!doctype || !FactsOf(doctype.get()).declares) return;
        ComPtr<IXMLDOMDocument2> aux = qv::dom::CreateDocument();
        if (!aux || !qv::dom::LoadXml(aux.get(), kIdentityStylesheet)) return;
        // The transform sees no further than a reference: expand them first.
        if (ComPtr<IXMLDOMElement> root = qv::dom::DocumentElement(document)) ExpandAll(root.As<IXMLDOMNode>().get());
        ComPtr<IXMLDOMElement> sheet = qv::dom::DocumentElement(aux.get());
        qv::Bstr result;
        CPCheck(document->transformNode(sheet.get(), result.put()));
        // From here on an early return keeps the document's own root, but with its references
        // already expanded.
        if (!result || !*result.get()) return;
        // aux held the stylesheet until now and is reused for the result, so sheet must not be
        // used after this load.
        if (!qv::dom::LoadXml(aux.get(), result.get())) return;
        ComPtr<IXMLDOMElement> root = qv::dom::DocumentElement(aux.get());
        CPCheck(document->putref_documentElement(root.get()));
    } catch (const CPComError&) {
        QV_LOG(1, "XMLMergeMgr::NormalizeDocument - error: XSL transform failed!!!");
    }
}

// An insertion sort in place: the walk goes forward, and each element is moved back through the
// siblings already visited until one must stay ahead of it. For b, a id=2, a id=1, the first a
// moves before b, then the second passes b and a id=2, giving a id=1, a id=2, b.
void XMLMergeMgr::SortChildren(IXMLDOMNode* node, bool bySequence, bool recurse) {
    if (!node || !qv::dom::HasChildNodes(node)) return;
    ComPtr<IXMLDOMNode> cur = qv::dom::FirstChild(node);
    while (cur) {
        DOMNodeType type = qv::dom::NodeType(cur.get());
        if (type == NODE_ENTITY_REFERENCE) {
            // Every node of the expansion takes the reference's place, in order,
            // and is then looked at like any other child.
            std::vector<ComPtr<IXMLDOMNode>> copies;
            // The list comes back without references, since nested ones at this level are expanded
            // too. If it is empty, the reference stays and neither branch below touches it.
            ExpandReference(cur.get(), copies);
            if (!copies.empty()) {
                for (auto& c : copies) qv::dom::InsertBefore(node, c.get(), cur.get());
                qv::dom::RemoveChild(node, cur.get());
                // Continuing with the first inserted node makes the following ones its next
                // siblings, so the walk reaches them in turn.
                cur = copies.front();
                type = qv::dom::NodeType(cur.get());
            }
        }
        // Taken before cur is removed or moved back; afterwards its next sibling would be a node
        // already visited, or none.
        ComPtr<IXMLDOMNode> next = qv::dom::NextSibling(cur.get());
        if (type == NODE_COMMENT) {
            qv::dom::RemoveChild(node, cur.get());
        } else if (type == NODE_ELEMENT) {
            if (recurse) SortChildren(cur.get(), bySequence, recurse);
            ComPtr<IXMLDOMNode> prev = PreviousSibling(cur.get());
            const std::u16string name = qv::dom::NodeName(cur.get());
            ComPtr<IXMLDOMNode> position = cur;
            // A name greater than the previous one is already in place. Equal names go on to the
            // key comparison.
            if (prev && !(name > qv::dom::NodeName(prev.get()))) {
                const std::u16string a = bySequence ? Sequence(cur.get()) : Id(cur.get());
                for (;;) {
                    ComPtr<IXMLDOMNode> q = PreviousSibling(position.get());
                    if (!q) break;
                    const std::u16string qname = qv::dom::NodeName(q.get());
                    if (qname != name) {
                        // A text node is named "#text", and "#" sorts below any character that can
                        // begin an element name, so elements are not moved across text.
                        if (name > qname) break;
                    } else if (StaysBehind(a, bySequence ? Sequence(q.get()) : Id(q.get()), bySequence)) {
                        break;
                    }
                    position = q;
                }
            }
            if (position.get() != cur.get()) qv::dom::InsertBefore(node, cur.get(), position.get());
        }
        cur = next;
    }
}

// Walks both sorted child lists with two cursors, c in primary and d in secondary. Depending on
// name, id and sequence, a step keeps c, moves d into primary, skips d or merges the pair
// recursively. Elements of different names are left as they are.
void XMLMergeMgr::Merge(IXMLDOMNode* primary, IXMLDOMNode* secondary) {
    if (!primary || !secondary) return;
    if (qv::dom::NodeName(primary) != qv::dom::NodeName(secondary)) return;
    const bool pHas = qv::dom::HasChildNodes(primary);
    const bool sHas = qv::dom::HasChildNodes(secondary);
    // One level is enough, as the recursive call sorts the children of a matched pair itself. The
    // order is by id, the one the cursor comparisons below rely on.
    if (pHas) SortChildren(primary, false, false);
    if (sHas) SortChildren(secondary, false, false);

    ComPtr<IXMLDOMNamedNodeMap> sAttrs, pAttrs;
    CPCheck(secondary->get_attributes(sAttrs.put()));
    CPCheck(primary->get_attributes(pAttrs.put()));
    if (sAttrs && pAttrs) {
        LONG n = 0;
        CPCheck(sAttrs->get_length(&n));
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXMLDOMNode> a;
            CPCheck(sAttrs->get_item(i, a.put()));
            if (!a) continue;
            const std::u16string name = qv::dom::NodeName(a.get());
            // The id is the element's identity: primary keeps its own and is not given secondary's
            // even when it has none.
            if (EqualsNoCase(name, u"id")) continue;
            ComPtr<IXMLDOMNode> existing;
            CPCheck(pAttrs->getNamedItem(qv::Bstr(name.c_str()).get(), existing.put()));
            if (!existing) qv::dom::SetAttribute(primary, name, qv::dom::Text(a.get()));
        }
    }

    // Asked again because sorting may have removed comments that were the only children. Appending
    // moves a node out of secondary, so its first child is a new one on each turn until none is
    // left.
    if (!qv::dom::HasChildNodes(primary)) {
        while (ComPtr<IXMLDOMNode> d = qv::dom::FirstChild(secondary)) qv::dom::AppendChild(primary, d.get());
        return;
    }
    if (!qv::dom::HasChildNodes(secondary)) return;

    ComPtr<IXMLDOMNode> c = qv::dom::FirstChild(primary);
    ComPtr<IXMLDOMNode> d = qv::dom::FirstChild(secondary);
    // Moves d in front of c and steps d to its former next sibling.
    auto moveBefore = [&] {
        // Once d is inserted its next sibling is c, so the way on through secondary has to be read
        // first.
        ComPtr<IXMLDOMNode> next = qv::dom::NextSibling(d.get());
        qv::dom::InsertBefore(primary, d.get(), c.get());
        d = next;
    };
    for (;;) {
        if (!c) {
            // Primary is used up: what remains of secondary goes to the end in its own order.
            while (d) {
                ComPtr<IXMLDOMNode> next = qv::dom::NextSibling(d.get());
                qv::dom::AppendChild(primary, d.get());
                d = next;
            }
            return;
        }
        if (!d) return;
        const std::u16string cname = qv::dom::NodeName(c.get());
        const std::u16string a = Id(c.get());
        std::u16string b = Id(d.get());
        while (d) {
            const std::u16string dname = qv::dom::NodeName(d.get());
            // These belong in front of c: smaller names and, under the same name, smaller ids, so
            // item id=3 goes before item id=5. Script elements and text are moved in wherever they
            // turn up and are not merged with a counterpart.
            const bool insert = dname < cname || EqualsNoCase(dname, u"Script") || EqualsNoCase(dname, u"#text") ||
                                (dname == cname && !a.empty() && !b.empty() && b < a);
            if (!insert) break;
            moveBefore();
            if (d) b = Id(d.get());
        }
        if (d && qv::dom::NodeName(d.get()) == cname) {
            if (!a.empty() && !b.empty()) {
                if (a != b) {
                    // Smaller ids of d were moved in above, so b is greater than a here and a
                    // later c may still match it.
                    c = qv::dom::NextSibling(c.get());
                } else {
                    const std::u16string cs = Sequence(c.get()), ds = Sequence(d.get());
                    if (!cs.empty() && !ds.empty() && cs != ds) {
                        // Same id but different sequences: primary's element stands and d is left
                        // behind in secondary.
                        d = qv::dom::NextSibling(d.get());
                    } else {
                        ComPtr<IXMLDOMNode> cn = qv::dom::NextSibling(c.get()), dn = qv::dom::NextSibling(d.get());
                        // Only attributes and children are carried over; d itself stays in
                        // secondary.
                        Merge(c.get(), d.get());
                        c = cn;
                        d = dn;
                    }
                }
            } else if (!a.empty()) {
                // Keyed elements come before unkeyed ones of the same name, so the unkeyed d waits
                // until c has passed them.
                c = qv::dom::NextSibling(c.get());
            } else if (!b.empty()) {
                moveBefore();
            } else if (!Sequence(c.get()).empty() || !Sequence(d.get()).empty() || !Unique(c.get(), cname) ||
                       !Unique(d.get(), cname)) {
                // Without keys two elements are paired only when each is the sole one of its name
                // beside its neighbours and neither has a sequence. Otherwise d is added next to
                // c, which then has a neighbour of its own name and is no longer unique either.
                moveBefore();
            } else {
                ComPtr<IXMLDOMNode> cn = qv::dom::NextSibling(c.get()), dn = qv::dom::NextSibling(d.get());
                Merge(c.get(), d.get());
                c = cn;
                d = dn;
            }
        } else {
            // c sorts before d or secondary is used up; c stays as it is.
            c = qv::dom::NextSibling(c.get());
        }
    }
}

}  // namespace ddm
