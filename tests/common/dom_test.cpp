// The DOM layer: creation of the free-threaded document, the call wrappers
// and the property ids, over the platform's XML services.
#include <gtest/gtest.h>

#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "log_support.h"

using namespace logtest;

namespace {

class DomTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        log_ = Path("dom.log");
        ASSERT_EQ(5u, LogConfigure(("file," + log_ + ",5").c_str()));
    }
    std::string log_;
};

TEST_F(DomTest, WithoutTheXmlServicesCreationGivesNull) {
    CPXMLDocumentPtr doc = CreateFreeThreadedDOMDocument();
    EXPECT_FALSE(doc);
    EXPECT_EQ(0, doc.GetFlag());
    std::string log = qv::test::ReadFile(log_);
    EXPECT_EQ(1u, Count(log, "::IXMLDOMDocument2 creating instance\r\n"));
    CLSID c;
    HRESULT hr = CLSIDFromProgID(u"Msxml2.FreeThreadedDOMDocument.4.0", &c);
    char want[64];
    snprintf(want, sizeof want, "::IXMLDOMDocument2 failed CreateInstance %08x\r\n", static_cast<unsigned>(hr));
    EXPECT_EQ(1u, Count(log, want)) << log;
}

TEST_F(DomTest, WrappersOverARealDocument) {
    ASSERT_TRUE(qv::test::RegisterModule("qvxml"));
    CPXMLDocumentPtr doc = CreateFreeThreadedDOMDocument();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc.loadXML(u"<r a='1'><item id='x'>one</item><item>two</item></r>"));
    CPXMLElementPtr root = doc.documentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(u"1", root.getAttribute(u"a").str());
    EXPECT_EQ(u"", root.getAttribute(u"missing").str());
    CPWStringBuffer v(u"two words");
    EXPECT_EQ(S_OK, root.setAttribute(u"b", v));
    EXPECT_EQ(u"two words", root.getAttribute(u"b").str());
    root.removeAttribute(u"b");
    EXPECT_EQ(u"", root.getAttribute(u"b").str());

    CPXMLNodePtr node = doc.AsNode();
    CPXMLNodeListPtr items = node.selectNodes(u"/r/item");
    ASSERT_EQ(2, items.length());
    EXPECT_EQ(u"two", items.item(1).text().str());
    CPXMLNodePtr none = node.selectSingleNode(u"/r/nothing");  // S_FALSE: no exception
    EXPECT_FALSE(none);
    CPXMLNodePtr first = node.selectSingleNode(u"/r/item[@id='x']");
    ASSERT_TRUE(first);
    EXPECT_EQ(u"item", first.nodeName().str());
    EXPECT_EQ(NODE_ELEMENT, first.nodeType());
    first.put_text(u"uno");
    EXPECT_EQ(u"<item id=\"x\">uno</item>", first.xml().str());

    CPXMLElementPtr added = doc.createElement(u"added");
    root.AsNode().appendChild(added.AsNode());
    EXPECT_EQ(3, node.selectNodes(u"/r/*").length());
    EXPECT_TRUE(root.AsNode().hasChildNodes());

    // property ids; an id without accessor throws -1
    CPVariant name = first.GetProperty(CPXMLNodePtr::kNodeName);
    EXPECT_EQ(u"item", name.Text());
    CPVariant t = CPVariant::FromText(u"changed");
    first.PutProperty(CPXMLNodePtr::kText, t.v);
    EXPECT_EQ(u"changed", first.text().str());
    try { first.GetProperty(21); FAIL(); } catch (int e) { EXPECT_EQ(-1, e); }
    try { first.PutProperty(CPXMLNodePtr::kNodeName, t.v); FAIL(); } catch (int e) { EXPECT_EQ(-1, e); }
    try { doc.GetProperty(11); FAIL(); } catch (int e) { EXPECT_EQ(-1, e); }
    CPVariant async = doc.GetProperty(CPXMLDocumentPtr::kAsync);
    EXPECT_EQ(VT_BOOL, async.v.vt);

    // a failed call throws the COM error with its HRESULT
    try {
        node.selectNodes(u"/r/[");
        FAIL();
    } catch (const CPComError& e) {
        EXPECT_TRUE(FAILED(e.Error()));
    }
    EXPECT_FALSE(doc.loadXML(u"<broken"));
    CPXMLParseErrorPtr err = doc.parseError();
    ASSERT_TRUE(err);
    EXPECT_NE(0, err.errorCode());
    try { err.GetProperty(8); FAIL(); } catch (int e) { EXPECT_EQ(-1, e); }

    // query helpers
    EXPECT_FALSE(QueryElement(nullptr));
    EXPECT_TRUE(QueryNode(root.Get()));
    EXPECT_FALSE(QueryElement(doc.Get()));
}

// Caller text put into markup and queries stays text: the escaped value
// reads back as written, and the literal selects exactly its element.
TEST_F(DomTest, EscapedValuesAndLiteralsMatchOnlyThemselves) {
    ASSERT_TRUE(qv::test::RegisterModule("qvxml"));
    const std::u16string texts[] = {u"plain", u"it's", u"say \"hi\"", u"both ' and \"", u"'", u"\"'\"",
                                    u"x' or '1'='1", u"a & b <c>", u"caf\u00e9 \u65e5\u672c", u""};
    std::u16string xml = u"<r>";
    for (const auto& t : texts) xml += u"<e v='" + qv::EscapeXml(t) + u"'>" + qv::EscapeXml(t) + u"</e>";
    xml += u"<e v='other'/></r>";
    CPXMLDocumentPtr doc = CreateFreeThreadedDOMDocument();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc.loadXML(xml));
    for (const auto& t : texts) {
        CPXMLNodeListPtr hits = doc.AsNode().selectNodes(u"/r/e[@v=" + qv::XPathLiteral(t) + u"]");
        ASSERT_EQ(1, hits.length()) << qv::ToUtf8(t);
        EXPECT_EQ(t, hits.item(0).text().str());
    }
}

// Outside text with white space or characters XML cannot carry: the escaped
// document still parses, white space reads back as given (attribute values
// included), and what XML cannot carry comes back as U+FFFD.
TEST_F(DomTest, EscapedTextKeepsWhiteSpaceAndReplacesWhatXmlCannotCarry) {
    ASSERT_TRUE(qv::test::RegisterModule("qvxml"));
    const std::u16string pair = u"\U0001F600";
    struct Case {
        std::u16string text, readBack;
        bool carried;
    } cases[] = {
        {u"a\tb", u"a\tb", true},
        {u"a\r\nb\rc\nd", u"a\r\nb\rc\nd", true},
        {u"emoji " + pair, u"emoji " + pair, true},
        {u"ctl\u0001x\u0004", u"ctl\uFFFDx\uFFFD", false},
        {std::u16string(u"nul\0x", 5), u"nul\uFFFDx", false},
        {u"nc\uFFFE\uFFFF", u"nc\uFFFD\uFFFD", false},
        {std::u16string(1, char16_t(0xD800)) + u"x" + char16_t(0xDC00), u"\uFFFDx\uFFFD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.readBack));
        EXPECT_EQ(c.carried, qv::XmlCarries(c.text));
        EXPECT_EQ(c.carried ? c.text : c.readBack, qv::XmlSafe(c.text));
        CPXMLDocumentPtr doc = CreateFreeThreadedDOMDocument();
        ASSERT_TRUE(doc);
        doc.put_preserveWhiteSpace(true);
        ASSERT_TRUE(doc.loadXML(u"<r><e v='" + qv::EscapeXml(c.text) + u"'>" + qv::EscapeXml(c.text) + u"</e></r>"));
        EXPECT_EQ(c.readBack, doc.AsNode().selectSingleNode(u"/r/e/@v").text().str());
        EXPECT_EQ(c.readBack, doc.AsNode().selectSingleNode(u"/r/e").text().str());
        // Made safe and written through the DOM, the text leaves a document that parses.
        doc.AsNode().selectSingleNode(u"/r/e").put_text(qv::XmlSafe(c.text));
        CPXMLDocumentPtr again = CreateFreeThreadedDOMDocument();
        EXPECT_TRUE(again.loadXML(doc.AsNode().xml().str()));
    }
}

// The markup escape changes the five characters wherever they fall in a
// run, touches nothing else, and appends after what the buffer holds.
TEST_F(DomTest, MarkupEscapeReplacesOnlyTheFiveCharacters) {
    const struct {
        std::u16string_view text, escaped;
    } cases[] = {
        {u"", u""},
        {u"plain text \u00e9\t\n", u"plain text \u00e9\t\n"},
        {u"&", u"&amp;"},
        {u"a&b<c>d'e\"f", u"a&amp;b&lt;c&gt;d&apos;e&quot;f"},
        {u"&&<<", u"&amp;&amp;&lt;&lt;"},
        {u"&amp; stays text", u"&amp;amp; stays text"},
        {u"tail>", u"tail&gt;"},
        {u"=?@[]", u"=?@[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.text));
        EXPECT_EQ(c.escaped, qv::EscapeMarkup(c.text));
        std::u16string out = u"<x v='";
        qv::AppendMarkup(out, c.text);
        EXPECT_EQ(u"<x v='" + std::u16string(c.escaped), out);
    }
}

}  // namespace
