// A description's namespace declarations collected, set for XPath and
// written as a Prefixes document; selected nodes merged with their
// ancestors into one tree, compared as canonical XML.
#include <gtest/gtest.h>
#include "FlowTypesFixture.h"
#include "base/strconv.h"
#include "common/CPException.h"

using namespace WFDescription;
using namespace flowtest;

namespace {

using PrefixMapTest = FlowTest;

const char16_t kDescription[] = uR"(<WorkflowSynthesizer xmlns="urn:default" xmlns:xdm="urn:xdm" xmlns:dd="urn:dd-a">
  <xdm:Device xmlns:dd="urn:dd-b" xmlns:bsi="urn:bsi"><dd:Status>ok</dd:Status></xdm:Device>
  <Accessors xmlns:z="urn:z"><Deep xmlns:deep="urn:deep"/></Accessors>
</WorkflowSynthesizer>)";

TEST_F(PrefixMapTest, TheFirstDeclarationOfAPrefixWins) {
    struct { const char16_t* xpath; NamespaceMap want; } cases[] = {
        {u"/*[local-name()='WorkflowSynthesizer']", {{u"xmlns:dd", u"urn:dd-a"}, {u"xmlns:xdm", u"urn:xdm"}}},
        {u"/*/*|/*",
         {{u"xmlns:bsi", u"urn:bsi"}, {u"xmlns:dd", u"urn:dd-a"}, {u"xmlns:xdm", u"urn:xdm"}, {u"xmlns:z", u"urn:z"}}},
        {u"//*[local-name()='Deep']", {{u"xmlns:deep", u"urn:deep"}}},
        {u"/nothing", {}},
        {u"/|//text()|//@*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.xpath));
        CPXMLDocument doc = Load(kDescription);
        CollectNamespaces(doc, c.xpath);
        EXPECT_EQ(c.want, doc.Namespaces());
    }
}

TEST_F(PrefixMapTest, CollectingAddsToTheMapAndABadPathFails) {
    CPXMLDocument doc = Load(kDescription);
    CollectNamespaces(doc, u"//*[local-name()='Deep']");
    CollectNamespaces(doc, u"/*");
    EXPECT_EQ(3u, doc.Namespaces().size());
    try {
        CollectNamespaces(doc, u"//[");
        ADD_FAILURE() << "no exception";
    } catch (const CPException& e) {
        EXPECT_EQ(std::string("Failed to select nodes"), e.what());
        EXPECT_TRUE(FAILED(e.GetCode()));
    }
    EXPECT_EQ(3u, doc.Namespaces().size());
    CPXMLDocument copy = doc;
    copy.Namespaces().clear();
    EXPECT_EQ(3u, doc.Namespaces().size());
}

TEST_F(PrefixMapTest, TheDeclarationsServeXPath) {
    CPXMLDocument doc = Load(kDescription);
    EXPECT_EQ(u"", doc.GetNamespaceDeclarations());
    CollectNamespaces(doc, u"/*/*|/*");
    EXPECT_EQ(u"xmlns:bsi='urn:bsi' xmlns:dd='urn:dd-a' xmlns:xdm='urn:xdm' xmlns:z='urn:z' ", doc.GetNamespaceDeclarations());
    doc.SetSelectionNamespaces();
    EXPECT_TRUE(doc.Root().selectSingleNode(u"//xdm:Device"));
    // dd names the first URI, so the device's own dd:Status is not found by it.
    EXPECT_FALSE(doc.Root().selectSingleNode(u"//dd:Status"));

    CPXMLDocument quoted = Load(u"<r xmlns:q=\"urn:it's\"><q:x/></r>");
    CollectNamespaces(quoted, u"/*");
    EXPECT_EQ(u"xmlns:q=\"urn:it's\" ", quoted.GetNamespaceDeclarations());
    quoted.SetSelectionNamespaces();
    EXPECT_TRUE(quoted.Root().selectSingleNode(u"/r/q:x"));
}

TEST_F(PrefixMapTest, ThePrefixesDocument) {
    EXPECT_EQ(u"<Prefixes>\n</Prefixes>", WritePrefixes({}));
    NamespaceMap map{{u"xmlns:xdm", u"urn:xdm"}, {u"xmlns:dd", u"urn:dd"}};
    EXPECT_EQ(u"<Prefixes>\n"
              u"\t<PrefixMap>\n\t\t<Prefix>dd</Prefix>\n\t\t<URL>urn:dd</URL>\n\t</PrefixMap>\n"
              u"\t<PrefixMap>\n\t\t<Prefix>xdm</Prefix>\n\t\t<URL>urn:xdm</URL>\n\t</PrefixMap>\n"
              u"</Prefixes>",
              WritePrefixes(map));
    // A URI with markup characters still gives a document that reads back.
    NamespaceMap odd{{u"xmlns:q", u"http://h/?a=1&b=<2>"}};
    CPXMLDocument doc = Load(WritePrefixes(odd));
    ASSERT_TRUE(doc.Document());
    EXPECT_EQ(u"http://h/?a=1&b=<2>", doc.Root().selectSingleNode(u"//PrefixMap/URL").text().str());
    EXPECT_EQ(u"q", doc.Root().selectSingleNode(u"//PrefixMap/Prefix").text().str());
}

const char16_t kTree[] = uR"(<A a="1"><B b="x"><C>1</C><C>2</C><D><E>3</E></D></B><F>4</F></A>)";

struct Merge {
    const char* name;
    const char16_t* source;
    const char16_t* selection;
    const char16_t* stop;
    const char* want;  // null: nothing merged
};

const Merge kMerges[] = {
    {"two leaves", kTree, u"/A/B/C", u"#document", "<A a='1'><B b='x'><C>1</C><C>2</C></B></A>"},
    {"an element with element children", kTree, u"/A/B", u"#document", "<A a='1'><B b='x'/></A>"},
    {"an element and its descendant", kTree, u"/A/B|/A/B/D/E", u"#document", "<A a='1'><B b='x'><D><E>3</E></D></B></A>"},
    {"leaves under different branches", kTree, u"//E|//F|//C[2]", u"#document",
     "<A a='1'><B b='x'><C>2</C><D><E>3</E></D></B><F>4</F></A>"},
    {"a node selected twice", kTree, u"/A/B/C[1]|/A/B/C[1]", u"#document", "<A a='1'><B b='x'><C>1</C></B></A>"},
    {"below the description root",
     uR"(<WorkflowSynthesizer xmlns:xdm="urn:xdm"><xdm:Device id="d"><x>1</x><y>2</y></xdm:Device><Other><z>3</z></Other></WorkflowSynthesizer>)",
     u"//x|//z", u"WorkflowSynthesizer", "<xdm:Device xmlns:xdm='urn:xdm' id='d'><x>1</x></xdm:Device>"},
    {"below an element that carries a nodeID of its own", uR"(<A a="1"><B b="x" nodeID="7"><C>1</C></B><F>4</F></A>)",
     u"//C|//F|//B", u"#document", "<A a='1'><F>4</F></A>"},
    {"an empty selection", kTree, u"/A/Nothing", u"#document", nullptr},
    {"a stop name no ancestor has", kTree, u"//C", u"Missing", nullptr},
};

TEST_F(PrefixMapTest, SelectedNodesMergeWithTheirAncestors) {
    for (const Merge& m : kMerges) {
        SCOPED_TRACE(m.name);
        CPXMLDocument doc = Load(m.source);
        std::u16string before = doc.Root().xml().str();
        CPXMLNodePtr top = MergeByNodeID(doc, doc.Root().selectNodes(m.selection), m.stop);
        if (!m.want) {
            EXPECT_FALSE(top);
        } else {
            ASSERT_TRUE(top);
            EXPECT_FALSE(top.parentNode());
            EXPECT_EQ(Canonical(m.want), Canonical(qv::ToUtf8(top.xml().str())));
        }
        EXPECT_EQ(qv::ToUtf8(before), qv::ToUtf8(doc.Root().xml().str()));
    }
}

TEST_F(PrefixMapTest, NodeNumbersAndCopies) {
    CPXMLDocument doc = Load(kTree);
    CPXMLNodePtr b = doc.Root().selectSingleNode(u"/A/B");
    CPXMLNodePtr c = doc.Root().selectSingleNode(u"/A/B/C");
    int counter = 0;
    EXPECT_TRUE(AssignNodeID(doc, b, counter));
    EXPECT_FALSE(AssignNodeID(doc, b, counter));
    EXPECT_TRUE(AssignNodeID(doc, c, counter));
    EXPECT_EQ(2, counter);
    EXPECT_EQ(u"2", qv::dom::GetAttribute(c.Get(), u"nodeID"));

    CPXMLNodePtr shallow = CloneForMerge(b);
    EXPECT_EQ(Canonical("<B b='x' nodeID='1'/>"), Canonical(qv::ToUtf8(shallow.xml().str())));
    CPXMLNodePtr deep = CloneForMerge(c);
    EXPECT_EQ(Canonical("<C nodeID='2'>1</C>"), Canonical(qv::ToUtf8(deep.xml().str())));
    EXPECT_FALSE(shallow.parentNode());
    EXPECT_FALSE(CloneForMerge(CPXMLNodePtr()));
}

}  // namespace
