// The merge's results, case by case, compared as canonical XML.
#include <fstream>
#include "MergeFixture.h"
#include "base/strconv.h"

namespace mergetest {
namespace {

// One merge and its outcome. The fields point at string literals and own nothing. Since expected
// is compared only after Canonical, its attribute order, quote style and the choice between an
// empty tag and a start and end pair do not matter, but whitespace between elements does.
struct MergeCase {
    const char* name;
    const char16_t* primary;
    const char16_t* secondary;
    const char* expected;
};

const MergeCase kCases[] = {
    // new elements
    {"new element is appended last", u"<R><A/></R>", u"<R><B x=\"1\"><C/></B></R>", "<R><A/><B x=\"1\"><C/></B></R>"},
    {"new element below a matched one", u"<R><A id=\"1\"><X/></A></R>", u"<R><A id=\"1\"><Y/></A></R>",
     "<R><A id=\"1\"><X/><Y/></A></R>"},
    {"two unmatched siblings are both appended", u"<R/>", u"<R><B/><B/></R>", "<R><B/><B/></R>"},
    {"deep merge", u"<R><S id=\"s\"><T n=\"1\"><U/></T></S></R>",
     u"<R><S id=\"s\"><T n=\"1\"><U>7</U><W/></T><T n=\"2\"/></S></R>",
     "<R><S id=\"s\"><T n=\"1\"><U>7</U><W/></T><T n=\"2\"/></S></R>"},
    {"identical documents", u"<R><A id=\"1\" b=\"2\">t</A></R>", u"<R><A id=\"1\" b=\"2\">t</A></R>",
     "<R><A id=\"1\" b=\"2\">t</A></R>"},
    // attributes
    {"new attribute", u"<R><I id=\"1\" a=\"x\"/></R>", u"<R><I id=\"1\" b=\"y\"/></R>", "<R><I id=\"1\" a=\"x\" b=\"y\"/></R>"},
    {"changed attribute value", u"<R><I id=\"1\" a=\"x\"/></R>", u"<R><I id=\"1\" a=\"z\"/></R>", "<R><I id=\"1\" a=\"z\"/></R>"},
    {"document element attributes are not merged", u"<R a=\"1\"><A/></R>", u"<R a=\"2\" b=\"3\"/>", "<R a=\"1\"><A/></R>"},
    // values
    {"text fills an empty element", u"<R><V/></R>", u"<R><V>5</V></R>", "<R><V>5</V></R>"},
    {"text never overwrites", u"<R><V>3</V></R>", u"<R><V>5</V></R>", "<R><V>3</V></R>"},
    {"text replaces empty children", u"<R><V><E/></V></R>", u"<R><V>5</V></R>", "<R><V>5</V></R>"},
    {"an element after text lands beside it", u"<R><V><X/></V></R>", u"<R><V>5<X a=\"1\"/>6</V></R>",
     "<R><V>5<X a=\"1\"/></V></R>"},
    {"whitespace between elements is not text", u"<R>\n  <A/>\n</R>", u"<R>\n  <B/>\n</R>\n", "<R><A/><B/></R>"},
    {"comments and processing instructions are dropped", u"<R/>", u"<R><!--c--><?pi x?><B/></R>", "<R><B/></R>"},
    // id / idRef
    {"matched by id", u"<R><I id=\"1\" a=\"x\"/><I id=\"2\" a=\"y\"/></R>", u"<R><I id=\"2\" b=\"z\"/></R>",
     "<R><I id=\"1\" a=\"x\"/><I id=\"2\" a=\"y\" b=\"z\"/></R>"},
    {"idRef wins over id", u"<R><I idRef=\"k\" id=\"1\"/><I id=\"2\"/></R>", u"<R><I idRef=\"k\" id=\"2\" c=\"3\"/></R>",
     "<R><I idRef=\"k\" id=\"2\" c=\"3\"/><I id=\"2\"/></R>"},
    {"unknown id is a new element", u"<R><I id=\"1\"/></R>", u"<R><I id=\"9\"/></R>", "<R><I id=\"1\"/><I id=\"9\"/></R>"},
    {"without id every attribute must match", u"<R><I a=\"1\" b=\"2\"/></R>", u"<R><I a=\"1\" b=\"3\"/></R>",
     "<R><I a=\"1\" b=\"2\"/><I a=\"1\" b=\"3\"/></R>"},
    {"fewer attributes still match", u"<R><I a=\"1\" b=\"2\"/></R>", u"<R><I a=\"1\"><N/></I></R>",
     "<R><I a=\"1\" b=\"2\"><N/></I></R>"},
    {"no attributes match the first by name", u"<R><I a=\"1\"/><I a=\"2\"/></R>", u"<R><I><N/></I></R>",
     "<R><I a=\"1\"><N/></I><I a=\"2\"/></R>"},
    {"first full match in document order", u"<R><I a=\"1\" b=\"2\"/><I a=\"1\" b=\"3\"/><I a=\"9\" b=\"3\"/></R>",
     u"<R><I a=\"1\" b=\"3\"><N/></I></R>", "<R><I a=\"1\" b=\"2\"/><I a=\"1\" b=\"3\"><N/></I><I a=\"9\" b=\"3\"/></R>"},
    // repeated siblings
    {"repeated sibling merges into its own counterpart", u"<R><I id=\"1\"/><I id=\"2\"/></R>",
     u"<R><I id=\"2\" c=\"z\"><N/></I></R>", "<R><I id=\"1\"/><I id=\"2\" c=\"z\"><N/></I></R>"},
    {"children are looked up below their own counterpart", u"<R><G n=\"a\"><X k=\"1\"/></G><G n=\"b\"/></R>",
     u"<R><G n=\"b\"><X k=\"1\" v=\"2\"/></G></R>", "<R><G n=\"a\"><X k=\"1\"/></G><G n=\"b\"><X k=\"1\" v=\"2\"/></G></R>"},
    {"a value on a sibling does not stop a change", u"<R><I id=\"1\" a=\"x\"/><I id=\"2\" a=\"y\"/></R>",
     u"<R><I id=\"1\" a=\"y\"/></R>", "<R><I id=\"1\" a=\"y\"/><I id=\"2\" a=\"y\"/></R>"},
    {"text goes to its own counterpart", u"<R><V n=\"1\">3</V><V n=\"2\"/></R>", u"<R><V n=\"2\">5</V></R>",
     "<R><V n=\"1\">3</V><V n=\"2\">5</V></R>"},
    // quotes in values
    {"double quote in a value", u"<R><I id='a\"b' v=\"1\"/></R>", u"<R><I id='a\"b' w=\"2\"/></R>",
     "<R><I id='a\"b' v=\"1\" w=\"2\"/></R>"},
    {"apostrophe and double quote in values", u"<R><I k=\"it's\" m='say \"hi\"'/></R>",
     u"<R><I k=\"it's\" m='say \"hi\"'><N/></I></R>", "<R><I k=\"it's\" m='say \"hi\"'><N/></I></R>"},
    {"a value cannot widen the match", u"<R><I k=\"y\"/></R>", u"<R><I k=\"x' or '1'='1\"/></R>",
     "<R><I k=\"y\"/><I k=\"x' or '1'='1\"/></R>"},
    // namespaces
    {"prefixes match by namespace", u"<R xmlns:p=\"urn:a\"><p:A id=\"1\"/></R>",
     u"<R xmlns:q=\"urn:a\"><q:A id=\"1\" x=\"1\"><q:B/></q:A></R>", "<R xmlns:p=\"urn:a\"><p:A id=\"1\" x=\"1\"><p:B/></p:A></R>"},
    {"default namespace", u"<R xmlns=\"urn:d\"><A id=\"1\"/></R>", u"<R xmlns=\"urn:d\"><A id=\"1\" x=\"1\">5</A><B/></R>",
     "<R xmlns=\"urn:d\"><A id=\"1\" x=\"1\">5</A><B/></R>"},
    {"same name in another namespace is new", u"<R><A/></R>", u"<R><A xmlns=\"urn:v\"/></R>",
     "<R><A/><A xmlns=\"urn:v\"/></R>"},
    {"a prefix the primary does not declare", u"<R/>", u"<R xmlns:q=\"urn:w\"><q:B q:c=\"1\"/></R>",
     "<R><q:B xmlns:q=\"urn:w\" q:c=\"1\"/></R>"},
    {"namespaced attributes", u"<R xmlns:p=\"urn:a\"><I id=\"1\" p:t=\"x\"/></R>",
     u"<R xmlns:p=\"urn:a\" xmlns:q=\"urn:a\"><I id=\"1\" q:t=\"y\" p:u=\"z\"/></R>",
     "<R xmlns:p=\"urn:a\"><I id=\"1\" p:t=\"y\" p:u=\"z\"/></R>"},
    {"namespace declarations do not take part in matching", u"<R><A xmlns:z=\"urn:z\" k=\"1\"/></R>",
     u"<R><A xmlns:y=\"urn:y\" k=\"1\"><N/></A></R>", "<R><A xmlns:z=\"urn:z\" k=\"1\"><N/></A></R>"},
    // secondary not XML, different document elements
    {"secondary not XML becomes the document element's text", u"<R a=\"1\"><A/></R>", u"hello <world & more",
     "<R a=\"1\">hello &lt;world &amp; more</R>"},
    {"empty secondary empties the document element", u"<R a=\"1\"><A/></R>", u"", "<R a=\"1\"></R>"},
    {"secondary not XML keeps the characters XML allows", u"<R><A/></R>", u"t\tn\n\uE000\uFFFD\U0001F600 <",
     "<R>t&#9;n&#10;\uE000\uFFFD\U0001F600 &lt;</R>"},
    {"different document elements", u"<A x=\"1\"><C/></A>", u"<B y=\"2\"><D/></B>", "<A x=\"1\"><C/><B y=\"2\"><D/></B></A>"},
};

// A failed merge or a null result ends the whole test, as there is nothing to compare; a wrong
// document is only recorded and the later cases still run. The trace adds the case's name to
// either failure.
TEST_F(MergeTest, CasesGiveTheirCanonicalResult) {
    for (const MergeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MergeOutcome out = Merge(c.primary, c.secondary);
        ASSERT_EQ(S_OK, out.hr);
        ASSERT_FALSE(out.resultNull);
        EXPECT_EQ(Canonical(c.expected), Canonical(out.result)) << "result: " << out.result;
    }
}

// The comparison's canonical form is made in this process: it is the one
// xmllint writes, for every document the cases compare and for the parts of
// XML the merge's documents may carry.
TEST_F(MergeTest, TheCanonicalFormIsXmllints) {
    // Five documents for what the merge cases leave out or barely touch: an XML declaration,
    // comments, processing instructions outside the document element, character references, CDATA,
    // an unused namespace declaration, an internal DTD, multi-byte characters and a CR LF line
    // end.
    std::vector<std::string> docs = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R  b='2'   a=\"1\"><A/>  <!-- kept --> <B></B>\n</R>",
        "<?pi before?><R xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:A p:x=\"&amp;&lt;&gt;&quot;\">t&#xD;&#9;</p:A></R>",
        "<R><![CDATA[<raw> & text]]><A xmlns:unused=\"urn:u\"/></R>",
        "<!DOCTYPE R [<!ENTITY e \"entity text\"><!ATTLIST R d CDATA \"default\">]><R>&e;</R>",
        "<R>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \r\n</R>",
    };
    // Both texts of a case go in, the expected one and the one the merge really gave, because they
    // may be spelled differently and still have the same canonical form.
    for (const MergeCase& c : kCases) {
        docs.push_back(c.expected);
        MergeOutcome out = Merge(c.primary, c.secondary);
        ASSERT_EQ(S_OK, out.hr) << c.name;
        docs.push_back(out.result);
    }
    // The documents go to xmllint as files. paths and here are filled in the order of docs, and
    // the comparisons below depend on that shared order.
    std::vector<std::string> paths;
    std::string here;
    for (size_t i = 0; i < docs.size(); ++i) {
        paths.push_back(root() + "/doc" + std::to_string(i) + ".xml");
        ASSERT_TRUE(qv::test::WriteFile(paths.back(), docs[i]));
        here += Canonical(docs[i]);
    }
    // Starting at -1 keeps a run that reports no exit code from passing as a success.
    int code = -1;
    const std::string theirs = CanonicalByXmllint(paths, &code);
    ASSERT_EQ(0, code) << theirs;
    // Where they part, the document it happened in.
    size_t at = 0;
    // The canonical forms follow one another in theirs without separators, so the lengths made
    // here give the positions: after a first form of 40 bytes the second is looked for at byte 40.
    // The loop must stop at the first difference, since later offsets would no longer fall on the
    // start of a document. A match also proves that at stays within theirs, without which substr
    // would throw.
    for (const auto& d : docs) {
        const std::string mine = Canonical(d);
        ASSERT_EQ(mine, theirs.substr(at, mine.size())) << d;
        at += mine.size();
    }
    // The loop does not notice output left over after the last document; comparing the whole
    // strings does.
    EXPECT_EQ(here, theirs);
}

// Null differs from empty. With one ticket null the other comes back character for character, even
// when it is not XML, whereas an empty secondary empties the document element and an empty primary
// is an error. The results are compared as plain text, not through Canonical, because the
// whitespace a merge would drop must survive here.
TEST_F(MergeTest, NullTicketsGiveTheOtherUnchanged) {
    MergeOutcome out = Merge(nullptr, u"not <xml at all");
    EXPECT_EQ(S_OK, out.hr);
    EXPECT_EQ("not <xml at all", out.result);
    out = Merge(u"<R>  <A/> </R>", nullptr);
    EXPECT_EQ(S_OK, out.hr);
    EXPECT_EQ("<R>  <A/> </R>", out.result);
}

// Covers two null tickets, a null result pointer and a primary that does not parse. The primary
// has to be XML because it supplies the document element; the same "just text" as the secondary
// would simply become that element's text.
TEST_F(MergeTest, FailedMergesAreErrors) {
    MergeOutcome out = Merge(nullptr, nullptr);
    EXPECT_EQ(E_FAIL, out.hr);
    EXPECT_TRUE(out.resultNull);

    Bstr p(u"<R/>"), s(u"<R/>");
    // Called on the object itself, since Merge returns its result by value and offers no way to
    // pass a null pointer for it.
    EXPECT_EQ(E_FAIL, merge_->MergeTickets(p.get(), s.get(), nullptr));

    for (const char16_t* bad : {u"<R><A></R>", u"", u"just text"}) {
        SCOPED_TRACE(qv::ToUtf8(bad));
        out = Merge(bad, u"<R><B/></R>");
        EXPECT_EQ(E_FAIL, out.hr);
        EXPECT_TRUE(out.resultNull);
        EXPECT_NE(std::string::npos, LastErrorDescription().find("not well-formed"));
    }
}

// Text that is not XML becomes the document element's text only when XML can
// hold each of its characters; otherwise the merge fails rather than give
// back a document that does not load.
TEST_F(MergeTest, SecondaryTextThatXmlCannotHoldIsRefused) {
    // XML 1.0 allows only tab, line feed and carriage return below U+0020 and excludes U+FFFE,
    // U+FFFF and unpaired surrogates. The table above holds the accepted neighbours: U+FFFD passes
    // there, and D83D followed by DE00 passes as U+1F600, while either half alone fails here. The
    // literal with D83D is split in two so that the b after it is not read as another hex digit.
    const struct {
        const char* name;
        // Keeps its own length, unlike the pointers in MergeCase. A bare pointer would end the
        // U+0000 case after the a, and the null would not reach the merge; the explicit 3 in that
        // case is there for the same reason.
        std::u16string secondary;
    } cases[] = {
        {"U+0001", u"a\u0001b"},
        {"U+0000", std::u16string(u"a\0b", 3)},
        {"U+001F", u"\u001F"},
        {"U+000C", u"x\u000C"},
        {"U+FFFE", u"\uFFFE"},
        {"U+FFFF", u"x\uFFFF"},
        {"lone high surrogate", u"a\xD83D" u"b"},
        {"lone low surrogate at the end", u"a\xDE00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bstr is built from the whole string, embedded null included, so this goes past Merge,
        // which is handed bare character pointers.
        Bstr p(u"<R a=\"1\"><A/></R>"), s(c.secondary), r;
        EXPECT_EQ(E_FAIL, merge_->MergeTickets(p.get(), s.get(), r.put()));
        EXPECT_EQ(nullptr, r.get()) << qv::ToUtf8(r.str());
        // The wording tells this refusal from the "not well-formed" one that a bad primary gets.
        EXPECT_NE(std::string::npos, LastErrorDescription().find("cannot hold"));
    }
}

// A primary whose entity references expand past the parser's limit does not
// load, so the merge fails instead of building the expanded document.
TEST_F(MergeTest, PrimaryExpandingPastTheLimitIsAnError) {
    // A short text with a huge expansion: one entity of 10,000 characters and 1,100 references of
    // 3 characters make about 13,300 characters, which would expand to 1,100 * 10,000 =
    // 11,000,000.
    std::u16string bomb = u"<!DOCTYPE R [<!ENTITY e \"" + std::u16string(10000, u'x') + u"\">]><R><A>";
    for (int i = 0; i < 1100; ++i) bomb += u"&e;";
    bomb += u"</A></R>";
    MergeOutcome out = Merge(bomb.c_str(), u"<R><B/></R>");
    EXPECT_EQ(E_FAIL, out.hr);
    EXPECT_TRUE(out.resultNull);
    std::string why = LastErrorDescription();
    EXPECT_NE(std::string::npos, why.find("not well-formed")) << why;
    // A plain syntax error is "not well-formed" too; only this second search shows that the
    // expansion was the cause.
    EXPECT_NE(std::string::npos, why.find("expand")) << why;
}

// Neither ticket may pull in files through external entities or a DTD.
TEST_F(MergeTest, ExternalEntitiesAreNotRead) {
    std::string secret = root() + "/secret.txt";
    // The file has to exist with known content. Were it missing, the entity would bring in nothing
    // in any case and the checks below would prove nothing.
    ASSERT_TRUE(qv::test::WriteFile(secret, "SECRET-CONTENT"));
    std::u16string doctype = u"<!DOCTYPE R [<!ENTITY e SYSTEM \"file://" + qv::ToUtf16(secret) + u"\">]>";
    std::u16string withEntity = doctype + u"<R><A>&e;</A></R>";
    // The entity is tried on each side in turn, because the two tickets are treated differently
    // when they do not load. The HRESULT is left open: the test asks only that the file's text
    // stays out of the result, whether the merge succeeds or fails.
    MergeOutcome out = Merge(u"<R/>", withEntity.c_str());
    EXPECT_EQ(std::string::npos, out.result.find("SECRET")) << out.result;
    out = Merge(withEntity.c_str(), u"<R><B/></R>");
    EXPECT_EQ(std::string::npos, out.result.find("SECRET")) << out.result;
}

}  // namespace
}  // namespace mergetest
