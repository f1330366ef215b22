// The texts the transport builds and splits.
#include <gtest/gtest.h>
#include "WssTickets.h"
#include "base/strconv.h"

namespace wssjobs {
namespace {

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
        if (c.ok) {
            EXPECT_EQ(c.id, id);
            EXPECT_EQ(c.address, address);
        }
    }
}

TEST(WssTextTest, TicketsCarryTheirTextsEscaped) {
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
        EXPECT_NE(std::u16string::npos, c.made.find(c.want)) << qv::ToUtf8(c.made);
    }
}

TEST(WssTextTest, JobDocumentsNameTheWorkflowSchema) {
    const std::u16string ns = u"http://schemas.corvanne.com/schemas/imaging/con/workflow/2003/08/21";
    EXPECT_EQ(ns, WorkflowNamespace());
    const std::u16string xsi = u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    std::u16string query = QueryJobStatusDocument(u"j1");
    EXPECT_EQ(0u, query.find(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryJobStatus\txmlns=\"" + ns + u"\""));
    EXPECT_NE(query.npos, query.find(xsi));
    EXPECT_NE(query.npos, query.find(u"xsi:schemaLocation=\"" + ns + u"\t../queryJobStatusTicket.xsd\"><JobUri>j1</JobUri>"));
    std::u16string cancel = CancelJobDocument(u"j1", u"m");
    EXPECT_EQ(0u, cancel.find(u"<cancelJobRequest\txmlns=\"" + ns + u"\""));
    EXPECT_NE(cancel.npos, cancel.find(xsi));
    EXPECT_NE(cancel.npos, cancel.find(u"xsi:schemaLocation=\"" + ns +
                                       u"\t../cancelJobRequestTicket.xsd\"><JobUri>j1</JobUri><documentMessage>m</documentMessage>"));
}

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

}  // namespace
}  // namespace wssjobs
