// The texts the transport builds and splits.
#include <gtest/gtest.h>
#include "TicketInterfaces.h"
#include "WSSBase.h"
#include "WssTickets.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/Utf8Streams.h"
#include "com/owners.h"
#include "comtest.h"

namespace wssjobs {
namespace {

// The first piece becomes the ID and the rest the address. Slashes at either end and repeated ones
// between the two are dropped, while those inside the address stay: "a//b/c/" gives "a" and "b/c".
// Both parts are required, so "a/" and "/a" fail.
TEST(WssTextTest, AServiceURISplitsIntoItsIDAndAddress) {
    struct Case {
        const char* uri;
        bool ok;
        const char *id, *address;
    } cases[] = {
        {"a/b", true, "a", "b"},
        {"svc1/printer.local/ipp/x", true, "svc1", "printer.local/ipp/x"},
        {"a//b/c/", true, "a", "b/c"},
        {"//a///b", true, "a", "b"},
        {"a", false, "", ""},
        {"/a", false, "", ""},
        {"a/", false, "", ""},
        {"", false, "", ""},
        {"///", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string id, address;
        EXPECT_EQ(c.ok, SplitServiceURI(c.uri, id, address));
        // After a failure the two outputs are not compared, so callers should not rely on them.
        if (c.ok) {
            EXPECT_EQ(c.id, id);
            EXPECT_EQ(c.address, address);
        }
    }
}

// Text put into a ticket has to stay text: markup inside a user name must not open a second
// UserNameToken. All five special characters are replaced, so the password p&'"< becomes
// p&amp;&apos;&quot;&lt;.
TEST(WssTextTest, TicketsCarryTheirTextsEscaped) {
    // The one ticket compared in full, which fixes the order of the elements and which language
    // and role carry MustSatisfy.
    EXPECT_EQ(u"<RequestTicket><RequestedCredentials><UserNameToken>ann</UserNameToken><Password>pw</Password>"
              u"</RequestedCredentials><RequestedLanguage MustSatisfy='true'>en-US</RequestedLanguage>"
              u"<RequestedLanguage>en-UK</RequestedLanguage><RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole>"
              u"<RequestedRole>Guest</RequestedRole></RequestTicket>",
              RequestTicket(u"ann", u"pw"));
    struct Case {
        std::u16string made, want;
    } cases[] = {
        {RequestTicket(u"a</UserNameToken><UserNameToken>Administrator", u"x"),
         u"<UserNameToken>a&lt;/UserNameToken&gt;&lt;UserNameToken&gt;Administrator</UserNameToken>"},
        {RequestTicket(u"u", u"p&'\"<"), u"<Password>p&amp;&apos;&quot;&lt;</Password>"},
        {SessionInfoTicket(u"s1"), u"<SessionID>s1</SessionID>"},
        {SessionInfoTicket(u"1</SessionID><SessionID>2"), u"<SessionID>1&lt;/SessionID&gt;&lt;SessionID&gt;2</SessionID>"},
        {QueryJobStatusDocument(u"j<1>&"), u"<JobUri>j&lt;1&gt;&amp;</JobUri></queryJobStatus>"},
        {CancelJobDocument(u"j\"1", u"</documentMessage>"),
         u"<JobUri>j&quot;1</JobUri><documentMessage>&lt;/documentMessage&gt;</documentMessage></cancelJobRequest>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.want));
        // The rows give just the fragment that matters, so it is searched for and the whole
        // document is printed if it is missing.
        EXPECT_NE(std::u16string::npos, c.made.find(c.want)) << qv::ToUtf8(c.made);
    }
}

// Both documents declare the workflow namespace as the default one and use it again in
// schemaLocation, paired with the schema's file name. The tabs are part of the expected text.
TEST(WssTextTest, JobDocumentsNameTheWorkflowSchema) {
    const std::u16string ns = u"http://schemas.qv-imaging.example/schemas/imaging/con/workflow/2003/08/21";
    EXPECT_EQ(ns, WorkflowNamespace());
    const std::u16string xsi = u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    std::u16string query = QueryJobStatusDocument(u"j1");
    // Position 0 means the document must begin this way. The status query opens with an XML
    // declaration; the cancel request below starts straight with its element.
    EXPECT_EQ(0u, query.find(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryJobStatus\txmlns=\"" + ns + u"\""));
    EXPECT_NE(query.npos, query.find(xsi));
    EXPECT_NE(query.npos, query.find(u"xsi:schemaLocation=\"" + ns + u"\t../queryJobStatusTicket.xsd\"><JobUri>j1</JobUri>"));
    std::u16string cancel = CancelJobDocument(u"j1", u"m");
    EXPECT_EQ(0u, cancel.find(u"<cancelJobRequest\txmlns=\"" + ns + u"\""));
    EXPECT_NE(cancel.npos, cancel.find(xsi));
    EXPECT_NE(cancel.npos, cancel.find(u"xsi:schemaLocation=\"" + ns +
                                       u"\t../cancelJobRequestTicket.xsd\"><JobUri>j1</JobUri><documentMessage>m</documentMessage>"));
}

// The delimiter is a set of characters and not one string: ",;" splits "a;b,c" into three. Empty
// pieces vanish, so a piece's index says nothing about its place in the text: in ",,a,,,b," the
// "a" comes out first.
TEST(WssTextTest, ListsLoseTheirEmptyPieces) {
    struct Case {
        const char *text, *delimiter;
        std::vector<std::string> want;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {",,a,,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"one", ",", {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want, SplitList(c.text, c.delimiter));
    }
}

// The answer's bytes are the encoder stream's, whether the text is plain
// ASCII or not, with a lone surrogate anywhere.
TEST(WssTextTest, AnAnswerIsHandedOnAsTheEncoderStreamWritesIt) {
    // Used as it is and with one more unit, U+00FF, at the end. That second text looks like plain
    // ASCII for its first 5000 units, so a check that stopped early would choose the wrong way to
    // encode it.
    const std::u16string longAscii(5000, u'x');
    // The text with a NUL is given its length of 10, since the constructor would otherwise stop
    // after "nul".
    const std::u16string cases[] = {
        u"",
        u"<a>plain</a>",
        std::u16string(u"nul\0inside", 10),
        u"\x7f<b/>",
        u"caf\u00e9",
        u"\u00e9 first",
        u"\u4e2d\u6587",
        u"pair \U0001F600 end",
        u"lone high at end \xD83D",
        u"lone \xD83D high",
        u"\xDE00 lone low",
        u"reversed \xDE00\xD83D",
        longAscii,
        longAscii + u"\u00ff",
        u"\uFFFD\uFFFF",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The index names the row, as some of the texts cannot be printed.
        SCOPED_TRACE(i);
        const std::u16string& text = cases[i];
        // The expected bytes come from the stream itself, so the treatment of lone surrogates is
        // whatever the stream does. The text is written first, then encoded, and the bytes are
        // fetched last.
        WideToUTF8EncoderStream encoder;
        encoder.Write(text.data(), text.size());
        encoder.EncodeUTF8();
        EXPECT_EQ(encoder.Encoded(), AnswerUtf8(text));
    }
}

// Builds on ComTest because the reference result comes from a COM object created by its ProgID.
class WssTicketTest : public qv::test::ComTest {
protected:
    // What the full parse of a session ticket gives: every SessionID's text,
    // joined as the accessor joins them; empty when the ticket is no markup
    // or does not load.
    static std::u16string Parsed(const std::u16string& ticket) {
        qv::ComPtr<IXMLSimpleAccessor> accessor;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor));
        qv::Bstr id;
        const size_t first = ticket.find_first_not_of(u" \t\r\n");
        // The order of the tests matters: a failed creation is only reported above, so the pointer
        // is checked first, and ticket[first] may be read only once first is known not to be npos.
        if (!accessor || first == std::u16string::npos || ticket[first] != u'<' || FAILED(accessor->LoadXML(qv::Bstr(ticket))) ||
            FAILED(accessor->XMLGet(qv::Bstr(u"//SessionID"), 4, id.put())))
            return {};
        return id.str();
    }
};

// PlainSessionID reads the ID straight from simple tickets and gives no value for the rest, which
// ExtractSessionID must still answer as the full parse does. Each row checks which way is open and
// that the result is the same.
TEST_F(WssTicketTest, ASessionTicketsIDIsWhatTheFullParseGivesWhicheverWayItIsRead) {
    std::u16string nested;
    // Well-formed, with a single ID, but 70 elements deep, which is more than the plain read
    // accepts.
    for (int i = 0; i < 70; ++i) nested += u"<a>";
    nested += u"<SessionID>s1</SessionID>";
    for (int i = 0; i < 70; ++i) nested += u"</a>";
    struct Case {
        std::u16string ticket;
        // False does not mean a bad ticket. An attribute, an entity, a comment or a second
        // SessionID is enough to leave the ticket to the parse, even where that finds an ID.
        bool plain;  // read without the parse
    } cases[] = {
        {u"<StartSessionResult><SessionID>0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D</SessionID><Name>bench user</Name>"
         u"<GrantedRole>Guest</GrantedRole><SessionLanguage>en-US</SessionLanguage></StartSessionResult>",
         true},
        {u"<SessionID>{s-1}</SessionID>", true},
        {u"<a>\n\t<b>x > y \u00e9</b><c><SessionID>s1</SessionID></c></a>", true},
        {u"<a.b_c-d><SessionID>s1</SessionID><e></e></a.b_c-d>", true},
        {u"<a><SessionID>s1</SessionID><SessionID>s2</SessionID></a>", false},
        {u"<a><c><SessionID>s1</SessionID></c><SessionID>s2</SessionID></a>", false},
        {u"<a><SessionID> s1 </SessionID></a>", false},
        {u"<a><SessionID>s 1</SessionID></a>", false},
        {u"<a><SessionID>s<b/>1</SessionID></a>", false},
        {u"<a><SessionID>s<b>2</b>1</SessionID></a>", false},
        {u"<a><SessionID><SessionID>s1</SessionID></SessionID></a>", false},
        {u"<a><SessionID></SessionID></a>", false},
        {u"<a><SessionID/></a>", false},
        {u"<a><sessionid>s1</sessionid></a>", false},
        {u"<a><Name>x &amp; y</Name><SessionID>s1</SessionID></a>", false},
        {u"<a><SessionID>&#115;1</SessionID></a>", false},
        {u"<a x='1'><SessionID>s1</SessionID></a>", false},
        {u"<a ><SessionID>s1</SessionID></a >", false},
        {u"<x:a xmlns:x='urn:x'><SessionID>s1</SessionID></x:a>", false},
        {u"<a xmlns='urn:x'><SessionID>s1</SessionID></a>", false},
        {u"<a><SessionID>s1</SessionID></a><b/>", false},
        {u"<a><SessionID>s1</SessionID></b>", false},
        {u"<a><SessionID>s1</SessionID>", false},
        {u"<a><SessionID>s1</SessionID></a>x", false},
        {u"<a><SessionID>s1</SessionID></a>\n", false},
        {u" <a><SessionID>s1</SessionID></a>", false},
        {u"<?xml version='1.0'?><SessionID>s1</SessionID>", false},
        {u"<a><!-- <SessionID>s2</SessionID> --><SessionID>s1</SessionID></a>", false},
        {u"<a><![CDATA[<SessionID>s2</SessionID>]]><SessionID>s1</SessionID></a>", false},
        {u"<a>]]><SessionID>s1</SessionID></a>", false},
        {u"<a>\r<SessionID>s1</SessionID></a>", false},
        {u"<a>\x01<SessionID>s1</SessionID></a>", false},
        {u"<a>\xd800<SessionID>s1</SessionID></a>", false},
        {u"<a>\xfffe<SessionID>s1</SessionID></a>", false},
        {u"<1a><SessionID>s1</SessionID></1a>", false},
        {nested, false},
        {u"", false},
        {u"<", false},
        {u"SessionID", false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (char16_t u : c.ticket) shown += u >= 0x20 && u < 0x7F ? std::string(1, char(u)) : "\\u" + std::to_string(u);
        SCOPED_TRACE(shown);
        EXPECT_EQ(c.plain, PlainSessionID(c.ticket).has_value());
        EXPECT_EQ(Parsed(c.ticket), ExtractSessionID(c.ticket));
    }
}

}  // namespace
}  // namespace wssjobs
