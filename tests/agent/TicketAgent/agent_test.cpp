// The ticket agent and its parent by name and through their interfaces, over
// the fixture transports: what each call answers and exactly what reaches
// the transport and the transport descriptor.
#include <chrono>
#include <functional>
#include <thread>
#include "agent_test.h"
#include "common/Utf8Streams.h"
#include "registration.h"

namespace agenttest {
namespace {

// The address as it appears in the recorded calls, which hold UTF-8 text.
const std::string kA = qv::ToUtf8(kAddressA);
// Each read ends its own session, so that every read's calls show.
constexpr char kEachReadItsSession[] = "[Session]\nReadIdleMs=0\n";

// A new transport object for the address: the old one goes first.
std::vector<Call> Renew(const std::string& lib = "A", const std::string& address = kA) {
    // Three records in this order: the library frees the old object, makes a new one and
    // initializes it with the address. The tests put this in front of the calls they expect.
    return {{lib, "demaker", "object"}, {lib, "maker"}, {lib, "Initialize", address, "(null)", "false"}};
}

// Renew, then a session start answered "s1".
std::vector<Call> Session(std::vector<Call> then) {
    // Renew takes positions 0 to 2, StartSession 3 and setSessionID 4, so the caller's own calls
    // begin at position 5. It fits only where the test has set "s1" as the answer to StartSession.
    auto calls = Renew();
    calls.push_back({"A", "StartSession"});
    calls.push_back({"descriptor", "setSessionID", "s1"});
    calls.insert(calls.end(), then.begin(), then.end());
    return calls;
}

// A null string becomes "(null)", so a result that was never set can be told from one that is
// empty.
std::string Str(BSTR b) { return b ? qv::ToUtf8(qv::View(b)) : "(null)"; }

// Both classes come from one module and share a type library, so they go through the same
// registration check and differ only in id, names and description.
TEST_F(AgentTest, TheModuleRegistersTheAgentAndItsParent) {
    struct Case {
        const CLSID* clsid;
        const char16_t *progId, *vi, *description;
    } cases[] = {
        {&CLSID_TicketAgent, u"RADIZ.TicketAgent.1", u"RADIZ.TicketAgent", u"TicketAgent Class"},
        {&CLSID_TicketAgentParent, u"RADIZ.TicketAgentParent.1", u"RADIZ.TicketAgentParent", u"TicketAgentParent Class"},
    };
    for (const auto& c : cases) {
        qv::test::ExpectClassRegistered({.clsid = c.clsid, .description = c.description, .progId = c.progId,
                                         .versionIndependent = c.vi, .threading = u"Apartment",
                                         .typeLib = &LIBID_TicketAgentLib, .programmable = true});
    }
}

// Runs a table of calls against one agent and compares the full record of what reached the
// transport and the descriptor. A case fails on an additional, missing or reordered call as well
// as on a wrong result.
TEST_F(AgentTest, ThePartsOfTheAgentReachTheTransportWithTheirArguments) {
    // Written before the agent is made. With an idle time of 0 each read closes its session
    // itself, which is why the read cases expect an EndSession at the end.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/windows/qvos.ini", kEachReadItsSession));
    install_->Answer("StartSession", "s1");
    // Starts as an error that no step expects, so S_OK can only have been written by MakeAgent.
    HRESULT hr = E_UNEXPECTED;
    auto agent = MakeAgent(u"urn:wss:1", kAddressA, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(agent);
    // The first object has no predecessor, so loading the library comes first and there is no
    // demaker call.
    EXPECT_EQ((std::vector<Call>{{"A", "load"}, {"A", "maker"}, {"A", "Initialize", kA, "(null)", "false"}}),
              install_->Calls());
    // Drops the records of the creation, so that the first case starts from an empty list.
    install_->Forget();

    // Five interfaces of the same agent. Each pointer holds a reference of its own, so all of them
    // have to be released before the agent can go, as the end of the test does.
    auto session = As<ISessionControl>(agent.get());
    auto jobs = As<IJobControl>(agent.get());
    auto data = As<ITAXDMAccess>(agent.get());
    auto events = As<IPUComBaseEvent>(agent.get());
    auto access = As<ITAEventAccess>(agent.get());
    struct Case {
        const char* what;
        // What the transport is to return, by operation. An operation name with ".exception" or
        // ".result" behind it sets the additional text that comes with the answer, such as the
        // "<why/>" that a failed read hands back as its info.
        std::vector<std::pair<std::string, std::string>> answers;
        std::function<HRESULT(std::string&)> call;
        HRESULT hr;
        // Compared only when it isn't empty. A case that leaves it empty checks the result code
        // and the calls alone.
        std::string out;
        // The complete list in order. Most cases begin with a renewed object and a new session,
        // but GetSupportedEvents and GetEventProperties go straight to the object that is there,
        // and CancelJob expects no call at all. In the first job case the JobUri " j1 " reaches
        // the descriptor as "j1 ": the blank in front is dropped and the one behind stays. A reply
        // without PostURI still sets the descriptor, with a null address and -1 twice.
        std::vector<Call> calls;
    } cases[] = {
        {"a session starts", {}, [&](std::string&) { return session->StartSession(); }, S_OK, "", Session({})},
        {"a session ends", {}, [&](std::string&) { return session->EndSession(); }, S_OK, "",
         [] { auto c = Renew(); c.push_back({"A", "EndSession"}); return c; }()},
        {"a session restarts", {}, [&](std::string&) { return session->RestartSession(); }, S_OK, "",
         [] { auto c = Session({}); c.insert(c.begin(), Call{"descriptor", "setSessionID", "(null)"}); return c; }()},
        {"a session start without an ID", {{"StartSession", ""}}, [&](std::string&) { return session->StartSession(); },
         S_OK, "", [] { auto c = Renew(); c.push_back({"A", "StartSession"}); c.push_back({"descriptor", "setSessionID", ""}); return c; }()},
        {"a job is submitted",
         {{"SubmitJob", "<r><JobUri> j1 </JobUri><PostURI URI=\"p1\"/></r>"}},
         [&](std::string& out) { qv::Bstr r; HRESULT h = jobs->SubmitJob(qv::Bstr(u"<intent/>"), r.put()); out = Str(r.get()); return h; },
         S_OK, "<r><JobUri> j1 </JobUri><PostURI URI=\"p1\"/></r>",
         Session({{"A", "SubmitJob", "<intent/>", "true"}, {"descriptor", "set", "p1", "(null)", "0", "1"},
                  {"descriptor", "setJobURI", "j1 "}})},
        {"a job without a data address",
         {{"SubmitJob", "<r><JobUri>j2</JobUri></r>"}},
         [&](std::string&) { return jobs->SubmitJob(qv::Bstr(u"<i/>"), nullptr); }, S_OK, "",
         Session({{"A", "SubmitJob", "<i/>", "true"}, {"descriptor", "set", "(null)", "(null)", "-1", "-1"},
                  {"descriptor", "setJobURI", "j2"}})},
        {"a job the device refuses", {{"SubmitJob", "!throw"}},
         [&](std::string&) { return jobs->SubmitJob(qv::Bstr(u"<i/>"), nullptr); }, E_FAIL, "",
         Session({{"A", "SubmitJob", "<i/>", "true"}})},
        {"a job's status is not asked", {},
         [&](std::string& out) { qv::Bstr t; HRESULT h = jobs->QueryJobStatus(qv::Bstr(u"j1"), t.put()); out = Str(t.get()); return h; },
         E_FAIL, "(null)", {}},
        {"a job is not cancelled", {}, [&](std::string&) { return jobs->CancelJob(qv::Bstr(u"j1")); }, E_FAIL, "", {}},
        {"nor with a message", {},
         [&](std::string&) { return jobs->CancelJobWithMessage(qv::Bstr(u"j1"), qv::Bstr(u"m")); }, E_FAIL, "", {}},
        {"device data is read", {{"GetData", "<xdm>v</xdm>"}},
         [&](std::string& out) {
             // Document and info are joined in one string, so that one comparison covers both:
             // after a good read the info is still null.
             qv::Bstr info, doc;
             HRESULT h = data->GetData(qv::Bstr(u"/a/b"), qv::Bstr(u"x=urn:x"), info.put(), doc.put());
             out = Str(doc.get()) + "|" + Str(info.get());
             return h;
         },
         S_OK, "<xdm>v</xdm>|(null)",
         Session({{"A", "GetData", "/a/b", "x=urn:x", "true"}, {"A", "GetData.exception-slot", "(null)"}, {"A", "EndSession"}})},
        {"a failed read still ends the session", {{"GetData", ""}, {"GetData.exception", "<why/>"}},
         [&](std::string& out) {
             // The reverse of the case above: no document, but the transport's explanation in the
             // info. EndSession is expected here too, so a failure must not leave the session
             // open.
             qv::Bstr info, doc;
             HRESULT h = data->GetData(qv::Bstr(u"/a"), nullptr, info.put(), doc.put());
             out = Str(doc.get()) + "|" + Str(info.get());
             return h;
         },
         E_FAIL, "(null)|<why/>",
         Session({{"A", "GetData", "/a", "", "true"}, {"A", "GetData.exception-slot", "(null)"}, {"A", "EndSession"}})},
        {"device data is written", {{"SetData", "1"}, {"SetData.result", "<done/>"}},
         [&](std::string& out) { qv::Bstr info; HRESULT h = data->SetData(qv::Bstr(u"<set/>"), 7, info.put()); out = Str(info.get()); return h; },
         S_OK, "<done/>", Session({{"A", "SetData", "<set/>", "true", "(null)", "true"}})},
        {"a refused write", {{"SetData", "0"}},
         [&](std::string& out) { qv::Bstr info; HRESULT h = data->SetData(qv::Bstr(u"<set/>"), 0, info.put()); out = Str(info.get()); return h; },
         E_FAIL, "(null)", Session({{"A", "SetData", "<set/>", "false", "(null)", "true"}})},
        {"what may be written", {{"GetSettable", "<settable/>"}},
         [&](std::string& out) { qv::Bstr t; HRESULT h = data->GetSettable(t.put()); out = Str(t.get()); return h; },
         S_OK, "<settable/>", Session({{"A", "GetSettable", "true"}})},
        {"an event subscription is made", {{"Subscribe", "sub-1"}},
         [&](std::string& out) {
             // Subscribing renews the object but starts no session, so the expected list has no
             // StartSession. The info reads "No Info" although the call succeeded.
             qv::Bstr info, id;
             HRESULT h = events->Subscribe(qv::Bstr(u"<si/>"), qv::Bstr(u"<fp/>"), qv::Bstr(u"progID:X"), qv::Bstr(u"<s/>"),
                                          info.put(), id.put());
             out = Str(id.get()) + "|" + Str(info.get());
             return h;
         },
         S_OK, "sub-1|No Info", [] { auto c = Renew(); c.push_back({"A", "Subscribe", "<si/>", "<fp/>", "progID:X"}); return c; }()},
        {"a subscription without an ID", {{"Subscribe", ""}},
         [&](std::string& out) {
             // Null arguments reach the transport as empty strings. An empty subscription ID in
             // the answer counts as a failure, and the caller's ID stays null.
             qv::Bstr info, id;
             HRESULT h = events->Subscribe(nullptr, nullptr, nullptr, nullptr, info.put(), id.put());
             out = Str(id.get());
             return h;
         },
         E_FAIL, "(null)", [] { auto c = Renew(); c.push_back({"A", "Subscribe", "", "", ""}); return c; }()},
        {"an event subscription ends", {},
         [&](std::string&) { qv::Bstr info; return events->Unsubscribe(qv::Bstr(u"sub-1"), nullptr, info.put()); }, S_OK, "",
         Session({{"A", "Unsubscribe", "sub-1"}})},
        {"an unsubscribe the transport fails", {{"Unsubscribe", "!throw"}},
         [&](std::string&) { qv::Bstr info; return events->Unsubscribe(qv::Bstr(u"sub-1"), nullptr, info.put()); }, E_FAIL, "",
         Session({{"A", "Unsubscribe", "sub-1"}})},
        {"an unsubscribe without an ID", {},
         [&](std::string&) { qv::Bstr info; return events->Unsubscribe(qv::Bstr(u""), nullptr, info.put()); }, S_OK, "", {}},
        {"the supported events", {{"GetSupportedEvents", "e1|a<b"}},
         [&](std::string& out) { qv::Bstr info, list; HRESULT h = events->GetSupportedEvents(nullptr, info.put(), list.put()); out = Str(list.get()); return h; },
         S_OK,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SupportedEvents>\n  <Event>e1</Event>\n  <Event>a&lt;b</Event>\n</SupportedEvents>\n",
         {{"A", "GetSupportedEvents"}}},
        {"no list of events", {{"GetSupportedEvents", "!null"}},
         [&](std::string& out) { qv::Bstr info, list; HRESULT h = events->GetSupportedEvents(nullptr, info.put(), list.put()); out = Str(list.get()); return h; },
         S_OK, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SupportedEvents>\n</SupportedEvents>\n", {{"A", "GetSupportedEvents"}}},
        {"the properties of all events", {{"GetEventProperties", "p1"}},
         [&](std::string& out) { qv::Bstr info, list; HRESULT h = events->GetEventProperties(nullptr, nullptr, info.put(), list.put()); out = Str(list.get()); return h; },
         S_OK, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EventProperties>\n  <Name>p1</Name>\n</EventProperties>\n",
         {{"A", "GetEventProperties", "all"}}},
        {"the event capabilities", {{"GetEventCapabilities", "<caps/>"}},
         [&](std::string& out) { qv::Bstr info, t; HRESULT h = access->GetEventCapabilities(info.put(), t.put()); out = Str(t.get()); return h; },
         S_OK, "<caps/>", Session({{"A", "GetEventCapabilities"}, {"A", "GetEventCapabilities.exception-slot", "(null)"}})},
        {"events are subscribed", {{"SubscribeForEvents", "<SubscriptionResults/>"}},
         [&](std::string& out) {
             // A successful call returns the transport's text as it is. The exception slot shows
             // up as a second record of its own behind the call.
             qv::Bstr info, t;
             HRESULT h = access->SubscribeForEvents(qv::Bstr(u"<EventSubscription/>"), info.put(), t.put());
             out = Str(t.get());
             return h;
         },
         S_OK, "<SubscriptionResults/>",
         Session({{"A", "SubscribeForEvents", "<EventSubscription/>"}, {"A", "SubscribeForEvents.exception-slot", "(null)"}})},
        {"a subscription is renewed", {{"Resubscribe", "1"}},
         [&](std::string&) { qv::Bstr info; return access->Resubscribe(qv::Bstr(u"d1"), qv::Bstr(u"PT1H"), info.put()); }, S_OK, "",
         Session({{"A", "Resubscribe", "d1", "PT1H"}, {"A", "Resubscribe.exception-slot", "(null)"}})},
        {"events are unsubscribed", {{"UnsubscribeForEvents", "0"}, {"UnsubscribeForEvents.exception", "<gone/>"}},
         [&](std::string& out) { qv::Bstr info; HRESULT h = access->UnsubscribeForEvents(qv::Bstr(u"d1"), info.put()); out = Str(info.get()); return h; },
         E_FAIL, "<gone/>", Session({{"A", "UnsubscribeForEvents", "d1"}, {"A", "UnsubscribeForEvents.exception-slot", "(null)"}})},
        {"a unsubscription without an ID goes nowhere", {},
         [&](std::string&) { qv::Bstr info; return access->UnsubscribeForEvents(qv::Bstr(u""), info.put()); }, E_FAIL, "",
         Session({})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Answers stay set in the fixture until they are replaced, so they are put in place just
        // before the call and reset after it.
        for (auto& [op, answer] : c.answers) install_->Answer(op, answer);
        std::string out;
        EXPECT_EQ(c.hr, c.call(out));
        if (!c.out.empty()) {
            EXPECT_EQ(c.out, out);
        }
        EXPECT_EQ(c.calls, install_->Calls());
        install_->Forget();
        // Puts the shared fixture back for the next case. The case that answers StartSession with
        // an empty ID shows the need: without the reset, the job cases after it would record an
        // empty session ID in place of "s1".
        for (auto& [op, answer] : c.answers) install_->Answer(op, op == "StartSession" ? "s1" : "");
        install_->Answer("StartSession", "s1");
    }
    // The last reference frees the transport object, and the factory then
    // hands its library a null object.
    agent = nullptr;
    // The pointers gained from the agent go as well, since the transport object is freed only with
    // the last reference. The list was emptied after the last case, so the two demaker calls below
    // are all that the release causes.
    session = nullptr;
    jobs = nullptr;
    data = nullptr;
    events = nullptr;
    access = nullptr;
    EXPECT_EQ((std::vector<Call>{{"A", "demaker", "object"}, {"A", "demaker", "(null)"}}), install_->Calls());
}

// A library that can renew its object gets the object of the call before
// back for each read, until a call through it fails; a kept object whose
// session does not start (its host may be gone) gives way to a new object
// that asks again, so the caller sees what a new object would have answered.
TEST_F(AgentTest, AKeptObjectServesTheNextReadUntilACallThroughItFails) {
    ASSERT_TRUE(qv::test::WriteFile(root() + "/windows/qvos.ini", kEachReadItsSession));
    install_->Answer("StartSession", "s1");
    install_->Answer("GetData", "<xdm>v</xdm>");
    auto agent = MakeAgent(u"urn:wss:1", kAddressA);
    ASSERT_TRUE(agent);
    auto data = As<ITAXDMAccess>(agent.get());
    // The calls of the read itself, once its session is running. EndSession belongs to it because
    // the idle time is 0.
    const std::vector<Call> read = {{"A", "GetData", "/a", "", "true"}, {"A", "GetData.exception-slot", "(null)"},
                                    {"A", "EndSession"}};
    // Builds the expectation for one step: the given calls that provide an object, then the
    // session start with its ID, then the read.
    auto then = [&](std::vector<Call> calls, const std::string& id) {
        calls.push_back({"A", "StartSession"});
        calls.push_back({"descriptor", "setSessionID", id});
        calls.insert(calls.end(), read.begin(), read.end());
        return calls;
    };
    // A kept object costs one renew call, which takes the place of the demaker, maker and
    // Initialize calls of a new one.
    const std::vector<Call> kept = {{"A", "renew", "object"}};
    // renew and session are the library's answers during the step: "1" accepts the old object, "0"
    // declines it, and an empty session ID stands for a session that did not start.
    struct Step {
        const char* what;
        std::string renew, session;
        std::vector<Call> calls;
    } steps[] = {
        {"kept", "1", "s1", then(kept, "s1")},
        {"kept again", "1", "s1", then(kept, "s1")},
        {"the library declines", "0", "s1", then({{"A", "renew", "object"}, {"A", "demaker", "object"}, {"A", "maker"},
                                                  {"A", "Initialize", kA, "(null)", "false"}}, "s1")},
        {"kept, its session refused", "1", "",
         then([&] {
             // The kept object is renewed and its StartSession gives no ID. The agent then makes a
             // new object and asks again, which is the StartSession that the helper adds. That one
             // is empty too, but now the empty ID goes to the descriptor and the read is still
             // made.
             auto c = kept;
             c.push_back({"A", "StartSession"});
             for (const Call& r : Renew()) c.push_back(r);
             return c;
         }(), "")},
        {"new after the refusal", "1", "s1", then(Renew(), "s1")},
        {"kept once more", "1", "s1", then(kept, "s1")},
    };
    // The steps depend on their order. After the refused session the library would accept a
    // renewal, yet no renew call is expected, because the object of the failed session is not
    // offered again. The last step shows that the object made after it can be kept once more.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        install_->Answer("renew", step.renew);
        install_->Answer("StartSession", step.session);
        // Comes right before the read, so that the list holds this step's calls alone.
        install_->Forget();
        qv::Bstr info, doc;
        // All steps succeed from the caller's view, including those where the library declines or
        // the session is refused. Only the recorded calls differ.
        EXPECT_EQ(S_OK, data->GetData(qv::Bstr(u"/a"), nullptr, info.put(), doc.put()));
        EXPECT_EQ("<xdm>v</xdm>", Str(doc.get()));
        EXPECT_EQ(step.calls, install_->Calls());
    }
}

// Reads that follow each other share one session: it ends when they stop
// for the idle time, when one fails, when another call starts a session,
// and when the agent goes.
TEST_F(AgentTest, ReadsThatFollowEachOtherShareOneSession) {
    // Long enough for several reads in a row to fall into one session, and short enough for the
    // test to wait for the idle end.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/windows/qvos.ini", "[Session]\nReadIdleMs=300\n"));
    install_->Answer("StartSession", "s1");
    install_->Answer("GetData", "<xdm>v</xdm>");
    install_->Answer("SetData", "1");
    auto agent = MakeAgent(u"urn:wss:1", kAddressA);
    ASSERT_TRUE(agent);
    auto data = As<ITAXDMAccess>(agent.get());
    const std::vector<Call> read = {{"A", "GetData", "/a", "", "true"}, {"A", "GetData.exception-slot", "(null)"}};
    // Makes n reads in direct succession, each of which must succeed.
    auto reads = [&](int n) {
        for (int i = 0; i < n; ++i) {
            qv::Bstr info, doc;
            EXPECT_EQ(S_OK, data->GetData(qv::Bstr(u"/a"), nullptr, info.put(), doc.put()));
        }
    };
    // Counts the records with this operation name, whichever library or descriptor they belong to,
    // since the last Forget.
    auto count = [&](const char* what) {
        int n = 0;
        for (const Call& c : install_->Calls()) n += c.size() >= 2 && c[1] == what;
        return n;
    };
    // Looks every 20 ms and stops as soon as an EndSession shows up, so the full time passes only
    // in case of failure. It returns the count and not just a yes, so a session ended twice would
    // be noticed as well.
    auto endsWithin = [&](int ms) {
        for (int waited = 0; waited < ms && count("EndSession") == 0; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count("EndSession");
    };

    install_->Forget();
    reads(3);
    // Three reads, one session start and no end so far. The check for no end has to run within the
    // 300 ms of idle time that follow the last read.
    EXPECT_EQ(1, count("StartSession"));
    EXPECT_EQ(3, count("GetData"));
    EXPECT_EQ(0, count("EndSession"));
    EXPECT_EQ(1, endsWithin(5000)) << "the idle end";

    install_->Forget();
    reads(1);
    EXPECT_EQ(1, count("StartSession")) << "a read after the idle end starts anew";
    // An empty document makes the next read fail. It still uses the session of the read before, so
    // the single EndSession counted afterwards closes that one, without waiting for the idle time.
    install_->Answer("GetData", "");
    {
        qv::Bstr info, doc;
        EXPECT_EQ(E_FAIL, data->GetData(qv::Bstr(u"/a"), nullptr, info.put(), doc.put()));
    }
    EXPECT_EQ(1, count("EndSession")) << "a failed read ends it at once";

    install_->Answer("GetData", "<xdm>v</xdm>");
    install_->Forget();
    reads(1);
    {
        qv::Bstr info;
        EXPECT_EQ(S_OK, data->SetData(qv::Bstr(u"<set/>"), 0, info.put()));
    }
    // Reduces the record to sessions, reads and writes, leaving out the calls that make objects
    // and set the descriptor. What remains shows the order: the read's session ends before the
    // write starts its own.
    std::vector<std::string> order;
    for (const Call& c : install_->Calls())
        if (c.size() >= 2 && (c[1] == "StartSession" || c[1] == "EndSession" || c[1] == "GetData" || c[1] == "SetData"))
            order.push_back(c[1]);
    EXPECT_EQ((std::vector<std::string>{"StartSession", "GetData", "EndSession", "StartSession", "SetData"}), order)
        << "another call's session replaces the read's, which ends first";

    install_->Forget();
    // Opens a new session for two reads and releases the agent before the idle time ends it. The
    // write's session from the step before adds no EndSession of its own to the count.
    reads(2);
    // This pointer holds a reference too. If it stayed, the agent would live on after the next
    // line.
    data = nullptr;
    agent = nullptr;
    EXPECT_EQ(1, count("EndSession")) << "the agent's end ends it";
}

// Uses the agent as a script would, by method name through its dispatch interface, and follows the
// reply of SubmitJob into the descriptor object that the script gets back.
TEST_F(AgentTest, AScriptGetsTheCapabilitiesAndSendsAnIntent) {
    install_->Answer("StartSession", "s1");
    // The escaped ampersand has to come back in the same form, which shows that the ticket is
    // handed on as text and not decoded.
    install_->Answer("GetWorkflowCapabilities", "<caps>a&amp;b</caps>");
    install_->Answer("SubmitJob", "<r><sinkURI>tcp://h:1</sinkURI><JobUri>j</JobUri></r>");
    auto agent = MakeAgent(u"urn:wss:1", kAddressA);
    ASSERT_TRUE(agent);
    install_->Forget();
    Script s(agent.get(), IID_ITicketAgent);
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(u"<caps>a&amp;b</caps>", s.Text(u"GetCapabilitiesTicket", Args(), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    auto descriptor = s.Object(u"SendIntentTicket", Args().Text(u"<intent/>"), &hr);
    ASSERT_EQ(S_OK, hr);
    Script d(descriptor.get());
    // The three values come from different places: the address from sinkURI and the job URI from
    // JobUri in the SubmitJob reply, the session ID from the answer to StartSession.
    EXPECT_EQ(u"tcp://h:1", d.Text(u"getAddress", Args(), &hr, DISPATCH_METHOD));
    EXPECT_EQ(u"j", d.Text(u"getJobURI", Args(), &hr, DISPATCH_METHOD));
    EXPECT_EQ(u"s1", d.Text(u"getSessionID", Args(), &hr, DISPATCH_METHOD));
    auto calls = install_->Calls();
    // Makes the index below valid. Three calls for the object and two for the session occupy 0 to
    // 4, so the capabilities request is number 5, and it carries the ID the agent was created
    // with.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ((Call{"A", "GetWorkflowCapabilities",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><capabilitiesRequest><workflowId>urn:wss:1</workflowId>"
                    "</capabilitiesRequest>",
                    "true"}),
              calls[5]);
    // Searched for anywhere in the list, since only its presence matters here. A sinkURI is set
    // with 0 and 3, whereas the PostURI of the table test is set with 0 and 1.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), Call{"descriptor", "set", "tcp://h:1", "(null)", "0", "3"}));
}

TEST_F(AgentTest, ASecondCapabilitiesRequestWithinTheCachesDaysComesFromTheCache) {
    // Each case asks twice and counts how often the device was reached. Without an ini file, or
    // with CapTicket=3, the second request is answered from the cache. With CapTicket=0 both go to
    // the device. The case without a file has to come first, because a file written by a later
    // case would stay in place.
    struct Case {
        const char* ini;
        int deviceCalls;
    } cases[] = {{nullptr, 1}, {"[Cache]\nCapTicket=3\n", 1}, {"[Cache]\nCapTicket=0\n", 2}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no qvos.ini)");
        // A new ID for each case, "urn:wss:cache1" and so on, so that a ticket cached in one case
        // can't answer the next.
        const std::u16string id = u"urn:wss:cache" + qv::ToUtf16(std::to_string(++n));
        if (c.ini) {
            ASSERT_TRUE(qv::test::WriteFile(root() + "/windows/qvos.ini", c.ini));
        }
        install_->Answer("StartSession", "s1");
        install_->Answer("GetWorkflowCapabilities", "<caps/>");
        auto agent = MakeAgent(id.c_str(), kAddressA);
        ASSERT_TRUE(agent);
        // Drops the calls made while the agent was created, before the two requests are counted.
        install_->Forget();
        auto ta = As<ITicketAgent>(agent.get());
        for (int i = 0; i < 2; ++i) {
            qv::Bstr t;
            EXPECT_EQ(S_OK, ta->GetCapabilitiesTicket(t.put()));
            EXPECT_EQ(u"<caps/>", t.str());
            // A changed device answer shows where the second one came from.
            install_->Answer("GetWorkflowCapabilities", "<other/>");
            install_->Answer("GetWorkflowCapabilities", "<caps/>");
        }
        // The number of device requests tells the cases apart, as both requests return the same
        // text in each of them.
        int asked = 0;
        for (auto& call : install_->Calls()) asked += call.at(1) == "GetWorkflowCapabilities";
        EXPECT_EQ(c.deviceCalls, asked);
        install_->Forget();
    }
}

// U+1F600 takes two UTF-16 units but a single UTF-8 sequence of four bytes, F0 9F 98 80.
// Converting the two units one by one would give two sequences of three bytes. The character is
// checked in both directions, in the path going out and in the document coming back.
TEST_F(AgentTest, SurrogatePairsCrossAsPairs) {
    install_->Answer("StartSession", "s1");
    install_->Answer("GetData", "<v>\xF0\x9F\x98\x80</v>");
    auto agent = MakeAgent(u"urn:wss:1", kAddressA);
    ASSERT_TRUE(agent);
    install_->Forget();
    auto data = As<ITAXDMAccess>(agent.get());
    qv::Bstr info, doc;
    ASSERT_EQ(S_OK, data->GetData(qv::Bstr(u"/p[@n='\U0001F600']"), nullptr, info.put(), doc.put()));
    EXPECT_EQ(u"<v>\U0001F600</v>", doc.str());
    auto calls = install_->Calls();
    ASSERT_GE(calls.size(), 6u);
    // In a first read the object and session calls fill positions 0 to 4, so 5 is GetData, and its
    // third field is the path.
    EXPECT_EQ("/p[@n='\xF0\x9F\x98\x80']", calls[5].at(2));
}

TEST_F(AgentTest, PathsGoOutAsUtf8AndAnswersReadAsTheDecoderReadsThem) {
    // Needed for the fixed index at the end of the loop: each read starts its own session, so
    // GetData is at position 5 in each round. With a shared session the later reads would have
    // fewer calls in front.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/windows/qvos.ini", kEachReadItsSession));
    install_->Answer("StartSession", "s1");
    auto agent = MakeAgent(u"urn:wss:1", kAddressA);
    ASSERT_TRUE(agent);
    auto data = As<ITAXDMAccess>(agent.get());
    // The answers cover plain text, characters of two and three bytes, a leading byte order mark,
    // malformed bytes and UTF-16 text. "\xC3" and "b" are separate literals because b is a hex
    // digit and would otherwise become part of the escape. The last answer gives its length of 10
    // explicitly, since its zero bytes would end an ordinary C string.
    struct Case {
        const char16_t* path;
        const char* sent;
        std::string answer;
    } cases[] = {
        {u"/v", "/v", "<v>42</v>"},
        {u"/v[@n='\u00e9']", "/v[@n='\xC3\xA9']", "<v>\xC3\xA9\xE2\x82\xAC</v>"},
        {u"/v", "/v", "\xEF\xBB\xBF<v>bom</v>"},
        {u"/v", "/v", "<v>a\xFF\xC3" "b</v>"},
        {u"/v", "/v", std::string("\xFF\xFE<\0v\0/\0>\0", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        install_->Answer("GetData", c.answer);
        install_->Forget();
        // The expected text comes from the decoder itself, so for malformed input the test demands
        // agreement with it and doesn't lay down a result of its own. Decoded is read only after
        // Write and DecodeUTF8.
        UTF8ToWideDecoderStream decoder;
        decoder.Write(c.answer.data(), c.answer.size());
        decoder.DecodeUTF8();
        qv::Bstr info, doc;
        EXPECT_EQ(S_OK, data->GetData(qv::Bstr(c.path), nullptr, info.put(), doc.put()));
        EXPECT_EQ(decoder.Decoded(), doc.str());
        auto calls = install_->Calls();
        ASSERT_GE(calls.size(), 6u);
        EXPECT_EQ(c.sent, calls[5].at(2));
    }
}

// Creation fails for a null or empty ID and for an empty address. An address that merely isn't
// known is not refused.
TEST_F(AgentTest, TheParentRefusesWhatItCannotServe) {
    qv::ComPtr<IInternalTicketAgentParent> parent;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TicketAgentParent, parent));
    qv::ComPtr<IUnknown> agent;
    // Called on the parent directly, to pass a real null in place of the empty string used in the
    // table.
    EXPECT_EQ(E_FAIL, parent->CreateTicketAgent(nullptr, agent.put()));
    struct Case {
        const char16_t *id, *address;
    } cases[] = {{u"", kAddressA}, {u"urn:x", u""}, {u"urn:unknown", u"http://127.0.0.1:3/none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.address));
        // Starts as success, so a refusal counts only if MakeAgent really writes an error.
        HRESULT hr = S_OK;
        // The unknown address selects the network mapping: a working agent.
        auto made = MakeAgent(c.id, c.address, &hr);
        // The expectation follows from the row: both strings must be non-empty. That makes the
        // first two rows fail and the third succeed.
        EXPECT_EQ(c.id[0] && c.address[0], SUCCEEDED(hr));
        // Result and object have to agree, so a refused call must not hand out an agent.
        EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(made));
    }
}

}  // namespace
}  // namespace agenttest
