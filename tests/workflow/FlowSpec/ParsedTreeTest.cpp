// The evaluator's reads straight from the parsed tree answer what its DOM
// reads answer: names, texts and attributes of every node, object IDs,
// value holders and the merge of an answer, over markup with entities,
// namespaces, CR/LF, CDATA, comments and characters outside the BMP, in
// documents that keep white space and documents that do not.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "value_holder_cases.h"
#include "DomNodes.h"
#include "ParsedNodes.h"
#include "PrefixMap.h"
#include "WFDocument.h"
#include "common/ComText.h"
#include "comtest.h"

namespace {

using WFDescription::CPXMLDocument;

// U+1D11E, outside the BMP, and CR/LF written as character references so
// that the parser keeps them.
const std::u16string kClef = u"\U0001D11E";

// Literal \r\n in the third document is folded to \n by XML line-end handling, while &#13; in the
// first two survives as a real CR, so both kinds of line end are read. The entity ent unfolds in
// two rounds: &#38; becomes & when the declaration is read, which leaves ex&#38;pand, and the
// reference then yields the text ex&pand. The entity two holds markup, not just text.
const std::u16string kMarkup[] = {
    u"<r a='1' b='x&amp;y&#13;&#10;z' xmlns:p='urn:p'><p:e p:a='2' a='3'>t&lt;u<!-- c --><?pi d?>v</p:e>"
    u"<e xmlns='urn:d' k='" + kClef + u"'>  pad " + kClef + u"  </e><![CDATA[ <raw> ]]>&#13;&#10;tail<x/></r>",
    u"<!DOCTYPE r [<!ENTITY ent 'ex&#38;#38;pand'><!ENTITY two '<i>in</i>side'>]>"
    u"<r at='&ent;'>  &ent;<b>&two;</b>\t&#13;\n</r>",
    u"<r>\n  <GetValue indexed='TRUE'>\r\n  <ObjectID prefix=' 1.' suffix='.0 '>\n<oid> 5." + kClef +
        u" </oid></ObjectID></GetValue>\n</r>",
};

std::u16string Utf16(const CPWStringBuffer& b) { return b.str(); }

class ParsedTreeTest : public qv::test::ComTest {};

// Each document is loaded twice, without and with its white space kept, and each selected node is
// read both through the DOM wrapper and through the parsed node that ReadTree hands to the
// callback. The DOM is the measure: no expected values are spelled out, so a change in the
// wrapper's answers also changes what the parsed reads have to match.
TEST_F(ParsedTreeTest, NodesReadAsTheDomReadsThem) {
    for (const std::u16string& markup : kMarkup)
        for (bool keep : {false, true}) {
            SCOPED_TRACE(qv::ToUtf8(markup) + (keep ? " (white space kept)" : ""));
            CPXMLDocument doc = CPXMLDocument::LoadXML(markup, keep);
            // The union takes in nodes and attributes at any depth, but not the document node,
            // which is no child of anything.
            CPXMLNodeListPtr all = doc.Root().selectNodes(u"//node()|//@*");
            ASSERT_TRUE(all);
            // Without a lower bound an empty selection would let the loop, and so the test, pass
            // without comparing anything.
            ASSERT_GT(all.length(), 3);
            for (LONG i = 0; i < all.length(); ++i) {
                CPXMLNodePtr node = all.item(i);
                const DOMNodeType type = node.nodeType();
                SCOPED_TRACE(qv::ToUtf8(Utf16(node.nodeName())));
                // The expectations sit inside the callback, so the result is kept and checked
                // afterwards; if the callback were not run, they would be skipped unnoticed. An
                // ASSERT in the callback leaves just the callback, not the test.
                bool read = flowspec::parsed::ReadTree(node.Get(), [&](xmlNodePtr n) {
                    EXPECT_EQ(type, flowspec::parsed::Type(n));
                    EXPECT_EQ(Utf16(node.nodeName()), flowspec::parsed::NodeName(n));
                    // White space at the ends is dropped only in documents that do not keep it,
                    // and there not for attributes, CDATA, comments and processing instructions.
                    // The CDATA text " <raw> " is thus asked for untrimmed in both runs, while the
                    // text "  pad " of the element e is asked for trimmed in the first run and
                    // whole in the second.
                    const bool trim = !keep && type != NODE_ATTRIBUTE && type != NODE_CDATA_SECTION &&
                                      type != NODE_COMMENT && type != NODE_PROCESSING_INSTRUCTION;
                    EXPECT_EQ(Utf16(node.text()), flowspec::parsed::Text(n, trim));
                    // The rest applies to elements only. It also makes the parent check below
                    // sound, since an attribute has no parent node in the DOM.
                    if (type != NODE_ELEMENT) return;
                    // Both the prefixed p:e and the e in the default namespace urn:d have to fail
                    // this: the first by name and namespace, the second by its namespace alone.
                    EXPECT_EQ(bool(node.namespaceURI().str().empty()) && Utf16(node.nodeName()) == u"e",
                              flowspec::parsed::IsPlainElement(n, "e"));
                    for (const char* name : {"a", "b", "k", "at", "p:a", "indexed", "none"}) {
                        const std::u16string wide = qv::ToUtf16(name);
                        // The marker in direct shows that a missing attribute leaves the caller's
                        // string untouched. Names are matched with their prefix: p:e carries
                        // p:a='2' next to a='3', and the two must not be mixed up.
                        std::u16string dom, direct = u"(unchanged)";
                        const bool has = flowspec::AttributeText(node, wide, dom);
                        EXPECT_EQ(has, flowspec::parsed::Attribute(n, name, direct)) << name;
                        EXPECT_EQ(has ? dom : u"(unchanged)", direct) << name;
                        EXPECT_EQ(has, flowspec::parsed::HasAttribute(n, name)) << name;
                    }
                    // The DOM's own links, one step each way.
                    CPXMLNodePtr first = node.firstChild(), next = node.nextSibling(), up = node.parentNode();
                    // Child and sibling are compared by their markup, the parent further down by
                    // its pointer. The text (none) stands for the end of a link, so a link that
                    // only one of the two sides has fails the comparison.
                    xmlNodePtr f = flowspec::parsed::FirstChild(n), s = flowspec::parsed::NextSibling(n),
                               p = flowspec::parsed::Parent(n);
                    EXPECT_EQ(first ? Utf16(first.xml()) : u"(none)",
                              f ? Utf16(flowspec::parsed::NodeFor(node.Get(), f).xml()) : u"(none)");
                    EXPECT_EQ(next ? Utf16(next.xml()) : u"(none)",
                              s ? Utf16(flowspec::parsed::NodeFor(node.Get(), s).xml()) : u"(none)");
                    // Even the root element has a parent, the document node, so neither side may
                    // come back null here.
                    ASSERT_TRUE(up && p);
                    EXPECT_EQ(up.Get(), flowspec::parsed::NodeFor(node.Get(), p).Get());
                });
                EXPECT_TRUE(read);
            }
        }
}

// The two documents have the same markup, so nothing but the document a node belongs to can tell
// them apart. A parsed node passed with a DOM node of the other document, or a null parsed node,
// has to give an empty result.
TEST_F(ParsedTreeTest, NodeForAnswersOnlyForItsOwnDocument) {
    CPXMLDocument one = CPXMLDocument::LoadXML(u"<r><a/></r>");
    CPXMLDocument two = CPXMLDocument::LoadXML(u"<r><a/></r>");
    CPXMLNodePtr a = one.Root().selectSingleNode(u"/r/a");
    CPXMLNodePtr other = two.Root().selectSingleNode(u"/r/a");
    ASSERT_TRUE(a && other);
    // The pointer is carried out of the callback and used below while document one is still alive
    // and unchanged.
    xmlNodePtr parsedA = nullptr;
    ASSERT_TRUE(flowspec::parsed::ReadTree(a.Get(), [&](xmlNodePtr n) { parsedA = n; }));
    EXPECT_EQ(a.Get(), flowspec::parsed::NodeFor(one.Root().Get(), parsedA).Get());
    EXPECT_FALSE(flowspec::parsed::NodeFor(other.Get(), parsedA));
    EXPECT_FALSE(flowspec::parsed::NodeFor(a.Get(), nullptr));
}

// GetObjectID on the DOM is the measure for ParsedObjectID. Twelve holders, two white space modes
// and two indexes make 48 comparisons, so the various spellings of the indexed attribute, and its
// absence, are read both with index 0 and with index 12.
TEST_F(ParsedTreeTest, ObjectIDsReadAsTheDomNamesThem) {
    const std::u16string cases[] = {
        u"<GetValue indexed='TRUE'><ObjectID prefix='1.3.6.' suffix='.0'><oid>5.1</oid></ObjectID></GetValue>",
        u"<GetValue indexed='true'><ObjectID><oid>\r\n 7.1 \t</oid></ObjectID></GetValue>",
        u"<GetValue indexed='no'><ObjectID><oid>7&amp;1&#13;&#10;</oid></ObjectID></GetValue>",
        u"<GetValue><oid> 7.2 </oid></GetValue>",
        u"<GetValue><!-- first --><oid>7.5<!-- in --></oid></GetValue>",
        u"<GetValue indexed='True'><ObjectID prefix='9.'/><ObjectID suffix='.1' prefix='8.'><oid>7.3</oid>"
        u"</ObjectID></GetValue>",
        u"<GetValue xmlns:o='urn:o'><o:ObjectID prefix='9.'><oid>1</oid></o:ObjectID><ObjectID><o:oid>2</o:oid>"
        u"<oid>7.4</oid></ObjectID></GetValue>",
        u"<GetValue><ObjectID xmlns='urn:d'><oid>1</oid></ObjectID><oid xmlns='urn:d'>3." + kClef +
            u"</oid></GetValue>",
        u"<GetValue><ObjectID prefix='&#x1D11E;'><oid><![CDATA[ 4<5 ]]></oid></ObjectID></GetValue>",
        u"<GetValue><DeviceID><Key>MDL</Key></DeviceID></GetValue>",
        u"<GetValue><?p?><oid>7.6</oid></GetValue>",
        u"<GetValue/>",
    };
    // Both maps stay empty, as the holders name neither an accessor nor a data type.
    flowspec::AccessorMap accessors;
    flowspec::DataTypeMap types;
    for (const std::u16string& holderText : cases)
        for (bool keep : {false, true})
            for (long index : {0L, 12L}) {
                SCOPED_TRACE(qv::ToUtf8(holderText) + (keep ? " kept" : "") + " at " + std::to_string(index));
                CPXMLDocument doc = CPXMLDocument::LoadXML(u"<r>" + holderText + u"</r>", keep);
                flowspec::WFDocument request(doc.Document().Get(), accessors, types);
                CPXMLNodePtr holder = doc.Root().selectSingleNode(u"//GetValue");
                ASSERT_TRUE(holder);
                std::u16string dom;
                try {
                    // GetObjectID reports a holder it can't name by throwing. The text (fails) put
                    // in its place also catches a direct read that answers where the DOM fails,
                    // since the two strings then differ.
                    dom = request.GetObjectID(holder, index);
                } catch (const CPException&) {
                    dom = u"(fails)";
                }
                std::u16string direct;
                if (flowspec::ParsedObjectID(holder, index, !keep, direct)) {
                    EXPECT_EQ(dom, direct);
                } else {
                    // Left to the DOM: a holder named by other markup, or by none.
                    EXPECT_TRUE(dom == u"(fails)" || dom.starts_with(u"<")) << qv::ToUtf8(dom);
                }
            }
}

// NamedValueHolder must give the parent of the GetValue that the XPath would find, null included.
// Searches start at S, C and C/D. From C/D the value v is a direct child, so the start node itself
// is the answer. GetValue in urn:d and the attribute p:name do not count, so x finds nothing.
TEST_F(ParsedTreeTest, NamedValuesAreWhatTheirXPathSelects) {
    const char16_t* kStructure =
        u"<S><A><GetValue name='v'/><B><GetValue name='w'/></B></A><C><D><GetValue name='v'/></D>"
        u"<GetValue name='v' xmlns='urn:d'/><GetValue p:name='x' xmlns:p='urn:p'/></C>"
        u"<E><GetValue name=\"it's\"/><GetValue name='&#x1D11E;&#13;&#10;'/></E><GetValue name='top'/>"
        // The first parent in document order, not the first value's.
        u"<P><Q><GetValue name='z'/></Q><GetValue name='z'/></P></S>";
    const std::u16string names[] = {u"v", u"w", u"x", u"it's", kClef + u"\r\n", u"top", u"z", u"none", u""};
    CPXMLDocument doc = CPXMLDocument::LoadXML(kStructure);
    CPXMLNodePtr copy = doc.Root().selectSingleNode(u"/S");
    ASSERT_TRUE(copy);
    for (const CPXMLNodePtr& from : {copy, copy.selectSingleNode(u"C"), copy.selectSingleNode(u"C/D")})
        for (const std::u16string& name : names) {
            SCOPED_TRACE(qv::ToUtf8(Utf16(from.nodeName())) + " " + qv::ToUtf8(name));
            // XPath 1.0 has no escape inside a string literal, so a name with an apostrophe goes
            // between double quotes. A name holding both kinds of quote could not be written this
            // way, and the list has none.
            std::u16string literal = name.find(u'\'') == std::u16string::npos ? u"'" + name + u"'" : u"\"" + name + u"\"";
            // The step to the parent comes after the filter, and a node set is ordered by the
            // document. For z the matches have the parents Q and P; P encloses Q, so it starts
            // earlier and is selected, though the value in Q comes first.
            CPXMLNodePtr selected = from.selectSingleNode(u".//GetValue[@name=" + literal + u"]/..");
            CPXMLNodePtr found = flowspec::NamedValueHolder(from, name);
            EXPECT_EQ(selected.Get(), found.Get());
        }
}

// ParsedValueHolders has to take on each of the shared cases, not decline it, and give the same
// nodes in the same order as the DOM walk. Nodes are compared by pointer, so an equal copy would
// not pass.
TEST_F(ParsedTreeTest, ValueHoldersReadAsTheDomWalksThem) {
    for (const char16_t* xml : kValueHolderCases) {
        SCOPED_TRACE(qv::ToUtf8(xml));
        CPXMLDocument doc = CPXMLDocument::LoadXML(xml);
        CPXMLNodePtr node = doc.Root().selectSingleNode(u"/N");
        ASSERT_TRUE(node);
        std::vector<CPXMLNodePtr> direct;
        ASSERT_TRUE(flowspec::ParsedValueHolders(node, direct));
        const std::vector<CPXMLNodePtr> walked = flowspec::ValueHolders(node);
        // Sizes must agree before the loop, which indexes both vectors by the length of one.
        ASSERT_EQ(walked.size(), direct.size());
        for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i].Get(), direct[i].Get()) << i;
    }
}

// The same selection is merged by MergeByNodeID on the DOM and by ParsedMergeByNodeID, and the two
// answers are compared as markup. The stop name is an ancestor's node name: #document is the DOM's
// name for the document node, and nowhere matches no ancestor.
TEST_F(ParsedTreeTest, MergesAsTheDomMerges) {
    const std::u16string kDevice =
        u"<WorkflowSynthesizer xmlns:dd='urn:dd'><D><dd:A x='&#13;&#10;'>a<B>b" + kClef +
        u"</B><B>&lt;c&gt;</B></dd:A><dd:A><B nodeID='2'>d</B><C><B>e</B></C></dd:A>"
        u"<E nodeID='1'><B>f</B></E><F nodeID='x'><B>g</B><!-- h --></F></D></WorkflowSynthesizer>";
    struct Case {
        const char16_t* xpath;
        const char16_t* stop;
    } cases[] = {
        {u"//B", u"#document"},
        {u"//B", u"WorkflowSynthesizer"},
        {u"//B", u"D"},
        {u"//dd:A|//B", u"#document"},
        {u"//B/text()|//E", u"WorkflowSynthesizer"},
        {u"//@x|//C", u"WorkflowSynthesizer"},
        {u"/WorkflowSynthesizer", u"#document"},
        {u"//C/B|//F/B|//E/B", u"nowhere"},
        {u"//none", u"#document"},
    };
    CPXMLDocument doc = CPXMLDocument::LoadXML(kDevice);
    // Without this the prefix dd in the XPath queries would be unbound, whatever the document
    // itself declares.
    doc.Document().setProperty(u"SelectionNamespaces", std::u16string(u"xmlns:dd='urn:dd'"));
    // The snapshot is compared after both merges of each case, so a merge that moved or changed a
    // source node, not a copy, shows up at once.
    const std::u16string before = doc.Root().xml().str();
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.xpath) + " up to " + qv::ToUtf8(c.stop));
        std::vector<CPXMLNodePtr> nodes;
        CPXMLNodeListPtr list = doc.Root().selectNodes(c.xpath);
        for (LONG i = 0; i < list.length(); ++i) nodes.push_back(list.item(i));
        CPXMLNodePtr dom = WFDescription::MergeByNodeID(doc, nodes, c.stop);
        CPXMLNodePtr direct;
        ASSERT_TRUE(flowspec::ParsedMergeByNodeID(nodes, c.stop, direct));
        EXPECT_EQ(dom ? dom.xml().str() : u"(none)", direct ? direct.xml().str() : u"(none)");
        EXPECT_EQ(before, doc.Root().xml().str());
    }
}

// The answer's text written from the parsed tree, as the copies write it;
// declarations and content it does not write alike go to the copies.
TEST_F(ParsedTreeTest, MergedTextIsWhatTheCopiesWrite) {
    // The default namespace matters to the queries: unprefixed names in XPath 1.0 mean no
    // namespace, so B in urn:default is asked for as d:B, while C and its B, under xmlns='', are
    // asked for without a prefix. dd:J rebinds dd to urn:other and is therefore found by local
    // name.
    const std::u16string kDevice =
        u"<WorkflowSynthesizer xmlns:dd='urn:dd' xmlns:p='urn:p' xmlns='urn:default'><D xmlns:q='urn:q'>"
        u"<dd:A x='&#13;&#10;\t\"' p:y='&amp;'>a&amp;<B>b" + kClef + u"</B><B q:z='1'>&lt;c&gt;&#13;</B></dd:A>"
        u"<dd:A><B nodeID='2'>d</B><C xmlns=''><B p:w='2'/></C><q:G><q:H/><p:I/></q:G></dd:A>"
        u"<E nodeID='1'><B>f</B></E><F nodeID='x'><B>g</B><!-- h --></F><dd:J xmlns:dd='urn:other'><dd:K/>"
        u"</dd:J><L xml:lang='en'/><M>m<!-- n --></M></D></WorkflowSynthesizer>";
    // The last field says who is expected to write the answer. A comment after an element, as in
    // d:F, is still written from the parsed tree; a comment after text, as in d:M, and xml:lang on
    // d:L are left to the copies.
    struct Case {
        const char16_t* xpath;
        const char16_t* stop;
        bool written;  // from the parsed tree, not by the copies
    } cases[] = {
        {u"//d:B", u"#document", true},
        {u"//d:B", u"WorkflowSynthesizer", true},
        {u"//d:B|//B", u"D", true},
        {u"//dd:A|//d:B", u"#document", true},
        {u"//q:G|//C|//C/B", u"#document", true},
        {u"//dd:A", u"#document", true},
        {u"//d:E|//d:F/d:B", u"#document", true},
        {u"//d:F", u"#document", true},
        {u"//d:M", u"#document", false},
        {u"//d:L", u"#document", false},
        {u"//*[local-name()='J']|//*[local-name()='K']", u"#document", true},
        {u"//d:B/text()|//d:E", u"WorkflowSynthesizer", true},
        {u"//d:C/d:B|//d:F/d:B|//d:E/d:B", u"nowhere", true},
        {u"//none", u"#document", true},
    };
    CPXMLDocument doc = CPXMLDocument::LoadXML(kDevice);
    doc.Document().setProperty(u"SelectionNamespaces", std::u16string(u"xmlns:dd='urn:dd' xmlns:d='urn:default' "
                                                                      u"xmlns:q='urn:q'"));
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.xpath) + " up to " + qv::ToUtf8(c.stop));
        const std::vector<CPXMLNodePtr> nodes = flowspec::Nodes(doc.Root().selectNodes(c.xpath));
        CPXMLNodePtr dom = WFDescription::MergeByNodeID(doc, nodes, c.stop);
        std::u16string text = u"(not written)";
        // An empty selection counts as written whatever ParsedMergedText returns, and its text is
        // then not compared. Where false is expected, the text is not looked at either.
        EXPECT_EQ(c.written, flowspec::ParsedMergedText(nodes, c.stop, text) || nodes.empty());
        if (c.written && !nodes.empty()) {
            EXPECT_EQ(qv::ToUtf8(dom ? dom.xml().str() : u""), qv::ToUtf8(text));
        }
    }
}

}  // namespace
