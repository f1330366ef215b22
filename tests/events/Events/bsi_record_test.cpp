// The printer subscription record: the checks of its document, the key on
// which clients share a device subscription, and the printer's documents.
#include <gtest/gtest.h>
#include "BsiSubscription.h"
#include "common/XMLDomHelpers.h"
#include "events_test.h"
#include "qvtest.h"

namespace {

using events::BSISubscription;
using events::FilterList;

// The inner text goes in unescaped, so a case can pass any markup it likes. The root is a
// parameter for the one case that needs a well-formed document under the wrong root.
std::u16string Doc(const std::u16string& inner, const std::u16string& root = u"SubscriptionInfo") {
    return u"<" + root + u">" + inner + u"</" + root + u">";
}
// Holds everything the record asks for ahead of the filters, so a case built on it can fail just
// by its root or by its FilterProperties.
const std::u16string kHead =
    u"<EventName>PrinterAlert</EventName><ReliabilityOption>ON</ReliabilityOption>"
    u"<ConsumerInterface>progID:RADIZ.TestEventConsumer</ConsumerInterface>";

class BsiRecord : public qv::test::RootTest {
protected:
    // Both modules are registered before a record is made, because a record parses XML and looks
    // up the consumer its document names; a name that is not registered is refused with
    // 0x80070057.
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("qvxml"));
        ASSERT_TRUE(qv::test::RegisterModule("QvEventFixture"));
    }
};

// Several documents have more than one fault, which fixes the order of the checks: "no event" and
// "no reliability" also lack a consumer, yet they give 0x8000012D and 0x8000012E and not
// 0x80000130.
TEST_F(BsiRecord, RefusesADocumentWithTheCodeOfItsFirstFault) {
    // The codes are kept unsigned because values from 0x80000000 up do not fit a signed 32-bit
    // HRESULT in a braced initializer; the cast comes at the comparison.
    struct Case { const char* name; std::u16string doc; uint32_t hr; } cases[] = {
        {"not XML", u"<SubscriptionInfo>", 0x800000C9},
        {"no event", Doc(u"<ReliabilityOption>ON</ReliabilityOption><FilterProperties/>"), 0x8000012D},
        {"no reliability", Doc(u"<EventName>E</EventName><FilterProperties/>"), 0x8000012E},
        {"other root", Doc(kHead + u"<FilterProperties/>", u"Other"), 0x800000E5},
        {"no consumer", Doc(u"<EventName>E</EventName><ReliabilityOption>ON</ReliabilityOption><FilterProperties/>"), 0x80000130},
        {"consumer not registered", Doc(u"<EventName>E</EventName><ReliabilityOption>ON</ReliabilityOption>"
                                        u"<ConsumerInterface>progID:Nobody.Here</ConsumerInterface><FilterProperties/>"),
         0x80070057},
        {"no filter properties", Doc(kHead), 0x80000131},
        {"filter without a name", Doc(kHead + u"<FilterProperties><FilterOn><Value>v</Value></FilterOn></FilterProperties>"),
         0x80000133},
        {"filter without a value", Doc(kHead + u"<FilterProperties><FilterOn><Name>n</Name></FilterOn></FilterProperties>"),
         0x80000134},
        {"empty filters", Doc(kHead + u"<FilterProperties/>"), 0},
    };
    for (const Case& c : cases) {
        BSISubscription r(c.doc, u"P1");
        EXPECT_EQ(static_cast<HRESULT>(c.hr), r.ErrorCode()) << c.name;
    }
}

TEST_F(BsiRecord, ReadsReliabilityCookieAndFilters) {
    // The match is exact and case-sensitive: "ON" is stored as it is, while "on" and "Retry" both
    // become "OFF" without an error.
    struct Case { std::u16string reliability; std::u16string stored; } cases[] = {{u"ON", u"ON"}, {u"on", u"OFF"}, {u"Retry", u"OFF"}};
    for (const Case& c : cases) {
        BSISubscription r(Doc(u"<EventName>E</EventName><ReliabilityOption>" + c.reliability +
                              u"</ReliabilityOption><ClientCookie>mine</ClientCookie>"
                              u"<ConsumerInterface>progID:RADIZ.TestEventConsumer</ConsumerInterface><FilterProperties>"
                              u"<FilterOn><Name>A</Name><Value>a,b</Value></FilterOn>"
                              u"<FilterOn><Name>B$commaC</Name><Value>x$commay</Value></FilterOn></FilterProperties>"),
                          u"P1");
        ASSERT_EQ(S_OK, r.ErrorCode());
        EXPECT_EQ(c.stored, r.ReliabilityOption());
        ASSERT_EQ(1u, r.Client().notify.size());
        EXPECT_EQ(u"mine", r.Client().notify[0].cookie);
        // "$comma" is turned into a comma in names and values alike, so "B$commaC" reads back as
        // "B,C"; a plain comma, as in "a,b", is left alone.
        EXPECT_EQ((FilterList{{u"A", u"a,b"}, {u"B,C", u"x,y"}}), r.Filters());
    }
}

TEST_F(BsiRecord, TheKeyOrdersFiltersByNameAndSplitsBackIntoItsParts) {
    // The key is port, event, then name and value pairs, each part closed by "||". Names go in
    // descending order: Model (M is 0x4D) before Alpha (0x41), a (0x61) before B (0x42). Inside a
    // part "|" becomes "%7C" and "%" becomes "%25", so no part can be mistaken for a separator:
    // "c%7C" is written "c%257C".
    struct Case { FilterList filters; std::u16string port, key; } cases[] = {
        {{{u"Alpha", u"Y"}, {u"Model", u"X"}}, u"P1", u"P1||E||Model||X||Alpha||Y||"},
        {{{u"n", u"1"}, {u"n", u"2"}}, u"P1", u"P1||E||n||1||n||2||"},  // equal names keep their order
        {{{u"B", u"1"}, {u"a", u"2"}}, u"P1", u"P1||E||a||2||B||1||"},  // by code unit
        {{{u"x", u"a||b|c%7C"}}, u"P|1", u"P%7C1||E||x||a%7C%7Cb%7Cc%257C||"},
        {{}, u"P1", u"P1||E||"},
    };
    for (const Case& c : cases) {
        BSISubscription r;
        r.SetPortId(c.port);
        r.SetEventName(u"E");
        r.SetFilterList(c.filters);
        const std::u16string key = r.GetConcatenatedString();
        EXPECT_EQ(c.key, key);
        std::u16string event, port;
        FilterList back;
        ASSERT_TRUE(events::GetEventInfo(key, &event, &port, &back)) << qv::ToUtf8(key);
        EXPECT_EQ(u"E", event);
        EXPECT_EQ(c.port, port);
        // The reference is the record's own list and not the case's, which may name its filters in
        // another order than the key does.
        EXPECT_EQ(r.Filters(), back);
    }
    std::u16string e, p;
    FilterList f;
    // In turn: nothing at all, no event, an empty event, a filter name without its value, a part
    // that is not closed, and a "%" not followed by hex digits.
    for (const char16_t* bad : {u"", u"P1", u"P1||", u"P1||E||odd||", u"P1||E||x", u"P1||E||%zz||v||"})
        EXPECT_FALSE(events::GetEventInfo(bad, &e, &p, &f)) << qv::ToUtf8(bad);
}

TEST_F(BsiRecord, ThePrinterDocumentsCarryMarkupAsText) {
    BSISubscription r;
    r.SetPortId(u"P<1>");
    r.SetEventName(u"A&B");
    // The filter with the empty name is left out of the output, so two filters go in and one
    // FilterOn is expected below.
    r.SetFilterList({{u"n", u"<v>&\"'"}, {u"", u"skipped"}});
    std::u16string info, filters;
    ASSERT_EQ(S_OK, r.ToXML(&info, &filters));
    // Parsing the output is the test of its escaping: a raw "<" or "&" would make the load fail or
    // change the text read back.
    auto doc = qv::dom::CreateDocument();
    ASSERT_TRUE(qv::dom::LoadXml(doc.get(), info));
    EXPECT_EQ(u"A&B", qv::dom::Text(qv::dom::SelectSingle(doc.get(), u"/SubscriptionInfo/EventName").get()));
    // The printer is told NoRetry although the record was given no reliability, and the port ID
    // travels as the ClientCookie.
    EXPECT_EQ(u"NoRetry", qv::dom::Text(qv::dom::SelectSingle(doc.get(), u"/SubscriptionInfo/ReliabilityOption").get()));
    EXPECT_EQ(u"P<1>", qv::dom::Text(qv::dom::SelectSingle(doc.get(), u"/SubscriptionInfo/ClientCookie").get()));
    ASSERT_TRUE(qv::dom::LoadXml(doc.get(), filters));
    auto list = qv::dom::SelectNodes(doc.get(), u"/FilterProperties/FilterOn");
    ASSERT_EQ(1, qv::dom::Length(list.get()));
    EXPECT_EQ(u"<v>&\"'", qv::dom::Text(qv::dom::SelectSingle(doc.get(), u"//Value").get()));
}

}  // namespace
