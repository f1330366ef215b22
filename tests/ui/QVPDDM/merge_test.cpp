// The merge of instance data: canonical order of children, entity
// expansions, and one element laid over another.
#include <gtest/gtest.h>
#include "XMLMergeMgr.h"
#include "common/XMLDomHelpers.h"
#include "qvtest.h"

namespace {

using qv::ComPtr;
using ddm::XMLMergeMgr;

// A failed parse is recorded as a test failure but the document is still returned, so the callers'
// ASSERT_TRUE stops a test only when no document could be created. ASSERT macros can't be used
// here because the function returns a value.
ComPtr<IXMLDOMDocument2> Load(const std::u16string& xml) {
    ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    EXPECT_TRUE(doc);
    if (doc) {
        EXPECT_TRUE(qv::dom::LoadXml(doc.get(), xml));
    }
    return doc;
}
// The result owns a reference, so Root(...).get() passed as an argument stays valid until the call
// it is passed to has returned.
ComPtr<IXMLDOMNode> Root(IXMLDOMDocument* doc) {
    ComPtr<IXMLDOMElement> e = qv::dom::DocumentElement(doc);
    return e.As<IXMLDOMNode>();
}
// Serializes the root element only, so a DOCTYPE in the input never shows up in an expected
// string. Attributes come back in double quotes even where the input used single ones.
std::u16string XmlOf(IXMLDOMDocument* doc) { return qv::dom::Xml(Root(doc).get()); }

class MergeDocuments : public qv::test::RootTest {};

// The input, the flag passed on to the sort, and the root element's exact text afterwards.
struct SortCase {
    const char16_t* in;
    bool bySequence;
    const char16_t* out;
};

// The fixture shares its name with the method under test, so inside the test body the call has to
// be qualified with XMLMergeMgr.
class SortChildren : public qv::test::RootTest, public testing::WithParamInterface<SortCase> {};

TEST_P(SortChildren, GivesCanonicalOrderAndKeepsItOnEverySort) {
    const SortCase& c = GetParam();
    ComPtr<IXMLDOMDocument2> doc = Load(c.in);
    ASSERT_TRUE(doc);
    XMLMergeMgr::SortChildren(Root(doc.get()).get(), c.bySequence, true);
    EXPECT_EQ(std::u16string(c.out), XmlOf(doc.get()));
    // Sorting a sorted tree changes nothing, however often.
    for (int i = 0; i < 3; ++i) XMLMergeMgr::SortChildren(Root(doc.get()).get(), c.bySequence, true);
    // Catches a sort that swaps elements with equal or no keys on each pass, which a single sort
    // could hide.
    EXPECT_EQ(std::u16string(c.out), XmlOf(doc.get()));
}

// In the first case, comparing sequences as text would put 10 before 2. In the last, the text t
// keeps b and a in separate runs, so a stays behind b although its name sorts first; inside a, the
// dropped comment leaves z and y as one run, which becomes y, z.
INSTANTIATE_TEST_SUITE_P(Cases, SortChildren, testing::Values(
    // by sequence: numeric order, then the element without one
    SortCase{u"<r><i sequence='2'/><i/><i sequence='10'/><i sequence='1'/></r>", true,
             u"<r><i sequence=\"1\"/><i sequence=\"2\"/><i sequence=\"10\"/><i/></r>"},
    // unkeyed elements of one name keep document order
    SortCase{u"<r><i n='1'/><i n='2'/><i n='3'/></r>", false, u"<r><i n=\"1\"/><i n=\"2\"/><i n=\"3\"/></r>"},
    SortCase{u"<r><i n='1'/><i n='2'/><i n='3'/></r>", true, u"<r><i n=\"1\"/><i n=\"2\"/><i n=\"3\"/></r>"},
    // names first, keyed before unkeyed, unkeyed in document order
    SortCase{u"<r><b n='1'/><a n='1'/><b n='2'/><a id='x'/><a n='2'/></r>", false,
             u"<r><a id=\"x\"/><a n=\"1\"/><a n=\"2\"/><b n=\"1\"/><b n=\"2\"/></r>"},
    // equal keys keep their order; ids compare ordinally
    SortCase{u"<r><i id='k' n='1'/><i id='b'/><i id='k' n='2'/><i id='B'/></r>", false,
             u"<r><i id=\"B\"/><i id=\"b\"/><i id=\"k\" n=\"1\"/><i id=\"k\" n=\"2\"/></r>"},
    // text divides runs; comments go; children sorted too
    SortCase{u"<r><b/>t<a><z/><!--c--><y/></a></r>", false, u"<r><b/>t<a><y/><z/></a></r>"}));

TEST_F(MergeDocuments, EveryNodeOfTheExpansionTakesThePlaceOfTheReference) {
    // Entity n refers to e, so its expansion is nested.
    ComPtr<IXMLDOMDocument2> doc = Load(
        u"<!DOCTYPE r [<!ENTITY e \"<x n='1'/><!--c--><w/>tail\"><!ENTITY n \"<p/>&e;<q/>\">]>"
        u"<r><z/>&e;<m>&n;</m></r>");
    ASSERT_TRUE(doc);
    XMLMergeMgr::SortChildren(Root(doc.get()).get(), true, true);
    // At the root, z, x and w form one run up to the text and sort to w, x, z; m follows the text
    // and stays there. Inside m, p, x and w sort to p, w, x before the text, and q remains after
    // it.
    EXPECT_EQ(u"<r><w/><x n=\"1\"/><z/>tail<m><p/><w/><x n=\"1\"/>tail<q/></m></r>", XmlOf(doc.get()));
}

// Both documents are compared after the merge, because child nodes are moved out of the secondary
// while attributes are copied and stay there.
struct MergeCase {
    const char16_t* primary;
    const char16_t* secondary;
    const char16_t* merged;
    const char16_t* left;  // what stays in the secondary
};

class Merge : public qv::test::RootTest, public testing::WithParamInterface<MergeCase> {};

TEST_P(Merge, PrimaryKeepsWhatItHasAndGainsWhatOnlySecondaryHas) {
    const MergeCase& c = GetParam();
    ComPtr<IXMLDOMDocument2> p = Load(c.primary), s = Load(c.secondary);
    ASSERT_TRUE(p && s);
    // The roots are paired by name alone: the first case merges although their ids are p and s,
    // and the last does nothing because r and q differ.
    XMLMergeMgr::Merge(Root(p.get()).get(), Root(s.get()).get());
    EXPECT_EQ(std::u16string(c.merged), XmlOf(p.get()));
    EXPECT_EQ(std::u16string(c.left), XmlOf(s.get()));
}

// On a clash the primary wins: with v='p' against v='q', p stays and only w is gained. The matched
// s element remains in the secondary, while the unmatched one with id 2 moves over. Text is not
// matched: the secondary's y goes in front of the primary's x.
INSTANTIATE_TEST_SUITE_P(Cases, Merge, testing::Values(
    MergeCase{u"<a x='1' id='p'/>", u"<a x='2' y='3' id='s'/>", u"<a x=\"1\" id=\"p\" y=\"3\"/>",
              u"<a x=\"2\" y=\"3\" id=\"s\"/>"},
    MergeCase{u"<a>x</a>", u"<a>y</a>", u"<a>yx</a>", u"<a/>"},
    MergeCase{u"<r><b/><d/></r>", u"<r><c/><e/></r>", u"<r><b/><c/><d/><e/></r>", u"<r/>"},
    MergeCase{u"<r><s id='1' v='p'/></r>", u"<r><s id='1' v='q' w='z'/><s id='2'/></r>",
              u"<r><s id=\"1\" v=\"p\" w=\"z\"/><s id=\"2\"/></r>", u"<r><s id=\"1\" v=\"q\" w=\"z\"/></r>"},
    // equal ids, other sequences: the secondary's is not taken
    MergeCase{u"<r><s id='1' sequence='1'/></r>", u"<r><s id='1' sequence='2' w='z'/></r>",
              u"<r><s id=\"1\" sequence=\"1\"/></r>", u"<r><s id=\"1\" sequence=\"2\" w=\"z\"/></r>"},
    // two unkeyed in the primary: the secondary's is added, not merged, and
    // the primary's keep their order
    MergeCase{u"<r><i a='1'/><i a='2'/></r>", u"<r><i a='3'/></r>", u"<r><i a=\"3\"/><i a=\"1\"/><i a=\"2\"/></r>",
              u"<r/>"},
    // an empty primary takes every child; another root name changes nothing
    MergeCase{u"<r/>", u"<r><b/>t<a/></r>", u"<r><b/>t<a/></r>", u"<r/>"},
    MergeCase{u"<r><a/></r>", u"<q><b/></q>", u"<r><a/></r>", u"<q><b/></q>"}));

// The secondary's root holds a single entity reference that stands for three elements, and Merge
// gets it without a prior NormalizeDocument call. Taking only the first node of the expansion
// would lose the second b and c.
TEST_F(MergeDocuments, MergedExpansionOfSeveralNodesArrivesWhole) {
    ComPtr<IXMLDOMDocument2> p = Load(u"<r><a/></r>");
    ComPtr<IXMLDOMDocument2> s = Load(u"<!DOCTYPE r [<!ENTITY e \"<b id='1'/><b id='2'/><c/>\">]><r>&e;</r>");
    ASSERT_TRUE(p && s);
    XMLMergeMgr::Merge(Root(p.get()).get(), Root(s.get()).get());
    EXPECT_EQ(u"<r><a/><b id=\"1\"/><b id=\"2\"/><c/></r>", XmlOf(p.get()));
}

TEST_F(MergeDocuments, ResolvesDeclaredEntitiesAndLeavesOtherDocumentsAlone) {
    ComPtr<IXMLDOMDocument2> plain = Load(u"<r a='1'><!--c--><b/></r>");
    ASSERT_TRUE(plain);
    XMLMergeMgr::NormalizeDocument(plain.get());
    // The comment survives here, whereas SortChildren drops comments.
    EXPECT_EQ(u"<r a=\"1\"><!--c--><b/></r>", XmlOf(plain.get()));

    // The references sit in the three places that need resolving: an attribute value, an element's
    // text and element content.
    ComPtr<IXMLDOMDocument2> doc =
        Load(u"<!DOCTYPE r [<!ENTITY n \"Name\"><!ENTITY e \"<i/>\">]><r a='&n;'><b>&n;</b>&e;</r>");
    ASSERT_TRUE(doc);
    XMLMergeMgr::NormalizeDocument(doc.get());
    ComPtr<IXMLDOMNode> root = Root(doc.get());
    EXPECT_EQ(u"Name", qv::dom::GetAttribute(root.get(), u"a"));
    EXPECT_EQ(u"Name", qv::dom::Text(qv::dom::SelectSingle(root.get(), u"b").get()));
    EXPECT_TRUE(qv::dom::SelectSingle(root.get(), u"i"));
    // No value in this document contains an ampersand, so finding one would mean a reference was
    // left unresolved.
    EXPECT_EQ(std::u16string::npos, XmlOf(doc.get()).find(u'&'));
}

TEST_F(MergeDocuments, AttributeByNameIgnoringCase) {
    // XML names are case-sensitive, so ID and Id are two distinct attributes and the document is
    // well-formed. The lookup matches both and has to answer the first, 1.
    ComPtr<IXMLDOMDocument2> doc = Load(u"<r ID='1' Id='2' seq='3'/>");
    ASSERT_TRUE(doc);
    ComPtr<IXMLDOMNode> root = Root(doc.get());
    EXPECT_EQ(u"1", XMLMergeMgr::GetAttributeNoCase(root.get(), u"id"));
    // The whole name must match: seq does not answer for sequence, and a missing attribute reads
    // as an empty string.
    EXPECT_EQ(u"", XMLMergeMgr::GetAttributeNoCase(root.get(), u"sequence"));
}

}  // namespace
