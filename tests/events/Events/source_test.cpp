// The source base, the software source and the notification queue in this
// process, with the test consumer registered into each fresh root.
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "EventService.h"
#include "Events.h"
#include "Notification.h"
#include "SoftwareEvents.h"
#include "SourceBase.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/XMLDomHelpers.h"
#include "comtest.h"
#include "event_fixture.h"
#include "events_test.h"
#include "registry/registry.h"
#include "text.h"

namespace {

using qv::test::Str;

// An ID is a shared part and a client part joined by an underscore. Splitting skips empty pieces
// and takes the first two that remain: S__C gives S and C, and S_C_D gives the same with D
// dropped. A single piece serves as both parts, which is why joining S with S gives plain S again.
// Without any piece, as in ___, there is no ID.
TEST(SubscriptionIds, SplitAndJoin) {
    struct Split {
        const char16_t* id;
        bool ok;
        const char16_t *shared, *client;
    } splits[] = {
        {u"S", true, u"S", u"S"},       {u"S_C", true, u"S", u"C"},  {u"_S", true, u"S", u"S"},
        {u"S__C", true, u"S", u"C"},    {u"S_C_D", true, u"S", u"C"}, {u"", false, u"", u""},
        {u"___", false, u"", u""},
    };
    for (const Split& c : splits) {
        // The dash is a marker: after a refused split the shared part must still hold it, so a
        // failed call leaves the caller's string alone.
        std::u16string s = u"-", cl = u"-";
        EXPECT_EQ(c.ok, events::ExtractIds(c.id, &s, &cl)) << testing::PrintToString(std::u16string(c.id));
        if (c.ok) {
            EXPECT_EQ(c.shared, s);
            EXPECT_EQ(c.client, cl);
        } else {
            EXPECT_EQ(u"-", s);
        }
    }
    struct Join {
        const char16_t *shared, *client, *id;
        bool ok;
    } joins[] = {{u"S", u"S", u"S", true}, {u"S", u"", u"S", true}, {u"", u"C", u"C", true}, {u"S", u"C", u"S_C", true},
                 {u"", u"", u"", false}};
    for (const Join& c : joins) {
        std::u16string id;
        EXPECT_EQ(c.ok, events::CreateClientId(c.shared, c.client, &id));
        EXPECT_EQ(c.id, id);
    }
}

TEST(Callbacks, AreRecognisedByRootTagAndSubscriptionId) {
    // A null delivery means that the whole input is handed on. With a cookieTag the delivery is
    // cut down to that element, as in the fifth row, where Msg falls away. In the sixth row the ID
    // stands outside Event, and the whole text is delivered although the tag was given. The tags
    // must also come in order: an end tag ahead of its start tag counts as no ID.
    struct Case {
        const char16_t *root, *text, *cookieTag;
        HRESULT hr;
        const char16_t *shared, *delivery;
    } cases[] = {
        {u"<SoftwareEvent>", u"<SoftwareEvent><Properties><SubscriptionID>E_c</SubscriptionID></Properties></SoftwareEvent>",
         nullptr, S_OK, u"E", nullptr},
        {u"<SoftwareEvent>", u"<SoftwareEvent><Properties/></SoftwareEvent>", nullptr, S_FALSE, u"", u""},
        {u"<SoftwareEvent>", u"<Other><SubscriptionID>E</SubscriptionID></Other>", nullptr, S_FALSE, u"", u""},
        {u"<SoftwareEvent>", u"<SoftwareEvent></SubscriptionID><SubscriptionID>E</SoftwareEvent>", nullptr, S_FALSE, u"", u""},
        {u"<Event>", u"<Msg><Event><SubscriptionID>X</SubscriptionID></Event></Msg>", u"Event", S_OK, u"X",
         u"<Event><SubscriptionID>X</SubscriptionID></Event>"},
        {u"<Event>", u"<Msg><Event></Event><SubscriptionID>X</SubscriptionID></Msg>", u"Event", S_OK, u"X", nullptr},
    };
    for (const Case& c : cases) {
        std::u16string delivery, shared;
        EXPECT_EQ(c.hr, events::HandleGenericCallback(c.root, c.text, &delivery, &shared, c.cookieTag))
            << testing::PrintToString(std::u16string(c.text));
        // The shared part is compared for refused texts too, while the delivery is defined only on
        // S_OK. E_c in the first row yields E, because a callback is addressed to all clients of a
        // shared ID.
        EXPECT_EQ(c.shared, shared);
        if (c.hr == S_OK) {
            EXPECT_EQ(c.delivery ? c.delivery : c.text, delivery);
        }
    }
}

// Follows one record from having no identifiers to having all of them, since each step depends on
// what the one before left in place.
TEST(SubscriptionRecords, KeepTheirIdentifiers) {
    events::SoftwareSusbcription r;
    std::u16string id;
    EXPECT_FALSE(r.SubscriptionId(&id));
    r.SetIdentifiers(u"S", u"", u"");
    ASSERT_TRUE(r.SubscriptionId(&id));
    EXPECT_EQ(u"S", id);
    r.SetIdentifiers(u"", u"", u"");
    EXPECT_EQ(u"S", r.SharedId());
    // Without flags nothing is generated; the call only confirms that the identifiers already
    // there are enough.
    EXPECT_TRUE(r.CompleteIdentifiers(0));
    EXPECT_EQ(u"S", r.SharedId());
    // The flags choose which identifiers may be generated. The shared part is not asked for and
    // stays S, and the full ID grows from S to S_ followed by the new client part.
    ASSERT_TRUE(r.CompleteIdentifiers(events::SubscriptionBase::kClient | events::SubscriptionBase::kInternal));
    EXPECT_EQ(u"S", r.SharedId());
    // 36 characters are 32 hexadecimal digits and four hyphens, the text of a GUID without its
    // braces. The braces and any underscore would get in the way of the ID's own separator.
    EXPECT_EQ(36u, r.ClientId().size());
    EXPECT_EQ(36u, r.Base().internalId.size());
    EXPECT_NE(r.ClientId(), r.Base().internalId);
    ASSERT_TRUE(r.SubscriptionId(&id));
    EXPECT_EQ(u"S_" + r.ClientId(), id);
}

using DocumentTest = qv::test::ComTest;

TEST_F(DocumentTest, AClientsDocumentCarriesItsIdAndCookie) {
    // The cookie's place is chosen in steps. An existing ClientCookie is overwritten where it
    // stands; otherwise a new one goes last into Properties, or into EventPayload if there is no
    // Properties. With none of these the call fails. A null want means that the text must come
    // back unchanged.
    struct Case {
        const char16_t* text;
        bool ok;
        const char16_t* want;
    } cases[] = {
        {u"<SoftwareEvent><Properties><SubscriptionID>E</SubscriptionID></Properties></SoftwareEvent>", true,
         u"<SoftwareEvent><Properties><SubscriptionID>E_1</SubscriptionID><ClientCookie>a&amp;&lt;b</ClientCookie></Properties></SoftwareEvent>"},
        {u"<X><ClientCookie>old</ClientCookie><SubscriptionID>E</SubscriptionID></X>", true,
         u"<X><ClientCookie>a&amp;&lt;b</ClientCookie><SubscriptionID>E_1</SubscriptionID></X>"},
        {u"<EventPayload><SubscriptionID>E</SubscriptionID></EventPayload>", true,
         u"<EventPayload><SubscriptionID>E_1</SubscriptionID><ClientCookie>a&amp;&lt;b</ClientCookie></EventPayload>"},
        {u"<X><SubscriptionID>E</SubscriptionID></X>", false, nullptr},
        {u"<X><Properties/></X>", false, nullptr},
        {u"<X><SubscriptionID>", false, nullptr},
    };
    for (const Case& c : cases) {
        std::u16string text = c.text;
        // The cookie a&<b must come out as a&amp;&lt;b; written raw, it would break the document
        // around it.
        EXPECT_EQ(c.ok, events::SrcManagerBase::MakeProperCallbackString(&text, u"E_1", u"a&<b"))
            << testing::PrintToString(std::u16string(c.text));
        std::u16string want = c.want ? c.want : c.text;
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
        // Only the content is compared, so an XML declaration and the line breaks around the
        // document are taken off first.
        if (text.rfind(u"<?xml", 0) == 0) text = text.substr(text.find(u"?>") + 2);
        while (!text.empty() && (text[0] == u'\n' || text[0] == u'\r')) text.erase(0, 1);
        EXPECT_EQ(want, text);
    }
}

// The notifiers hand the software source's parsed document straight to the
// clients' documents; each client gets what the texts in between would give.
TEST_F(DocumentTest, TheParsedDeliveryGivesEachClientWhatItsTextGives) {
    // Apart from ordinary events the list holds an ID that exists only inside a comment, a root
    // left open, a second root and a foreign root. There a search through the text and a parser
    // could disagree, and both ways must still give the same answer.
    const char16_t* const events[] = {
        u"<SoftwareEvent><Properties><SubscriptionID>E0</SubscriptionID></Properties><Payload><n>1</n></Payload></SoftwareEvent>",
        u"<SoftwareEvent><Properties><SubscriptionID>E0_x</SubscriptionID><ClientCookie>old</ClientCookie></Properties></SoftwareEvent>",
        u"<SoftwareEvent><Properties><EventName>Named</EventName><SubscriptionID>E0</SubscriptionID></Properties></SoftwareEvent>",
        u"<SoftwareEvent><Properties/><SubscriptionID>E0</SubscriptionID></SoftwareEvent>",
        u"<SoftwareEvent><EventPayload><SubscriptionID>E0</SubscriptionID></EventPayload></SoftwareEvent>",
        u"<SoftwareEvent><Other><SubscriptionID>E0</SubscriptionID></Other></SoftwareEvent>",
        u"<SoftwareEvent><Properties><!--<SubscriptionID>E0</SubscriptionID>--></Properties></SoftwareEvent>",
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoftwareEvent xmlns:p=\"urn:p\">\n  <Properties>\n    <SubscriptionID>E0</SubscriptionID>\n"
        u"  </Properties>\n  <p:Payload a=\"&amp;&quot;\"><![CDATA[<x>&]]>caf\u00e9 &#x1F600; &lt;</p:Payload>\n</SoftwareEvent>",
        u"<SoftwareEvent><Properties><SubscriptionID>E0</SubscriptionID></Properties>",
        u"<SoftwareEvent><Properties><SubscriptionID>E0</SubscriptionID></Properties></SoftwareEvent><SoftwareEvent/>",
        u"<TimerEvent><SubscriptionID>E0</SubscriptionID></TimerEvent>",
        u"<SoftwareEvent><Properties><SubscriptionID></SubscriptionID></Properties></SoftwareEvent>",
    };
    // The second cookie holds characters that need escaping, so both ways must also escape alike.
    struct Client {
        const char16_t *id, *cookie;
    } clients[] = {{u"E0_c1", u"c1"}, {u"E0_c2", u"a&<b"}, {u"E0_c3", u""}};
    auto& source = events::SoftwareEventManager::Instance();
    for (const char16_t* event : events) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(event)));
        std::u16string slowText, slowShared, fastText, fastShared;
        qv::ComPtr<IXMLDOMDocument2> parsed;
        // HandleCallback yields only text. PrepareCallback may hand over a parsed document beside
        // its text, or leave the pointer null when the text alone will do.
        HRESULT slow = source.HandleCallback(event, &slowText, &slowShared);
        HRESULT fast = source.PrepareCallback(event, &fastText, &fastShared, &parsed);
        ASSERT_EQ(slow, fast);
        EXPECT_EQ(slowShared, fastShared);
        // A refused event has no delivery, so there is nothing to make for the clients.
        if (slow != S_OK) continue;
        // One ClientDocument serves all clients of an event: ForClient writes into the caller's
        // string and can be called again with other values.
        const events::ClientDocument fromText(slowText), fromParsed(std::move(parsed), fastText);
        for (const Client& c : clients) {
            std::u16string a, b;
            // The results are compared with each other and not with true, because some of these
            // events have no place for a cookie and must then fail both ways.
            EXPECT_EQ(fromText.ForClient(c.id, c.cookie, &a), fromParsed.ForClient(c.id, c.cookie, &b));
            EXPECT_EQ(a, b) << testing::PrintToString(std::u16string(c.id));
        }
    }
}

// A client's document as the tree gives it: both places set, the whole written.
std::u16string RewrittenInTree(const std::u16string& text, const std::u16string& id, const std::u16string& cookie) {
    auto doc = qv::dom::CreateDocument();
    // The words returned in place of a document cannot equal any XML, so an event that cannot be
    // rewritten shows up as a mismatch.
    if (!doc || !qv::dom::LoadXml(doc.get(), text)) return u"unparsed";
    // The search goes through all depths and takes the first match in document order, so with
    // several SubscriptionID elements only the first is rewritten.
    auto idNode = qv::dom::SelectSingle(doc.get(), u"//SubscriptionID");
    auto cookieNode = qv::dom::SelectSingle(doc.get(), u"//ClientCookie");
    if (!idNode) return u"no place";
    // The same order of places as for a client's callback text: an existing cookie, then
    // Properties, then EventPayload.
    if (!cookieNode) {
        auto parent = qv::dom::SelectSingle(doc.get(), u"//Properties");
        if (!parent) parent = qv::dom::SelectSingle(doc.get(), u"//EventPayload");
        if (!parent) return u"no place";
        qv::dom::CreateElement(doc.get(), u"ClientCookie").As(cookieNode);
        qv::dom::AppendChild(parent.get(), cookieNode.get());
    }
    // Setting an element's text replaces everything beneath it. When one place lies inside the
    // other, only the outer value is left: with SubscriptionID inside ClientCookie, the result
    // holds the cookie alone.
    qv::dom::SetText(idNode.get(), id);
    qv::dom::SetText(cookieNode.get(), cookie);
    return qv::dom::Xml(doc.get());
}

// Each client's text is made without the tree; it is the tree's, byte for
// byte, whatever the values hold and wherever the places stand, also from
// several threads at once.
TEST_F(DocumentTest, EachClientsTextIsTheTreesByteForByte) {
    // The places to be rewritten appear self-closed, in either order, with attributes or mixed
    // content, and one inside the other. The last event adds a declaration, a line break of two
    // characters, a comment and CDATA, which the tree writes back in its own form.
    const char16_t* const events[] = {
        u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties><Payload>1</Payload></SoftwareEvent>",
        u"<SoftwareEvent><Properties><ClientCookie>old</ClientCookie><SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent>",
        u"<SoftwareEvent><Properties><SubscriptionID/><ClientCookie/></Properties></SoftwareEvent>",
        u"<SoftwareEvent><Properties x=\"1\"><SubscriptionID a=\"&lt;\">P<b/>Q</SubscriptionID></Properties></SoftwareEvent>",
        u"<SoftwareEvent><EventPayload><SubscriptionID>P</SubscriptionID></EventPayload><ClientCookie>c</ClientCookie></SoftwareEvent>",
        u"<SoftwareEvent><Properties><SubscriptionID><ClientCookie>in</ClientCookie></SubscriptionID></Properties></SoftwareEvent>",
        u"<SoftwareEvent><Properties><ClientCookie><SubscriptionID>in</SubscriptionID></ClientCookie></Properties></SoftwareEvent>",
        u"<?xml version=\"1.0\"?>\r\n<!--c--><SoftwareEvent xmlns:p=\"urn:p\"><Properties>\r\n<SubscriptionID>P</SubscriptionID>"
        u"</Properties><p:Payload>caf\u00e9 &amp; <![CDATA[<x>]]></p:Payload></SoftwareEvent>",
    };
    // Values that test the escaping: markup characters, text that is already escaped, an end tag,
    // the end of a CDATA section, carriage returns, a character outside the basic plane and half
    // of a surrogate pair. The value with a zero inside is given its length, as the string would
    // otherwise end at the zero.
    const std::u16string values[] = {
        u"E_c1", u"", u"a&<b>c", u"&amp;", u"\r\n\t\r", u"\"'", u"caf\u00e9 \u20ac", u"\U0001F600",
        std::u16string(1, char16_t(0xD800)) + u"x", std::u16string(u"a\0b", 3), u"</ClientCookie>", u"]]>",
    };
    for (const char16_t* event : events) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(event)));
        auto parsed = qv::dom::CreateDocument();
        ASSERT_TRUE(qv::dom::LoadXml(parsed.get(), event));
        // fromParsed takes over the tree, and parsed is empty afterwards; the reference texts
        // below therefore parse the event afresh.
        const events::ClientDocument fromText(event), fromParsed(std::move(parsed), event);
        std::vector<std::pair<std::u16string, std::u16string>> clients;
        // Twelve values as ID and as cookie make 144 clients for each event.
        for (const std::u16string& id : values)
            for (const std::u16string& cookie : values) clients.push_back({id, cookie});
        std::vector<std::u16string> wanted;
        // Worked out before any thread starts, so the threads only read the list and need no lock
        // for it.
        for (const auto& [id, cookie] : clients) wanted.push_back(RewrittenInTree(event, id, cookie));
        for (size_t i = 0; i < clients.size(); ++i) {
            std::u16string a, b;
            fromText.ForClient(clients[i].first, clients[i].second, &a);
            fromParsed.ForClient(clients[i].first, clients[i].second, &b);
            EXPECT_EQ(wanted[i], a) << i;
            EXPECT_EQ(wanted[i], b) << i;
        }
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Steps of two from starts 0 to 3 make threads overlap: 0 and 2 both take the even
                // indexes, 1 and 3 the odd ones. From index 2 on, each text is made by two threads
                // from the same ClientDocument.
                for (size_t i = t; i < clients.size(); i += 2) {
                    std::u16string a;
                    fromParsed.ForClient(clients[i].first, clients[i].second, &a);
                    // The threads only count mismatches; the check is made once, after all of them
                    // have been joined.
                    if (a != wanted[i]) ++wrong;
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(0, wrong.load());
    }
}

// Documents the tree writes back as they stand are prepared as text; what
// each client gets, and the software source's EventName, are the tree's
// byte for byte. Any other document goes through the tree.
TEST_F(DocumentTest, PlainDocumentsGiveWhatTheTreeGives) {
    // plain says whether PlainXml must accept the text. Among the refused are forms that a tree
    // may write differently, such as a start and end tag with nothing between, blanks alone
    // between tags, entities, attributes, a declaration or a final line break. Crossed tags and a
    // second root are refused because they do not parse. Quotes in text and blanks around a value
    // are accepted.
    struct Case {
        const char16_t* text;
        bool plain;
    } cases[] = {
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties><Payload>1</Payload></SoftwareEvent>", true},
        {u"<SoftwareEvent><Properties/><SubscriptionID>P_c</SubscriptionID></SoftwareEvent>", true},
        {u"<SoftwareEvent><EventPayload><SubscriptionID>P</SubscriptionID></EventPayload><Data>a b =;'\"</Data></SoftwareEvent>", true},
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID><ClientCookie/></Properties></SoftwareEvent>", true},
        {u"<SoftwareEvent><Properties><ClientCookie>x</ClientCookie><EventName>N</EventName><SubscriptionID>P</SubscriptionID>"
         u"</Properties></SoftwareEvent>", true},
        {u"<SoftwareEvent><A><B><Properties><SubscriptionID>P</SubscriptionID></Properties></B></A><Properties/></SoftwareEvent>", true},
        {u"<SoftwareEvent>x <Properties><SubscriptionID> P </SubscriptionID></Properties> y</SoftwareEvent>", true},
        {u"<SoftwareEvent><Properties><e.x-1_/><SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent>", true},
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties><Payload></Payload></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties> <SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties><SubscriptionID>P&amp;</SubscriptionID></Properties></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties a=\"1\"><SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent>\n", false},
        {u"<?xml version=\"1.0\"?><SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties><SubscriptionID>caf\u00e9</SubscriptionID></Properties></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties><!--c--></SoftwareEvent>", false},
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></SoftwareEvent></Properties>", false},
        {u"<SoftwareEvent><Properties><SubscriptionID>P</SubscriptionID></Properties></SoftwareEvent><Second/>", false},
        {u"<SoftwareEvent><SubscriptionID>P</SubscriptionID><Properties><SubscriptionID>Q</SubscriptionID></Properties>"
         u"<ClientCookie>a<b/></ClientCookie></SoftwareEvent>", true},
    };
    const std::u16string values[] = {u"P_c1", u"", u"a&<b>c\r", u"\U0001F600", std::u16string(u"a\0b", 3)};
    auto& source = events::SoftwareEventManager::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
        EXPECT_EQ(c.plain, events::PlainXml(c.text));
        std::u16string treeText, treeShared, plainText, plainShared;
        qv::ComPtr<IXMLDOMDocument2> none;
        // Both calls succeed even for the rows with crossed tags or a second root, so S_OK does
        // not prove that the text is well formed; the parse further down decides that.
        ASSERT_EQ(S_OK, source.HandleCallback(c.text, &treeText, &treeShared));
        ASSERT_EQ(S_OK, source.PrepareCallback(c.text, &plainText, &plainShared, &none));
        // The prepared text may have gained an EventName, and it must still be plain, because the
        // clients' texts are made from it without a tree.
        EXPECT_TRUE(!c.plain || events::PlainXml(plainText));
        auto doc = qv::dom::CreateDocument();
        // A text that does not parse has no tree to compare with. What matters then is that it was
        // not taken for plain, as it would have skipped the parser.
        if (!qv::dom::LoadXml(doc.get(), treeText)) {
            EXPECT_FALSE(c.plain) << "a document that does not parse";
            continue;
        }
        // A plain document comes without a tree and any other with one, so the pointer tells which
        // way was taken.
        EXPECT_EQ(c.plain, !none);
        // For a plain row fromPlain has nothing but the text, while fromTree works from the parsed
        // document; for other rows both hold a tree.
        const events::ClientDocument fromTree(std::move(doc), u""), fromPlain(std::move(none), plainText);
        for (const std::u16string& id : values)
            for (const std::u16string& cookie : values) {
                std::u16string a, b;
                EXPECT_EQ(fromTree.ForClient(id, cookie, &a), fromPlain.ForClient(id, cookie, &b));
                EXPECT_EQ(a, b) << testing::PrintToString(id) << " " << testing::PrintToString(cookie);
                // Checked against the independent rewrite as well, since the two ways could agree
                // with each other and both be wrong.
                EXPECT_EQ(RewrittenInTree(treeText, id, cookie), b);
            }
    }
}

// The parts are put in as they are, without escaping: notifies is markup itself, and a name with
// special characters has to be escaped by the caller.
std::u16string Subscription(const std::u16string& name, const std::u16string& notifies,
                            const std::u16string& persisted = u"false") {
    return u"<SoftwareEvent><EventName>" + name + u"</EventName><NotificationInfo Mode=\"PARALLEL\">" + notifies +
           u"</NotificationInfo><Persisted>" + persisted + u"</Persisted></SoftwareEvent>";
}
// more takes further elements for the same Notify, such as a Timeout or a Retry, placed after the
// cookie.
std::u16string Notify(const std::u16string& client, const std::u16string& cookie, const std::u16string& more = u"") {
    return u"<Notify type=\"COM\"><Client>" + client + u"</Client><ClientCookie>" + cookie + u"</ClientCookie>" + more +
           u"</Notify>";
}
const std::u16string kConsumer = u"progID:RADIZ.TestEventConsumer";

TEST_F(DocumentTest, SoftwareSubscriptionsAreReadOrRefusedWithTheirCodes) {
    // The EventName is found at any depth, and the progID prefix may be in any case or missing.
    // Each kind of fault has its own code, except that a consumer or a name that is not allowed
    // gives E_INVALIDARG. One unlisted consumer refuses the whole subscription, even beside a good
    // one.
    struct Case {
        std::u16string doc;
        HRESULT hr;
    } cases[] = {
        {Subscription(u"Ev", Notify(kConsumer, u"a")), S_OK},
        {Subscription(u"Ev", Notify(u"PROGID:radiz.testeventconsumer", u"a")), S_OK},
        {Subscription(u"Ev", Notify(u"RADIZ.TestEventConsumer", u"a")), S_OK},
        {u"<SoftwareEvent><Deep><EventName>Ev</EventName></Deep><NotificationInfo>" + Notify(kConsumer, u"a") +
             u"</NotificationInfo></SoftwareEvent>",
         S_OK},
        {u"not xml", events::kNotWellFormed},
        {u"<SubscriptionInfo><EventName>Ev</EventName></SubscriptionInfo>", events::kWrongRoot},
        {Subscription(u"", Notify(kConsumer, u"a")), events::kNoEventName},
        {u"<SoftwareEvent><EventName>Ev</EventName></SoftwareEvent>", events::kNoNotifyInfo},
        {Subscription(u"Ev", u""), events::kNoNotifyInfo},
        {Subscription(u"Ev", u"<Notify><ClientCookie>a</ClientCookie></Notify>"), events::kNoNotifyClient},
        {Subscription(u"Ev", Notify(kConsumer, u"a", u"<Timeout>soon</Timeout>")), events::kBadTimeout},
        {Subscription(u"Ev", Notify(kConsumer, u"a", u"<Retry><RetryFrequency>x</RetryFrequency></Retry>")),
         events::kBadRetryFrequency},
        // Only registered event consumers may be named.
        {Subscription(u"Ev", Notify(u"progID:RADIZ.TestEventRelay", u"a")), E_INVALIDARG},
        {Subscription(u"Ev", Notify(u"progID:Shell.Application", u"a")), E_INVALIDARG},
        {Subscription(u"Ev", Notify(u"/bin/sh", u"a")), E_INVALIDARG},
        {Subscription(u"Ev", Notify(kConsumer, u"a") + Notify(u"progID:RADIZ.Nothing", u"b")), E_INVALIDARG},
        // Names that would not stay one key, or split back out of their IDs.
        {Subscription(u"a\\b", Notify(kConsumer, u"a")), E_INVALIDARG},
        {Subscription(u"a_b", Notify(kConsumer, u"a")), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // The constructor does the reading and cannot return a result, so the outcome is kept in
        // the record and asked for afterwards.
        events::SoftwareSusbcription s(c.doc);
        EXPECT_EQ(c.hr, s.ErrorCode()) << testing::PrintToString(c.doc);
    }
    events::SoftwareSusbcription two(Subscription(
        u"Ev", Notify(kConsumer, u"x,y", u"<Timeout>PT10S</Timeout>") + Notify(kConsumer, u"z", u"<Timeout>PT20S</Timeout>"),
        u"True"));
    ASSERT_EQ(S_OK, two.ErrorCode());
    ASSERT_EQ(2u, two.Client().notify.size());
    // A comma in a cookie does not split it: x,y stays one value of one Notify.
    EXPECT_EQ(u"x,y", two.Client().notify[0].cookie);
    // The timeout of the first Notify holds for all of them: the second asks for PT20S, yet its
    // record says 10 seconds.
    EXPECT_TRUE((two.Client().notify[1].timeout == events::Duration{0, 0, 0, 0, 0, 10}));
    EXPECT_EQ(1, two.Client().mode);
    EXPECT_TRUE(two.Base().persisted);
    // Three spellings count as true: all small, all capital, and a capital first letter. The
    // comparison is not blind to case, so tRUE is read as false, just like yes.
    for (const char16_t* p : {u"true", u"TRUE", u"True", u"yes", u"tRUE"}) {
        events::SoftwareSusbcription s(Subscription(u"Ev", Notify(kConsumer, u"a"), p));
        EXPECT_EQ(std::u16string(p) != u"yes" && std::u16string(p) != u"tRUE", s.Base().persisted);
    }
}

// Works on the software source and the notification queue directly, without a manager object,
// while deliveries still go out to the relay and are read from sink_.
class SoftwareSource : public events_test::RelayTest {
protected:
    // The service is stopped before the base fixture is torn down, so no notifier is left
    // delivering to a relay that is going away.
    void TearDown() override {
        events::StopService();
        RelayTest::TearDown();
    }
    // The error text and the aging time are results the source wants to write; these tests judge
    // by the code alone and drop them.
    HRESULT Subscribe(const std::u16string& doc, std::u16string* id) {
        std::u16string error;
        events::LocalTime aging;
        return events::SoftwareEventManager::Instance().Subscribe({nullptr, doc}, id, &error, &aging);
    }
    HRESULT Unsubscribe(const std::u16string& id) {
        std::u16string error;
        return events::SoftwareEventManager::Instance().UnSubscribe(id, &error);
    }
    // expectTotal counts all documents since the test began, not those of this event. The wait
    // ends as soon as that many are there, so a delivery too many has to be looked for separately.
    bool Post(const std::u16string& text, size_t expectTotal) {
        // The second member tells what the text is: 0 for an event document, 1 for the ID of a
        // client that has aged.
        if (!events::SendNotification({text, 0})) return false;
        return qv::test::WaitUntil([&] { return sink_->Docs().size() >= expectTotal; }, 5000);
    }
};

// Two clients share the name Ev, and one posted event must reach each of them with its own ID and
// cookie.
TEST_F(SoftwareSource, DeliversToEachClientItsOwnDocumentAndKeepsThePayload) {
    Attach(u"a");
    Attach(u"b");
    std::u16string one, two;
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"a")), &one));
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"b")), &two));
    EXPECT_NE(one, two);
    // The ID begins with the event's name and an underscore; the rest is the client part that
    // keeps the two apart.
    EXPECT_EQ(0u, one.find(u"Ev_"));
    // The payload repeats the shared ID on purpose to show that only the SubscriptionID element is
    // rewritten: a plain replacement of Ev in the text would spoil the note.
    ASSERT_TRUE(Post(u"<SoftwareEvent><Properties><EventName>Ev</EventName><SubscriptionID>Ev</SubscriptionID></Properties>"
                     u"<Payload><Note>Ev stays Ev</Note></Payload></SoftwareEvent>",
                     2));
    auto docs = sink_->Docs();
    ASSERT_EQ(2u, docs.size());
    for (const auto& d : docs) {
        // The two deliveries may arrive in either order, so the cookie tells which client's ID to
        // expect.
        bool forOne = d.find(u"<ClientCookie>a</ClientCookie>") != std::u16string::npos;
        EXPECT_NE(std::u16string::npos, d.find(u"<SubscriptionID>" + (forOne ? one : two) + u"</SubscriptionID>")) << testing::PrintToString(d);
        EXPECT_NE(std::u16string::npos, d.find(u"<Note>Ev stays Ev</Note>"));
        EXPECT_EQ(std::u16string::npos, d.find(u"softevent"));
        EXPECT_EQ(d.find(u"<EventName>"), d.rfind(u"<EventName>"));  // not added twice
    }
    // Without an EventName of its own the document gets one, first in Properties.
    ASSERT_TRUE(Post(u"<SoftwareEvent><Properties><SubscriptionID>Ev</SubscriptionID></Properties></SoftwareEvent>", 4));
    // The first event gave two documents and this one two more, so index 3 is certain to belong to
    // the second event.
    EXPECT_NE(std::u16string::npos, sink_->Docs()[3].find(u"<Properties><EventName>Ev</EventName><SubscriptionID>"));

    EXPECT_EQ(S_OK, Unsubscribe(one));
    // An ID is good for one Unsubscribe. The shared name alone is no client's ID and is refused as
    // well, although another client still uses it.
    EXPECT_EQ(events::kInvalidId, Unsubscribe(one));
    EXPECT_EQ(events::kInvalidId, Unsubscribe(u"Ev"));
    EXPECT_EQ(S_OK, Unsubscribe(two));
    EXPECT_EQ(-1, events::EventPersistance().GetClientCount(u"Ev"));  // the last client took the key
}

TEST_F(SoftwareSource, ReadsClientsOnceUntilTheSubscriptionChanges) {
    Attach(u"a");
    Attach(u"b");
    std::u16string one, two;
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"a")), &one));
    // The cache is one for the whole process and its counter keeps running, so the test compares
    // with the value found here and not with zero.
    uint64_t before = events::ClientCache::Instance().Loads();
    const std::u16string ev = u"<SoftwareEvent><Properties><SubscriptionID>Ev</SubscriptionID></Properties></SoftwareEvent>";
    ASSERT_TRUE(Post(ev, 1));
    ASSERT_TRUE(Post(ev, 2));
    ASSERT_TRUE(Post(ev, 3));
    // The first of the three events reads the clients from the store; the other two use the list
    // kept from it.
    EXPECT_EQ(before + 1, events::ClientCache::Instance().Loads());
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"b")), &two));
    // Three earlier documents and one for each of the two clients make five. The new subscription
    // made the kept list stale, which costs exactly one more read.
    ASSERT_TRUE(Post(ev, 5));
    EXPECT_EQ(before + 2, events::ClientCache::Instance().Loads());
    ASSERT_EQ(S_OK, Unsubscribe(one));
    ASSERT_TRUE(Post(ev, 6));
    // Post returns with the sixth document. The pause gives a wrong delivery to the client just
    // removed the time to show up as a seventh.
    usleep(100 * 1000);
    EXPECT_EQ(6u, sink_->Docs().size());
    EXPECT_NE(std::u16string::npos, sink_->Docs()[5].find(u"<ClientCookie>b</ClientCookie>"));
    EXPECT_EQ(before + 3, events::ClientCache::Instance().Loads());
}

// Notifiers that find a subscription's clients unread at the same time all
// get the same list (and with it each client's one lane of deliveries).
TEST_F(SoftwareSource, NotifiersReadingClientsAtOnceShareOneList) {
    Attach(u"a");
    std::u16string one;
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"a")), &one));
    for (int round = 0; round < 5; ++round) {
        // Drops the kept list, so that every round starts with the clients unread.
        events::ClientCache::Instance().Invalidate(u"Ev");
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::vector<std::shared_ptr<const events::ClientList>> got(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Each thread reports in and spins until all eight are there. Without this the
                // first could finish its read before the others had started, and nothing would be
                // tested.
                for (++ready; ready.load() < kThreads;) {
                }
                // Each thread writes its own slot, and the slots are read only after the joins, so
                // no lock is needed.
                got[i] = events::ClientCache::Instance().Get(u"Ev");
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_EQ(1u, got[i]->size());
            // Compares the pointers, not the contents: two equal lists read separately would fail
            // here.
            EXPECT_EQ(got[0], got[i]) << round;
        }
        // The list the threads received is also the one that was kept for later calls.
        EXPECT_EQ(got[0], events::ClientCache::Instance().Get(u"Ev"));
    }
    EXPECT_EQ(S_OK, Unsubscribe(one));
}

TEST_F(SoftwareSource, StartsOncePerProcessAndRestoresOnlyPersistentRegisteredClients) {
    Attach(u"a");
    Attach(u"p");
    // Starts are counted for the whole process, so earlier tests may already have raised the
    // number.
    unsigned starts = events::ServiceStarts();
    ASSERT_EQ(S_OK, events::StartService());
    std::u16string gone, kept, unlisted;
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"a")), &gone));
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"p"), u"true"), &kept));
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Other", Notify(kConsumer, u"p"), u"true"), &unlisted));
    // Further starts of a running service succeed and do nothing: the count goes up by one for all
    // of them together.
    ASSERT_EQ(S_OK, events::StartService());
    ASSERT_EQ(S_OK, events::StartService());
    EXPECT_EQ(starts + 1, events::ServiceStarts());
    // substr(3) takes off Ev_ and leaves the client part, under which the store keeps the values.
    // A real restart would have removed this client, as it is not persistent.
    EXPECT_NE(u"", events::EventPersistance().GetClientValue(u"Ev", gone.substr(3), u"SDT"));  // not restarted

    // A restart (after the consumer's listing went for one of them).
    ASSERT_EQ(S_OK, events::StopService());
    events::EventPersistance store;
    HKEY k = nullptr;
    // The store has one key for each event, below it one for each client, and below that NS1 for
    // the first Notify. Here substr(6) takes off Other_.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (std::u16string(events::kEventsKey) + u"\\Other\\" +
                                                               unlisted.substr(6) + u"\\NS1").c_str(),
                                           0, KEY_ALL_ACCESS, &k));
    const std::u16string relay = u"progID:RADIZ.TestEventRelay";
    // Exchanges the stored consumer for one that is not listed, which Subscribe would have
    // refused. The next start has to check the stored names again. The byte count includes the
    // closing zero, two bytes for each character.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"CC", 0, REG_SZ, reinterpret_cast<const BYTE*>(relay.c_str()),
                                            static_cast<DWORD>((relay.size() + 1) * 2)));
    RegCloseKey(k);
    ASSERT_EQ(S_OK, events::StartService());
    std::list<std::u16string> ids;
    // Of the two clients of Ev only the persistent one is left.
    EXPECT_EQ(1, store.GetClientIds(u"Ev", &ids));
    EXPECT_EQ(kept.substr(3), ids.front());
    // The only client of Other was turned down on restoring, and its event's key went with it; -1
    // stands for no key, unlike a count of zero.
    EXPECT_EQ(-1, store.GetClientCount(u"Other"));
    ASSERT_TRUE(Post(u"<SoftwareEvent><Properties><SubscriptionID>Ev</SubscriptionID></Properties></SoftwareEvent>", 1));
    // One document is expected, and Post returns as soon as it is there; the pause lets a second
    // one, for the client that should be gone, arrive before the count.
    usleep(100 * 1000);
    ASSERT_EQ(1u, sink_->Docs().size());
    EXPECT_NE(std::u16string::npos, sink_->Docs()[0].find(u"<ClientCookie>p</ClientCookie>"));
}

TEST_F(SoftwareSource, StopDropsWhatIsQueuedAndEndsTheNotifiers) {
    ASSERT_EQ(S_OK, events::StartService());
    // No subscription matches this text, but it is accepted for the queue all the same.
    ASSERT_TRUE(events::SendNotification({u"<Unknown/>", 0}));
    // The notifiers come up on threads of their own, so their number is waited for and not read
    // once.
    EXPECT_TRUE(qv::test::WaitUntil([] { return events::RunningNotifiers() == 4; }, 5000));
    ASSERT_EQ(S_OK, events::StopService());
    // Read without waiting: StopService returns only when the notifiers have ended.
    EXPECT_EQ(0, events::RunningNotifiers());
    EXPECT_FALSE(events::ServiceStarted());
    ASSERT_EQ(S_OK, events::StopService());  // a second stop is harmless
}


TEST_F(SoftwareSource, AnAgedClientIsToldAndEnded) {
    // Only this name is attached, neither a nor b, so a document arrives only if the notice
    // follows the client's own aging target set below.
    Attach(u"a<&");
    std::u16string told, silent;
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"a")), &told));
    ASSERT_EQ(S_OK, Subscribe(Subscription(u"Ev", Notify(kConsumer, u"b")), &silent));
    // An aging target of its own for one client; the other has none.
    events::EventPersistance store;
    // CC names the consumer to be told and CS the cookie it is given. They are set on the client
    // itself, apart from those of its Notify entries.
    ASSERT_TRUE(store.SetClientValue(u"Ev", told.substr(3), u"CC", kConsumer));
    ASSERT_TRUE(store.SetClientValue(u"Ev", told.substr(3), u"CS", u"a<&"));
    // For a notification of kind 1 the text is the full client ID and not a document.
    ASSERT_TRUE(events::SendNotification({told, 1}));
    ASSERT_TRUE(events::SendNotification({silent, 1}));
    // The key disappears only when both clients have ended, so this also shows that the client
    // without an aging target was removed.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return store.GetClientCount(u"Ev") == -1; }, 5000));
    // Read without a further wait, so the notice has to go out before its client is removed. One
    // document for two aged clients means that the other was ended silently.
    ASSERT_EQ(1u, sink_->Docs().size());
    // The notice is written as markup, so the cookie a<& must appear in it as a&lt;&amp;.
    EXPECT_EQ(u"<EventAged><SubscriptionID>" + told + u"</SubscriptionID><ClientCookie>a&lt;&amp;</ClientCookie></EventAged>",
              sink_->Docs()[0]);
    relay_.Detach(u"a<&");
}

// Beside PayloadData the 108 characters after "<Payload" go when they are
// whole attributes of that start tag; a cut that would fall inside markup
// leaves the document whole.
// Every delivery asks whether its consumer is still registered: a change
// made just before, here or by another thread, counts at once (for an
// event's deliveries: made before the event's first).
TEST_F(DocumentTest, AConsumersRegistrationIsSeenAsItIsNow) {
    const char16_t* const name = u"QvTest.Toggled";
    // Puts the listing into one of three states: a string value lists the consumer, a DWORD leaves
    // the name there with a type that does not count, and REG_NONE removes it.
    auto set = [&](DWORD type) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::kEventConsumersKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        const DWORD zero = 0;
        if (type == REG_SZ) RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), sizeof(char16_t));
        else if (type == REG_DWORD) RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
        else RegDeleteValueW(k, name);
        RegCloseKey(k);
    };
    // The expected answer changes with every step, so an answer remembered from the step before
    // would be wrong each time. The changes come from this thread and from others, which also
    // catches a memory kept for each thread.
    struct Step {
        DWORD type;  // REG_NONE: removed
        bool otherThread;
        bool listed;
    } steps[] = {
        {REG_NONE, false, false}, {REG_SZ, false, true},    {REG_NONE, false, false}, {REG_SZ, true, true},
        {REG_DWORD, false, false}, {REG_SZ, false, true},   {REG_NONE, true, false},  {REG_SZ, false, true},
    };
    for (const Step& s : steps) {
        // Joined at once, so the change is complete before the checks; what is tested is where it
        // was made, not a race.
        if (s.otherThread) std::thread([&] { set(s.type); }).join();
        else set(s.type);
        {
            // An event's deliveries read the registry once, yet each event sees the change made before it.
            qv::ConsumerCheckScope event;
            // The second address is answered from what the scope already read. The prefix is
            // written in small letters here and must be recognised as well.
            for (const char16_t* address : {u"progid:QvTest.Toggled", u"QvTest.Toggled"})
                EXPECT_EQ(s.listed ? name : u"", events::RegisteredConsumer(address)) << s.type << " in an event";
        }
        // Outside a scope each call looks for itself. The result is the bare name without its
        // prefix, or nothing when the consumer is not listed.
        for (const char16_t* address : {u"progID:QvTest.Toggled", u"QvTest.Toggled"})
            EXPECT_EQ(s.listed ? name : u"", events::RegisteredConsumer(address)) << s.type << " " << s.otherThread;
    }
}

TEST_F(DocumentTest, ThePayloadsFirst108CharactersGoOnlyAsWholeAttributes) {
    // The sum is four characters for the blank, the name, the equals sign and the opening quote,
    // then 103 for the value and one for the closing quote.
    const std::u16string cut = u" a=\"" + std::u16string(103, u'v') + u"\"";  // 108 characters
    auto Doc = [](const std::u16string& attributes, const std::u16string& data = u"<PayloadData>d</PayloadData>") {
        return u"<EventPayload><SubscriptionID>E</SubscriptionID><Payload" + attributes + u">" + data +
               u"</Payload></EventPayload>";
    };
    // The rows move the end of the 108 characters. With an extra blank in front and a value of 102
    // the first attribute still ends exactly there, and c="2" is kept. With 103 the closing quote
    // is character 109, so the cut would end inside the value and everything stays. In the row
    // with bb the attribute has 107 characters and the cut would also take the blank, joining
    // Payload and bb into one name; that too leaves the tag whole.
    struct Case {
        const char* what;
        std::u16string text;
        // Quotes come out double even where the event had single ones, as in b='keep', because the
        // document is written anew.
        std::u16string payloadTag;  // the Payload start tag the client gets
    } cases[] = {
        {"exactly whole attributes", Doc(cut), u"<Payload>"},
        {"whole attributes and one more", Doc(cut + u" b='keep'"), u"<Payload b=\"keep\">"},
        {"blanks between them", Doc(u" " + cut.substr(0, 106) + u"\"  c=\"2\""), u"<Payload c=\"2\">"},
        {"the cut before a value's last character", Doc(u" " + cut.substr(0, 107) + u"\""),
         u"<Payload a=\"" + std::u16string(103, u'v') + u"\">"},
        {"the cut inside a value", Doc(u" a=\"" + std::u16string(200, u'v') + u"\""),
         u"<Payload a=\"" + std::u16string(200, u'v') + u"\">"},
        {"the cut past the tag", Doc(u" a=\"1\"", u"<PayloadData>" + std::u16string(200, u'd') + u"</PayloadData>"),
         u"<Payload a=\"1\">"},
        {"the cut up to the next attribute's name", Doc(cut.substr(0, 106) + u"\" bb=\"2\""),
         u"<Payload a=\"" + std::u16string(102, u'v') + u"\" bb=\"2\">"},
        {"no PayloadData", Doc(cut, u"<Data>d</Data>"), u"<Payload a=\"" + std::u16string(103, u'v') + u"\">"},
    };
    for (const Case& c : cases) {
        std::u16string text = c.text;
        EXPECT_TRUE(events::SrcManagerBase::MakeProperCallbackString(&text, u"E_1", u"k")) << c.what;
        // The added < requires the next element to follow directly, so no remainder of the cut can
        // stand between the tag and it.
        EXPECT_NE(std::u16string::npos, text.find(c.payloadTag + u"<")) << c.what << ": " << qv::ToUtf8(text);
        EXPECT_NE(std::u16string::npos, text.find(u"<SubscriptionID>E_1</SubscriptionID>")) << c.what;
        // The notifiers' way, from a parsed document, gives the same.
        auto doc = qv::dom::CreateDocument();
        ASSERT_TRUE(qv::dom::LoadXml(doc.get(), c.text)) << c.what;
        std::u16string parsed;
        // A new tree is parsed for each row, as the first call rewrote only its own copy of the
        // text.
        EXPECT_TRUE(events::ClientDocument(doc, c.text).ForClient(u"E_1", u"k", &parsed)) << c.what;
        EXPECT_NE(std::u16string::npos, parsed.find(c.payloadTag + u"<")) << c.what << ": " << qv::ToUtf8(parsed);
    }
}

}  // namespace
