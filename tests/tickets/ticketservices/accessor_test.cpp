// The XPath accessor (RADIZ.XMLSimpleAccessor): reads, context, writes with
// every placement, templates with parameters, document namespaces, and a
// table of XPath cases checked against xmllint on the same fixture.
#include <unistd.h>

#include "TicketErrors.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "ticket_fixture.h"

using namespace tt;

namespace {

// Each test starts with a new accessor that has no document, and loads what it needs itself. The
// tests also pin the numeric option values, which mean one thing for reads and another for writes.
class Accessor : public TicketTest {
protected:
    void SetUp() override {
        TicketTest::SetUp();
        acc = NewAccessor();
        ASSERT_TRUE(acc);
    }
    void TearDown() override {
        // The accessor is a COM object and must be released before the base class tears its
        // environment down.
        acc.reset();
        TicketTest::TearDown();
    }
    // Passes on the code, the text and whether the BSTR was null, since a null result and an empty
    // one mean different things in the tests below. Both out pointers may be null.
    HRESULT Get(const std::u16string& xpath, ULONG options, std::u16string* out, bool* isNull = nullptr) {
        Bstr r;
        HRESULT hr = acc->XMLGet(Bstr(xpath), options, r.put());
        if (out) *out = r.str();
        if (isNull) *isNull = r.null();
        return hr;
    }
    // Drops the HRESULT; a test that cares about the code needs the longer overload.
    std::u16string Get(const std::u16string& xpath, ULONG options = 0) {
        std::u16string out;
        Get(xpath, options, &out);
        return out;
    }
    std::u16string Doc() { return Get(u"/", 8); }
    qv::ComPtr<IXMLSimpleAccessor> acc;
};

// ---- reads ------------------------------------------------------------------

TEST_F(Accessor, NewAccessor) {
    Bstr d, ns;
    EXPECT_EQ(S_OK, acc->get_delimiter(d.put()));
    EXPECT_EQ(u",", d.str());
    EXPECT_EQ(S_OK, acc->get_namespaces(ns.put()));
    EXPECT_EQ(u"", ns.str());
    std::u16string out;
    // Without a document each of these calls reports the same code, even setting the namespaces.
    // The delimiter belongs to the accessor and can be read before a load.
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, Get(u"a", 0, &out));
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, acc->SaveXML(Bstr(u"x.xml"), nullptr));
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, acc->XMLSetContext(Bstr(u"a")));
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, acc->XMLSet(Bstr(u"a"), Bstr(u"1"), 0));
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, acc->put_namespaces(Bstr(u"xmlns:a='b'")));
    // An empty delimiter is refused and the old one stays in force, as the next read shows.
    EXPECT_EQ(E_INVALIDARG, acc->put_delimiter(Bstr(u"")));
    acc->get_delimiter(d.put());
    EXPECT_EQ(u",", d.str());
}

TEST_F(Accessor, ReadsWithDelimiterAndOptions) {
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<a><b>1</b><b>2</b></a>")));
    // With no context set, a relative path starts at the document element, so b and /a/b select
    // the same nodes. An empty path means that element itself: one node with the string value 12,
    // hence no delimiter.
    EXPECT_EQ(u"1,2", Get(u"b"));
    EXPECT_EQ(u"1,2", Get(u"/a/b"));
    EXPECT_EQ(u"12", Get(u""));
    // Options add up: 1 asks for the name and 4 for the value, so 5 gives both for each node, and
    // the delimiter separates these pieces as well as the nodes.
    EXPECT_EQ(u"b,1,b,2", Get(u"b", 5));
    EXPECT_EQ(u"<b>1</b>,<b>2</b>", Get(u"b", 8));
    ASSERT_EQ(S_OK, acc->put_delimiter(Bstr(u"|")));
    EXPECT_EQ(u"1|2", Get(u"b"));
    std::u16string out;
    bool isNull = false;
    // Nodes were found but 0x10 asks for none of the pieces, which is S_OK with a null string;
    // finding no node is S_FALSE.
    EXPECT_EQ(S_OK, Get(u"b", 0x10, &out, &isNull));
    EXPECT_TRUE(isNull);
    EXPECT_EQ(S_FALSE, Get(u"nothing", 0, &out, &isNull));
    EXPECT_TRUE(isNull);
    // This is valid XPath but gives a number, not nodes, and fails with the same code as the
    // syntax error after it.
    EXPECT_EQ(E_FAIL, Get(u"count(//b)", 0, &out));
    EXPECT_EQ(E_FAIL, Get(u"b[", 0, &out));
    // An empty first piece adds no delimiter; later empty pieces keep theirs.
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><i/><i>x</i><i/></r>")));
    // The pieces are empty, x and empty. When x is added the result is still empty, so no
    // delimiter precedes it; the last piece then adds a delimiter and nothing else, giving x|.
    EXPECT_EQ(u"x|", Get(u"i"));
    // Namespace URIs (option 2).
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r xmlns='urn:d'><i/></r>")));
    EXPECT_EQ(u"urn:d", Get(u"/*", 2));
}

TEST_F(Accessor, ContextNode) {
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<a k='v'><b>1</b><b>2</b>t</a>")));
    // Unlike a read, the first context path starts at the document node, so b finds nothing while
    // a/b below works. A path without a match and one that does not parse share a code.
    EXPECT_EQ(XMLTICKET_E_INVALIDXPATH, acc->XMLSetContext(Bstr(u"b")));
    EXPECT_EQ(XMLTICKET_E_INVALIDXPATH, acc->XMLSetContext(Bstr(u"b[")));
    // The path selects two elements and the first becomes the context, so the empty path now reads
    // 1.
    ASSERT_EQ(S_OK, acc->XMLSetContext(Bstr(u"a/b")));
    EXPECT_EQ(u"1", Get(u""));
    // A text node or an attribute is refused; the context stays.
    EXPECT_EQ(XMLTICKET_E_BADNODETYPE, acc->XMLSetContext(Bstr(u"/a/text()")));
    EXPECT_EQ(XMLTICKET_E_BADNODETYPE, acc->XMLSetContext(Bstr(u"/a/@k")));
    EXPECT_EQ(u"1", Get(u""));
    // A relative path starts from the current context: up from the first b to a, then down to the
    // second b.
    EXPECT_EQ(S_OK, acc->XMLSetContext(Bstr(u"../b[2]")));
    EXPECT_EQ(u"2", Get(u"."));
    // An empty expression resets to the root and still reports E_FAIL.
    EXPECT_EQ(E_FAIL, acc->XMLSetContext(Bstr(u"")));
    EXPECT_EQ(u"1,2", Get(u"b"));
    // Resetting when no context is set reports E_FAIL as well, so callers cannot take this code to
    // mean that the reset did not happen.
    EXPECT_EQ(E_FAIL, acc->XMLSetContext(Bstr(u"")));
}

TEST_F(Accessor, LoadingAndTickets) {
    EXPECT_EQ(XMLTICKET_E_INVALIDSPEC, acc->LoadXML(Bstr(u"")));
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<a>1</a>")));
    // An empty or null argument is refused before the loaded document is touched, so 1 can still
    // be read.
    EXPECT_EQ(XMLTICKET_E_INVALIDSPEC, acc->LoadXML(nullptr));
    EXPECT_EQ(u"1", Get(u""));
    EXPECT_EQ(XMLTICKET_E_INVALIDXML, acc->LoadXML(Bstr(u"<lonely>")));
    // A text that does not parse costs the accessor its old document, unlike the null argument
    // above.
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, acc->XMLSetContext(Bstr(u"a")));
    // From a file, saved to another.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/in.xml", "<f><g>5</g></f>"));
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(W(root() + "/in.xml"))));
    EXPECT_EQ(u"5", Get(u"g"));
    ASSERT_EQ(S_OK, acc->XMLSet(Bstr(u"g"), Bstr(u"6"), 0));
    ASSERT_EQ(S_OK, acc->SaveXML(Bstr(W(root() + "/out.xml")), Bstr(u"ignored")));
    EXPECT_NE(std::string::npos, qv::test::ReadFile(root() + "/out.xml").find("<g>6</g>"));
    // A missing file gives the same code as malformed XML.
    EXPECT_EQ(XMLTICKET_E_INVALIDXML, acc->LoadXML(Bstr(W(root() + "/none.xml"))));

    // A ticket handed over is changed in place; a later load leaves it alone.
    auto t = NewTicket();
    t->put_xml(Bstr(u"<t><v>old</v></t>"));
    // The accessor works on the ticket's own document from here on, so the write below shows up in
    // the ticket without being handed back.
    ASSERT_EQ(S_OK, acc->put_xmlDataUnion(t.get()));
    ASSERT_EQ(S_OK, acc->XMLSet(Bstr(u"v"), Bstr(u"new"), 0));
    EXPECT_NE(std::u16string::npos, Xml(t.get()).find(u"<v>new</v>"));
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<other/>")));
    EXPECT_NE(std::u16string::npos, Xml(t.get()).find(u"<v>new</v>"));
    // A new empty ticket gives a fresh DOM it does not keep.
    auto e = NewTicket();
    ASSERT_EQ(S_OK, acc->put_xmlDataUnion(e.get()));
    // The fresh document has no element to start from, so the document node is made the context.
    // The empty path then means that node, and option 2 appends n as its document element.
    ASSERT_EQ(S_OK, acc->XMLSetContext(Bstr(u"/")));
    EXPECT_EQ(S_OK, acc->XMLSet(Bstr(u""), Bstr(u"<n/>"), 2));
    EXPECT_EQ(u"n", Get(u"/*", 1));
    EXPECT_EQ(u"", Xml(e.get()));
    // Null is a valid argument: it succeeds and leaves the accessor without a document.
    EXPECT_EQ(S_OK, acc->put_xmlDataUnion(nullptr));
    EXPECT_EQ(XMLTICKET_E_NOTLOADED, acc->XMLSetContext(Bstr(u"a")));
}

// Every case is evaluated by the accessor (from the document element, no
// context) and by xmllint on the same file (with the root step in front of
// relative paths); node counts and string values must agree.
TEST_F(Accessor, XPathCasesAgreeWithXmllint) {
    // The values differ from node to node so that a wrong selection shows. The d elements are
    // empty, and e and f are in a namespace, so a plain name test does not reach them.
    const std::string fixture =
        "<root><a id='1' k='x'>one<b>in</b></a><a id='2'>two</a><c><a id='3'>three</a></c>"
        "<d n='5'/><d n='12'/><!--note--><e xmlns='urn:e'><f>deep</f></e></root>";
    const std::string file = root() + "/fixture.xml";
    ASSERT_TRUE(qv::test::WriteFile(file, fixture));
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(W(file))));
    // XML 1.0 does not allow this control character, so it cannot occur in a value and the result
    // can be split without doubt.
    ASSERT_EQ(S_OK, acc->put_delimiter(Bstr(u"\x1F")));
    const char* cases[] = {
        "a", "/root/a", "//a", "a[1]", "a[last()]", "//a[@id='3']", "a/@id", "//@n", "d[@n > 6]",
        "a[b]", "c/a | a", "a/text()", "*[local-name()='e']/*", "//*[starts-with(., 't')]",
        "a[position() = 2]/following-sibling::*", "//a/ancestor::*", "d[@n='5']/@n", "//b/..", "*[contains(@k,'x')]",
    };
    // xmllint's answers, all of a round from one xmllint shell: a start of
    // the tool per answer cost far more than the answers. Each answer
    // follows the shell's prompt as "Object is a <kind> : <value>".
    auto lint = [&](const std::vector<std::string>& xpaths, const std::string& kind, std::vector<std::string>* out) {
        // The quoted heredoc word keeps the shell from expanding anything in the XPath lines.
        // Error output is dropped because the answers are found by their position after each
        // prompt.
        std::string script = "xmllint --shell " + Sh(file) + " 2>/dev/null <<'QV_XPATHS'\n";
        for (const auto& x : xpaths) script += "xpath " + x + "\n";
        script += "QV_XPATHS\n";
        int status = -1;
        const std::string all = Shell(script, &status);
        ASSERT_EQ(0, status) << all;
        // Answers are cut at the prompt text, so no value in the fixture may contain it. For
        // count(/root/a) the piece is "Object is a number : 2" and a line end, of which 2 is kept.
        const std::string prompt = "/ > ", lead = "Object is a " + kind + " : ";
        size_t at = all.find(prompt);
        for (size_t k = 0; k < xpaths.size(); ++k) {
            ASSERT_NE(std::string::npos, at) << xpaths[k] << "\n" << all;
            at += prompt.size();
            const size_t next = all.find(prompt, at);
            std::string answer = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
            // Checks the kind as well as the place: an expression that xmllint refuses has no such
            // lead and stops here, before it can shift the answers after it.
            ASSERT_EQ(0u, answer.compare(0, lead.size(), lead)) << xpaths[k] << ": " << answer;
            answer.erase(0, lead.size());
            if (!answer.empty() && answer.back() == '\n') answer.pop_back();
            out->push_back(answer);
            at = next;
        }
    };
    std::vector<std::string> lintExprs, countExprs;
    for (const char* expr : cases) {
        // The accessor starts at the document element but the xmllint shell at the document node,
        // so relative paths need the root step.
        std::string lintExpr = expr[0] == '/' ? std::string(expr) : "/root/" + std::string(expr);
        // A prefix would reach only the first branch of the union. The second, a, would then be
        // looked up at the document node and find nothing, so both branches are written out.
        if (std::string(expr) == "c/a | a") lintExpr = "/root/c/a | /root/a";
        lintExprs.push_back(lintExpr);
        countExprs.push_back("count(" + lintExpr + ")");
    }
    std::vector<std::string> counts;
    lint(countExprs, "number", &counts);
    // The ASSERTs in lint return from the lambda alone; without this check the test would go on
    // with an incomplete list.
    if (HasFatalFailure()) return;
    ASSERT_EQ(std::size(cases), counts.size());
    std::vector<int> countOf;
    std::vector<std::string> stringExprs;
    for (size_t k = 0; k < std::size(cases); ++k) {
        countOf.push_back(atoi(counts[k].c_str()));
        // One question per node, counted from 1 as XPath does. The parentheses make the index
        // apply to the whole result: //a[1] would mean the first a of every parent, (//a)[1] the
        // first of all.
        for (int i = 1; i <= countOf.back(); ++i)
            stringExprs.push_back("string((" + lintExprs[k] + ")[" + std::to_string(i) + "])");
    }
    std::vector<std::string> strings;
    lint(stringExprs, "string", &strings);
    if (HasFatalFailure()) return;
    ASSERT_EQ(stringExprs.size(), strings.size());
    // Runs through the flat list of strings in the order it was built and is not reset between
    // cases. The first two cases select two nodes each, so the strings of the third start at index
    // 4.
    size_t next = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const char* expr = cases[k];
        const int n = countOf[k];
        std::vector<std::string> expected;
        for (int i = 1; i <= n; ++i) {
            expected.push_back(strings[next++]);
            if (!expected.back().empty() && expected.back().back() == '\n') expected.back().pop_back();
        }
        std::u16string got;
        HRESULT hr = Get(W(expr), 4, &got);
        // No node means no strings were asked for, so next stays where it is.
        if (n == 0) {
            EXPECT_EQ(S_FALSE, hr) << expr;
            continue;
        }
        ASSERT_EQ(S_OK, hr) << expr;
        std::vector<std::string> pieces;
        std::string g = U8(got);
        size_t start = 0;
        // The piece after the last delimiter is added before the loop ends, so text without a
        // delimiter gives one piece, even when it is empty.
        for (;;) {
            size_t p = g.find('\x1F', start);
            pieces.push_back(g.substr(start, p == std::string::npos ? std::string::npos : p - start));
            if (p == std::string::npos) break;
            start = p + 1;
        }
        // Empty leading pieces add no delimiter; compare the non-empty values in order.
        std::vector<std::string> a, b;
        // The same filter runs on both sides, so order and number of the other values still count.
        // For d[@n > 6], one element without text, both lists end up empty and S_OK is what
        // remains tested.
        for (auto& s : pieces) if (!s.empty()) a.push_back(s);
        for (auto& s : expected) if (!s.empty()) b.push_back(s);
        EXPECT_EQ(b, a) << expr;
    }
}

// ---- writes -----------------------------------------------------------------

TEST_F(Accessor, PlacementsOfAFragment) {
    // The options place the fragment relative to t: 0 in place of its content, 1 as first child, 2
    // as last child, 3 in place of t, 4 before it and 5 after it. 6 is refused and the document
    // stays as it was.
    struct Case { ULONG options; const char16_t* expected; HRESULT hr; } cases[] = {
        {0, u"<r><t><n/></t></r>", S_OK},
        {1, u"<r><t><n/><x/></t></r>", S_OK},
        {2, u"<r><t><x/><n/></t></r>", S_OK},
        {3, u"<r><n/></r>", S_OK},
        {4, u"<r><n/><t><x/></t></r>", S_OK},
        {5, u"<r><t><x/></t><n/></r>", S_OK},
        {6, u"<r><t><x/></t></r>", E_FAIL},
    };
    for (const Case& c : cases) {
        // Loaded anew for every case, since each successful write changes the tree that the next
        // one would start from.
        ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><t><x/></t></r>")));
        EXPECT_EQ(c.hr, acc->XMLSet(Bstr(u"t"), Bstr(u"<n/>"), c.options)) << c.options;
        EXPECT_EQ(c.expected, Get(u"/r", 8)) << c.options;
    }
    // Text replaces the content; a blank before '<' makes it text.
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><t><x/>y</t></r>")));
    // Option 0 removes all the content first, the element x as well as the text y.
    EXPECT_EQ(S_OK, acc->XMLSet(Bstr(u"t"), Bstr(u"v"), 0));
    EXPECT_EQ(u"v", Get(u"t"));
    EXPECT_EQ(S_OK, acc->XMLSet(Bstr(u"t"), Bstr(u" <z/>"), 0));
    EXPECT_EQ(u" <z/>", Get(u"t"));
    // A fragment with its own declaration does not parse.
    EXPECT_EQ(E_FAIL, acc->XMLSet(Bstr(u"t"), Bstr(u"<?xml version='1.0'?><z/>"), 2));
    // Nothing selected.
    EXPECT_EQ(XMLTICKET_E_NONODE, acc->XMLSet(Bstr(u"missing"), Bstr(u"<z/>"), 2));
    EXPECT_EQ(XMLTICKET_E_NONODE, acc->XMLSet(Bstr(u"missing"), Bstr(u""), 2));
    // A write reports an expression that does not parse like one that selects nothing, while the
    // same mistake in a read gives E_FAIL.
    EXPECT_EQ(XMLTICKET_E_NONODE, acc->XMLSet(Bstr(u"bad["), Bstr(u""), 2));
}

TEST_F(Accessor, ContextMovesAndGoes) {
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><t>1</t><u>2</u></r>")));
    ASSERT_EQ(S_OK, acc->XMLSetContext(Bstr(u"r/t")));
    // The empty path means the context node, so option 3 replaces the very node the context points
    // to. The context moves on to the new n, as the next two reads show.
    ASSERT_EQ(S_OK, acc->XMLSet(Bstr(u""), Bstr(u"<n>3</n>"), 3));
    EXPECT_EQ(u"3", Get(u""));
    EXPECT_EQ(u"n", Get(u".", 1));
    // Empty data removes the target, here the context node. Later relative paths start at the
    // document element again, which is how u is found.
    ASSERT_EQ(S_OK, acc->XMLSet(Bstr(u""), Bstr(u""), 0));
    EXPECT_EQ(u"<r><u>2</u></r>", Get(u"/r", 8));
    EXPECT_EQ(u"2", Get(u"u"));
}

TEST_F(Accessor, AttributeWrites) {
    // An existing attribute is overwritten, and a missing one is created when the path is @x or
    // leads from the root, as /a/b/@y and a/b/@y do. The path b/@y, relative to the document
    // element, only finds what is there. Empty data removes an attribute, and an element as data
    // is refused.
    struct Case { const char16_t* xpath; const char16_t* data; HRESULT hr; const char16_t* expected; } cases[] = {
        {u"@x", u"1", S_OK, u"<a x=\"1\"><b x=\"o\"/></a>"},
        {u"/a/b/@x", u"2", S_OK, u"<a><b x=\"2\"/></a>"},
        {u"/a/b/@y", u"3", S_OK, u"<a><b x=\"o\" y=\"3\"/></a>"},
        {u"/a/b/@x", u"", S_OK, u"<a><b/></a>"},
        {u"/a/b/@y", u"", XMLTICKET_E_NONODE, u"<a><b x=\"o\"/></a>"},
        {u"/a/b/@y", u"<f/>", XMLTICKET_E_NONODE, u"<a><b x=\"o\"/></a>"},
        {u"b/@x", u"4", S_OK, u"<a><b x=\"4\"/></a>"},
        {u"b/@y", u"4", XMLTICKET_E_NONODE, u"<a><b x=\"o\"/></a>"},
        {u"b/@x", u"", E_FAIL, u"<a><b x=\"o\"/></a>"},
        {u"a/b/@y", u"5", S_OK, u"<a><b x=\"o\" y=\"5\"/></a>"},
        {u"a/b/@y", u"", XMLTICKET_E_NONODE, u"<a><b x=\"o\"/></a>"},
        {u"/a/b/@x", u"<f/>", E_FAIL, u"<a><b x=\"o\"/></a>"},
        {u"/a/@data-x", u"6", S_OK, u"<a data=\"6\"><b x=\"o\"/></a>"},
        {u"/a/b[@x='o']/@z", u"7", S_OK, u"<a><b x=\"o\" z=\"7\"/></a>"},
    };
    for (const Case& c : cases) {
        // Every case needs the attribute x back at its first value, because the cases change or
        // remove it.
        ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<a><b x='o'/></a>")));
        EXPECT_EQ(c.hr, acc->XMLSet(Bstr(c.xpath), Bstr(c.data), 0)) << U8(c.xpath) << " = " << U8(c.data);
        EXPECT_EQ(c.expected, Get(u"/a", 8)) << U8(c.xpath) << " = " << U8(c.data);
    }
    // With a context node b, @x works on b.
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<a><b/></a>")));
    ASSERT_EQ(S_OK, acc->XMLSetContext(Bstr(u"a/b")));
    // Without a context @x belonged to the document element, as in the first case of the table;
    // now it goes to b and a stays as it is.
    EXPECT_EQ(S_OK, acc->XMLSet(Bstr(u"@x"), Bstr(u"c"), 0));
    EXPECT_EQ(u"<b x=\"c\"/>", Get(u"", 8));
    EXPECT_EQ(S_OK, acc->XMLSet(Bstr(u"@x"), Bstr(u""), 0));
    EXPECT_EQ(u"<b/>", Get(u"", 8));
}

TEST_F(Accessor, OtherTargets) {
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<a>text<!--c--></a>")));
    // A text node has no content to replace and cannot take children, so these three fail and
    // leave it in place. Option 3 works, since it acts on the parent's list of children.
    for (ULONG o : {0ul, 1ul, 2ul}) EXPECT_EQ(E_FAIL, acc->XMLSet(Bstr(u"text()"), Bstr(u"<n/>"), o)) << o;
    EXPECT_EQ(S_OK, acc->XMLSet(Bstr(u"text()"), Bstr(u"<n/>"), 3));
    EXPECT_EQ(u"<a><n/><!--c--></a>", Get(u"/a", 8));
    // A comment is refused by its node type, even for plain text.
    EXPECT_EQ(XMLTICKET_E_BADNODETYPE, acc->XMLSet(Bstr(u"comment()"), Bstr(u"x"), 0));
}

// ---- templates and namespaces -----------------------------------------------

const char16_t kParamsXsl[] =
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:output method='text'/>"
    u"<xsl:param name='a'>A</xsl:param><xsl:param name='b'>B</xsl:param><xsl:param name='x' select='/..'/>"
    u"<xsl:template match='*'>[<xsl:value-of select='$a'/>|<xsl:value-of select='$b'/>|<xsl:value-of select='count($x/*)'/>"
    u"<xsl:value-of select='$x/@v'/>|<xsl:value-of select='name(.)'/>]</xsl:template></xsl:stylesheet>";

// The stylesheet prints a, b, the number of child elements in x followed directly by its attribute
// v, and the name of the node. 27 thus means two children and v of 7, and 0 that x kept its empty
// default.
TEST_F(Accessor, TemplatesWithParameters) {
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><s/></r>")));
    // Arguments are split at commas, and &#44; puts a comma into a value. The first equals sign
    // ends the name, so a=p=q sets a to p=q. A blank before a name is part of it, so b keeps its
    // default. Unknown names are ignored and an empty value leaves the default. Only a value that
    // starts with an XML declaration arrives as nodes; other markup arrives as text.
    struct Case { const char16_t* args; const char16_t* expected; } cases[] = {
        {u"", u"[A|B|0|s]"},
        {u"a=1,b=x&#44;y", u"[1|x,y|0|s]"},
        {u"a=1, b=2", u"[1|B|0|s]"},
        {u"c=3,a=", u"[A|B|0|s]"},
        {u"a=p=q", u"[p=q|B|0|s]"},
        {u"a='q,b=\"", u"['q|\"|0|s]"},
        {u"x=<?xml version='1.0'?><v v='7'><w/><w/></v>", u"[A|B|27|s]"},
        {u"b=<v v='7'/>", u"[A|<v v='7'/>|0|s]"},
    };
    for (const Case& c : cases) {
        Bstr out;
        EXPECT_EQ(S_OK, acc->XMLGetEx(Bstr(kParamsXsl), Bstr(c.args), Bstr(u"s"), out.put())) << U8(c.args);
        EXPECT_EQ(c.expected, out.str()) << U8(c.args);
    }
    Bstr out;
    // A parameter that claims to be XML but does not parse gives the same code as an empty or
    // missing template.
    EXPECT_EQ(XMLTICKET_E_BADTRANSFORM, acc->XMLGetEx(Bstr(kParamsXsl), Bstr(u"x=<?xml version='1.0'?><v"), Bstr(u"s"), out.put()));
    EXPECT_EQ(XMLTICKET_E_BADTRANSFORM, acc->XMLGetEx(Bstr(u""), Bstr(u""), Bstr(u"s"), out.put()));
    EXPECT_EQ(XMLTICKET_E_BADTRANSFORM, acc->XMLGetEx(Bstr(u"no-such-template.xsl"), Bstr(u""), Bstr(u"s"), out.put()));
    // No node to transform is S_FALSE with a null result, not an error.
    EXPECT_EQ(S_FALSE, acc->XMLGetEx(Bstr(kParamsXsl), Bstr(u""), Bstr(u"missing"), out.put()));
    EXPECT_TRUE(out.null());
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r k='1'/>")));
    // The path does select something, but a template cannot be applied to an attribute.
    EXPECT_EQ(XMLTICKET_E_BADNODETYPE, acc->XMLGetEx(Bstr(kParamsXsl), Bstr(u""), Bstr(u"@k"), out.put()));
}

TEST_F(Accessor, TemplateFromTheTemplatesFolder) {
    // A template given by its bare name is looked up in the templates folder beside the running
    // program, so the test has to find that folder through the program's path.
    char16_t exe[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, exe, 1024);
    std::string folder = U8(std::u16string(exe, n));
    // Keeps the slash at the end. Without any slash rfind gives npos, which wraps to 0 when 1 is
    // added and leaves an empty folder.
    folder.resize(folder.rfind('/') + 1);
    // The process id keeps test processes that run at the same time from sharing a file in this
    // common folder.
    std::string name = "qvtickets-test-" + std::to_string(getpid()) + ".xsl";
    std::string path = folder + "templates/" + name;
    ASSERT_TRUE(qv::test::WriteFile(path,
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
        "<xsl:template match='*'>from-folder</xsl:template></xsl:stylesheet>"));
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r/>")));
    Bstr out;
    EXPECT_EQ(S_OK, acc->XMLGetEx(Bstr(W(name)), Bstr(u""), Bstr(u""), out.put()));
    EXPECT_EQ(u"from-folder", out.str());
    // The file lies beside the program, not below root(), so the test removes it itself.
    unlink(path.c_str());
}

TEST_F(Accessor, XmlParametersReachTemplatesWithImportsAndIncludes) {
    // Such templates are read from their own file, where their imports resolve.
    char16_t exe[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, exe, 1024);
    std::string templates = U8(std::u16string(exe, n));
    templates.resize(templates.rfind('/') + 1);
    templates += "templates/";
    const std::string tag = "qvtickets-test-" + std::to_string(getpid());
    ASSERT_TRUE(qv::test::WriteFile(templates + tag + "-part.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template name='part'>P</xsl:template></xsl:stylesheet>"));
    // The blank in the folder name is deliberate: the href has to resolve against a path that
    // holds one.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/xsl dir/part.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template name='part'>P</xsl:template></xsl:stylesheet>"));
    // Writes the include or import as the first child, because XSLT wants xsl:import before all
    // other top-level elements. The template part is defined only in the other file, so the call
    // works only if the href was resolved.
    auto main = [](const std::string& element, const std::string& part) {
        return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
               "<xsl:" + element + " href='" + part + "'/><xsl:output method='text'/>"
               "<xsl:param name='a'>A</xsl:param><xsl:param name='x' select='/..'/>"
               "<xsl:template match='*'>[<xsl:value-of select='$a'/>|<xsl:value-of select='count($x/*)'/>"
               "<xsl:value-of select='$x/@v'/>|<xsl:call-template name='part'/>]</xsl:template></xsl:stylesheet>";
    };
    // file is where the stylesheet is written, spec what the accessor is given and part the href
    // inside it. The first case uses a full path, the second a bare name from the templates
    // folder.
    struct Case { std::string file, spec, part; } cases[] = {
        {root() + "/xsl dir/main.xsl", root() + "/xsl dir/main.xsl", "part.xsl"},
        {templates + tag + "-main.xsl", tag + "-main.xsl", tag + "-part.xsl"},
    };
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><s/></r>")));
    for (const Case& c : cases) {
        for (const char* element : {"include", "import"}) {
            ASSERT_TRUE(qv::test::WriteFile(c.file, main(element, c.part)));
            Bstr out;
            EXPECT_EQ(S_OK, acc->XMLGetEx(Bstr(W(c.spec)), Bstr(u"a=1,x=<?xml version='1.0'?><v v='7'><w/><w/></v>"), Bstr(u"s"),
                                          out.put())) << c.spec << " " << element;
            // 1 is the parameter a, 27 the two children and the attribute v of x, and P comes from
            // the second file. Each part fails separately.
            EXPECT_EQ(u"[1|27|P]", out.str()) << c.spec << " " << element;
        }
    }
    unlink((templates + tag + "-part.xsl").c_str());
    unlink((templates + tag + "-main.xsl").c_str());
}

TEST_F(Accessor, SetExPlacesTransformOutput) {
    const char16_t xmlOut[] =
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        u"<xsl:template match='*'><made from='{name(.)}'/></xsl:template></xsl:stylesheet>";
    const char16_t textOut[] =
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
        u"<xsl:template match='*'>txt</xsl:template></xsl:stylesheet>";
    const char16_t emptyOut[] =
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
        u"<xsl:template match='*'></xsl:template></xsl:stylesheet>";
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><s/><t/></r>")));
    // Placement works as in XMLSet, so 3 replaces s with the element the transform makes; its
    // attribute shows that s was the input.
    EXPECT_EQ(S_OK, acc->XMLSetEx(Bstr(xmlOut), Bstr(u""), Bstr(u"s"), 3));
    EXPECT_EQ(u"<r><made from=\"s\"/><t/></r>", Get(u"/r", 8));
    EXPECT_EQ(S_OK, acc->XMLSetEx(Bstr(textOut), Bstr(u""), Bstr(u"t"), 0));
    EXPECT_EQ(u"<r><made from=\"s\"/><t>txt</t></r>", Get(u"/r", 8));
    Bstr out;
    // Empty output is S_FALSE when read, but a valid value when written: the next call succeeds
    // and t has no text afterwards.
    EXPECT_EQ(S_FALSE, acc->XMLGetEx(Bstr(emptyOut), Bstr(u""), Bstr(u"t"), out.put()));
    EXPECT_EQ(S_OK, acc->XMLSetEx(Bstr(emptyOut), Bstr(u""), Bstr(u"t"), 0));
    EXPECT_EQ(u"", Get(u"t"));
    // A write without a target is an error here, where XMLGetEx reports S_FALSE.
    EXPECT_EQ(XMLTICKET_E_NONODE, acc->XMLSetEx(Bstr(textOut), Bstr(u""), Bstr(u"none"), 0));
}

TEST_F(Accessor, DocumentNamespaces) {
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r xmlns='urn:a' xmlns:b='urn:b'><b:c>v</b:c></r>")));
    Bstr ns;
    ASSERT_EQ(S_OK, acc->get_namespaces(ns.put()));
    // The default namespace is listed under the prefix r, because an XPath 1.0 name without a
    // prefix matches only elements in no namespace.
    EXPECT_EQ(u"xmlns:r='urn:a' xmlns:b='urn:b'", ns.str());
    EXPECT_EQ(u"v", Get(u"/r:r/b:c"));
    EXPECT_EQ(E_FAIL, acc->put_namespaces(Bstr(u"not a declaration")));
    // The string replaces the whole set, so z now stands for urn:b and the earlier prefixes are no
    // longer listed. The refused string before it changed nothing that would hinder this.
    EXPECT_EQ(S_OK, acc->put_namespaces(Bstr(u"xmlns:z='urn:b'")));
    EXPECT_EQ(u"v", Get(u"//z:c"));
    ASSERT_EQ(S_OK, acc->get_namespaces(ns.put()));
    EXPECT_EQ(u"xmlns:z='urn:b'", ns.str());
    // The first binding of a prefix wins.
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><p:x xmlns:p='urn:1'/><p:y xmlns:p='urn:2'/></r>")));
    ASSERT_EQ(S_OK, acc->get_namespaces(ns.put()));
    EXPECT_EQ(u"xmlns:p='urn:1'", ns.str());
    // The ticket's own prefixes work until the string is set.
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'><dispatcher:d>1</dispatcher:d></r>")));
    EXPECT_EQ(u"1", Get(u"dispatcher:d"));
}

}  // namespace
