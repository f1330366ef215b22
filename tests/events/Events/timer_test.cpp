// The timer source in this process: its schedule stamps, its subscription
// document, and its firing, aging, renewal, restart and stop with the test
// consumers of each fresh root.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "EventService.h"
#include "Events.h"
#include "Notification.h"
#include "SoftwareEvents.h"
#include "TimerManager.h"
#include "TimerPersistence.h"
#include "TimerSubscription.h"
#include "com/owners.h"
#include "comtest.h"
#include "event_fixture.h"
#include "events_test.h"
#include "renewer.h"
#include "registry/registry.h"
#include "text.h"

namespace {

using events::Duration;
using events::LocalTime;
using events::TimerManager;
using events_test::kRenewer;
using events_test::RegisterRenewer;
using events_test::TheRenewals;
using namespace std::chrono;

// Milliseconds can be given here because the current time in several cases carries a fraction,
// which the stamp must drop.
LocalTime At(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms = 0) {
    LocalTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.milliseconds = ms;
    return t;
}
Duration Every(uint16_t years, uint16_t months, uint16_t days, uint16_t hours, uint16_t minutes, uint16_t seconds) {
    return {years, months, days, hours, minutes, seconds};
}
// Comparing by text ignores milliseconds and prints readable dates when a check fails.
std::u16string Text(const LocalTime& t) { return events::FormatDateTime(t); }
// With no last stamp the result is the start itself. Otherwise it is the latest boundary counted
// from the last stamp that is not past now: from 08:00:00 by one minute, 09:30:59 gives 09:30:00.
// If now lies before the last stamp, the result is now cut to the whole second. Months build on
// the clamped day: January 31 leads to February 28 and then to March 28, so on March 30 the stamp
// is March 28, not February 28. A zero frequency has no next stamp.
TEST(TimerStamps, FirstMissedSetBackMonthlyAndAcrossTheYear) {
    struct Case {
        const char* what;
        LocalTime last, start;
        Duration f;
        LocalTime now;
        bool ok;
        LocalTime stamp;
    } cases[] = {
        {"the first is stamped with the start", {}, At(2026, 5, 1, 8, 0, 0), Every(0, 0, 0, 0, 0, 5), At(2026, 5, 1, 9, 0, 0), true,
         At(2026, 5, 1, 8, 0, 0)},
        {"on time", At(2026, 5, 1, 8, 0, 0), {}, Every(0, 0, 0, 0, 0, 5), At(2026, 5, 1, 8, 0, 5, 3), true, At(2026, 5, 1, 8, 0, 5)},
        {"missed periods give the latest boundary", At(2026, 5, 1, 8, 0, 0), {}, Every(0, 0, 0, 0, 1, 0), At(2026, 5, 1, 9, 30, 59),
         true, At(2026, 5, 1, 9, 30, 0)},
        {"years missed of a one-second timer", At(2020, 1, 1, 0, 0, 0), {}, Every(0, 0, 0, 0, 0, 1), At(2026, 3, 4, 5, 6, 7, 900),
         true, At(2026, 3, 4, 5, 6, 7)},
        {"clock set back", At(2026, 5, 1, 8, 0, 0), {}, Every(0, 0, 0, 0, 0, 5), At(2026, 4, 30, 7, 0, 0, 400), true,
         At(2026, 4, 30, 7, 0, 0)},
        {"monthly by the calendar", At(2026, 1, 31, 12, 0, 0), {}, Every(0, 1, 0, 0, 0, 0), At(2026, 3, 28, 11, 59, 59), true,
         At(2026, 2, 28, 12, 0, 0)},
        {"monthly, from the clamped day on", At(2026, 1, 31, 12, 0, 0), {}, Every(0, 1, 0, 0, 0, 0), At(2026, 3, 30, 0, 0, 0), true,
         At(2026, 3, 28, 12, 0, 0)},
        {"across the year", At(2026, 12, 31, 23, 59, 59), {}, Every(0, 0, 0, 0, 0, 1), At(2027, 1, 1, 0, 0, 0, 500), true,
         At(2027, 1, 1, 0, 0, 0)},
        {"yearly into the next year", At(2025, 12, 15, 0, 0, 0), {}, Every(1, 0, 0, 0, 0, 0), At(2027, 1, 2, 0, 0, 0), true,
         At(2026, 12, 15, 0, 0, 0)},
        {"a one-shot timer has no next stamp", At(2026, 5, 1, 8, 0, 0), {}, {}, At(2026, 5, 2, 0, 0, 0), false, {}},
    };
    for (const Case& c : cases) {
        LocalTime out;
        EXPECT_EQ(c.ok, events::TimerNotificationTime(c.last, c.start, c.f, c.now, &out)) << c.what;
        // The stamp is compared only when one is expected; a refused case makes no promise about
        // it.
        if (c.ok) {
            EXPECT_EQ(Text(c.stamp), Text(out)) << c.what;
        }
    }
}

const std::u16string kConsumer = u"progID:RADIZ.TestEventConsumer";

// Joins its arguments in as they are, without escaping. A client or cookie with markup characters
// must be passed already escaped, and more can carry further child elements, such as a timeout or
// retry block, behind the parameter.
std::u16string Notify(const std::u16string& client, const std::u16string& cookie, const std::u16string& more = u"",
                      const std::u16string& type = u"COM") {
    return u"<Notify type=\"" + type + u"\"><Client>" + client + u"</Client><Parameter>" + cookie + u"</Parameter>" + more +
           u"</Notify>";
}
// An empty aging argument leaves the Aging element out altogether, while an empty notify argument
// still yields an empty NotificationInfo. The refusal cases rely on that difference.
std::u16string ScheduleInfo(const std::u16string& schedule, const std::u16string& aging, const std::u16string& notify) {
    return u"<ScheduleInfo><Schedule>" + schedule + u"</Schedule>" + (aging.empty() ? u"" : u"<Aging>" + aging + u"</Aging>") +
           u"<NotificationInfo Mode=\"PARALLEL\">" + notify + u"</NotificationInfo></ScheduleInfo>";
}
// The start is written in whole seconds; milliseconds of the given time are lost.
std::u16string Start(const LocalTime& t) { return u"<StartDateTime>" + Text(t) + u"</StartDateTime>"; }
// Takes text and not a Duration, so that unreadable values such as "often" can be put into a
// document.
std::u16string Frequency(const std::u16string& f) { return u"<Frequency>" + f + u"</Frequency>"; }
std::u16string End(const LocalTime& t) { return u"<EndDateTime>" + Text(t) + u"</EndDateTime>"; }

using ScheduleDocument = qv::test::ComTest;

// Each row gives a name, a document, the expected code and the expected error text. Durations are
// not read alike everywhere: the short form PT1M is fine as a frequency, but a notify timeout, an
// aging timeout and a retry frequency need their date parts, so PT5M and PT1S are refused there. A
// missing client is an error in the main list, but in the aging list such an entry is skipped.
TEST_F(ScheduleDocument, IsReadOrRefusedWithItsCode) {
    // The aging end is checked against this moment from both sides: 10:00:00 itself is accepted,
    // 09:59:59 is refused.
    const LocalTime s = At(2030, 6, 1, 10, 0, 0);
    const std::u16string start = Start(s), one = Notify(kConsumer, u"a");
    const events_test::RecordCase cases[] = {
        {"one-shot", ScheduleInfo(start, u"", one), S_OK, u""},
        {"periodic", ScheduleInfo(start + Frequency(u"PT1M"), u"", one), S_OK, u""},
        {"all-zero frequency", ScheduleInfo(start + Frequency(u"P0Y0M0DT0H0M0S"), u"", one), events::kBadFrequency,
         u"Failed to get valid Frequency"},
        {"unreadable frequency", ScheduleInfo(start + Frequency(u"often"), u"", one), events::kBadFrequency,
         u"Failed to get valid Frequency"},
        {"unreadable start", ScheduleInfo(u"<StartDateTime>2030-13-01T00:00:00</StartDateTime>", u"", one),
         events::kNoStartDateTime, u"Failed to get StartDateTime"},
        {"aging end at the start", ScheduleInfo(start, End(s), one), S_OK, u""},
        {"aging end before the start", ScheduleInfo(start, End(At(2030, 6, 1, 9, 59, 59)), one), events::kBadAgingEnd,
         u"Failed to get Aging EndDateTime"},
        {"no NotificationInfo", u"<ScheduleInfo><Schedule>" + start + u"</Schedule></ScheduleInfo>", events::kNoNotifyList,
         u"Failed to get Notification Notify List"},
        {"an empty NotificationInfo", ScheduleInfo(start, u"", u""), events::kNoNotifyList, u"Failed to get Notification Notify List"},
        {"a Notify without type",
         ScheduleInfo(start, u"", u"<Notify><Client>" + kConsumer + u"</Client></Notify>"), events::kNoNotifyType,
         u"Failed to get Notification Notify Type"},
        {"a Notify without client", ScheduleInfo(start, u"", Notify(u"", u"a")), events::kNoTimerClient,
         u"Failed to get Notification Notify Client"},
        {"an aging Notify without client is skipped", ScheduleInfo(start, End(s) + Notify(u"", u"x"), one), S_OK, u""},
        {"a timeout without its date parts",
         ScheduleInfo(start, u"", Notify(kConsumer, u"a", u"<NotifyTimeout>PT5M</NotifyTimeout>")), events::kBadNotifyTimeout,
         u"Failed to get Notification Notify Timeout"},
        {"an aging timeout without its date parts",
         ScheduleInfo(start, End(s) + Notify(kConsumer, u"x", u"<NotifyTimeout>PT5M</NotifyTimeout>"), one),
         events::kBadAgingTimeout, u"Failed to get Aging Notify Timeout"},
        {"a bad retry frequency",
         ScheduleInfo(start, u"",
                      Notify(kConsumer, u"a", u"<Retry><RetryFrequency>PT1S</RetryFrequency><RetryAttempts>2</RetryAttempts></Retry>")),
         events::kBadRetry, u"Failed to get valid RetryFrequency"},
        {"a consumer that is not registered", ScheduleInfo(start, u"", Notify(u"progID:RADIZ.Nothing", u"a")), E_INVALIDARG,
         u"Notify Client is not a registered event consumer"},
        {"an aging consumer that is not registered", ScheduleInfo(start, End(s) + Notify(u"progID:RADIZ.Nothing", u"x"), one),
         E_INVALIDARG, u"Notify Client is not a registered event consumer"},
        {"not a document", u"<ScheduleInfo>", events::kNotWellFormed, u"Input XML not properly formatted"},
    };
    events_test::ExpectRecords<events::TimerSubscription>(cases);
}

// Checks what the reader keeps from a document that it accepts, entry by entry, and which values
// it spreads over the whole list.
TEST_F(ScheduleDocument, KeepsCommasTimeoutsTypesAndRetries) {
    const std::u16string doc = ScheduleInfo(
        Start(At(2030, 6, 1, 10, 0, 0)),
        End(At(2030, 7, 1, 0, 0, 0)) + Notify(kConsumer, u"aged", u"", u"exe") + Notify(kConsumer, u"other", u"", u"Pipe"),
        Notify(kConsumer, u"x,y", u"<NotifyTimeout>P0Y0M0DT0H0M10S</NotifyTimeout><Retry><RetryFrequency>P0Y0M0DT0H0M3S"
                                  u"</RetryFrequency><RetryAttempts>4</RetryAttempts></Retry>") +
            Notify(kConsumer, u"z", u"<NotifyTimeout>P0Y0M0DT0H0M20S</NotifyTimeout>", u"dll"));
    events::ScheduleInfoHelper info(doc);
    ASSERT_EQ(S_OK, info.ErrorCode());
    // The document has no Frequency element, and an unset frequency is what marks a one-shot
    // timer.
    EXPECT_FALSE(info.frequency.IsSet());
    // PARALLEL is read as 1.
    EXPECT_EQ(1, info.mode);
    ASSERT_EQ(2u, info.notify.size());
    // The comma belongs to the cookie and must not split it into two entries.
    EXPECT_EQ(u"x,y", info.notify[0].cookie);
    EXPECT_EQ(10, info.notify[0].timeout.seconds);
    EXPECT_EQ(10, info.notify[1].timeout.seconds);  // the first timeout holds for every entry
    EXPECT_EQ(4, info.notify[0].retry.attempts);
    // The second entry has no retry block of its own; it takes over the three seconds of the
    // first, as it does with the timeout.
    EXPECT_EQ(3, info.notify[1].retry.frequency.seconds);
    EXPECT_EQ(events::kCallbackDll, info.notify[1].callbackType);
    ASSERT_EQ(2u, info.agingNotify.size());
    EXPECT_EQ(events::kCallbackExe, info.agingNotify[0].callbackType);
    // A type that is not known, here Pipe, falls back to COM and is not refused.
    EXPECT_EQ(events::kCallbackCom, info.agingNotify[1].callbackType);

    // Without a start the schedule starts now; a timeout not in duration form is zero.
    events::ScheduleInfoHelper now(ScheduleInfo(u"", u"", Notify(kConsumer, u"a", u"<NotifyTimeout>soon</NotifyTimeout>")));
    ASSERT_EQ(S_OK, now.ErrorCode());
    // The helper read the clock a moment before this line does, so the two times may differ
    // slightly; two seconds are allowed.
    EXPECT_LE(std::abs(events::SecondsBetween(now.start, events::GetLocalSystemTime())), 2);
    EXPECT_FALSE(now.notify[0].timeout.IsSet());
}

// Runs the timer of this process against the relay's test consumers. TimerManager is one instance
// shared by all tests, so each test has to leave it stopped and without a test clock, or the next
// one would inherit its schedule.
class TimerSource : public events_test::RelayTest {
protected:
    // The base sets up first, and the renewing consumer is registered on top of it. The cookie is
    // kept because only it can revoke the registration.
    void SetUp() override {
        RelayTest::SetUp();
        ASSERT_TRUE(RegisterRenewer(&cookie_));
    }
    // Undoes the set-up from the outside in. The manager is shut down separately, since most tests
    // subscribe to it without starting the service. The tick source is cleared and the renewer's
    // class revoked only after the timer has stopped, so a running timer does not lose either of
    // them; the base goes last.
    void TearDown() override {
        events::StopService();
        TimerManager::Instance().ShutDown();
        TimerManager::Instance().SetTickSource(nullptr);
        CoRevokeClassObject(cookie_);
        RelayTest::TearDown();
    }
    // As the event manager subscribes: the aging end goes to the timer.
    HRESULT Subscribe(const std::u16string& doc, std::u16string* id, std::u16string* error = nullptr) {
        // Takes the error text when the caller passes no string for it.
        std::u16string e;
        LocalTime aging;
        // The manager hands the aging end back in the last argument. It schedules nothing for it
        // by itself, so the second call below is needed for the timer to age.
        HRESULT hr = TimerManager::Instance().Subscribe({nullptr, doc}, id, error ? error : &e, &aging);
        if (hr == S_OK && aging.IsSet()) {
            EXPECT_EQ(S_OK, TimerManager::Instance().SubscribeForAgingEvent(*id, aging));
        }
        // Returns the result of the subscription alone; a failed aging call shows up as a failed
        // expectation.
        return hr;
    }
    // Adds one for each document that names the id, however often it does so. The search is for
    // the whole SubscriptionID element, which aging notices carry as well, so those count too.
    size_t CountFor(const std::u16string& id) {
        size_t n = 0;
        for (const auto& d : sink_->Docs()) n += d.find(u"<SubscriptionID>" + id + u"</SubscriptionID>") != std::u16string::npos;
        return n;
    }
    // Looks at the store and not at the schedule. The two can differ: a one-shot timer that has
    // fired is gone from the schedule but still has its record.
    bool Persisted(const std::u16string& id) {
        events::EventPersistance store;
        return store.GetBaseValue(id, u"EventType") == u"TIM";
    }
    // Registration of the renewing consumer, filled by SetUp and revoked by TearDown.
    DWORD cookie_ = 0;
};

TEST_F(TimerSource, FiresOnItsScheduleWithEachClientsIdAndCookieUntilUnsubscribed) {
    Attach(u"a");
    Attach(u"b");
    std::u16string every, once;
    // Starts now, so its first three firings are due at about 0, 1 and 2 seconds, well within the
    // wait of 4.5 seconds below.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(events::GetLocalSystemTime()) + Frequency(u"P0Y0M0DT0H0M1S"), u"",
                                           Notify(kConsumer, u"a")),
                              &every));
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(events::AddDurationToTime(events::GetLocalSystemTime(), Every(0, 0, 0, 0, 0, 1))),
                                           u"", Notify(kConsumer, u"b")),
                              &once));
    EXPECT_EQ(36u, every.size());
    ASSERT_TRUE(qv::test::WaitUntil([&] { return CountFor(every) >= 3 && CountFor(once) >= 1; }, 4500));
    for (const auto& d : sink_->Docs()) {
        // Only two subscriptions exist here, so a document without the first id must belong to the
        // second, and its cookie must be the second client's.
        bool mine = d.find(every) != std::u16string::npos;
        EXPECT_EQ(mine ? u"a" : u"b", events_test::Between(d, u"ClientCookie")) << qv::ToUtf8(d);
        EXPECT_EQ(0u, d.find(u"<TimerEvent>")) << qv::ToUtf8(d);
    }
    // Firing has also written the last notification time to the store, which a newly added timer
    // does not have.
    LocalTime last;
    EXPECT_TRUE(events::PersistanceUtilityForTimer::GetLastNotificationTime(every, &last));

    std::u16string error;
    ASSERT_EQ(S_OK, TimerManager::Instance().UnSubscribe(every, &error));
    EXPECT_FALSE(Persisted(every));
    EXPECT_TRUE(Persisted(once));  // a one-shot timer keeps its record until it is unsubscribed
    // Counted after UnSubscribe has returned. The pause of 1.3 seconds is longer than the period
    // of one second, so a timer still scheduled would raise the count.
    const size_t seen = CountFor(every);
    std::this_thread::sleep_for(milliseconds(1300));
    EXPECT_EQ(seen, CountFor(every));
    EXPECT_EQ(1u, CountFor(once));
    EXPECT_EQ(E_FAIL, TimerManager::Instance().UnSubscribe(every, &error));  // no record left to remove
}

TEST_F(TimerSource, AStartAlreadyPastFiresOnceAtOnceAndIsDroppedAtTheNextStart) {
    Attach(u"p<&");  // markup in the cookie stays text in the timer event
    std::u16string id;
    const LocalTime past = At(2020, 1, 1, 0, 0, 0);
    // The cookie is given raw to Attach and escaped in the document; once the document is parsed,
    // both are the same text.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(past), u"", Notify(kConsumer, u"p&lt;&amp;")), &id));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return CountFor(id) == 1; }, 2000));
    // Between cuts text out of the raw document, so the cookie is expected in its escaped form.
    EXPECT_EQ(u"p&lt;&amp;", events_test::Between(sink_->Docs()[0], u"ClientCookie"));
    relay_.Detach(u"p<&");
    // Time for a wrong second firing to show.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(1u, CountFor(id));
    // Having fired, the one-shot timer leaves the schedule at once, while its record stays until
    // the next start.
    EXPECT_TRUE(TimerManager::Instance().Scheduled().empty());
    ASSERT_TRUE(Persisted(id));
    TimerManager::Instance().ShutDown();
    // Starting with the stored id is what clears up: this timer's start has passed and it has no
    // frequency, so there is nothing left to schedule and the record goes.
    ASSERT_EQ(S_OK, TimerManager::Instance().Initialize({id}));
    EXPECT_FALSE(Persisted(id));
}

TEST_F(TimerSource, AgesAtItsEndOrLivesOnWhenTheConsumerAsks) {
    Attach(u"a");
    const LocalTime now = events::GetLocalSystemTime();
    // One second ahead, so the aging end is reached within the test.
    const LocalTime soon = events::AddDurationToTime(now, Every(0, 0, 0, 0, 0, 1));
    // Aged with a consumer that lets it end at once.
    std::u16string ends, renewed;
    // The hourly period keeps further firings out of the way: apart from the first one at the
    // start, only the aging happens while the test runs.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(now) + Frequency(u"P0Y0M0DT1H0M0S"), End(soon) + Notify(kConsumer, u"a"),
                                           Notify(kConsumer, u"a")),
                              &ends));
    // Aging removes the record from the store, so its absence tells that the end has been handled.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return !Persisted(ends); }, 3000));
    bool told = false;
    for (const auto& d : sink_->Docs())
        told = told || d == u"<EventAged><SubscriptionID>" + ends + u"</SubscriptionID><ClientCookie>a</ClientCookie></EventAged>";
    // The notice was compared as a whole document, so an added or missing element would leave this
    // false.
    EXPECT_TRUE(told);
    // An aging node is listed under the id with a mark in front, so the id is searched for inside
    // each name. An equality test would miss a node left behind for aging.
    for (const auto& n : TimerManager::Instance().Scheduled()) EXPECT_EQ(std::u16string::npos, n.find(ends));

    // Renewed once by one second, then ended on the second notice.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(now) + Frequency(u"P0Y0M0DT1H0M0S"), End(soon) + Notify(kRenewer, u"r&lt;&amp;"),
                                           Notify(kConsumer, u"a")),
                              &renewed));
    // The first notice has to be seen on its own. The renewal by one second leaves the polling a
    // window before the second notice raises the count to two.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return events_test::AgedCount() == 1; }, 3000));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return !Persisted(renewed); }, 3000));
    // The notices are recorded while the timer runs, so the list is read under its lock.
    std::lock_guard<std::mutex> l(TheRenewals().lock);
    ASSERT_EQ(2u, TheRenewals().aged.size());
    // Each entry is the id and the cookie joined by a bar. The cookie arrives unescaped, and the
    // second entry shows that a renewal keeps both.
    EXPECT_EQ(renewed + u"|r<&", TheRenewals().aged[0]);
    EXPECT_EQ(renewed + u"|r<&", TheRenewals().aged[1]);
}

// The store and the aging nodes ignore letter case, the schedule of the timers does not. The test
// removes by ids in the wrong case and watches which side reacts.
TEST_F(TimerSource, AgingNodesAreFoundWithoutCaseAndSchedulesOnlyExactly) {
    auto& timer = TimerManager::Instance();
    // An hour away, so nothing fires or ages while the nodes are counted.
    const LocalTime later = events::AddDurationToTime(events::GetLocalSystemTime(), Every(0, 0, 0, 1, 0, 0));
    ASSERT_EQ(S_OK, timer.SubscribeForAgingEvent(u"Later-B", later));
    ASSERT_EQ(S_OK, timer.SubscribeForAgingEvent(u"Later-A", later));
    std::u16string id, error;
    // Starts an hour after the two aging nodes, which puts it last in the schedule.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(events::AddDurationToTime(later, Every(0, 0, 0, 1, 0, 0))), u"",
                                           Notify(kConsumer, u"a")),
                              &id));
    // The wait allows for nodes that are not yet listed when the calls return.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return timer.Scheduled().size() == 3; }, 2000));
    // The schedule is ordered by due time, so the latest one stands at the back.
    EXPECT_EQ(id, timer.Scheduled().back());
    EXPECT_EQ(S_OK, timer.UnSubscribeForAgingEvent(u"later-b"));
    // The second removal finds nothing, which shows that the first one took the node despite its
    // different case.
    EXPECT_EQ(events::kInvalidId, timer.UnSubscribeForAgingEvent(u"later-b"));
    // Raises only the letters a to z; digits and hyphens stay as they are.
    std::u16string upper = id;
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    // The store does not tell the letter case apart; the schedule does.
    EXPECT_EQ(S_OK, timer.UnSubscribe(upper, &error));
    EXPECT_FALSE(Persisted(id));
    // The upper-case id removed the record but matched no schedule node, so Later-A and the timer
    // itself are both still listed.
    EXPECT_EQ(2u, timer.Scheduled().size());
    // Fails because the record is already gone, yet the exact id does take the node out of the
    // schedule, as the wait below confirms.
    EXPECT_EQ(E_FAIL, timer.UnSubscribe(id, &error));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return timer.Scheduled().size() == 1; }, 2000));
    // Scheduled shows an aging node with an exclamation mark before its id, in the letter case it
    // was subscribed with.
    EXPECT_EQ(u"!Later-A", timer.Scheduled().front());
}

// Covers the time between a stop and the next subscription: calls are answered without a running
// timer and leave the store as it is.
TEST_F(TimerSource, AfterAStopCallsFailAtOnceAndASubscribeStartsItAgain) {
    Attach(u"a");
    auto& timer = TimerManager::Instance();
    const LocalTime later = events::AddDurationToTime(events::GetLocalSystemTime(), Every(0, 0, 0, 1, 0, 0));
    std::u16string id, error;
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(later), u"", Notify(kConsumer, u"a")), &id));
    ASSERT_EQ(S_OK, timer.SubscribeForAgingEvent(u"x", later));
    ASSERT_EQ(S_OK, timer.ShutDown());
    const auto t0 = steady_clock::now();
    // Six calls share the limit of two seconds below, so none of them may sit waiting for an
    // answer from the stopped timer.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events::kInvalidId, timer.UnSubscribeForAgingEvent(u"x"));
        // A stopped timer answers with kInvalidId, even though the record exists; a running one
        // answers E_FAIL when the record is missing.
        EXPECT_EQ(events::kInvalidId, timer.UnSubscribe(id, &error));
    }
    EXPECT_LT(steady_clock::now() - t0, seconds(2));
    EXPECT_TRUE(Persisted(id));  // nothing removed while stopped
    // A new subscription starts the timer again, and it fires.
    std::u16string next;
    // Nothing starts the timer explicitly here. The empty schedule means a start at the current
    // time, so the first firing is due at once.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(u"", u"", Notify(kConsumer, u"a")), &next));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return CountFor(next) == 1; }, 2000));
    EXPECT_EQ(S_OK, timer.UnSubscribe(next, &error));
}

// Goes through the service's own start and stop, so the second start has only the stored record
// from which to restore the timer.
TEST_F(TimerSource, IsRestoredAtStartAndKeepsFiringAcrossTheTickCountersWrap) {
    Attach(u"a");
    std::u16string id;
    ASSERT_EQ(S_OK, events::StartService());
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(Start(events::GetLocalSystemTime()) + Frequency(u"P0Y0M0DT0H0M1S"), u"",
                                           Notify(kConsumer, u"a")),
                              &id));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return CountFor(id) >= 1; }, 2000));
    ASSERT_EQ(S_OK, events::StopService());
    // Taken after the stop, when no more firings can add to it.
    const size_t before = CountFor(id);

    // The counter is 1.5 s short of its wrap when the service starts again.
    const auto origin = steady_clock::now();
    // Origin is captured by value, because the manager keeps the function until TearDown clears
    // it, after this test's locals are gone.
    TimerManager::Instance().SetTickSource([origin] {
        // Adds the elapsed milliseconds to a start value 1500 below the highest 32-bit number. The
        // unsigned sum wraps by itself: after 1500 ms it is 0xFFFFFFFF, after 1501 ms it is 0.
        return static_cast<uint32_t>(0xFFFFFFFFu - 1500u +
                                     static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - origin).count()));
    });
    ASSERT_EQ(S_OK, events::StartService());
    // Four more firings, one second apart, reach beyond the first 1.5 seconds, so the last of them
    // come after the wrap. A timer comparing raw counter values could stall there.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return CountFor(id) >= before + 4; }, 5000));
    std::u16string error;
    EXPECT_EQ(S_OK, TimerManager::Instance().UnSubscribe(id, &error));
}

// A stamp far in the past is reached in one step, not period by period
// (which held the timer thread for minutes or hours).
TEST(TimerStamps, CenturiesMissedAreSkippedAtOnce) {
    // Has no ok field, as each of these cases must yield a stamp, and no start, since the last
    // stamp is set. The hourly case keeps its offset of half an hour: at 20:10 the latest boundary
    // is 19:30.
    struct Case {
        const char* what;
        LocalTime last;
        Duration f;
        LocalTime now, stamp;
    } cases[] = {
        {"a one-second timer from 1900", At(1900, 1, 1, 0, 0, 0), Every(0, 0, 0, 0, 0, 1), At(2026, 3, 4, 5, 6, 7, 900),
         At(2026, 3, 4, 5, 6, 7)},
        {"a one-second timer from year 1", At(1, 1, 1, 0, 0, 0), Every(0, 0, 0, 0, 0, 1), At(2026, 3, 4, 5, 6, 7), At(2026, 3, 4, 5, 6, 7)},
        {"a monthly timer from year 1", At(1, 1, 15, 12, 0, 0), Every(0, 1, 0, 0, 0, 0), At(2026, 3, 20, 0, 0, 0),
         At(2026, 3, 15, 12, 0, 0)},
        {"an hourly timer from year 1 to the calendar's last year", At(1, 1, 1, 0, 30, 0), Every(0, 0, 0, 1, 0, 0),
         At(9999, 12, 31, 20, 10, 0), At(9999, 12, 31, 19, 30, 0)},
    };
    for (const Case& c : cases) {
        LocalTime out;
        // Measured anew for each case. From year 1 to 2026 there are more than 60 billion
        // one-second periods, which cannot be stepped through one by one in half a second.
        const auto t0 = steady_clock::now();
        ASSERT_TRUE(events::TimerNotificationTime(c.last, {}, c.f, c.now, &out)) << c.what;
        EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 500) << c.what;
        EXPECT_EQ(Text(c.stamp), Text(out)) << c.what;
    }
    // 1900-01-01 to 2026-03-04T05:06:07 is 3,981,589,567 s: the latest
    // boundary of a seven-second period lies 4 s before it.
    LocalTime out;
    // 568,798,509 whole periods of seven seconds make 3,981,589,563 s, which leaves the 4 s. With
    // a remainder, a shortcut that merely returned now would be noticed; the one-second cases
    // cannot tell the two apart.
    ASSERT_TRUE(events::TimerNotificationTime(At(1900, 1, 1, 0, 0, 0), {}, Every(0, 0, 0, 0, 0, 7),
                                              At(2026, 3, 4, 5, 6, 7), &out));
    EXPECT_EQ(Text(At(2026, 3, 4, 5, 6, 3)), Text(out));
}

TEST_F(TimerSource, AStoredTimerWhoseAgingConsumerIsNoLongerListedIsRemovedAtStart) {
    const LocalTime later = events::AddDurationToTime(events::GetLocalSystemTime(), Every(0, 0, 0, 1, 0, 0));
    // First due in an hour, so neither timer fires or ages during the test.
    const std::u16string schedule = Start(later) + Frequency(u"PT1M");
    std::u16string kept, gone;
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(schedule, End(later) + Notify(kConsumer, u"x"), Notify(kConsumer, u"a")), &kept));
    // The same document as for the first timer, so the later change to the stored consumer is the
    // only difference between the two.
    ASSERT_EQ(S_OK, Subscribe(ScheduleInfo(schedule, End(later) + Notify(kConsumer, u"x"), Notify(kConsumer, u"a")), &gone));
    // Stopped before the stored value is changed, so that the next start is what reads the change.
    ASSERT_EQ(S_OK, events::StopService());
    // The aging consumer's listing went.
    ASSERT_TRUE(events_test::SetUserText(std::u16string(events::kEventsKey) + u"\\" + gone + u"\\" + gone, u"CC",
                                         u"progID:RADIZ.TestEventRelay"));
    // The start as a whole still succeeds: the timer that cannot be kept is removed, and the other
    // one is restored.
    ASSERT_EQ(S_OK, events::StartService());
    EXPECT_TRUE(Persisted(kept));
    EXPECT_FALSE(Persisted(gone));
    // Kept in one local list, because begin and end have to come from the same list for
    // std::count.
    std::list<std::u16string> scheduled = TimerManager::Instance().Scheduled();
    // Counts exact names only. The aging node of the kept timer has its mark in front and does not
    // add to the count.
    EXPECT_EQ(0, std::count(scheduled.begin(), scheduled.end(), gone));
    EXPECT_EQ(1, std::count(scheduled.begin(), scheduled.end(), kept));
    std::u16string error;
    EXPECT_EQ(S_OK, TimerManager::Instance().UnSubscribe(kept, &error));
}

}  // namespace
