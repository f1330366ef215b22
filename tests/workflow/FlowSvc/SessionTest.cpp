// The session rules of the workflow service as plain functions: the account
// part of a user name, the languages granted from what a description lists,
// the credential records, and the session table's texts, time-out and bound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdio>
#include <unistd.h>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "SessionBook.h"
#include "ITicketAgent.h"
#include "WorkflowContracts.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "WFService.h"
#include "registration.h"
#include "base/strconv.h"
#include "comtest.h"
#include "common/XMLDomHelpers.h"
#include "crypto/crypto.h"
#include "registry/registry.h"

namespace {

using namespace flowsvc;

// Builds a credential record as text: the scheme, the iteration count, then the salt and the hash
// in Base64, joined by dollar signs. The 16-byte salt is drawn anew on each call, so two records
// of one password differ and can be checked only by verifying them, not by comparing their texts.
std::string Record(const std::string& password, uint32_t iterations = 1000) {
    const auto salt = qv::crypto::RandomBytes(16);
    const auto hash = qv::crypto::Pbkdf2Sha256(password, salt, iterations, 32);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + qv::crypto::Base64Encode(salt) + "$" +
           qv::crypto::Base64Encode(hash);
}

TEST(AccountName, IsThePieceAfterTheDomain) {
    const struct {
        const char16_t* user;
        const char16_t* account;
    } cases[] = {
        {u"Administrator", u"Administrator"},
        {u"CORP\\Administrator", u"Administrator"},
        {u"CORP\\\\Administrator", u"Administrator"},
        {u"CORP\\user\\more", u"user"},
        {u"\\Administrator", u"\\Administrator"},
        {u"Administrator\\", u"Administrator"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::u16string(c.account), AccountName(c.user)) << qv::ToUtf8(c.user);
}

// The result follows the order of the supported list, not that of the request, and a must-satisfy
// language narrows it to that one language. Refusal is nullopt rather than an empty list.
TEST(GrantLanguages, FollowTheDescriptionsOrderAndTheMustSatisfyMark) {
    std::vector<std::u16string> ten;
    // Gives l0 to l9, so that the last index and the full list can both be asked for.
    for (int i = 0; i < 10; ++i) ten.push_back(u"l" + qv::ToUtf16(std::to_string(i)));
    using List = std::vector<std::u16string>;
    const struct {
        const char* what;
        List supported;
        // Holds the requested languages, then the must-satisfy text. Several marked languages
        // arrive joined by a comma: "en-US,de-DE" equals no single supported entry, so that row is
        // refused although both languages are supported.
        LanguageRequest request;
        std::optional<List> granted;
    } cases[] = {
        {"in the description's order", {u"en-UK", u"en-US"}, {{u"en-US", u"en-UK"}, {}}, List{u"en-UK", u"en-US"}},
        {"exact comparison", {u"en-US"}, {{u"en-us"}, {}}, std::nullopt},
        {"unsupported must-satisfy", {u"en-US"}, {{u"de-DE"}, u"de-DE"}, std::nullopt},
        {"two must-satisfy join", {u"en-US", u"de-DE"}, {{u"en-US", u"de-DE"}, u"en-US,de-DE"}, std::nullopt},
        {"must-satisfy granted", {u"en-US", u"de-DE"}, {{u"en-US", u"fr-FR"}, u"en-US"}, List{u"en-US"}},
        {"no languages listed", {}, {{u"en-US"}, {}}, std::nullopt},
        {"the tenth of ten", ten, {{u"l9"}, {}}, List{u"l9"}},
        {"all of ten", ten, {ten, {}}, ten},
    };
    for (const auto& c : cases) EXPECT_EQ(c.granted, GrantLanguages(c.supported, c.request)) << c.what;
}

class SessionRules : public qv::test::ComTest {};

// Service ids are looked up as plain text, whatever quotes they hold. The first service's id has
// an apostrophe in it and must still be found.
TEST_F(SessionRules, ServiceLanguagesAreReadForTheServiceIdAsText) {
    std::u16string langs;
    // Twelve languages, l0 to l11, so the count goes past one digit and past the single entry of
    // the other service.
    for (int i = 0; i < 12; ++i) langs += u"<Language>l" + qv::ToUtf16(std::to_string(i)) + u"</Language>";
    const std::u16string wfd = u"<WorkflowSynthesizer><Services>"
                               u"<Service id=\"it's\"><Session><Languages>" + langs + u"</Languages></Session></Service>"
                               u"<Service id='other'><Session><Languages><Language default='true'>de-DE</Language>"
                               u"</Languages></Session></Service></Services></WorkflowSynthesizer>";
    // The third and fourth ids hold quotes that would close a quoted string in an XPath predicate
    // and add a condition true for each service. Their count must be 0, the same as for the
    // plainly unknown id.
    const struct {
        const char16_t* id;
        size_t count;
    } cases[] = {{u"it's", 12}, {u"other", 1}, {u"x' or '1'='1", 0}, {u"x\" or \"1\"=\"1", 0}, {u"none", 0}};
    for (const auto& c : cases) {
        auto read = ReadServiceLanguages(wfd, c.id);
        EXPECT_EQ(c.count, read.supported.size()) << qv::ToUtf8(c.id);
        // The one default mark stands under the service named other, yet it is expected for each
        // id, even those that match no service. The default therefore belongs to the description
        // as a whole, not to the service asked for.
        EXPECT_EQ(u"de-DE", read.defaultLanguage);
    }
}

TEST_F(SessionRules, OnlyAMatchingRecordVerifies) {
    const std::string record = Record("s3cret");
    EXPECT_TRUE(RecordMatches(record, "s3cret"));
    // A trailing space, an empty password and a change of case must each fail, so the password is
    // neither trimmed nor folded before hashing.
    for (const std::string& bad : {std::string("s3cret "), std::string(""), std::string("S3CRET")})
        EXPECT_FALSE(RecordMatches(record, bad)) << bad;
    // The malformed records are a bare password, a zero iteration count, a hash cut short and a
    // huge iteration count. Cutting 4 characters leaves 40 of the hash's 44, still valid Base64
    // but 30 bytes instead of 32. In the last one the search from index 15 finds the dollar sign
    // after the count, at 18 for 1000, so the true salt and hash follow the changed number.
    for (const std::string& malformed :
         {std::string("s3cret"), std::string("pbkdf2-sha256$0$AAAA$AAAA"), record.substr(0, record.size() - 4),
          std::string("pbkdf2-sha256$99999999$") + record.substr(record.find('$', 15) + 1)})
        EXPECT_FALSE(RecordMatches(malformed, "s3cret")) << malformed;
}

// The smallest description the tests start sessions from: one service, print, with en-US as both
// its only language and the default.
const std::u16string kWfd = u"<WorkflowSynthesizer><Services><Service id='print'><Session><Languages>"
                            u"<Language default='true'>en-US</Language></Languages></Session></Service>"
                            u"</Services></WorkflowSynthesizer>";

// Builds a request ticket for the user through the DOM, which escapes any markup in the name;
// pasting the name into the text would change the ticket itself. The ticket has no requested
// language and no password, so a session started from it gets the description's default language.
std::u16string Request(const std::u16string& user) {
    auto doc = qv::dom::CreateDocument();
    qv::dom::LoadXml(doc.get(), u"<RequestTicket><RequestedCredentials><UserNameToken/></RequestedCredentials></RequestTicket>");
    qv::dom::SetText(qv::dom::SelectSingle(doc.get(), u"//UserNameToken").get(), user);
    return qv::dom::Xml(qv::dom::DocumentElement(doc.get()).get());
}

// A name made of markup must come back from Start as the same text and must not add elements to
// the result. The third name begins with the configured administrator account, so it also shows
// that a mere prefix does not earn the administrator role.
TEST_F(SessionRules, AUserNameWithMarkupStaysTheNamesText) {
    SessionSettings settings;
    settings.adminAccount = u"Administrator";
    SessionBook book(settings);
    for (const std::u16string name : {u"x</Name><GrantedRole>ServiceAdmin</GrantedRole><Name>y",
                                      u"<![CDATA[a]]>&amp;'\"", u"Administrator<GrantedRole>ServiceAdmin</GrantedRole>"}) {
        const std::u16string result = book.Start(Request(name), kWfd, u"print");
        auto doc = qv::dom::CreateDocument();
        ASSERT_TRUE(qv::dom::LoadXml(doc.get(), result)) << qv::ToUtf8(result);
        EXPECT_EQ(name, qv::dom::Text(qv::dom::SelectSingle(doc.get(), u"/StartSessionResult/Name").get()));
        auto roles = qv::dom::SelectNodes(doc.get(), u"//GrantedRole");
        // Exactly one role element: had the name been written unescaped, the first and third names
        // would each have added a second one.
        ASSERT_EQ(1, qv::dom::Length(roles.get()));
        EXPECT_EQ(u"Guest", qv::dom::Text(qv::dom::Item(roles.get(), 0).get()));
        // The whole result of Start serves as the ticket for later calls; Resolve finds the
        // session from it and gives nothing when there is none.
        auto info = book.Resolve(result);
        ASSERT_TRUE(info);
        EXPECT_FALSE(SessionBook::HasRole(*info, kServiceAdmin));
        EXPECT_TRUE(SessionBook::HasRole(*info, kGuest));
    }
}

// Two sessions fill the table, and a session unused for more than a second is over. The checks
// after the third start depend on the timing: c is not used after its start, while b is used every
// 600 ms.
TEST_F(SessionRules, TheTableIsBoundedAndIdleSessionsEnd) {
    SessionSettings settings;
    settings.maxSessions = 2;
    settings.idle = std::chrono::seconds(1);
    SessionBook book(settings);
    const std::u16string a = book.Start(Request(u"a"), kWfd, u"print");
    const std::u16string b = book.Start(Request(u"b"), kWfd, u"print");
    // With a and b open the table is full, so the third start must throw rather than push out an
    // older session.
    try {
        book.Start(Request(u"c"), kWfd, u"print");
        ADD_FAILURE() << "a third session opened";
    } catch (const SessionError& e) {
        EXPECT_EQ(kInvalidState, e.code);
    }
    book.End(a);
    EXPECT_FALSE(book.Resolve(a));
    // Opens only because ending a freed its place. From here c is left alone until it has been
    // idle for about 1.2 seconds.
    const std::u16string c = book.Start(Request(u"c"), kWfd, u"print");
    EXPECT_TRUE(book.Resolve(b));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(book.Resolve(b));  // a use keeps it
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // About 1.2 seconds after its start b is still open, because its last use was only 0.6 seconds
    // ago. Time is counted from the last use, not from the start.
    EXPECT_TRUE(book.Resolve(b));
    EXPECT_FALSE(book.Resolve(c));
    // Only b is left: a was ended and c timed out, so a timed-out session no longer counts as
    // open.
    EXPECT_EQ(1u, book.OpenCount());
}

// A request ticket read without a parse reads as the DOM reads it; any
// ticket the plain reading cannot vouch for goes to the DOM.
TEST_F(SessionRules, APlainRequestTicketReadsAsTheDomReadsIt) {
    // A request with two languages, one of them marked, and two roles; the password is present but
    // empty. It holds no white space between elements, which the plain reading would leave to the
    // DOM.
    const std::u16string guest =
        u"<RequestTicket><RequestedCredentials><UserNameToken>Guest</UserNameToken><Password></Password></RequestedCredentials>"
        u"<RequestedLanguage MustSatisfy='true'>en-US</RequestedLanguage><RequestedLanguage>en-UK</RequestedLanguage>"
        u"<RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole><RequestedRole>Guest</RequestedRole></RequestTicket>";
    // Well-formed and without white space, so the 20 levels around the user name are the only
    // reason for the plain reading to decline it.
    std::u16string deep;
    for (int i = 0; i < 20; ++i) deep += u"<a>";
    deep += u"<UserNameToken>u</UserNameToken>";
    for (int i = 0; i < 20; ++i) deep += u"</a>";
    const struct {
        const char* what;
        std::u16string ticket;
        // False does not mean that the ticket is bad. Those rows mix well-formed tickets, such as
        // ones with escapes, comments or white space, with broken ones, such as crossed elements
        // or two roots; the plain reading declines both kinds alike.
        bool plain;  // read without a parse
    } cases[] = {
        {"the transport's guest request", guest, true},
        {"a user and a password", u"<R><C><UserNameToken>DOM\\ann</UserNameToken><Password>p$w0rd!</Password></C></R>", true},
        {"double quotes", u"<R><RequestedLanguage MustSatisfy=\"true\">fr</RequestedLanguage><UserNameToken>a</UserNameToken></R>", true},
        {"two marked languages", u"<R><RequestedLanguage MustSatisfy='true'>a</RequestedLanguage><RequestedLanguage "
                                 u"MustSatisfy='true'>b</RequestedLanguage></R>", true},
        {"a mark that is not true", u"<R><RequestedLanguage MustSatisfy='True'>a</RequestedLanguage><RequestedLanguage "
                                    u"Other='true'>b</RequestedLanguage></R>", true},
        {"an empty language", u"<R><RequestedLanguage></RequestedLanguage><RequestedLanguage MustSatisfy='true'></RequestedLanguage></R>", true},
        {"no user, no password", u"<R><RequestedLanguage>en</RequestedLanguage></R>", true},
        {"the first of two users", u"<R><A><UserNameToken>one</UserNameToken></A><UserNameToken>two</UserNameToken>"
                                   u"<Password>1</Password><Password>2</Password></R>", true},
        {"a user as the root", u"<UserNameToken>only</UserNameToken>", true},
        {"names with digits and marks", u"<R-1><_x.y><UserNameToken>u</UserNameToken></_x.y></R-1>", true},
        {"an empty element", u"<R><UserNameToken/><Password/></R>", false},
        {"an escaped text", u"<R><UserNameToken>a&lt;b&gt;</UserNameToken><Password>p&amp;w</Password></R>", false},
        {"a character reference", u"<R><UserNameToken>&#65;</UserNameToken></R>", false},
        {"a space in a text", u"<R><UserNameToken>ann smith</UserNameToken></R>", false},
        {"white space around a text", u"<R><UserNameToken> ann </UserNameToken><Password>\t</Password></R>", false},
        {"white space between elements", u"<R>\n  <UserNameToken>ann</UserNameToken>\n</R>", false},
        {"text beside an element", u"<R>x<UserNameToken>ann</UserNameToken>y</R>", false},
        {"an element inside the user", u"<R><UserNameToken>a<b>c</b>d</UserNameToken></R>", false},
        {"an element inside a language", u"<R><RequestedLanguage MustSatisfy='true'><x>en</x></RequestedLanguage></R>", false},
        {"a non-ASCII text", u"<R><UserNameToken>\u00e9</UserNameToken></R>", false},
        {"a CDATA section", u"<R><UserNameToken><![CDATA[a]]></UserNameToken></R>", false},
        {"a comment", u"<R><!-- c --><UserNameToken>a</UserNameToken></R>", false},
        {"a declaration", u"<?xml version='1.0'?><R><UserNameToken>a</UserNameToken></R>", false},
        {"a document type", u"<!DOCTYPE R><R><UserNameToken>a</UserNameToken></R>", false},
        {"a default namespace", u"<R xmlns='urn:x'><UserNameToken>a</UserNameToken></R>", false},
        {"a prefixed user", u"<R xmlns:x='urn:x'><x:UserNameToken>a</x:UserNameToken></R>", false},
        {"two attributes", u"<R><RequestedLanguage MustSatisfy='true' a='b'>en</RequestedLanguage></R>", false},
        {"an attribute with a space", u"<R><RequestedLanguage MustSatisfy='tr ue'>en</RequestedLanguage></R>", false},
        {"an attribute without quotes", u"<R><RequestedLanguage MustSatisfy=true>en</RequestedLanguage></R>", false},
        {"an unclosed root", u"<R><UserNameToken>a</UserNameToken>", false},
        {"crossed elements", u"<R><A><UserNameToken>a</A></UserNameToken></R>", false},
        {"two roots", u"<R><UserNameToken>a</UserNameToken></R><S/>", false},
        {"text after the root", u"<R><UserNameToken>a</UserNameToken></R>x", false},
        {"text before the root", u"x<R><UserNameToken>a</UserNameToken></R>", false},
        {"a bare text", u"Guest", false},
        {"nothing", u"", false},
        {"deep nesting", deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string& ticket = c.ticket;
        const auto plain = PlainSessionRequest(ticket);
        EXPECT_EQ(c.plain, plain.has_value());
        if (plain) {
            // The DOM's reading is the reference: the table holds no expected values, so a row
            // that reads plainly is right only if all four fields agree with it. The assertion
            // comes first because the fields are then read through the optional.
            const auto dom = ReadSessionRequest(ticket);
            ASSERT_TRUE(dom.has_value());
            EXPECT_EQ(dom->userName, plain->userName);
            EXPECT_EQ(dom->password, plain->password);
            EXPECT_EQ(dom->languages, plain->languages);
            EXPECT_EQ(dom->mustSatisfy, plain->mustSatisfy);
        }
    }
}

// A GUID's text reads as the printf family writes it.
TEST(GuidText, ReadsAsTheFormattedFields) {
    // The rows cover all zeros, all ones, mixed digits, high bits set and leading zeros. The last
    // must give 00000ABC-000D-E000-0FF0-000123456789: each field is padded to its full width, and
    // the first two bytes of Data4 form a group of their own.
    const GUID cases[] = {
        {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0A1B2C3D, 0x4E5F, 0x6A7B, {0x8C, 0x9D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}},
        {0x80000001, 0x0100, 0x4001, {0x80, 0x01, 0x10, 0x01, 0xF0, 0x0F, 0x00, 0xA0}},
        {0x00000ABC, 0x000D, 0xE000, {0x0F, 0xF0, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89}},
    };
    for (const GUID& g : cases) {
        // The text takes 36 characters and a terminator, so 40 bytes hold it whole.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                      g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                      g.Data4[7]);
        EXPECT_EQ(qv::ToUtf16(buf), GuidText(g)) << buf;
    }
}

// Session IDs are drawn for many at a time: each must still read as a
// random GUID of its own, in a forked child as well as in its parent.
TEST(NewSessionId, IsAFreshRandomGuidEachTimeAlsoAfterAFork) {
    // Accepts the 36-character form with dashes at 8, 13, 18 and 23 and upper-case hexadecimal
    // digits elsewhere. Index 14 must be 4, the version of a random GUID, and index 19 must be 8,
    // 9, A or B, since the variant fixes the top two bits of that digit.
    auto wellFormed = [](const std::u16string& id) {
        if (id.size() != 36) return false;
        for (size_t i = 0; i < id.size(); ++i) {
            const char16_t c = id[i];
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
        }
        const char16_t variant = id[19];
        return id[14] == u'4' && (variant == u'8' || variant == u'9' || variant == u'A' || variant == u'B');
    };
    // Keeps each ID drawn before the fork, first to catch a repeat in the loop and later to show
    // that the child's ID is not one of them.
    std::set<std::u16string> seen;
    // Several draws' worth, so that the IDs cross from one draw to the next.
    for (int i = 0; i < 200; ++i) {
        const std::u16string id = NewSessionId();
        EXPECT_TRUE(wellFormed(id)) << qv::ToUtf8(id);
        EXPECT_TRUE(seen.insert(id).second) << qv::ToUtf8(id);
    }
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    // The child starts with a copy of the parent's memory, including any IDs drawn ahead. Unless
    // the fork is noticed, both processes would hand out the same next ID.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child makes no test assertions, because a failure recorded in its memory would never
        // reach the parent; the pipe and the exit code carry the outcome instead.
        const std::string id = qv::ToUtf8(NewSessionId());
        const bool ok = write(pipeEnds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        // Leaves at once with _exit, so the child neither runs the remaining tests nor flushes
        // output buffers copied from the parent.
        _exit(ok ? 0 : 1);
    }
    // The parent must close its own write end before reading. Otherwise, if the child died without
    // writing, the read would never see the end of the pipe and would block.
    close(pipeEnds[1]);
    char buf[64] = {};
    // One read is enough, as a write of 36 bytes to a pipe arrives in one piece. The byte held
    // back keeps the zeroed buffer terminated for the message below.
    const ssize_t got = read(pipeEnds[0], buf, sizeof buf - 1);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(got, 0);
    const std::u16string inChild = qv::ToUtf16(std::string(buf, static_cast<size_t>(got)));
    // Drawn after the fork, so it is the parent's counterpart to the child's first ID and the one
    // most likely to equal it if both used the same copied stock.
    const std::u16string inParent = NewSessionId();
    EXPECT_TRUE(wellFormed(inChild)) << buf;
    EXPECT_NE(inParent, inChild);
    EXPECT_FALSE(seen.count(inChild));
}

// The ID is the text as XML gives it, so character references and comments inside the element make
// no difference, and it need not look like a GUID. Several SessionID elements under one root join
// with a comma.
TEST_F(SessionRules, ATicketNamesItsSessionHoweverItIsWritten) {
    const struct {
        const char16_t* ticket;
        const char16_t* id;  // null: refused with code
        // Two refusals are told apart: kInvalidState for a ticket that is not one well-formed
        // document, and kInvalidSession for one that loads but names no session, whether the
        // element is empty or absent.
        HRESULT code;
    } cases[] = {
        {u"<SessionID>0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D</SessionID>", u"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", S_OK},
        {u"<SessionID>a.b</SessionID>", u"a.b", S_OK},
        {u"<SessionID>&#65;1</SessionID>", u"A1", S_OK},
        {u"<SessionID>x<!---->y</SessionID>", u"xy", S_OK},
        {u"<SessionID>x</SessionID >", u"x", S_OK},
        {u"<t><SessionID>x</SessionID><SessionID>y</SessionID></t>", u"x,y", S_OK},
        {u"<SessionID>x</SessionID><SessionID>y</SessionID>", nullptr, kInvalidState},
        {u"<SessionID>x</SessionID>y", nullptr, kInvalidState},
        {u"<SessionID>x", nullptr, kInvalidState},
        {u"<SessionID></SessionID>", nullptr, kInvalidSession},
        {u"<Other>x</Other>", nullptr, kInvalidSession},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.ticket));
        try {
            const std::u16string id = SessionIdOf(c.ticket);
            // For a row that should be refused, reaching this point is itself the failure: the ID
            // is compared with "(refused)", so the message shows what was returned.
            EXPECT_EQ(c.id ? std::u16string(c.id) : u"(refused)", id);
        } catch (const SessionError& e) {
            EXPECT_FALSE(c.id) << e.name;
            EXPECT_EQ(c.code, e.code);
        }
    }
}

TEST_F(SessionRules, ASessionsInformationKeepsEveryTextAsText) {
    using List = std::vector<std::u16string>;
    // The rows put markup, a space, a backslash and a non-ASCII letter through the fields. A list
    // holding one empty language must still give an empty SessionLanguage element, while an empty
    // list gives none.
    const struct {
        std::u16string id, name, role;
        List languages;
    } cases[] = {
        {u"ID-1", u"ann", u"Guest", {u"en-US", u"en-UK"}},
        {u"ID-1", u"CORP\\ann smith", u"ServiceAdmin", {u"en-US"}},
        {u"ID-1", u"a&b<c>", u"Guest", {u"en-US"}},
        {u"ID-1", u"Zo\u00eb", u"Guest", {u"en-US"}},
        {u"ID-1", u"ann", u"Guest", {u""}},
        {u"ID-1", u"", u"Guest", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.name));
        const std::u16string content = SessionContent(c.id, c.name, c.role, c.languages);
        auto doc = qv::dom::CreateDocument();
        // SessionContent returns sibling elements without a root, so they need one around them
        // before the DOM can load them.
        ASSERT_TRUE(qv::dom::LoadXml(doc.get(), u"<SessionInfo>" + content + u"</SessionInfo>")) << qv::ToUtf8(content);
        auto children = qv::dom::SelectNodes(doc.get(), u"/SessionInfo/*");
        // Stops the test on a wrong count, because the loop below uses the child's index to reach
        // into the languages: child 3 is language 0, and one child too many would read past the
        // end.
        ASSERT_EQ(static_cast<long>(3 + c.languages.size()), qv::dom::Length(children.get()));
        const List names = {u"SessionID", u"Name", u"GrantedRole"};
        const List texts = {c.id, c.name, c.role};
        for (long i = 0; i < qv::dom::Length(children.get()); ++i) {
            auto node = qv::dom::Item(children.get(), i);
            EXPECT_EQ(i < 3 ? names[i] : std::u16string(u"SessionLanguage"), qv::dom::NodeName(node.get()));
            EXPECT_EQ(i < 3 ? texts[i] : c.languages[i - 3], qv::dom::Text(node.get()));
        }
    }
    // Pins the exact text as well. The checks above select only elements, so stray text or white
    // space between them would go unnoticed there.
    EXPECT_EQ(u"<SessionID>ID-1</SessionID><Name>ann</Name><GrantedRole>Guest</GrantedRole>"
              u"<SessionLanguage>en-US</SessionLanguage><SessionLanguage>en-UK</SessionLanguage>",
              SessionContent(u"ID-1", u"ann", u"Guest", {u"en-US", u"en-UK"}));
}

// One book serves different descriptions and services in turn, so whatever it keeps from one start
// must not answer for another. Going back to the first description, and to the scan service after
// a refusal, must give the right language again.
TEST_F(SessionRules, LanguagesFollowTheDescriptionAndServiceOfEachStart) {
    const std::u16string german = u"<WorkflowSynthesizer><Services><Service id='print'><Session><Languages>"
                                  u"<Language default='true'>de-DE</Language></Languages></Session></Service>"
                                  u"<Service id='scan'><Session><Languages><Language>fr-FR</Language></Languages>"
                                  u"</Session></Service></Services></WorkflowSynthesizer>";
    // Asks for fr-FR by name; in the German description only the scan service lists it, so the
    // same ticket is granted there and refused for print.
    const std::u16string french = u"<RequestTicket><RequestedCredentials><UserNameToken>a</UserNameToken>"
                                  u"</RequestedCredentials><RequestedLanguage>fr-FR</RequestedLanguage></RequestTicket>";
    SessionBook book{SessionSettings{}};
    // Cuts out the first granted language; 17 is the length of the opening tag. A result without
    // the element gives an empty text, which equals none of the expected languages.
    auto language = [](const std::u16string& result) {
        const size_t a = result.find(u"<SessionLanguage>"), b = result.find(u"</SessionLanguage>");
        return a == std::u16string::npos || b == std::u16string::npos ? std::u16string() : result.substr(a + 17, b - a - 17);
    };
    EXPECT_EQ(u"en-US", language(book.Start(Request(u"a"), kWfd, u"print")));
    EXPECT_EQ(u"de-DE", language(book.Start(Request(u"a"), german, u"print")));
    EXPECT_EQ(u"en-US", language(book.Start(Request(u"a"), kWfd, u"print")));
    EXPECT_EQ(u"fr-FR", language(book.Start(french, german, u"scan")));
    try {
        book.Start(french, german, u"print");
        ADD_FAILURE() << "a language the service does not have was granted";
    } catch (const SessionError& e) {
        EXPECT_EQ(kInvalidState, e.code);
        EXPECT_STREQ("LanguageNotSupported", e.name);
    }
    EXPECT_EQ(u"fr-FR", language(book.Start(french, german, u"scan")));
}

// A description that tells its version is read again only when the
// version moves on or another service asks; one that does not is read and
// compared whole at each start.
TEST_F(SessionRules, ADescriptionIsReadAgainWhenItsVersionMovesOn) {
    const std::u16string german = u"<WorkflowSynthesizer><Services><Service id='print'><Session><Languages>"
                                  u"<Language default='true'>de-DE</Language></Languages></Session></Service>"
                                  u"</Services></WorkflowSynthesizer>";
    // The root is never closed, so the text does not load. Any step that reads it is refused,
    // which also reveals a reading that should not have happened.
    const std::u16string broken = u"<WorkflowSynthesizer>";
    SessionBook book{SessionSettings{}};
    // The steps share one book and must run in this order, as each depends on what the one before
    // left behind. The last two show that a failed reading is not kept: version 4 is refused, and
    // the same version is then read again.
    const struct {
        const char* what;
        std::optional<uint64_t> version;
        // When no reading is expected, this text would give another language or fail to load, so a
        // needless reading shows in the result as well as in the flag.
        const std::u16string* text;  // what the description would give
        const char16_t* service;
        bool read;                   // whether the text was asked for
        // Null where the start must be refused.
        const char16_t* language;
    } steps[] = {
        {"a first start", 1, &kWfd, u"print", true, u"en-US"},
        {"the same version", 1, &german, u"print", false, u"en-US"},
        {"the version moved on", 2, &german, u"print", true, u"de-DE"},
        {"the same version again", 2, &kWfd, u"print", false, u"de-DE"},
        {"another service", 2, &german, u"scan", true, u"de-DE"},
        {"no version, the same text", std::nullopt, &german, u"scan", true, u"de-DE"},
        {"no version, another text", std::nullopt, &kWfd, u"print", true, u"en-US"},
        {"a version for the text kept", 3, &kWfd, u"print", true, u"en-US"},
        {"that version kept", 3, &broken, u"print", false, u"en-US"},
        {"a version for a text that does not load", 4, &broken, u"print", true, nullptr},
        {"that version once more", 4, &german, u"print", true, u"de-DE"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        bool read = false;
        // The callback sets the flag when the book asks for the text, which is how a step tells a
        // kept description from one that was read.
        const SessionBook::DescriptionRead description{s.version, [&] {
                                                           read = true;
                                                           return *s.text;
                                                       }};
        try {
            const std::u16string result = book.Start(Request(u"a"), description, s.service);
            const size_t a = result.find(u"<SessionLanguage>"), b = result.find(u"</SessionLanguage>");
            // Both positions must be real before the cut below, since npos would make its start
            // and length meaningless.
            ASSERT_TRUE(a != std::u16string::npos && b != std::u16string::npos) << qv::ToUtf8(result);
            EXPECT_EQ(s.language ? std::u16string(s.language) : u"(refused)", result.substr(a + 17, b - a - 17));
        } catch (const SessionError& e) {
            EXPECT_FALSE(s.language) << e.name;
            EXPECT_EQ(kInvalidState, e.code);
        }
        // Stands after the try block so that it is checked for the refused step too.
        EXPECT_EQ(s.read, read);
    }
    // A description that cannot be read is refused before the request is.
    const SessionBook::DescriptionRead unreadable{5, []() -> std::u16string {
                                                      throw SessionError{kInvalidState, "InternalError"};
                                                  }};
    try {
        // The ticket names no user either, so the callback's own error name coming back shows that
        // the description was read first.
        book.Start(u"<RequestTicket/>", unreadable, u"print");
        ADD_FAILURE() << "a session opened without its description";
    } catch (const SessionError& e) {
        EXPECT_EQ(kInvalidState, e.code);
        EXPECT_STREQ("InternalError", e.name);
    }
}

// Starts on several threads while the version moves on: each session has
// the languages of the text its own version stands for.
TEST_F(SessionRules, StartsOnManyThreadsGetTheLanguagesOfTheirVersion) {
    const std::u16string german = u"<WorkflowSynthesizer><Services><Service id='print'><Session><Languages>"
                                  u"<Language default='true'>de-DE</Language></Languages></Session></Service>"
                                  u"</Services></WorkflowSynthesizer>";
    SessionSettings settings;
    // The threads open 4 times 150, that is 600 sessions, and end none of them, so the bound has
    // to lie well above that.
    settings.maxSessions = 100000;
    SessionBook book(settings);
    // Counts starts rather than versions: counts 0 and 1 give version 0, counts 2 and 3 version 1.
    // The threads share it, so the two starts of a version may run at the same time on different
    // threads.
    std::atomic<uint64_t> versions{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // COM is initialized per thread, and Request uses the DOM on this one. The result is
            // kept because only a successful call may be balanced by CoUninitialize.
            const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            for (int i = 0; i < 150; ++i) {
                // Two starts under each version, so that some find it kept.
                const uint64_t version = versions.fetch_add(1) / 2;
                // The text follows from the version alone, odd for German and even for English, so
                // whichever thread reads a version finds the same languages. An exception from
                // Start would leave the thread's function and end the whole test program.
                const std::u16string& text = version % 2 ? german : kWfd;
                const std::u16string result =
                    book.Start(Request(u"a"), SessionBook::DescriptionRead{version, [&] { return text; }}, u"print");
                // The closing angle bracket is part of the search, so the language must match to
                // its end.
                const std::u16string want = version % 2 ? u"<SessionLanguage>de-DE<" : u"<SessionLanguage>en-US<";
                if (result.find(want) == std::u16string::npos) ++wrong;
            }
            if (com) CoUninitialize();
        });
    // The threads hold references to the locals of this test, so all of them must finish before it
    // returns, and before the count is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace

namespace {

TEST_F(SessionRules, SettingsAndCredentialsComeFromTheInstallation) {
    HKEY k = nullptr;
    // Credentials live in a subkey of the settings key, one value per user: the value's name is
    // the user name and its data is the record.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kSettingsKey) + u"\\Credentials").c_str(),
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const std::string record = Record("s3cret");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "CORP\\Admin", 0, REG_SZ, reinterpret_cast<const BYTE*>(record.c_str()),
                                            static_cast<DWORD>(record.size() + 1)));
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    const char admin[] = "admin";
    // For an array, sizeof includes the terminator, as the size of a REG_SZ value should.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "ServiceAdmin", 0, REG_SZ, reinterpret_cast<const BYTE*>(admin), sizeof admin));
    const DWORD idle = 7, most = 3;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "SessionIdleSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&idle), 4));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "MaxSessions", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&most), 4));
    RegCloseKey(k);

    const SessionSettings s = SessionSettings::Read();
    EXPECT_EQ(u"admin", s.adminAccount);
    EXPECT_EQ(std::chrono::seconds(7), s.idle);
    EXPECT_EQ(3u, s.maxSessions);
    // The record is stored under the full name with its domain, and the lookup uses that same full
    // name, not just the account part.
    EXPECT_TRUE(PasswordVerifies(u"CORP\\Admin", u"s3cret"));
    EXPECT_FALSE(PasswordVerifies(u"CORP\\Admin", u"s3cre"));
    EXPECT_FALSE(PasswordVerifies(u"corp\\admin2", u"s3cret"));
    // An empty user with an empty password has no record here and must not verify.
    EXPECT_FALSE(PasswordVerifies(u"", u""));
}

// The settings read whole whatever their length, and a record whose salt
// makes it long verifies as a short one does.
TEST_F(SessionRules, SettingsOfAnyLengthReadWhole) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    // The lengths crowd around 128 and 256, where a reader with a fixed buffer would first cut the
    // text or lose its terminator. Length 0 without a terminator is a value of no bytes at all and
    // must read as an empty name.
    for (size_t length : {0, 1, 2, 126, 127, 128, 129, 130, 255, 256, 257, 1000, 5000}) {
        SCOPED_TRACE(length);
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "ServiceAdmin", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                                static_cast<DWORD>(name.size() + 1)));
        // Each call reads the registry afresh; a value kept from the pass before would fail here.
        EXPECT_EQ(qv::ToUtf16(name), SessionSettings::Read().adminAccount);
        // Stored without its terminator, the value reads the same.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "ServiceAdmin", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                                                static_cast<DWORD>(name.size())));
        EXPECT_EQ(qv::ToUtf16(name), SessionSettings::Read().adminAccount);
    }
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kSettingsKey) + u"\\Credentials").c_str(),
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // The same hash behind salts of many lengths: pbkdf2 takes any salt.
    for (size_t saltBytes : {16, 120, 400}) {
        SCOPED_TRACE(saltBytes);
        std::vector<uint8_t> salt(saltBytes, 0x5a);
        const std::string encoded = qv::crypto::Base64Encode(salt);
        // The hash depends on the salt, so it is computed again for each length.
        const auto hash = qv::crypto::Pbkdf2Sha256("pw", salt, 10, 32);
        const std::string record = "pbkdf2-sha256$10$" + encoded + "$" + qv::crypto::Base64Encode(hash);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "someone", 0, REG_SZ, reinterpret_cast<const BYTE*>(record.c_str()),
                                                static_cast<DWORD>(record.size() + 1)));
        EXPECT_TRUE(PasswordVerifies(u"someone", u"pw"));
        // A wrong password must fail behind each salt too, so a long record is not accepted just
        // because it could be read.
        EXPECT_FALSE(PasswordVerifies(u"someone", u"px"));
    }
    RegCloseKey(k);
}

}  // namespace

namespace {

class ServiceRegistration : public qv::test::RootTest {};

// The names are written out here as literals, so a change to a registered ProgID, description or
// threading model fails this test.
TEST_F(ServiceRegistration, RegistersByProgId) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WFService, .description = u"WFServiceWrapper Class",
                                     .progId = u"RADIZ.WFService.1", .versionIndependent = u"RADIZ.WFService",
                                     .threading = u"Apartment", .appId = &APPID_WFService, .typeLib = &LIBID_WFServiceLib,
                                     .module = "qvliFlowSvc", .programmable = true});
    qv::test::ExpectAppIdRegistered(APPID_WFService, u"WFService", "qvliFlowSvc");
}

}  // namespace

namespace {

class ServiceLifecycle : public qv::test::ComTest {};

// Without a successful Init the service stays closed, and calls that need it open answer
// kInvalidState.
TEST_F(ServiceLifecycle, ABadInitStringOrNoStartLeavesTheServiceClosed) {
    qv::ComPtr<ILoadableModule> service;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFService, service));
    // Each string has at most three non-empty parts between its slashes. The last one shows that a
    // closing slash with nothing after it does not count as a further part.
    for (const char16_t* init : {u"", u"print", u"print/", u"print/QV5X", u"print/QV5X/NET", u"print/QV5X/NET/"})
        EXPECT_EQ(kInvalidState, service->Init(qv::Bstr(init).get())) << qv::ToUtf8(init);
    EXPECT_EQ(kInvalidState, service->Start());
    EXPECT_EQ(kInvalidState, service->Stop());
    auto base = service.As<IBase>();
    auto jobs = service.As<IWSSJobControl>();
    auto client = service.As<IPUComBaseClient>();
    // One object must offer all three interfaces; the calls below go through these pointers, so
    // the test stops here if one is missing.
    ASSERT_TRUE(base && jobs && client);
    qv::Bstr out;
    // Only StartSession reports the closed state. The next three answer E_NOTIMPL, and SubmitJob
    // answers kNoJobHandler, even though null arguments are passed to them, so those answers come
    // before any complaint about the arguments.
    EXPECT_EQ(kInvalidState, base->StartSession(qv::Bstr(u"<RequestTicket/>").get(), out.put()));
    EXPECT_EQ(E_NOTIMPL, base->GetState(out.put()));
    EXPECT_EQ(E_NOTIMPL, jobs->EndJob(nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, client->Deliver(nullptr, out.put()));
    EXPECT_EQ(kNoJobHandler, jobs->SubmitJob(nullptr, nullptr, out.put()));
}

}  // namespace
