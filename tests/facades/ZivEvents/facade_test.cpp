// The event and timer facades: the schedule end they read and the renewal
// they make of it, the device subscription they build, and their calls by
// name from this process to the event manager in a real component host.
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include "FacadeText.h"
#include "Events.h"
#include "ZivEvents.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "component_host.h"
#include "comtest.h"
#include "event_fixture.h"
#include "events_test.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "script.h"

namespace {

using namespace std::chrono;
using qv::test::Args;
using qv::test::Script;
using zivevents::DurationUntil;
using zivevents::ParseEndTime;

// Expected wherever a subscription id is well formed but names nothing that is active, such as a
// second Unsubscribe. A typed caller gets the text "Invalid Subscription type" with it.
constexpr HRESULT kInvalidType = static_cast<HRESULT>(0x800000E0);
// The manager's answer when a device subscription is made for an object that has no port to offer.
// Getting this code shows that the facade's own checks were passed.
constexpr HRESULT kNoPortId = static_cast<HRESULT>(0x800000D6);

// Local time, like EndText, so that the year and the written end agree around New Year. tm_year
// counts from 1900, hence the addition.
int ThisYear() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_year + 1900;
}

// The local time at t as the schedule document writes it.
std::u16string EndText(system_clock::time_point t) {
    // Fractions of a second are lost here, because the text holds whole seconds. A test that needs
    // an exact span has to start from a whole second itself.
    std::time_t s = system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return qv::ToUtf16(buf);
}

// Holds an end and nothing else. That is enough for ModifyEvent, which reads the end, but the
// timer refuses it as a new schedule because it names no one to notify.
std::u16string Schedule(const std::u16string& end) {
    return u"<ScheduleInfo><Aging><EndDateTime>" + end + u"</EndDateTime></Aging></ScheduleInfo>";
}

// The second argument of ParseEndTime is the earliest year accepted, so the last second of the
// previous year fails although its form is right. Single digits are accepted, but a missing part,
// trailing text, a sign or a space for the T is not. The cases sit just outside each range: month
// 0 and 13, day 0 and 32, hour 24, minute and second 60.
TEST(ScheduleEnd, FormAndRanges) {
    const int y = ThisYear();
    const std::u16string Y = qv::ToUtf16(std::to_string(y));
    struct Case {
        std::u16string text;
        bool ok;
    } cases[] = {
        {Y + u"-06-15T10:20:30", true},
        {Y + u"-1-2T3:4:5", true},
        {Y + u"-12-31T23:59:59", true},
        {qv::ToUtf16(std::to_string(y - 1)) + u"-12-31T23:59:59", false},
        {Y + u"-13-01T00:00:00", false},
        {Y + u"-00-01T00:00:00", false},
        {Y + u"-01-32T00:00:00", false},
        {Y + u"-01-00T00:00:00", false},
        {Y + u"-01-01T24:00:00", false},
        {Y + u"-01-01T00:60:00", false},
        {Y + u"-01-01T00:00:60", false},
        {Y + u"-01-01 00:00:00", false},
        {Y + u"-01-01T00:00", false},
        {Y + u"-01-01T00:00:00Z", false},
        {Y + u"-01-01T00:-1:00", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        std::tm t{};
        EXPECT_EQ(c.ok, ParseEndTime(c.text, y, &t)) << qv::ToUtf8(c.text);
    }
    std::tm t{};
    // The fields follow the conventions of std::tm: years count from 1900 and months from 0, so
    // June is 5 while the day stays 15.
    ASSERT_TRUE(ParseEndTime(Y + u"-06-15T10:20:30", y, &t));
    EXPECT_EQ(y - 1900, t.tm_year);
    EXPECT_EQ(5, t.tm_mon);
    EXPECT_EQ(15, t.tm_mday);
    EXPECT_EQ(10, t.tm_hour);
    EXPECT_EQ(20, t.tm_min);
    EXPECT_EQ(30, t.tm_sec);
}

TEST(ScheduleEnd, TimeLeftAsADuration) {
    // A whole second of local time as the reference, so the spans are exact.
    auto now = system_clock::from_time_t(system_clock::to_time_t(system_clock::now()));
    // 93784 seconds are 86400 + 7200 + 180 + 4, which is one day, two hours, three minutes and
    // four seconds. Forty days stay forty days: days are not carried into months, whose length
    // varies. An end exactly now succeeds with an empty duration, whereas one second past fails.
    struct Case {
        milliseconds ahead;
        bool ok;
        std::u16string duration;
    } cases[] = {
        {seconds(93784), true, u"P0Y0M1DT2H3M4S"},
        {seconds(59), true, u"P0Y0M0DT0H0M59S"},
        {hours(24 * 40), true, u"P0Y0M40DT0H0M0S"},
        {milliseconds(0), true, u""},
        {seconds(-1), false, u""},
    };
    for (const auto& c : cases) {
        std::tm end{};
        // Year 0 as the lower bound lifts the year check, so an end one second back still parses
        // when that second belongs to last year. The refusal is then DurationUntil's own.
        ASSERT_TRUE(ParseEndTime(EndText(now + c.ahead), 0, &end));
        // A value no duration can have, so that the expected empty text is told apart from an
        // output that was never written.
        std::u16string d = u"unset";
        EXPECT_EQ(c.ok, DurationUntil(end, now, &d)) << c.ahead.count();
        if (c.ok) {
            EXPECT_EQ(c.duration, d) << c.ahead.count();
        }
    }
    // The remainder rounds to the nearest second.
    std::tm end{};
    ASSERT_TRUE(ParseEndTime(EndText(now + seconds(10)), 0, &end));
    std::u16string d;
    // The end is 10 seconds ahead. Seen 400 ms later, 9.6 seconds are left and become 10.
    ASSERT_TRUE(DurationUntil(end, now + milliseconds(400), &d));
    EXPECT_EQ(u"P0Y0M0DT0H0M10S", d);
    // With 9600 ms gone, 0.4 seconds are left. They round to zero, which gives the empty duration
    // and still counts as success.
    ASSERT_TRUE(DurationUntil(end, now + milliseconds(9600), &d));
    EXPECT_EQ(u"", d);
    // One millisecond past the end is a failure, though it would round to zero as well. Whether
    // the end has passed must therefore be decided before rounding.
    EXPECT_FALSE(DurationUntil(end, now + milliseconds(10001), &d));
}

// The event name and the consumer are escaped, including quotes and apostrophes, so markup in them
// cannot close an element. The filter is inserted as it is, after the consumer, because it is
// meant to be elements. An empty filter adds nothing.
TEST(DeviceSubscription, FixedPiecesInOrderAndScriptTextAsText) {
    EXPECT_EQ(u"<SubscriptionInfo><EventName>PaperOut</EventName><ReliabilityOption>ON</ReliabilityOption>"
              u"<ClientCookie>Dont care</ClientCookie><ConsumerInterface>progID:RADIZ.C</ConsumerInterface></SubscriptionInfo>",
              zivevents::DeviceSubscription(u"PaperOut", u"", u"progID:RADIZ.C"));
    EXPECT_EQ(u"<SubscriptionInfo><EventName>a&lt;/EventName&gt;&amp;</EventName><ReliabilityOption>ON</ReliabilityOption>"
              u"<ClientCookie>Dont care</ClientCookie><ConsumerInterface>&quot;x&apos;</ConsumerInterface><Tray>1</Tray>"
              u"</SubscriptionInfo>",
              zivevents::DeviceSubscription(u"a</EventName>&", u"<Tray>1</Tray>", u"\"x'"));
}

// ---- the facades by name, the event manager in a real component host ---------------

using NoManager = qv::test::ComTest;

TEST_F(NoManager, NoFacadeIsMadeWithoutTheEventManager) {
    // Removing the manager's registration makes its creation fail. The check that follows confirms
    // this first, so the facades' failures below have a known cause.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"RADIZ.EventManagerEx"));
    qv::ComPtr<IEventManagerEx> em;
    ASSERT_TRUE(FAILED(qv::CreateByProgId(VIPROGID_EventMgr, em)));
    for (const char16_t* progId : {VIPROGID_EventManager, VIPROGID_EventAccess, VIPROGID_SoftwareEvent,
                                   VIPROGID_TimerZIV, VIPROGID_ZIVTimerEx}) {
        qv::ComPtr<IDispatch> f;
        EXPECT_TRUE(FAILED(qv::CreateByProgId(progId, f))) << qv::ToUtf8(progId);
        // A failed creation must leave the pointer null as well, not just return an error.
        EXPECT_FALSE(f) << qv::ToUtf8(progId);
    }
}

// Events take a round trip: the manager and the relay run in the component host, and the relay
// passes what it receives to sink_ in this process. Delivery is therefore asynchronous, and tests
// wait for the sink's count instead of reading it straight after posting.
class Facades : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        sink_ = events_test::NewSink();
    }
    void TearDown() override {
        // The relay lives in the host process, so its proxy is released while that process still
        // runs. The sink lives here but was handed to the relay, so it is kept until the hosts
        // have ended. The base class comes last, when no interface pointer of the fixture is left.
        relay_ = nullptr;
        qv::test::EndComponentHosts();
        sink_ = nullptr;
        ComTest::TearDown();
    }
    // A failure is recorded without ending the test, since a fatal assertion cannot stand in a
    // function returning a value. Callers check the pointer before they use it.
    qv::ComPtr<IUnknown> Make(const char16_t* progId) {
        qv::ComPtr<IUnknown> f;
        EXPECT_EQ(S_OK, qv::CreateByProgId(progId, f)) << qv::ToUtf8(progId);
        return f;
    }
    // The cookie must equal the one in the subscription or schedule, which is how the test says
    // whose events the sink should get. A fatal assertion here leaves just this helper, not the
    // calling test.
    void Attach(const std::u16string& cookie) {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay_.put_void()));
        qv::Bstr c(cookie.c_str());
        ASSERT_EQ(S_OK, relay_->Attach(c.get(), sink_.get()));
    }
    // Posts a software event as any process of the user does.
    void Post(const std::u16string& name, long n) {
        qv::ComPtr<IPUComBaseClient> em;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, em));
        qv::Bstr doc(events_test::SoftwareEvent(name, n).c_str());
        // Starts as null, so the SysFreeString below is harmless when no document is returned; it
        // accepts null.
        BSTR exc = nullptr;
        EXPECT_EQ(S_OK, em->Deliver(doc.get(), &exc));
        SysFreeString(exc);
    }
    // A call by name whose last argument before the result is the exception
    // document, given as a by-reference BSTR; *result gets the text result.
    HRESULT CallWithException(Script& s, const char16_t* name, Args& args, BSTR* exc, std::u16string* result = nullptr) {
        // The exception argument is appended to the caller's own Args. An Args object is therefore
        // good for one call: a second use would carry the reference twice.
        args.Ref(VT_BSTR, exc);
        qv::Variant v;
        HRESULT hr = s.Call(name, args, v.put());
        if (result) *result = qv::test::Str(v.v);
        return hr;
    }
    qv::ComPtr<IEventRelay> relay_;
    qv::ComPtr<events_test::Sink> sink_;
};

TEST_F(Facades, ASoftwareSubscriptionMadeByNameGetsThePostedEventUntilUnsubscribed) {
    auto facade = Make(VIPROGID_SoftwareEvent);
    ASSERT_TRUE(facade);
    Script s(facade.get());
    // The sink is attached before anything is subscribed or posted, so no event can arrive before
    // there is someone to take it.
    Attach(u"page");

    qv::Bstr exc;
    std::u16string id;
    Args sub;
    sub.Text(events_test::SoftwareSubscription(u"Done", u"page", false));
    ASSERT_EQ(S_OK, CallWithException(s, u"Subscribe", sub, exc.put(), &id));
    // The id begins with the event's name and an underscore. That is why other tests can use
    // "Done_1" as an id of the right shape that belongs to no subscription.
    EXPECT_EQ(0u, id.find(u"Done_"));

    Post(u"Done", 7);
    // Fatal, because the next lines read the first document.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
    EXPECT_EQ(id, events_test::Between(sink_->Docs()[0], u"SubscriptionID"));
    EXPECT_EQ(u"7", events_test::Between(sink_->Docs()[0], u"n"));

    // Renewal with a duration the manager cannot read comes back with its reason.
    EXPECT_EQ(static_cast<HRESULT>(0x800000E4),
              s.Call(u"Resubscribe", Args().Text(id).Text(u"soon"))) ;
    HRESULT hr = S_OK;
    EXPECT_EQ(u"", s.Text(u"Unsubscribe", Args().Text(id), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    Post(u"Done", 8);
    // That nothing arrives cannot be waited for, so the test allows a fixed time. The count must
    // still be 1 from the first event.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(1u, sink_->Count());
    // The second time the manager refuses; its exception document reaches a typed caller.
    EXPECT_EQ(u"", s.Text(u"Unsubscribe", Args().Text(id), &hr, DISPATCH_METHOD));
    EXPECT_EQ(kInvalidType, hr);
    qv::ComPtr<ISoftwareEventDisp> typed;
    ASSERT_EQ(S_OK, facade->QueryInterface(IID_ISoftwareEventDisp, typed.put_void()));
    EXPECT_EQ(kInvalidType, typed->Unsubscribe(qv::Bstr(id.c_str()).get(), exc.put()));
    EXPECT_EQ(u"Invalid Subscription type", qv::test::Str(exc.get()));

    // Nothing to subscribe with: refused before the manager.
    for (bool null : {true, false}) {
        // Script can pass a null or an empty string, and both must be refused alike. Args is made
        // anew in each round because the call appends to it.
        Args none;
        if (null) none.Null();
        else none.Text(u"");
        qv::Bstr e;
        EXPECT_EQ(zivevents::kNoSubscription, CallWithException(s, u"Subscribe", none, e.put()));
    }
}

TEST_F(Facades, DeviceFacadesCheckTheirArgumentsThenReachTheManager) {
    auto manager = Make(VIPROGID_EventManager);
    auto access = Make(VIPROGID_EventAccess);
    ASSERT_TRUE(manager && access);
    Script bsi(manager.get()), xdm(access.get());
    // The sink has no port, which makes it useful here: arguments the facade accepts are
    // recognised by the manager's complaint about the port.
    qv::ComPtr<IUnknown> service(sink_.get());  // any object stands for the device service here

    // The first row has every argument wrong and still expects kNoService, which fixes the order
    // of the checks. The filter "</SubscriptionInfo><x>" tries to close the surrounding element
    // and open another; it must be refused, not passed on as a second root.
    struct Case {
        const char* what;
        bool service;
        std::u16string event, filter, consumer;
        HRESULT expected;
    } cases[] = {
        {"null service first", false, u"", u"<bad", u"", zivevents::kNoService},
        {"no event name", true, u"", u"", u"progID:RADIZ.C", zivevents::kNoSubscription},
        {"no consumer", true, u"PaperOut", u"", u"", zivevents::kNoSubscription},
        {"filter not well-formed", true, u"PaperOut", u"<Tray>", u"progID:RADIZ.C", zivevents::kNoSubscription},
        {"filter of two roots' worth", true, u"PaperOut", u"</SubscriptionInfo><x>", u"progID:RADIZ.C", zivevents::kNoSubscription},
        // Well-formed, so the manager answers: the stand-in is no device service with a port.
        {"empty filter", true, u"PaperOut", u"", u"progID:RADIZ.C", kNoPortId},
        {"markup in the names stays text", true, u"a</EventName><x>&", u"<Tray>1</Tray>", u"progID:<RADIZ.C>", kNoPortId},
    };
    for (const auto& c : cases) {
        Args a;
        a.Object(c.service ? service.get() : nullptr).Text(c.event).Text(c.filter).Text(c.consumer);
        qv::Variant id;
        EXPECT_EQ(c.expected, bsi.Call(u"Subscribe", a, id.put())) << c.what;
        EXPECT_EQ(u"", qv::test::Str(id.v)) << c.what;
    }
    for (const char16_t* name : {u"ListSupported", u"SubscribeEvents"}) {
        Args a;
        // SubscribeEvents takes a document and ListSupported takes nothing; the first letter tells
        // them apart.
        if (name[0] == u'S') a.Text(u"<x/>");
        qv::Variant r;
        EXPECT_EQ(E_NOTIMPL, bsi.Call(name, a, r.put()));
        EXPECT_EQ(u"", qv::test::Str(r.v));
    }
    qv::Variant caps;
    EXPECT_EQ(S_OK, bsi.Call(u"GetEventCapabilities", Args(), caps.put()));
    EXPECT_NE(std::u16string::npos, qv::test::Str(caps.v).find(u"<EventSystemCapabilities>"));
    // No subscription with this id was made in this test, so the manager has nothing to end.
    EXPECT_EQ(kInvalidType, bsi.Call(u"Unsubscribe", Args().Text(u"Done_1")));

    // Device data by name: the argument check, then the manager's answers (the
    // stand-in service has no port, so the XDM source refuses it).
    constexpr HRESULT kNoPort = static_cast<HRESULT>(0x800000D6);
    qv::Bstr exc;
    Args none;
    none.Object(nullptr).Text(u"<x/>");
    // The facade's own check: a null service is refused with its own code, before the document is
    // considered.
    EXPECT_EQ(zivevents::kNoService, CallWithException(xdm, u"SubscribeForEvents", none, exc.put()));
    Args sub;
    sub.Object(service.get()).Text(u"<x/>");
    EXPECT_EQ(kNoPort, CallWithException(xdm, u"SubscribeForEvents", sub, exc.put()));
    Args cap;
    cap.Object(service.get());
    // The same missing port gives a different code here than in SubscribeForEvents, E_FAIL instead
    // of 0x800000D6. The texts differ too, as the typed calls below show.
    EXPECT_EQ(E_FAIL, CallWithException(xdm, u"GetEventCapabilities", cap, exc.put()));
    // A null service is no error for renewing and ending. The answer is about the id and not
    // kNoService, so the id alone decides.
    EXPECT_EQ(kInvalidType, xdm.Call(u"Resubscribe", Args().Object(nullptr).Text(u"Done_1").Text(u"PT1H")));
    EXPECT_EQ(kInvalidType, xdm.Call(u"UnsubscribeForEvents", Args().Object(nullptr).Text(u"Done_1")));

    // A typed caller gets the manager's exception document.
    qv::ComPtr<IEventAccess> typed;
    ASSERT_EQ(S_OK, access->QueryInterface(IID_IEventAccess, typed.put_void()));
    qv::Bstr result, id(u"Done_1"), doc(u"<x/>"), duration(u"PT1H");
    // The code must match the call by name above; what the typed call adds is the text in exc.
    EXPECT_EQ(kNoPort, typed->SubscribeForEvents(service.get(), doc.get(), exc.put(), result.put()));
    EXPECT_EQ(u"Invalid Service Object", qv::test::Str(exc.get()));
    EXPECT_EQ(E_FAIL, typed->GetEventCapabilities(service.get(), exc.put(), result.put()));
    EXPECT_EQ(u"Failed to get port ID", qv::test::Str(exc.get()));
    EXPECT_EQ(kInvalidType, typed->Resubscribe(nullptr, id.get(), duration.get(), exc.put()));
    EXPECT_EQ(u"Invalid Subscription type", qv::test::Str(exc.get()));
    EXPECT_EQ(kInvalidType, typed->UnsubscribeForEvents(nullptr, id.get(), exc.put()));
    EXPECT_EQ(u"Invalid Subscription type", qv::test::Str(exc.get()));
}

// A schedule the real timer fires every second for the test consumer.
std::u16string TimerSchedule(const std::u16string& cookie, const std::u16string& frequency, const std::u16string& end = u"") {
    // It starts now, so the first firing is due at once. Without a frequency the element is left
    // out and the timer fires a single time; without an end there is no Aging element. The cookie
    // goes in as the Parameter and comes back in the event as ClientCookie. The texts are inserted
    // unescaped, so they must not contain markup.
    return u"<ScheduleInfo><Schedule><StartDateTime>" + EndText(system_clock::now()) + u"</StartDateTime>" +
           (frequency.empty() ? u"" : u"<Frequency>" + frequency + u"</Frequency>") + u"</Schedule>" +
           (end.empty() ? u"" : u"<Aging><EndDateTime>" + end + u"</EndDateTime></Aging>") +
           u"<NotificationInfo><Notify type=\"COM\"><Client>progID:RADIZ.TestEventConsumer</Client><Parameter>" + cookie +
           u"</Parameter></Notify></NotificationInfo></ScheduleInfo>";
}

TEST_F(Facades, TimersMadeByNameFireAndAreRenewedAndEnded) {
    auto timer = Make(VIPROGID_TimerZIV);
    auto timerEx = Make(VIPROGID_ZIVTimerEx);
    ASSERT_TRUE(timer && timerEx);
    Script t(timer.get()), tx(timerEx.get());
    Attach(u"tick");
    const auto now = system_clock::now();
    // A readable end two hours ahead, but no one to notify. It therefore serves both as a valid
    // renewal and as a schedule the timer must refuse.
    const std::u16string ahead = Schedule(EndText(now + hours(2)));
    // Counts by subscription id, because both timers in this test use the cookie "tick" and their
    // events land in the same sink.
    auto firedFor = [&](const std::u16string& id) {
        size_t n = 0;
        for (const auto& d : sink_->Docs()) n += events_test::Between(d, u"SubscriptionID") == id;
        return n;
    };

    HRESULT hr = E_FAIL;
    // Register answers with a fixed sentence instead of an id, and Unregister accepts any text.
    EXPECT_EQ(u"Timer is no more dependent on clientID", t.Text(u"Register", Args(), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, t.Call(u"Unregister", Args().Text(u"anything")));
    // A schedule without consumers is the timer's refusal; the code argument stays as it was.
    ULONG code = 42;
    qv::Variant id;
    EXPECT_EQ(static_cast<HRESULT>(0x8000006A), t.Call(u"Schedule", Args().Text(u"c").Text(ahead).Ref(VT_UI4, &code), id.put()));
    EXPECT_EQ(42u, code);
    ASSERT_EQ(S_OK, t.Call(u"Schedule", Args().Text(u"c").Text(TimerSchedule(u"tick", u"P0Y0M0DT0H0M1S")).Ref(VT_UI4, &code),
                           id.put()));
    EXPECT_EQ(42u, code);
    const std::u16string scheduled = qv::test::Str(id.v);
    // These ids are 36 characters long and do not start with an event name, unlike those of
    // software events.
    ASSERT_EQ(36u, scheduled.size());
    // Two firings are needed to show that the schedule repeats; a one-shot timer would stop at
    // one. At one second apart, they fit well into the time allowed.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return firedFor(scheduled) >= 2; }, 4000));
    EXPECT_EQ(u"tick", events_test::Between(sink_->Docs()[0], u"ClientCookie"));
    for (const char16_t* name : {u"EnumerateScheduledEvents", u"GetScheduleInfo"}) {
        Args a;
        a.Text(u"x");
        // GetScheduleInfo takes one more argument than EnumerateScheduledEvents. Both succeed with
        // an empty text.
        if (name[0] == u'G') a.Text(u"c");
        qv::Variant r;
        EXPECT_EQ(S_OK, t.Call(name, a, r.put()));
        EXPECT_EQ(u"", qv::test::Str(r.v));
    }

    // ModifyEvent: its own refusals never reach the manager; a readable end renews the timer.
    const std::u16string Y = qv::ToUtf16(std::to_string(ThisYear()));
    // An empty end element is accepted while a missing one fails, so the two must not be treated
    // as the same thing. All cases use the timer that is still running, and a refused change must
    // leave it in place for the next case.
    struct Case {
        const char* what;
        std::u16string schedule;
        HRESULT expected;
    } cases[] = {
        {"no end element", u"<ScheduleInfo><Aging/></ScheduleInfo>", E_FAIL},
        {"not a document", u"<ScheduleInfo>", E_FAIL},
        {"an earlier year", Schedule(qv::ToUtf16(std::to_string(ThisYear() - 1)) + u"-12-31T23:00:00"), E_FAIL},
        {"month 13", Schedule(Y + u"-13-01T00:00:00"), E_FAIL},
        {"an end already past", Schedule(EndText(now - seconds(5))), E_FAIL},
        {"an empty end", Schedule(u""), S_OK},
        {"an end ahead", ahead, S_OK},
    };
    for (const auto& c : cases) {
        // Fresh in each round, so a write in one case cannot be mistaken for one in another.
        ULONG untouched = 7;
        EXPECT_EQ(c.expected,
                  t.Call(u"ModifyEvent", Args().Text(u"c").Text(scheduled).Text(c.schedule).Ref(VT_UI4, &untouched)))
            << c.what;
        EXPECT_EQ(7u, untouched) << c.what;
    }
    // The end is readable this time, so the call gets as far as the id, and the manager refuses
    // that.
    EXPECT_EQ(kInvalidType, t.Call(u"ModifyEvent", Args().Text(u"c").Text(u"Done_1").Text(ahead).Ref(VT_UI4, &code)));
    EXPECT_EQ(S_OK, t.Call(u"Unschedule", Args().Text(u"c").Text(scheduled)));
    // The count is taken after the timer has ended and compared 1.3 seconds later. That is longer
    // than its one-second period, so a timer still running would have fired in between.
    const size_t fired = firedFor(scheduled);
    std::this_thread::sleep_for(milliseconds(1300));
    EXPECT_EQ(fired, firedFor(scheduled));
    EXPECT_EQ(kInvalidType, t.Call(u"Unschedule", Args().Text(u"c").Text(scheduled)));

    // The extended timer by name: a one-shot timer fires once; renewal and end.
    qv::Bstr exc;
    Args sub;
    // With no frequency this is a one-shot timer, and its subscription lasts for the hour given as
    // its end.
    sub.Text(TimerSchedule(u"tick", u"", EndText(now + hours(1))));
    std::u16string sid;
    ASSERT_EQ(S_OK, CallWithException(tx, u"Subscribe", sub, exc.put(), &sid));
    ASSERT_EQ(36u, sid.size());
    ASSERT_TRUE(qv::test::WaitUntil([&] { return firedFor(sid) == 1; }, 3000));
    // The renewal succeeds although the single firing is already over: the subscription stays
    // until it is ended or its time runs out.
    EXPECT_EQ(S_OK, tx.Call(u"ExtendSubscription", Args().Text(sid).Text(u"PT1H")));
    EXPECT_EQ(static_cast<HRESULT>(0x800000E4), tx.Call(u"ExtendSubscription", Args().Text(sid).Text(u"soon")));
    EXPECT_EQ(S_OK, tx.Call(u"Unsubscribe", Args().Text(sid)));
    qv::ComPtr<ITimerEx> typed;
    ASSERT_EQ(S_OK, timerEx->QueryInterface(IID_ITimerEx, typed.put_void()));
    // The id in known was ended just above, so the typed calls below must find it unknown. doc
    // names no one to notify.
    qv::Bstr doc(ahead.c_str()), known(sid.c_str()), empty(u""), duration(u"PT1H"), got;
    struct Typed {
        const char* what;
        // The calls are stored and run one by one in the loop below. They share exc, so each text
        // has to be compared before the next call replaces it; calling them while the table is
        // built would leave just the last one.
        std::function<HRESULT()> call;
        HRESULT expected;
        std::u16string text;
    } calls[] = {
        {"Subscribe", [&] { return typed->Subscribe(doc.get(), exc.put(), got.put()); }, static_cast<HRESULT>(0x8000006A),
         u"Failed to get Notification Notify List"},
        {"Unsubscribe", [&] { return typed->Unsubscribe(known.get(), exc.put()); }, kInvalidType, u"Invalid Subscription type"},
        {"ExtendSubscription", [&] { return typed->ExtendSubscription(known.get(), duration.get(), exc.put()); }, kInvalidType,
         u"Invalid Subscription type"},
        {"Unsubscribe without an id", [&] { return typed->Unsubscribe(empty.get(), exc.put()); }, static_cast<HRESULT>(0x800000E6),
         u"Invalid Subscription ID passed"},
    };
    for (const auto& c : calls) {
        // Both the code and the text are checked. An empty id has its own pair, distinct from that
        // of an id that is no longer known.
        EXPECT_EQ(c.expected, c.call()) << c.what;
        EXPECT_EQ(c.text, qv::test::Str(exc.get())) << c.what;
    }
}

}  // namespace
