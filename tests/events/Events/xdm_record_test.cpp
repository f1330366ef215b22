// The XDM subscription record: the document it reads or refuses, the device
// document it writes, and its persisted event details.
#include <string>
#include <vector>
#include "SoftwareEvents.h"
#include "XdmSubscription.h"
#include "comtest.h"
#include "events_test.h"

namespace {

using events::XDMEventDetail;
using events::XDMSubscription;

// Feeds hand-built subscription documents to XDMSubscription and checks the three forms a record
// takes: the parsed fields with their error code, the document for the device, and the one-line
// event text. The first test covers acceptance and refusal, the second the translation from the
// client's document to the device's, the third the round trip between SetPortId, AssignEventList
// and GetEventDetails on one side and ParseEventDetails on the other. No device or event manager
// is created here.
const std::u16string kConsumer = u"progID:RADIZ.TestEventConsumer";

// The parts are pasted in as they are: attrs needs its leading blank, and special characters in
// values must already be escaped by the caller.
std::u16string Event(const std::u16string& xpath, const std::u16string& more = u"", const std::u16string& attrs = u"") {
    return u"<Event><XPath" + attrs + u">" + xpath + u"</XPath>" + more + u"</Event>";
}
std::u16string Document(const std::u16string& events, const std::u16string& more = u"",
                        const std::u16string& consumer = kConsumer, const std::u16string& root = u"EventSubscription") {
    return u"<" + root + u"><Notification><Input><URI>" + consumer + u"</URI></Input></Notification>" + more + events + u"</" +
           root + u">";
}

using XdmRecord = qv::test::ComTest;

TEST_F(XdmRecord, IsReadOrRefusedWithItsCode) {
    const std::u16string one = Event(u"/Device/Status");
    // Several refusals share one text, such as a wrong root and a missing consumer, so only the
    // code tells them apart. An XPath element that is present but empty counts as missing, even
    // when the event before it is good.
    const events_test::RecordCase cases[] = {
        {"plain", Document(one), S_OK, u"Success"},
        {"with everything", Document(one, u"<ClientCookie>c</ClientCookie><Duration>P0Y0M1DT0H0M0S</Duration>"
                                          u"<SubscriptionEnd><Input><URI>" + kConsumer + u"</URI></Input></SubscriptionEnd>"
                                          u"<Persisted>True</Persisted>"),
         S_OK, u"Success"},
        {"another root", Document(one, u"", kConsumer, u"SubscriptionInfo"), events::kWrongRoot,
         u"Failed to get XDM Notification information"},
        {"no consumer", u"<EventSubscription>" + one + u"</EventSubscription>", events::kNoXdmConsumer,
         u"Failed to get XDM Notification information"},
        {"a consumer that is not registered", Document(one, u"", u"progID:RADIZ.Nothing"), E_INVALIDARG,
         u"Notify Client is not a registered event consumer"},
        {"an aging consumer that is not registered",
         Document(one, u"<SubscriptionEnd><Input><URI>progID:RADIZ.Nothing</URI></Input></SubscriptionEnd>"), E_INVALIDARG,
         u"Notify Client is not a registered event consumer"},
        {"a duration without its date parts", Document(one, u"<Duration>PT5M</Duration>"), events::kBadXdmDuration,
         u"Failed to get XDM Aging information"},
        {"no event", Document(u""), events::kNoXdmEvent, u"Failed to get XDM Event List information"},
        {"a second event without XPath", Document(one + Event(u"")), events::kNoXdmXPath,
         u"Failed to get XDM Event List information"},
        {"not a document", u"<EventSubscription>", events::kNotWellFormed, u"Input XML not properly formatted"},
    };
    events_test::ExpectRecords<XDMSubscription>(cases, u"P1");
    // Three spellings count as true. "tRUE" shows that the comparison does not simply ignore case,
    // and "1" is no substitute.
    struct Persist {
        const char16_t* text;
        bool persisted;
    } flags[] = {{u"true", true}, {u"TRUE", true}, {u"True", true}, {u"1", false}, {u"tRUE", false}};
    for (const Persist& p : flags) {
        XDMSubscription r(Document(one, u"<Persisted>" + std::u16string(p.text) + u"</Persisted>"), u"P1");
        EXPECT_EQ(p.persisted, r.Base().persisted) << qv::ToUtf8(p.text);
    }
    XDMSubscription aging(Document(one, u"<Duration>P0Y0M1DT0H0M0S</Duration>"), u"P1");
    const events::LocalTime tomorrow = events::AddDurationToTime(events::GetLocalSystemTime(), {0, 0, 1, 0, 0, 0});
    // The clock is read once by the record and once here, so the two ends may differ slightly; two
    // seconds either way are allowed.
    EXPECT_LE(std::abs(events::SecondsBetween(aging.Client().agingEnd, tomorrow)), 2);
}

TEST_F(XdmRecord, WritesTheDeviceDocumentForTheManagerWithValuesAsText) {
    // The trigger is read as "a < b" and must be escaped once when written, not twice. The port
    // "P<1>&" holds characters that need escaping too, because it becomes the cookie of the device
    // document.
    XDMSubscription r(Document(Event(u"/Device/Tray[@id='1']", u"<trigger>a &lt; b</trigger>", u" pollingRate=\"30\"") +
                                   Event(u"/Device/Ink", u"<reset>r</reset><GetData>/Device/Ink/Level</GetData>",
                                         u" jobPollingRate=\"5\""),
                               u"<ClientCookie>mine</ClientCookie><Duration>P0Y0M1DT0H0M0S</Duration><Persisted>true</Persisted>"),
                      u"P<1>&");
    ASSERT_EQ(S_OK, r.ErrorCode());
    ASSERT_EQ(2u, r.Events().size());
    EXPECT_EQ(u"30", r.Events()[0].pollingRate);
    EXPECT_EQ(u"5", r.Events()[1].jobPollingRate);
    std::u16string doc;
    ASSERT_EQ(S_OK, r.ToXML(&doc));
    // The client's consumer and cookie are replaced by the manager's ProgID and the port, and
    // duration and persistence are left out. Polling attributes, triggers and resets pass through,
    // with each event keeping its place.
    EXPECT_EQ(u"<EventSubscription><Notification method=\"bsi:IBaseClient\"><Input><URI>progID:RADIZ.EventManagerEx</URI>"
              u"</Input></Notification><ClientCookie>P&lt;1&gt;&amp;</ClientCookie>"
              u"<Event><XPath pollingRate=\"30\">/Device/Tray[@id='1']</XPath><trigger>a &lt; b</trigger></Event>"
              u"<Event><XPath jobPollingRate=\"5\">/Device/Ink</XPath><reset>r</reset><GetData>/Device/Ink/Level</GetData></Event>"
              u"</EventSubscription>",
              doc);
    XDMSubscription empty;
    // doc still holds the text from above, so its being empty afterwards shows that a failed ToXML
    // clears the output.
    EXPECT_EQ(E_FAIL, empty.ToXML(&doc));
    EXPECT_EQ(u"", doc);
}

// The polling rates stay at their defaults, so the round trips below say nothing about them.
XDMEventDetail Ev(const char16_t* xpath, const char16_t* trigger = u"", const char16_t* reset = u"", const char16_t* getData = u"") {
    XDMEventDetail d;
    d.xpath = xpath, d.trigger = trigger, d.reset = reset, d.getData = getData;
    return d;
}

TEST_F(XdmRecord, EventDetailsReadBackAsWrittenAlsoWithMarkersInValues) {
    // The port comes first, then each event after "||", with "##", "$$" and "&&" before trigger,
    // reset and getData; an empty part is left out with its marker. The cases without expected
    // text put those markers inside values, and "%7C" must come back as the same three characters,
    // not as "|".
    struct Case {
        std::u16string port;
        std::vector<XDMEventDetail> events;
        const char16_t* text;  // null: only the round trip is checked
    } cases[] = {
        {u"P", {Ev(u"X1", u"T", u"R", u"G"), Ev(u"X2")}, u"P||X1##T$$R&&G||X2"},
        {u"P", {Ev(u"X", u"", u"R")}, u"P||X$$R"},
        {u"P", {}, u"P"},
        {u"P|Q", {Ev(u"//a||//b", u"x##y", u"$$", u"&&&"), Ev(u"50%|%7C")}, nullptr},
        {u"", {Ev(u"|", u"#", u"$", u"&")}, nullptr},
    };
    for (const Case& c : cases) {
        XDMSubscription r;
        r.SetPortId(c.port);
        r.AssignEventList(c.events);
        const std::u16string text = r.GetEventDetails();
        if (c.text) {
            EXPECT_EQ(c.text, text);
        }
        std::u16string port;
        std::vector<XDMEventDetail> back;
        // Port and events are compared separately, so a marker in the port that spilled into the
        // event list would show in both.
        events::ParseEventDetails(text, &port, &back);
        EXPECT_EQ(c.port, port) << qv::ToUtf8(text);
        EXPECT_EQ(c.events, back) << qv::ToUtf8(text);
    }
    // A text stored before values were escaped still reads.
    std::u16string port;
    std::vector<XDMEventDetail> back;
    // Splitting at "||" gives "P1", "/a|/b##t" and "/c&&g". The single "|" belongs to the XPath,
    // and "##" cuts off the trigger, leaving "/a|/b" and "t".
    events::ParseEventDetails(u"P1||/a|/b##t||/c&&g", &port, &back);
    EXPECT_EQ(u"P1", port);
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(u"/a|/b", back[0].xpath);
    EXPECT_EQ(u"t", back[0].trigger);
    EXPECT_EQ(u"g", back[1].getData);
}

}  // namespace
