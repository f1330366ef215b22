// The event side of a workflow description: its event capabilities, the
// subscriptions a bound workflow service's sessions make, the payloads a
// fixture consumer receives when a fixture accessor reports trigger changes
// from its own thread, expiry and renewal, and hostile conditions and
// sessions. Both fixture classes are registered in the test's own root.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "Durations.h"
#include "EventIndex.h"
#include "FlowSpecErrors.h"
#include "Subscriptions.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "workflow_fixture.h"
#include "workflow_values.h"

namespace {

using qv::Bstr;
using WFDescription::CPXMLDocument;
using workflowtest::WorkflowTest;

// SetUp registers the fixture classes under these class IDs. The description and the subscriptions
// name the classes by program ID only, so the values appear nowhere else in the tests.
constexpr GUID kAccessorClsid = qv::make_guid("5A0C7B9E-31D2-4C58-9E1F-6B2A8D4C7E01");
constexpr GUID kConsumerClsid = qv::make_guid("5A0C7B9E-31D2-4C58-9E1F-6B2A8D4C7E02");

bool Has(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// What the fixture accessor was asked and whom it reports to.
struct Watch {
    // Guards the other members. The accessor's methods write them while test bodies and the
    // threads of Report read them, so each access takes the lock first. It is not recursive: a
    // test must let go of it before a call that can lead back into the accessor.
    std::mutex lock;
    std::vector<std::string> calls;
    // The object handed to the latest EnableTrigger. There is one slot for all triggers, so the
    // second one enabled overwrites the first, and disabling either one empties it. The reference
    // keeps the object alive for Report.
    qv::ComPtr<IUnknown> client;
    std::vector<std::pair<unsigned, unsigned>> timers;  // idle, active
};
// Global because the component creates the accessor from its program ID and the tests never hold a
// pointer to it. It outlives each test, which is why SetUp empties it.
Watch gWatch;

// Records what the component asks of it and answers one read. It never reports a change by itself:
// a test does that through Report, using the client kept in gWatch.
class TriggerAccessor final
    : public qv::ComObject<TriggerAccessor, IDataAccess, ILoadableModule, IXDMPollingTimers> {
public:
    QV_DECL_IDataAccess
    QV_DECL_ILoadableModule
    QV_DECL_IXDMPollingTimers

private:
    ~TriggerAccessor() override = default;
};

HRESULT TriggerAccessor::Init(BSTR) { return S_OK; }
HRESULT TriggerAccessor::Start() { return S_OK; }
HRESULT TriggerAccessor::Stop() { return S_OK; }
// Only object 3.1 can be read. Its two hex bytes are the ASCII text OK, which the test with a
// GetData element looks for in its payloads. Reading the state or the tray level fails, so their
// values can reach the component only through a report.
HRESULT TriggerAccessor::GetData(BSTR objectID, BSTR* data) {
    return qv::View(objectID) == u"3.1" ? qv::ReturnText(u"4F 4B", data) : E_FAIL;
}
HRESULT TriggerAccessor::SetData(BSTR, BSTR) { return E_NOTIMPL; }
// Notes the object ID and the trigger name in the order of the calls. A value with a TriggerID
// arrives with that ID in both places; one without it arrives with its object ID in both, hence
// "enable 2.1 2.1".
HRESULT TriggerAccessor::EnableTrigger(BSTR objectID, BSTR triggerName, IUnknown* client) {
    std::lock_guard<std::mutex> g(gWatch.lock);
    gWatch.calls.push_back("enable " + qv::ToUtf8(qv::View(objectID)) + " " + qv::ToUtf8(qv::View(triggerName)));
    gWatch.client = qv::ComPtr<IUnknown>(client);
    return S_OK;
}
// Drops the client as well, so a Report after this fails its check for a client instead of calling
// an object the accessor was told to forget.
HRESULT TriggerAccessor::DisableTrigger(BSTR objectID, BSTR triggerName, IUnknown*) {
    std::lock_guard<std::mutex> g(gWatch.lock);
    gWatch.calls.push_back("disable " + qv::ToUtf8(qv::View(objectID)) + " " + qv::ToUtf8(qv::View(triggerName)));
    gWatch.client = nullptr;
    return S_OK;
}
HRESULT TriggerAccessor::GetDataBlock(BSTR, IUnknown**) { return E_NOTIMPL; }
HRESULT TriggerAccessor::SetConfiguration(BSTR) { return E_NOTIMPL; }
// Opens a new pair with the largest unsigned value as its active half, a mark that
// SelectActiveTimer has not followed yet. Calls with 30 and then 5 leave the pair 30, 5; without
// the second call the comparison in a test fails.
HRESULT TriggerAccessor::SelectIdleTimer(ULONG seconds) {
    std::lock_guard<std::mutex> g(gWatch.lock);
    gWatch.timers.push_back({seconds, ~0u});
    return S_OK;
}
// Completes the pair that SelectIdleTimer opened, so the idle call has to come first. With no pair
// there is nothing to complete, and back() on an empty vector would be undefined.
HRESULT TriggerAccessor::SelectActiveTimer(ULONG seconds) {
    std::lock_guard<std::mutex> g(gWatch.lock);
    if (!gWatch.timers.empty()) gWatch.timers.back().second = seconds;
    return S_OK;
}

// Everything every consumer of the test was handed.
struct Received {
    // Guards payloads: Deliver appends on whichever thread the component calls it, while Payloads
    // copies the list on the test's thread.
    std::mutex lock;
    std::vector<std::u16string> payloads;
};
// Shared by all consumers, since the component creates them from the program ID in a subscription.
// A test tells the payloads of several subscriptions apart by client cookie or subscription ID.
Received gReceived;

class EventConsumer final : public qv::ComObject<EventConsumer, IPUComBaseClient> {
public:
    QV_DECL_IPUComBaseClient

private:
    ~EventConsumer() override = default;
};

// Copies the text, because the caller owns the BSTR and may free it after the call. It always
// succeeds and leaves the second argument alone, so no test here covers a consumer that refuses a
// payload.
HRESULT EventConsumer::Deliver(BSTR EventInfo, BSTR*) {
    std::lock_guard<std::mutex> g(gReceived.lock);
    gReceived.payloads.emplace_back(qv::View(EventInfo));
    return S_OK;
}

// Tickets of the workflow service: two admins of different names and a
// session without the admin role.
class Sessions final : public qv::ComObject<Sessions, IWFSessionAuthority> {
public:
    QV_DECL_IWFSessionAuthority

private:
    ~Sessions() override = default;
};

// Matches the ID exactly and nothing else. A session information text passed in place of an ID
// therefore ends at kInvalidSession, which the test of session ownership relies on.
HRESULT Sessions::ResolveSession(BSTR sessionID, BSTR* sessionInfo) {
    const std::u16string_view id = qv::View(sessionID);
    if (id == u"admin")
        return qv::ReturnText(u"<SessionInfo><Name>ann</Name><GrantedRole>ServiceAdmin</GrantedRole></SessionInfo>",
                              sessionInfo);
    // The same role as the first admin under another name, to show that the role alone does not
    // give access to somebody else's subscription.
    if (id == u"other-admin")
        return qv::ReturnText(u"<SessionInfo><Name>bob</Name><GrantedRole>ServiceAdmin</GrantedRole></SessionInfo>",
                              sessionInfo);
    // The same name as the first admin without the role, to show that the name alone is not enough
    // either.
    if (id == u"viewer")
        return qv::ReturnText(u"<SessionInfo><Name>ann</Name><GrantedRole>Guest</GrantedRole></SessionInfo>",
                              sessionInfo);
    return flowspec::kInvalidSession;
}

using workflowtest::kDd;
using workflowtest::kXdm;

// Describes three values. The state is a one-byte integer shown as text: 3 becomes Busy, anything
// else Other; having no TriggerID it is reported under its object ID 2.1. The tray level is
// reported as tray-level. The name has no trigger, so it can be read but not subscribed to. Later
// tests find and replace parts of this text literally, so changing the spelling of the root,
// Events or xdm:Device tag makes their find fail and replace throw.
const std::u16string kWfd =
    u"<WorkflowSynthesizer><Accessors><Accessor name='Net'><ConnectionType name='NET'/>"
    u"<Module><ProgID>QvTest.TriggerAccessor</ProgID><Init>x=1</Init></Module>"
    u"<DataTypes><DataType name='count' type='Integer' byteorder='MSB'/>"
    u"<DataType name='string' type='String' length='32'/>"
    u"<EnumeratedType name='state'><DataType type='Integer' length='1'/>"
    u"<Substitute match='3' value='Busy'/><Substitute default='Other'/></EnumeratedType></DataTypes>"
    u"</Accessor></Accessors>"
    u"<Events><EventCapabilities><NotificationMechanisms><Notification method='bsi:IBaseClient'/>"
    u"</NotificationMechanisms><MaximumDuration>PT1H</MaximumDuration>"
    u"<MaximumSubscriptions>8</MaximumSubscriptions></EventCapabilities>"
    u"<Polling><PollingRate>60</PollingRate><JobPollingRate>5</JobPollingRate></Polling></Events>"
    u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><dd:Status>"
    u"<dd:State><GetValue accessor='Net' typename='state' trigger='true'><ObjectID><oid>2.1</oid></ObjectID>"
    u"</GetValue></dd:State>"
    u"<dd:Tray id='1'><dd:Level><GetValue accessor='Net' typename='count' trigger='true'>"
    u"<TriggerID>tray-level</TriggerID></GetValue></dd:Level></dd:Tray>"
    u"<dd:Name><GetValue accessor='Net' typename='string'><ObjectID><oid>3.1</oid></ObjectID></GetValue></dd:Name>"
    u"</dd:Status></xdm:Device><Services><Service id='s'/></Services></WorkflowSynthesizer>";

// The path events watch unless a test sets another one. Reporting data 03 under 2.1 makes its
// value Busy.
constexpr char16_t kStatePath[] = u"/xdm:Device/dd:Status/dd:State";

// One Event element of a subscription. The constructor's defaults let a test write only the
// leading parts: the argument {{}} is a list of one event on the state path with no condition,
// which fires on each report of that value, even if the value stays the same.
struct Event {
    Event(std::u16string t = {}, std::u16string r = {}, std::u16string e = {})
        : trigger(std::move(t)), reset(std::move(r)), extra(std::move(e)) {}
    std::u16string trigger;  // empty: none
    std::u16string reset;
    // Inserted as markup, unlike trigger and reset, which Subscription escapes.
    std::u16string extra;    // further children
    std::u16string xpath = kStatePath;
};

// Builds the request text. The cookie and the conditions are escaped, so a condition that contains
// markup arrives as plain text inside its element; the path, the duration and the further children
// go in as they are. An empty duration leaves the element out.
std::u16string Subscription(const std::u16string& cookie, const std::vector<Event>& events,
                            const std::u16string& duration = {}, bool end = false) {
    std::u16string s = u"<EventSubscription><Notification method='bsi:IBaseClient'><Input>"
                       u"<URI>progID:QvTest.EventConsumer</URI></Input></Notification>";
    // Asks for a closing notice to the same consumer. The expiry test needs it, because a
    // subscription without it would give the test no payload to wait for.
    if (end)
        s += u"<SubscriptionEnd method='bsi:IBaseClient'><Input><URI>progID:QvTest.EventConsumer</URI></Input>"
             u"</SubscriptionEnd>";
    s += u"<ClientCookie>" + qv::EscapeXml(cookie) + u"</ClientCookie>";
    if (!duration.empty()) s += u"<Duration>" + duration + u"</Duration>";
    for (const auto& e : events) {
        // The rate of 30 lies below the 60 of the description, so a test can see which of the two
        // reached the accessor.
        s += u"<Event><XPath pollingRate='30'>" + e.xpath + u"</XPath>";
        if (!e.trigger.empty()) s += u"<trigger>" + qv::EscapeXml(e.trigger) + u"</trigger>";
        if (!e.reset.empty()) s += u"<reset>" + qv::EscapeXml(e.reset) + u"</reset>";
        s += e.extra + u"</Event>";
    }
    return s + u"</EventSubscription>";
}

// Returns the text between the first opening mark and the next closing mark behind it. With marks
// "[" and "]", "a[xy]b" gives a = 1, b = 4 and a length of 4 - 1 - 1 = 2, so "xy". A missing mark
// gives an empty string, the same as an empty element. Nothing is unescaped.
std::u16string Between(const std::u16string& text, std::u16string_view open, std::u16string_view close) {
    const size_t a = text.find(open);
    if (a == std::u16string::npos) return {};
    // The search starts behind the opening mark, so an earlier closing mark cannot be taken and
    // the length below cannot go negative.
    const size_t b = text.find(close, a + open.size());
    return b == std::u16string::npos ? std::u16string() : text.substr(a + open.size(), b - a - open.size());
}

// Runs a started component against the description above. Most tests subscribe through events_,
// report changes as the accessor would and then look at what the consumer received; the tests of
// EventIndex read a changed description directly and leave the component aside.
class EventTest : public WorkflowTest {
protected:
    // The order matters. The records are emptied before the component starts, because starting it
    // leads to the EnableTrigger calls a test compares. The classes are registered before Init,
    // since the description names its accessor by program ID. The session authority is bound last,
    // before any test subscribes. If an assertion fails here, the test body is skipped but
    // TearDown still runs.
    void SetUp() override {
        WorkflowTest::SetUp();
        {
            std::lock_guard<std::mutex> g(gWatch.lock);
            gWatch.calls.clear();
            gWatch.client = nullptr;
            gWatch.timers.clear();
        }
        {
            std::lock_guard<std::mutex> g(gReceived.lock);
            gReceived.payloads.clear();
        }
        RegisterFixtureClass<TriggerAccessor>("QvTest.TriggerAccessor", kAccessorClsid);
        RegisterFixtureClass<EventConsumer>("QvTest.EventConsumer", kConsumerClsid);
        PutDescription(u"events.wfd", kWfd);
        RegisterDevice(u"QV5X", u"10.0.0.5", u"NET", u"events.wfd");
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFDescription, module_));
        // Model, connection type and address repeat what RegisterDevice was given on the way to
        // the description; a different spelling would not name the same device.
        ASSERT_EQ(S_OK, module_->Init(Bstr(u"QV5X/NET/10.0.0.5")));
        ASSERT_EQ(S_OK, module_->Start());
        // The same component offers loading, event access and session binding as separate
        // interfaces, so events_ is a second reference to what module_ points to.
        ASSERT_EQ(S_OK, module_->QueryInterface(IID_IWSSEventAccess, events_.put_void()));
        qv::ComPtr<IWFSessionBinding> binding;
        ASSERT_EQ(S_OK, module_->QueryInterface(IID_IWFSessionBinding, binding.put_void()));
        ASSERT_EQ(S_OK, Sessions::CreateInstance(nullptr, IID_IUnknown, sessions_.put_void()));
        ASSERT_EQ(S_OK, binding->BindSessionAuthority(sessions_.get()));
    }
    // module_ is null if SetUp failed before creating it. Stop comes before the references are
    // released, and they are released before the base class takes down its surroundings. A test
    // may have stopped the component already, so a second Stop has to be harmless; its result is
    // not checked.
    void TearDown() override {
        if (module_) module_->Stop();
        events_ = nullptr;
        module_ = nullptr;
        WorkflowTest::TearDown();
    }

    // Subscribes as the admin; the subscription ID.
    std::u16string Subscribe(const std::u16string& text, std::u16string* report = nullptr) {
        Bstr response, exception;
        // An expectation and not an assertion, because assertions that return cannot be used in a
        // function with a result. After a failure the test goes on with an empty ID, and the
        // component's exception text is in the output.
        EXPECT_EQ(S_OK, events_->SubscribeForEvents(Bstr(u"admin"), Bstr(text), response.put(), exception.put()))
            << exception.utf8();
        if (report) *report = exception.str();
        return Between(response.str(), u"<SubscriptionID>", u"</SubscriptionID>");
    }

    // The accessor reports a change from a polling thread of its own.
    static void Report(const std::u16string& name, const std::u16string& data) {
        // The client is copied under the lock and called without it. Holding the lock through the
        // delivery could block for good if the component called an accessor method that takes it.
        qv::ComPtr<IUnknown> client;
        {
            std::lock_guard<std::mutex> g(gWatch.lock);
            client = gWatch.client;
        }
        // Ends Report only, not the calling test, which then fails on its payload count as well.
        ASSERT_TRUE(client);
        // Captures the locals by reference, which works because the thread is joined before Report
        // returns.
        std::thread poller([&] {
            qv::ComPtr<IPUComBaseClient> sink;
            ASSERT_EQ(S_OK, client->QueryInterface(IID_IPUComBaseClient, sink.put_void()));
            Bstr exception;
            // Name and data are inserted unescaped, so callers pass plain text. The result is not
            // checked here; a test that needs it calls Deliver on the component itself.
            sink->Deliver(Bstr(u"<EventInfo><Name>" + name + u"</Name><Data>" + data + u"</Data></EventInfo>"),
                          exception.put());
        });
        // Once this returns, the delivery has been made, so a test can count the payloads straight
        // away without waiting.
        poller.join();
    }

    // Returns a copy, so callers can walk through it without the lock while further payloads
    // arrive.
    static std::vector<std::u16string> Payloads() {
        std::lock_guard<std::mutex> g(gReceived.lock);
        return gReceived.payloads;
    }

    // Waits (at most the limit) until a payload holds the text.
    static bool WaitFor(std::u16string_view text, std::chrono::milliseconds limit) {
        // The steady clock keeps the limit right when the system time is changed during the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        // Looks at least once, even with a limit of zero. The pause between looks lets the
        // component work, and the wait can exceed the limit by about one pause.
        do {
            for (const auto& p : Payloads())
                if (Has(p, text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    qv::ComPtr<ILoadableModule> module_;
    qv::ComPtr<IWSSEventAccess> events_;
    qv::ComPtr<IUnknown> sessions_;
};

TEST_F(EventTest, CapabilitiesListTheTriggersAndTheAccessorsWatchThem) {
    Bstr caps, exception;
    // No session is passed and the call is still expected to succeed: asking for the capabilities
    // needs no role, unlike subscribing.
    ASSERT_EQ(S_OK, events_->GetEventCapabilities(nullptr, caps.put(), exception.put()));
    const std::u16string text = caps.str();
    EXPECT_TRUE(Has(text, u"<Notification method='bsi:IBaseClient'>")) << caps.utf8();
    EXPECT_TRUE(Has(text, u"\t<MaximumDuration>PT1H</MaximumDuration>\n\t<MaximumSubscriptions>8</MaximumSubscriptions>"))
        << caps.utf8();
    // Two triggered values, in document order, each naming the element it fills.
    const size_t state = text.find(u"<XPath>/xdm:Device/dd:Status/dd:State</XPath>");
    // The path tells the tray apart by its id attribute, written in double quotes although the
    // description uses single ones.
    const size_t tray = text.find(u"<XPath>/xdm:Device/dd:Status/dd:Tray[@id=\"1\"]/dd:Level</XPath>");
    EXPECT_NE(std::u16string::npos, state) << caps.utf8();
    EXPECT_NE(std::u16string::npos, tray) << caps.utf8();
    EXPECT_LT(state, tray);
    // The text is also parsed as a whole, since the searches above would not notice a missing end
    // tag. The temporary document lives until the end of the statement.
    EXPECT_TRUE(qv::dom::LoadXml(qv::dom::CreateDocument().get(), text)) << caps.utf8();
    {
        // The block releases the lock before Stop is called. Stop leads to DisableTrigger, which
        // takes the same lock, so holding it would hang the test.
        std::lock_guard<std::mutex> g(gWatch.lock);
        EXPECT_EQ((std::vector<std::string>{"enable 2.1 2.1", "enable tray-level tray-level"}), gWatch.calls);
    }
    EXPECT_EQ(S_OK, module_->Stop());
    std::lock_guard<std::mutex> g(gWatch.lock);
    // Only the last call is compared: the tray, enabled last, is also disabled last.
    EXPECT_EQ("disable tray-level tray-level", gWatch.calls.back());
}

TEST_F(EventTest, TriggerFiresAndResetRearmsIt) {
    const std::u16string id = Subscribe(Subscription(
        u"c&1", {{u"/xdm:Device/dd:Status/dd:State = 'Busy'", u"/xdm:Device/dd:Status/dd:State != 'Busy'",
                  u"<GetData>/xdm:Device/dd:Status/dd:Name</GetData>"}}));
    // An assertion, because the payload checks below compare with this ID and an empty one would
    // tell nothing.
    ASSERT_EQ(36u, id.size());
    // The smallest polling rates go to the accessor: the event's 30 s, the description's 5 s for jobs.
    {
        std::lock_guard<std::mutex> g(gWatch.lock);
        ASSERT_FALSE(gWatch.timers.empty());
        EXPECT_EQ((std::pair<unsigned, unsigned>{30, 5}), gWatch.timers.back());
    }
    // The data bytes go through the enumeration before the conditions see them: 03 becomes Busy
    // and 01 becomes Other. The counts are totals since the test began, so 1, 1, 1, 2 means that
    // only the first and the fourth report send something.
    struct Step {
        const char16_t* data;
        size_t payloads;  // after the report
    } steps[] = {
        {u"03", 1},  // Busy: fires
        {u"03", 1},  // still Busy: disarmed
        {u"01", 1},  // back to Other: re-armed, no payload
        {u"03", 2},  // Busy again: fires
    };
    for (const auto& s : steps) {
        Report(u"2.1", s.data);
        EXPECT_EQ(s.payloads, Payloads().size()) << qv::ToUtf8(s.data);
    }
    const auto payloads = Payloads();
    ASSERT_EQ(2u, payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::u16string& p = payloads[i];
        EXPECT_TRUE(qv::dom::LoadXml(qv::dom::CreateDocument().get(), p)) << qv::ToUtf8(p);
        EXPECT_EQ(id, Between(p, u"<SubscriptionID>", u"</SubscriptionID>"));
        // The cookie went in as c&1 and comes back escaped, as Between returns the raw text of the
        // payload.
        EXPECT_EQ(u"c&amp;1", Between(p, u"<ClientCookie>", u"</ClientCookie>"));
        // The sequence starts at 1 and counts payloads sent, not changes reported: the second
        // payload carries 2 although it comes from the fourth report.
        EXPECT_EQ(qv::ToUtf16(std::to_string(i + 1)), Between(p, u"<Sequence>", u"</Sequence>"));
        EXPECT_TRUE(Has(p, u"\t\t<XPath>/xdm:Device/dd:Status/dd:State</XPath>\n\t\t<Value>Busy</Value>"))
            << qv::ToUtf8(p);
        // Behind the changed value stands what the GetData element asked for. The name was never
        // reported, so its OK can only come from a read through the accessor.
        EXPECT_TRUE(Has(Between(p, u"</ChangedValue>", u"</Event>"), u"OK")) << qv::ToUtf8(p);
    }
    // A change of another value, and an unknown trigger, reach no entry.
    Report(u"tray-level", u"00 07");
    Bstr exception;
    qv::ComPtr<IPUComBaseClient> sink;
    // Asks the component itself for the sink, because Report does not pass on the result and the
    // exception text that are compared here.
    ASSERT_EQ(S_OK, module_->QueryInterface(IID_IPUComBaseClient, sink.put_void()));
    EXPECT_EQ(flowspec::kCannotServe,
              sink->Deliver(Bstr(u"<EventInfo><Name>9.9</Name><Data>01</Data></EventInfo>"), exception.put()));
    EXPECT_EQ("The event is not supported", exception.utf8());
    EXPECT_EQ(2u, Payloads().size());

    // The last subscription gone, the accessor stops polling.
    EXPECT_EQ(S_OK, events_->UnsubscribeForEvents(Bstr(u"admin"), Bstr(id), exception.put()));
    // Taken only after the unsubscription, which leads to both timer methods and so needs the lock
    // itself. Two calls with zero make up the pair.
    std::lock_guard<std::mutex> g(gWatch.lock);
    EXPECT_EQ((std::pair<unsigned, unsigned>{0, 0}), gWatch.timers.back());
}

TEST_F(EventTest, OneShotEventsFireOnceAndKeepTheirSubscription) {
    const std::u16string id =
        Subscribe(Subscription(u"once", {{{}, {}, u"<unsubscribeOnNotification/>"}, {u"false()"}}));
    // Both reports make the state Busy. The first event has no condition and would send twice if
    // it were not a one-shot; the second has a condition that is never true. One payload in all
    // therefore shows that the first event was spent.
    Report(u"2.1", u"03");
    Report(u"2.1", u"03");
    const auto payloads = Payloads();
    ASSERT_EQ(1u, payloads.size());
    EXPECT_TRUE(Has(payloads[0], u"<EventPayload Unsubscribe=\"true\">\n")) << qv::ToUtf8(payloads[0]);
    // Without GetData the closing tags share a line, then an empty line.
    EXPECT_TRUE(Has(payloads[0], u"\t</ChangedValue></Event>\n\n</EventPayload>")) << qv::ToUtf8(payloads[0]);
    Bstr exception;
    // The renewal succeeds, so the subscription is still known although its one-shot event has
    // fired, in spite of the Unsubscribe mark in the payload.
    EXPECT_EQ(S_OK, events_->Resubscribe(Bstr(u"admin"), Bstr(id), Bstr(u"PT1M"), exception.put()));
    // A reset together with a one-shot is malformed.
    Bstr response;
    // The request is well-formed XML, so it fails with kCannotServe for the event it contains, and
    // the reason stands in that event's Failure element.
    EXPECT_EQ(flowspec::kCannotServe,
              events_->SubscribeForEvents(
                  Bstr(u"admin"), Bstr(Subscription(u"bad", {{{}, u"true()", u"<unsubscribeOnNotification/>"}})),
                  response.put(), exception.put()));
    EXPECT_TRUE(Has(exception.str(), u"<Failure>Malformed event: both reset and unsubscribeOnNotification exists."
                                     u"</Failure>"))
        << exception.utf8();
}

TEST_F(EventTest, ExpiresOnItsOwnAtTheRequestedDurationAndRenewalExtendsIt) {
    // Both last one second; only the first is renewed. No change is reported at all.
    const std::u16string renewed = Subscribe(Subscription(u"renewed", {{}}, u"PT1S", true));
    // Created before the other one is renewed, so the two start alike. Little may be put between
    // these lines: the first subscription has to be renewed within its single second.
    const std::u16string lapsing = Subscribe(Subscription(u"lapsing", {{}}, u"PT1S", true));
    Bstr exception;
    ASSERT_EQ(S_OK, events_->Resubscribe(Bstr(u"admin"), Bstr(renewed), Bstr(u"PT10M"), exception.put()));
    // The text includes the ID, so only the closing notice of the lapsed subscription ends the
    // wait. Six seconds leave room for a slow machine, given a duration of one.
    EXPECT_TRUE(WaitFor(u"<SubscriptionEndPayload>\n\t<SubscriptionID>" + lapsing, std::chrono::seconds(6)));
    EXPECT_EQ(flowspec::kUnknownSubscription,
              events_->Resubscribe(Bstr(u"admin"), Bstr(lapsing), Bstr(u"PT1H"), exception.put()));
    EXPECT_EQ("InvalidSubscriptionID", exception.utf8());
    EXPECT_EQ(S_OK, events_->Resubscribe(Bstr(u"admin"), Bstr(renewed), Bstr(u"PT1H"), exception.put()));
    // Neither a closing notice nor an event payload may name the renewed subscription, which would
    // have lapsed during the wait without its renewal.
    for (const auto& p : Payloads()) EXPECT_FALSE(Has(p, renewed)) << qv::ToUtf8(p);
    // A duration that is no xs:duration is refused.
    Bstr response;
    // The text is the one ParseDuration throws for the same input, but the result here is
    // kInvalidSubscription and not the parser's E_FAIL.
    EXPECT_EQ(flowspec::kInvalidSubscription,
              events_->SubscribeForEvents(Bstr(u"admin"), Bstr(Subscription(u"bad", {{}}, u"PT")), response.put(),
                                          exception.put()));
    EXPECT_EQ("Duration invalid - T informed with no time", exception.utf8());
}

TEST_F(EventTest, HostileConditionsReachNoFile) {
    // This file exists, can be read and holds exactly the value its condition asks for. If the
    // condition could load it, the condition would be true and the event would fire.
    const std::string secret = root() + "/secret.xml";
    ASSERT_TRUE(qv::test::WriteFile(secret, "<x>y</x>"));
    const std::u16string file = qv::ToUtf16(secret);
    // The control case shows that the report reaches the conditions at all; without it, silence
    // from the others would prove nothing. The count in the passwd case is at least 0 even for an
    // empty node set, so it stays quiet only if the document call itself fails. The stylesheet
    // case tries to close a quoted attribute and add elements of its own.
    struct Case {
        const char16_t* cookie;
        std::u16string trigger;
        bool fires;
    } cases[] = {
        {u"control", u"true()", true},
        {u"document", u"document('" + file + u"')/x = 'y'", false},
        {u"passwd", u"count(document('/etc/passwd')) >= 0", false},
        {u"stylesheet", u"true()\"/><xsl:copy-of select=\"document('/etc/passwd')\"/><xsl:value-of select=\"true()",
         false},
        {u"element", u"<xsl:value-of select='true()'/>", false},
        {u"not a condition", u"/[", false},
    };
    // Subscribe expects success for each of these, so a condition that cannot be evaluated is not
    // refused here; it just never fires. The six subscriptions stay within the eight the
    // description declares.
    for (const auto& c : cases) Subscribe(Subscription(c.cookie, {{c.trigger}}));
    Report(u"2.1", u"03");
    const auto payloads = Payloads();
    for (const auto& c : cases) {
        bool found = false;
        // Cookies are compared with the raw payload text, so they must not contain characters that
        // escaping changes.
        for (const auto& p : payloads) found = found || Between(p, u"<ClientCookie>", u"</ClientCookie>") == c.cookie;
        EXPECT_EQ(c.fires, found) << qv::ToUtf8(c.cookie);
    }
    // Catches what the loop above cannot see: a second payload with the same cookie, or one with a
    // cookie that belongs to no case.
    ASSERT_EQ(1u, payloads.size());
    EXPECT_FALSE(Has(payloads[0], u"root:")) << qv::ToUtf8(payloads[0]);
}

TEST_F(EventTest, OnlyTheOwningAdminSessionChangesASubscription) {
    const std::u16string id = Subscribe(Subscription(u"mine", {{}}));
    // Word for word what the authority returns for the admin, passed as a session ID. It must fail
    // because the ID is looked up, not read as session information.
    const char16_t* forged = u"<SessionInfo><Name>ann</Name><GrantedRole>ServiceAdmin</GrantedRole></SessionInfo>";
    struct Case {
        const char* what;
        const char16_t* session;
        HRESULT hr;
        const char* exception;
    } cases[] = {
        {"a text claiming ServiceAdmin", forged, flowspec::kInvalidSession, "InvalidSessionID"},
        {"the owner without the role", u"viewer", flowspec::kAuthorizationFailed, "AuthorizationFailed"},
        {"an admin of another name", u"other-admin", flowspec::kAuthorizationFailed, "AuthorizationFailed"},
    };
    // The cases share one subscription. A refused cancellation that removed it after all would
    // show in the next case as kUnknownSubscription instead of the expected result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bstr renewed, cancelled, response, subscribed;
        EXPECT_EQ(c.hr, events_->Resubscribe(Bstr(c.session), Bstr(id), Bstr(u"PT1M"), renewed.put()));
        EXPECT_EQ(c.exception, renewed.utf8());
        EXPECT_EQ(c.hr, events_->UnsubscribeForEvents(Bstr(c.session), Bstr(id), cancelled.put()));
        EXPECT_EQ(c.exception, cancelled.utf8());
    }
    Bstr response, exception;
    EXPECT_EQ(flowspec::kInvalidSession, events_->SubscribeForEvents(Bstr(forged), Bstr(Subscription(u"f", {{}})),
                                                                     response.put(), exception.put()));
    // The subscription is still there for its owner.
    EXPECT_EQ(S_OK, events_->Resubscribe(Bstr(u"admin"), Bstr(id), Bstr(u"PT1M"), exception.put()));
    EXPECT_EQ(S_OK, events_->UnsubscribeForEvents(Bstr(u"admin"), Bstr(id), exception.put()));
    // The ID is forgotten as soon as it is cancelled: the same call by the same owner now finds
    // nothing.
    EXPECT_EQ(flowspec::kUnknownSubscription, events_->UnsubscribeForEvents(Bstr(u"admin"), Bstr(id), exception.put()));
}

TEST_F(EventTest, RequestsThatFailSayWhy) {
    const std::u16string good = u"<Notification method='bsi:IBaseClient'><Input><URI>progID:QvTest.EventConsumer</URI>"
                                u"</Input></Notification>";
    const std::u16string event = u"<Event><XPath>" + std::u16string(kStatePath) + u"</XPath></Event>";
    // The path exists in the description, but its value has no trigger, so it selects no event.
    // That makes it a well-formed event that fails.
    const std::u16string none = u"<Event><XPath>/xdm:Device/dd:Status/dd:Name</XPath></Event>";
    // Two kinds of failure are told apart. A request that is wrong in itself gives
    // kInvalidSubscription and a short text. A request whose events fail gives kCannotServe and a
    // report that lists the failed events only. With ignoreErrors the call succeeds if at least
    // one event remains, and the report is still filled in. A path is escaped in the report, so
    // a&lt;b comes back as it was sent.
    struct Case {
        const char* what;
        std::u16string text;
        HRESULT hr;
        std::string exception;
    } cases[] = {
        {"not XML", u"<EventSubscription>", flowspec::kInvalidSubscription, "InvalidEventSubscription"},
        {"no method", u"<EventSubscription><Notification/>" + event + u"</EventSubscription>",
         flowspec::kInvalidSubscription, "Invalid NotificationType"},
        {"other method",
         u"<EventSubscription><Notification method='x'><Input><URI>progID:a</URI></Input></Notification>" + event +
             u"</EventSubscription>",
         flowspec::kInvalidSubscription, "Unsupported Notification method"},
        {"URI without progID",
         u"<EventSubscription><Notification method='bsi:IBaseClient'><Input><URI>http://a</URI></Input>"
         u"</Notification>" + event + u"</EventSubscription>",
         flowspec::kInvalidSubscription, "Invalid Notification URI"},
        {"end without URI",
         u"<EventSubscription>" + good + u"<SubscriptionEnd method='bsi:IBaseClient'/>" + event +
             u"</EventSubscription>",
         flowspec::kInvalidSubscription, "Invalid SubscriptionEnd"},
        {"no event", u"<EventSubscription>" + good + u"</EventSubscription>", flowspec::kInvalidSubscription,
         "The event subscription selected no events"},
        {"only event watches nothing, even ignoring errors",
         u"<EventSubscription ignoreErrors='true'>" + good + none + u"</EventSubscription>", flowspec::kCannotServe,
         "<EventSubscription>\n<Event>\n\t<XPath>/xdm:Device/dd:Status/dd:Name</XPath>\n\t<Failure>The XPath "
         "selected no events.</Failure>\n</Event>\n</EventSubscription>\n"},
        {"one of two fails",
         u"<EventSubscription>" + good + event + u"<Event><XPath>a&lt;b</XPath></Event></EventSubscription>",
         flowspec::kCannotServe,
         "<EventSubscription>\n<Event>\n\t<XPath>a&lt;b</XPath>\n\t<Failure>The XPath selected no "
         "events.</Failure>\n</Event>\n</EventSubscription>\n"},
        {"one of two fails, errors ignored",
         u"<EventSubscription ignoreErrors='true'>" + good + event + none + u"</EventSubscription>", S_OK,
         "<EventSubscription>\n<Event>\n\t<XPath>/xdm:Device/dd:Status/dd:Name</XPath>\n\t<Failure>The XPath "
         "selected no events.</Failure>\n</Event>\n</EventSubscription>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bstr response, exception;
        EXPECT_EQ(c.hr, events_->SubscribeForEvents(Bstr(u"admin"), Bstr(c.text), response.put(), exception.put()));
        EXPECT_EQ(c.exception, exception.utf8());
        // Compares two truth values, so it also fails when a refused request returns a
        // subscription ID.
        EXPECT_EQ(c.hr == S_OK, Has(response.str(), u"<SubscriptionResults>\n\t<SubscriptionID>"));
    }
}

// A description whose events are declared by capabilities, with or without polling.
std::u16string WithEvents(const std::u16string& capabilities, const std::u16string& polling = {}) {
    std::u16string wfd = kWfd;
    // The end tag is not part of the replaced range and stays in place, while the start tag is
    // replaced and therefore written again. An empty polling argument leaves a description without
    // polling rates.
    const size_t from = wfd.find(u"<Events>"), to = wfd.find(u"</Events>");
    return wfd.replace(from, to - from, u"<Events>" + capabilities + polling);
}

// An empty method or duration is left out; so is a null maximum.
std::u16string Capabilities(const std::u16string& method, const std::u16string& duration, const char16_t* maximum) {
    // The maximum is a pointer so that an empty element and a missing one can be told apart: the
    // first is read as 0, the second is refused.
    std::u16string c = u"<EventCapabilities>";
    if (!method.empty()) c += u"<NotificationMechanisms><Notification method='" + method + u"'/></NotificationMechanisms>";
    if (!duration.empty()) c += u"<MaximumDuration>" + duration + u"</MaximumDuration>";
    if (maximum) c += u"<MaximumSubscriptions>" + std::u16string(maximum) + u"</MaximumSubscriptions>";
    return c + u"</EventCapabilities>";
}

TEST_F(EventTest, CapabilitiesAreReadOrRefusedAsDeclared) {
    const std::u16string both = u"<Polling><PollingRate>60</PollingRate><JobPollingRate>5</JobPollingRate></Polling>";
    struct Case {
        const char* what;
        std::u16string wfd;
        const char* failure;  // null: read
        // For a refused description these are not compared, as Read throws first. Numbers skip
        // leading blanks and end at the first character that is no digit: "  12" gives 12, "7 at
        // most" gives 7, "many" gives 0. The rates count only as a pair: with one missing, both
        // fall back to 600 and 10, while "soon" beside 5 gives 0 and 5.
        uint32_t maximum, polling, jobPolling;
    } cases[] = {
        {"as declared", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"8"), both), nullptr, 8, 60, 5},
        {"a maximum behind blanks", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"  12")), nullptr, 12, 600, 10},
        {"a maximum with text behind it", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"7 at most")), nullptr, 7,
         600, 10},
        {"a maximum that is no number", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"many")), nullptr, 0, 600,
         10},
        {"an empty maximum", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"")), nullptr, 0, 600, 10},
        {"only one polling rate", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"8"),
                                             u"<Polling><PollingRate>60</PollingRate></Polling>"), nullptr, 8, 600, 10},
        {"a polling rate that is no number",
         WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", u"8"),
                    u"<Polling><PollingRate>soon</PollingRate><JobPollingRate>5</JobPollingRate></Polling>"),
         nullptr, 8, 0, 5},
        {"no maximum", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", nullptr), both),
         "WFDescription - Invalid MaximumSubscriptions in EventCapabilities", 0, 0, 0},
        {"no duration", WithEvents(Capabilities(u"bsi:IBaseClient", u"", u"8"), both),
         "WFDescription - Invalid MaximumDuration in EventCapabilities", 0, 0, 0},
        {"no method", WithEvents(Capabilities(u"", u"PT1H", u"8"), both),
         "WFDescription - Invalid NotificationMechanisms in EventCapabilities", 0, 0, 0},
        {"another method", WithEvents(Capabilities(u"http", u"PT1H", u"8"), both),
         "WFDescription - Invalid NotificationMechanisms in EventCapabilities", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPXMLDocument doc = CPXMLDocument::LoadXML(c.wfd);
        flowspec::EventIndex index;
        // One loop serves both outcomes. A case that should fail but is read is caught by the null
        // check in the try block, and the reverse by the assertion in the handler.
        try {
            EXPECT_TRUE(index.Read(doc.Document().Get()));
            EXPECT_EQ(nullptr, c.failure);
            EXPECT_EQ(c.maximum, index.maximumSubscriptions());
            EXPECT_EQ(c.polling, index.pollingRate());
            EXPECT_EQ(c.jobPolling, index.jobPollingRate());
            // The number is written back as it was read, so a maximum of "  12" appears as plain
            // 12.
            EXPECT_TRUE(Has(index.GetCapabilities(), u"\t<MaximumSubscriptions>" + qv::ToUtf16(std::to_string(c.maximum)) +
                                                         u"</MaximumSubscriptions>\n"));
        } catch (const CPException& e) {
            ASSERT_NE(nullptr, c.failure) << e.what();
            EXPECT_STREQ(c.failure, e.what());
            EXPECT_EQ(flowspec::kCannotServe, e.code());
        }
    }
    // Such a description is not taken into service.
    PutDescription(u"unlimited.wfd", WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", nullptr)));
    // A device and a description of its own, so the component of the fixture is not touched. Init
    // already refuses the description, and Start on a component without a successful Init fails
    // too.
    RegisterDevice(u"QV6X", u"10.0.0.6", u"NET", u"unlimited.wfd");
    qv::ComPtr<ILoadableModule> other;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFDescription, other));
    EXPECT_EQ(flowspec::kCannotServe, other->Init(Bstr(u"QV6X/NET/10.0.0.6")));
    EXPECT_EQ(E_FAIL, other->Start());
}

// The trigger paths know the prefixes declared on the children of the root;
// a prefix declared only on the root itself is not known to them.
TEST_F(EventTest, TriggerPathsKnowThePrefixesOfTheRootsChildren) {
    // The dev prefix names the same namespace as xdm. A case that declares only dev on an element
    // thus shows that the prefix matters there, not just the namespace.
    const std::u16string xdm = u" xmlns:xdm='" + kXdm + u"'", dev = u" xmlns:dev='" + kXdm + u"'";
    const std::u16string dd = u" xmlns:dd='" + kDd + u"'";
    struct Case {
        const char* what;
        // Each text goes into the start tag of one element. In each case xdm and dd are in scope
        // at the device element, either from the root or from itself, so the XML always loads and
        // only the reading of the triggers can fail.
        std::u16string root, device, events;  // declarations on each element
        bool read;
    } cases[] = {
        {"on xdm:Device", u"", xdm + dd, u"", true},
        {"on the root only", xdm + dd, u"", u"", false},
        {"on the root and on another child of it", xdm + dd, u"", xdm + dd, true},
        {"on both, another prefix on the root", dev + dd, xdm + dd, u"", true},
        {"on both, another prefix on xdm:Device", xdm + dd, dev + dd, u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string wfd = kWfd;
        // Replaces a start tag with its bare name and the given declarations, dropping those it
        // had. The name ends at the first blank or closing bracket. The tag must be spelled
        // exactly as in kWfd; otherwise find returns npos and replace throws.
        auto declare = [&wfd](const std::u16string& tag, const std::u16string& declarations) {
            wfd.replace(wfd.find(tag), tag.size(), tag.substr(0, tag.find_first_of(u" >")) + declarations + u">");
        };
        declare(u"<xdm:Device" + xdm + dd + u">", c.device);
        declare(u"<Events>", c.events);
        declare(u"<WorkflowSynthesizer>", c.root);
        CPXMLDocument doc = CPXMLDocument::LoadXML(wfd);
        flowspec::EventIndex index;
        try {
            EXPECT_TRUE(index.Read(doc.Document().Get()));
            EXPECT_TRUE(c.read);
            // A successful read must also yield usable paths: a path without variables resolves to
            // itself, the trigger is found by name, and the listed path keeps the xdm prefix even
            // if the root also declares another one.
            EXPECT_EQ(std::vector<std::u16string>{kStatePath}, index.ResolveXPath(kStatePath));
            EXPECT_TRUE(index.FindTrigger(u"tray-level"));
            EXPECT_TRUE(Has(index.GetCapabilities(), u"<XPath>/xdm:Device/dd:Status/dd:Tray[@id=\"1\"]/dd:Level</XPath>"))
                << qv::ToUtf8(index.GetCapabilities());
        } catch (const CPException& e) {
            EXPECT_FALSE(c.read) << e.what();
            EXPECT_STREQ("WFDescription - Could not read xdm events", e.what());
            EXPECT_EQ(flowspec::kCannotServe, e.code());
        }
    }
}

TEST_F(EventTest, AccessorThreadsDeliverWhileSubscriptionsChange) {
    // Without a condition each report gives exactly one payload. The subscriptions of the other
    // thread never fire, so the expected total depends on this one alone.
    const std::u16string id = Subscribe(Subscription(u"busy", {{}}));
    constexpr int kThreads = 4, kReports = 10;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Subscriptions come and go on the component's side meanwhile.
        HRESULT co = CoInitialize(nullptr);
        // Each round cancels what it subscribed, so apart from the busy subscription at most one
        // exists at a time.
        while (!stop) {
            Bstr response, exception;
            if (events_->SubscribeForEvents(Bstr(u"admin"), Bstr(Subscription(u"churn", {{u"false()"}})),
                                            response.put(), exception.put()) == S_OK)
                events_->UnsubscribeForEvents(Bstr(u"admin"),
                                              Bstr(Between(response.str(), u"<SubscriptionID>", u"</SubscriptionID>")),
                                              exception.put());
        }
        // COM asks for one CoUninitialize for each successful CoInitialize, and none after a
        // failed one.
        if (SUCCEEDED(co)) CoUninitialize();
    });
    std::vector<std::thread> pollers;
    for (int t = 0; t < kThreads; ++t)
        pollers.emplace_back([] {
            // Report starts a thread of its own for each change, so up to four deliveries overlap.
            // Odd rounds send 03 and even ones 01; the value makes no difference to an event
            // without a condition.
            for (int r = 0; r < kReports; ++r) Report(u"2.1", r % 2 ? u"03" : u"01");
        });
    // The reporting threads are joined before the flag is set, so subscriptions keep changing for
    // as long as changes are reported.
    for (auto& p : pollers) p.join();
    stop = true;
    // Must be done before the first assertion below: returning from the test with a joinable
    // thread would end the whole process.
    churn.join();
    const auto payloads = Payloads();
    ASSERT_EQ(size_t(kThreads * kReports), payloads.size());
    std::set<std::u16string> sequences;
    for (const auto& p : payloads) {
        EXPECT_EQ(u"busy", Between(p, u"<ClientCookie>", u"</ClientCookie>"));
        sequences.insert(Between(p, u"<Sequence>", u"</Sequence>"));
    }
    // 4 threads with 10 reports give 40 payloads. A set of 40 means no number was given out twice,
    // even when deliveries overlapped.
    EXPECT_EQ(size_t(kThreads * kReports), sequences.size());
    Bstr exception;
    EXPECT_EQ(S_OK, events_->UnsubscribeForEvents(Bstr(u"admin"), Bstr(id), exception.put()));
}

TEST(DurationTest, ParsesAddsAndComparesDurations) {
    using flowspec::Duration;
    // The parser keeps the fields as written: 36 hours stay 36 hours. A lower-case start is
    // accepted, and a bare P is a duration of zero, while a T must be followed by a time. Signs
    // and fractions are refused.
    struct Parse {
        const char16_t* text;
        Duration d;
        const char* failure;
    } parses[] = {
        {u"P1Y2M3DT10H30M", {1, 2, 3, 10, 30, 0}, nullptr},
        {u"PT36H", {0, 0, 0, 36, 0, 0}, nullptr},
        {u"p1d", {0, 0, 1, 0, 0, 0}, nullptr},
        {u"P", {}, nullptr},
        {u"PT", {}, "Duration invalid - T informed with no time"},
        {u"P5", {}, "Duration invalid - extra value"},
        {u"-P1D", {}, "Duration invalid - must start with 'P' or 'p'"},
        {u"PT1.5S", {}, "Duration invalid - character not supported"},
        {u"P1H", {}, "Duration invalid - 'T' or value missing before H/h"},
        {u"PM", {}, "Duration invalid - no value informed before M/m"},
    };
    for (const auto& p : parses) {
        SCOPED_TRACE(qv::ToUtf8(p.text));
        try {
            Duration d = flowspec::ParseDuration(p.text);
            EXPECT_EQ(nullptr, p.failure);
            EXPECT_EQ(std::tie(p.d.years, p.d.months, p.d.days, p.d.hours, p.d.minutes, p.d.seconds),
                      std::tie(d.years, d.months, d.days, d.hours, d.minutes, d.seconds));
        } catch (const CPException& e) {
            ASSERT_NE(nullptr, p.failure);
            EXPECT_STREQ(p.failure, e.what());
            EXPECT_EQ(E_FAIL, e.code());
        }
    }
    using flowspec::LocalDateTime;
    // Adding a month keeps the day if it exists and otherwise takes the last day of the month: 31
    // January becomes 28 February in 2026 and 29 February in the leap year 2028. Seconds carry
    // through to the year, and 36 hours from midnight end at noon of the next day.
    struct Add {
        LocalDateTime start;
        const char16_t* duration;
        LocalDateTime end;
    } adds[] = {
        {LocalDateTime::Make(2026, 1, 31, 10, 0, 0), u"P1M", LocalDateTime::Make(2026, 2, 28, 10, 0, 0)},
        {LocalDateTime::Make(2028, 1, 31, 10, 0, 0), u"P1M", LocalDateTime::Make(2028, 2, 29, 10, 0, 0)},
        {LocalDateTime::Make(2026, 12, 31, 23, 59, 59), u"PT1S", LocalDateTime::Make(2027, 1, 1, 0, 0, 0)},
        {LocalDateTime::Make(2026, 3, 1, 0, 0, 0), u"PT36H", LocalDateTime::Make(2026, 3, 2, 12, 0, 0)},
    };
    for (const auto& a : adds) {
        LocalDateTime end = flowspec::AddDuration(a.start, flowspec::ParseDuration(a.duration));
        // Two times are equal if neither lies before the other.
        EXPECT_FALSE(end.Before(a.end) || a.end.Before(end)) << qv::ToUtf8(a.duration) << " " << end.year << "-"
                                                             << end.month << "-" << end.day;
        EXPECT_EQ(LocalDateTime::Status::Valid, end.status);
    }
    // Impossible dates are marked as invalid and not rolled over: 31 April does not become 1 May,
    // nor hour 24 the next midnight.
    EXPECT_EQ(LocalDateTime::Status::Invalid, LocalDateTime::Make(2026, 4, 31, 0, 0, 0).status);
    EXPECT_EQ(LocalDateTime::Status::Invalid, LocalDateTime::Make(2026, 4, 1, 24, 0, 0).status);
    const Duration max = flowspec::ParseDuration(u"P1Y2M3DT10H30M");
    const Duration tenMinutes = flowspec::ParseDuration(u"PT10M"), twoYears = flowspec::ParseDuration(u"P2Y");
    // Addresses are compared because ShorterDuration returns a reference to one of its arguments.
    // The arguments must therefore outlive the result, as these named constants do.
    EXPECT_EQ(&tenMinutes, &flowspec::ShorterDuration(max, tenMinutes));
    EXPECT_EQ(&max, &flowspec::ShorterDuration(max, twoYears));
    // Not comparable: a month against 30 days gives the second.
    const Duration month = flowspec::ParseDuration(u"P1M"), days = flowspec::ParseDuration(u"P30D");
    EXPECT_EQ(&days, &flowspec::ShorterDuration(month, days));
}

TEST_F(EventTest, NotificationsThatCannotBeTakenFailWithTheirText) {
    qv::ComPtr<IPUComBaseClient> sink;
    ASSERT_EQ(S_OK, module_->QueryInterface(IID_IPUComBaseClient, sink.put_void()));
    // All four give the same result code, so only the text tells the reasons apart. An unclosed
    // document and plain text fail in loading, a document without Data fails in its content, and
    // the last is complete but names a trigger the description does not have.
    struct Case {
        const char16_t* info;
        const char* exception;
    } cases[] = {
        {u"<EventInfo><Name>2.1</Name>", "Failed to load XML Document"},
        {u"not XML at all", "Failed to load XML Document"},
        {u"<EventInfo><Name>2.1</Name></EventInfo>", "Invalid EventInfo"},
        {u"<EventInfo><Name>9.9</Name><Data>01</Data></EventInfo>", "The event is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.info));
        Bstr exception;
        EXPECT_EQ(flowspec::kCannotServe, sink->Deliver(Bstr(c.info), exception.put()));
        EXPECT_EQ(c.exception, exception.utf8());
    }
}

TEST_F(EventTest, DurationsThatEndBeyondTheCalendarAreRefused) {
    const std::u16string kept = Subscribe(Subscription(u"kept", {{}}, u"PT10M"));
    // Each duration reaches too far through another unit. The one in days does not even fit into
    // 32 bits, and it must end in the same refusal as the others.
    for (const char16_t* duration : {u"P2147483647M", u"P2147483647Y", u"P99999999999D", u"PT2147483647H"}) {
        SCOPED_TRACE(qv::ToUtf8(duration));
        Bstr response, exception;
        EXPECT_EQ(flowspec::kCannotServe,
                  events_->SubscribeForEvents(Bstr(u"admin"), Bstr(Subscription(u"long", {{}}, duration)),
                                              response.put(), exception.put()));
        EXPECT_EQ("Error processing duration time", exception.utf8());
        EXPECT_EQ(flowspec::kCannotServe,
                  events_->Resubscribe(Bstr(u"admin"), Bstr(kept), Bstr(duration), exception.put()));
        EXPECT_EQ("Error processing duration time", exception.utf8());
    }
    // The refused renewals left the subscription as it was.
    Bstr exception;
    EXPECT_EQ(S_OK, events_->Resubscribe(Bstr(u"admin"), Bstr(kept), Bstr(u"PT1M"), exception.put()));

    using flowspec::Duration;
    using flowspec::LocalDateTime;
    const LocalDateTime start = LocalDateTime::Make(2026, 1, 31, 23, 59, 59);
    // Adding one of these to a field of the start can exceed the range of int: 2026 + INT_MAX
    // years, for example. The result must come back as invalid and not as a wrapped date.
    for (const Duration& d : {Duration{INT_MAX, 0, 0, 0, 0, 0}, Duration{0, INT_MAX, 0, 0, 0, 0},
                              Duration{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                              Duration{0, 0, INT_MAX, 0, 0, 0}})
        EXPECT_EQ(LocalDateTime::Status::Invalid, flowspec::AddDuration(start, d).status);
    // As many seconds last 68 years.
    EXPECT_EQ(LocalDateTime::Status::Valid, flowspec::AddDuration(start, Duration{0, 0, 0, 0, 0, INT_MAX}).status);
}

TEST_F(EventTest, MaximumSubscriptionsAboveThirtyTwoBitsReadAsTheLargest) {
    // Cut to 32 bits, the first would read as 0 and the second as 1. The third does not fit into
    // 64 bits either. All of them must stop at 4294967295.
    for (const char16_t* maximum : {u"4294967296", u"4294967297", u"99999999999999999999999"}) {
        SCOPED_TRACE(qv::ToUtf8(maximum));
        CPXMLDocument doc = CPXMLDocument::LoadXML(WithEvents(Capabilities(u"bsi:IBaseClient", u"PT1H", maximum)));
        flowspec::EventIndex index;
        ASSERT_TRUE(index.Read(doc.Document().Get()));
        EXPECT_EQ(4294967295u, index.maximumSubscriptions());
    }
}

}  // namespace
