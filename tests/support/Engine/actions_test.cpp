// The solutions engine's fix runs by its ProgID, as the accept session calls
// it: solution documents read by the solutions manager's reader, actions run
// through fixture handlers registered only in the test's root, the metrics
// manager of the installation, the stop event set from another thread.
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "DocumentReader.h"
#include "IMetricsManager.h"
#include "RegisteredApplications.h"
#include "SolutionsEngineLib.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "comtest.h"
#include "evaluation.h"
#include "event_sink.h"
#include "peer.h"
#include "qvtest.h"
#include "solution_key.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::support::SignatureCheck;
// Names the client in three places that must agree: its registration, the runs made for it and the
// tail of the stop event's name. A run started under another name would not belong to the event
// the tests set.
constexpr char16_t kApp[] = u"QvActionsClient";

// One action of a test solution. The defaults describe a critical Wait that succeeds, so an empty
// pair of braces in a list stands for that. what becomes the "Do" parameter for the fixture
// handler, and code reaches the document only when what is "fail".
struct Act {
    std::string type = "Wait", what = "ok", code = "0x80004005";
    bool critical = true, status = false;  // status: the action names the solution's message "busy"
};

// Builds a solution with id s-1 and collection c-7. onComplete and attributes go in as raw XML,
// and nothing is escaped, so callers pass ready elements or plain words. The Text parameter's
// three values become "s-1-1", "two" and "c-7" once the placeholders are expanded, which kRan
// relies on.
std::string Document(const std::vector<Act>& acts, const std::string& onComplete = "<Value>NOEVAL</Value>",
                     const std::string& attributes = "") {
    std::string xad = "<XAD><onComplete>" + onComplete + "</onComplete>" + attributes;
    for (const Act& a : acts)
        xad += "<Action status=\"" + std::string(a.status ? "busy" : "none") + "\" critical=\"" +
               (a.critical ? "TRUE" : "FALSE") + "\"><Type>" + a.type + "</Type><Parameter><Name>Do</Name><Value>" + a.what +
               "</Value></Parameter>" +
               (a.what == "fail" ? "<Parameter><Name>Code</Name><Value>" + a.code + "</Value></Parameter>" : "") +
               "<Parameter><Name>Text</Name><Value>%SOLUTIONID%-1</Value><Value>two</Value><Value>%COLLECTIONID%</Value>"
               "</Parameter></Action>";
    // The rule compares /r of the fixture's data with "x": a workstation.xml of <r>x</r> makes it
    // hold and <r>y</r> does not. The message "busy" supplies the text "Copying the tool" that an
    // action with status set is reported under.
    return "<XSD id=\"s-1\" collectionID=\"c-7\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
           "<XMD><Severity>Critical</Severity><Languages/><Models><Value>NONE</Value></Models><Products/><OperatingSystems/>"
           "<Targets/></XMD><XID><Title>t</Title><Summary>s</Summary><Paragraph><Body>b</Body></Paragraph>"
           "<Message><Name>busy</Name><Value>Copying the tool</Value></Message></XID>"
           "<XRD><Atom type=\"string\"><Rel>equal</Rel><Var><Source>QvFixture</Source><Xpath>/r</Xpath></Var>"
           "<Ind format=\"caseInsensitive\"><Value>x</Value></Ind></Atom></XRD>" +
           xad + "</XAD></XSD>";
}
// An attribute switched on with the value 1, for Document's third argument. It sits in the XAD
// before the actions and sets a condition on the whole list rather than on one action.
std::string Flag(const std::string& name) { return "<Attribute name=\"" + name + "\"><Value>1</Value></Attribute>"; }

class ActionsTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Client"}));
        data_ = MakeDir("fixture-data");
        // The check comes back as an optional. It is asserted here because Solution dereferences
        // it without looking.
        check_ = qv::test::SolutionKey::Check(MakeDir("key"));
        ASSERT_TRUE(check_);
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SolutionsEngine, engine_));
        // A manual-reset event, created unset: once set it stays set until ResetEvent, so a test
        // that sets it must clear it before the next run.
        stop_ = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>((u"ZephraInfrastructure_StopAction_" + std::u16string(kApp)).c_str()));
        ASSERT_TRUE(stop_);
    }
    void TearDown() override {
        CloseHandle(stop_);
        // The engine is released while the base fixture is still up, before its TearDown runs.
        engine_ = nullptr;
        ComTest::TearDown();
    }
    ComPtr<ISolution> Solution(const std::string& text) { return qv::test::SolutionKey::Read(text, *check_); }
    // Runs the solution's actions for kApp. The result starts as VARIANT_TRUE, so a refused run
    // reads as not done only if the engine itself writes VARIANT_FALSE. The return code and done
    // are separate answers: a DISABLE ending returns engine::kDisable with done true.
    HRESULT Run(ISolution* s, bool* done = nullptr, IDevice* device = nullptr) {
        VARIANT_BOOL r = VARIANT_TRUE;
        const HRESULT hr = engine_->ExecuteActions(Bstr(kApp), device, s, &r);
        if (done) *done = r != VARIANT_FALSE;
        return hr;
    }
    // The handlers that ran: "type|Text values".
    std::vector<std::string> Ran() {
        // Reads the log anew at each call and touches no COM object, which lets the stopping
        // thread poll it while the engine runs.
        std::vector<std::string> out;
        std::string all = qv::test::ReadFile(root() + "/actions.log"), line;
        for (char c : all) {
            // A line counts only once its newline is written, so a record caught half written is
            // left out until a later call. The clear puts the moved-from string back to a known
            // empty state.
            if (c != '\n') line += c;
            else out.push_back(std::move(line)), line.clear();
        }
        return out;
    }
    // The run's metrics other than "fix": "type error step".
    std::vector<std::string> Metrics() {
        ComPtr<IMetricsManager> m;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_MetricsManager, m));
        ComPtr<IEvents> events;
        std::vector<std::string> out;
        // Failing to get the events, or getting none, gives an empty list and not a test failure.
        if (FAILED(m->get_Events(nullptr, events.put())) || !events) return out;
        LONG n = 0;
        events->get_Count(&n);
        // The collection counts from 1, so the last index is n itself.
        for (LONG i = 1; i <= n; ++i) {
            ComPtr<IEvent> e;
            Bstr type, error, step;
            events->get_Item(i, e.put());
            e->get_type(type.put());
            e->get_errorCode(error.put());
            e->get_stepFailure(step.put());
            // Empty fields keep their separating spaces: a metric of type "prescription" without
            // code or step reads "prescription" followed by two spaces, as the case table expects.
            if (qv::View(type.get()) != u"fix")
                out.push_back(qv::ToUtf8(qv::View(type.get())) + " " + qv::ToUtf8(qv::View(error.get())) + " " + qv::ToUtf8(qv::View(step.get())));
        }
        return out;
    }
    // Metrics pile up across runs, so a test takes the count before its run and drops that many
    // from the front: 3 before and 4 after leaves the newest one. The min keeps the erase within
    // the list if it has become shorter.
    std::vector<std::string> MetricsSince(size_t before) {
        auto after = Metrics();
        after.erase(after.begin(), after.begin() + static_cast<long>(std::min(before, after.size())));
        return after;
    }
    static void SetProbe(const std::string& url) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0, KEY_WRITE,
                                                 nullptr, &key, nullptr));
        const std::u16string v = qv::ToUtf16(url);
        RegSetValueExW(key, u"InternetProbeUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }

    std::string data_;
    std::optional<SignatureCheck> check_;
    ComPtr<IActionsEngine> engine_;
    HANDLE stop_ = nullptr;
};

// Follows the action type's number in a log line, so a Wait that ran reads "18|s-1-1,two,c-7".
const std::string kRan = "|s-1-1,two,c-7";  // the values in the solution's order, expanded

// Each case a fresh root: what ran, the code, whether the fix counts as done, the metrics written.
TEST_F(ActionsTest, RunsFailuresAndNextSteps) {
    // The step reported when a list is refused over its attributes, before any action. It is
    // compared letter for letter, so its spelling must stay in step with the engine's.
    const std::string busy = "Action attriutes verification";
    // One row of the table. ran includes an action that failed, because its handler was reached:
    // with a failing second action of three, the log holds two lines and the third is absent. In
    // that row the run returns 0x80040704 while the metric keeps the handler's own 0x80040505,
    // with the action's position, 2, as the step.
    struct Case {
        const char* name;
        std::string document;
        HRESULT hr;
        bool done;
        std::vector<std::string> ran, metrics;
        const char* rule = nullptr;  // the workstation's data for the rule's re-evaluation; null: none
        bool device = false;
    } cases[] = {
        {"three actions", Document({{}, {"Prompt"}, {"Command"}}), S_OK, true, {"18" + kRan, "17" + kRan, "5" + kRan}, {}},
        {"a critical failure ends the run with its code, mapped",
         Document({{}, {"CopyFile", "fail", "0x80040505"}, {}}), static_cast<HRESULT>(0x80040704), false,
         {"18" + kRan, "2" + kRan}, {"failed_fix 0x80040505 2"}},
        {"a code outside the handlers' block passes unchanged, the step is the status message",
         Document({{"Wait", "fail", "0x80004005", true, true}}), E_FAIL, false, {"18" + kRan}, {"failed_fix 0x80004005 Copying the tool"}},
        {"a non-critical failure is silent", Document({{"Wait", "fail", "0x80040541", false}, {"Prompt"}}), S_OK, true,
         {"18" + kRan, "17" + kRan}, {}},
        {"a handler that is not installed, non-critical", Document({{"ShowURL", "ok", "", false}, {}}), S_OK, true,
         {"18" + kRan}, {}},
        {"http finds its handler whatever the case", Document({{"HTTP"}}), S_OK, true, {"1" + kRan}, {}},
        {"DISABLE and NOEVAL", Document({{}}, "<Value>DISABLE</Value><Value>NOEVAL</Value>"), engine::kDisable, true,
         {"18" + kRan}, {}},
        {"REEVALALL and DISABLE", Document({{}}, "<Value>REEVALALL</Value><Value>DISABLE</Value>"),
         engine::kReevaluateAllDisable, true, {"18" + kRan}, {}},
        {"REEVALALL", Document({{}}, "<Value>REEVALALL</Value>"), engine::kReevaluateAll, true, {"18" + kRan}, {}},
        {"DISABLE twice runs nothing", Document({{}}, "<Value>DISABLE</Value><Value>DISABLE</Value>"),
         engine::kOnCompleteWords, false, {}, {}},
        {"an unknown word runs nothing", Document({{}}, "<Value>reboot</Value>"), engine::kOnCompleteWords, false, {}, {}},
        {"three words run nothing", Document({{}}, "<Value>NOEVAL</Value><Value>DISABLE</Value><Value>REEVALALL</Value>"),
         engine::kOnCompleteCount, false, {}, {}},
        {"the printer test needs a device", Document({{}}, "<Value>NOEVAL</Value>", Flag("NoPrintFlag")), S_OK, true,
         {"18" + kRan}, {}},
        {"this process has administrator rights", Document({{}}, "<Value>NOEVAL</Value>", Flag("AdminFlag")), S_OK, true,
         {"18" + kRan}, {}},
        {"no Internet", Document({{}}, "<Value>NOEVAL</Value>", Flag("ConnectedToInternet")), engine::kNoInternet, false, {},
         {"failed_fix No internet connection " + busy}},
        {"REEVALTHIS, the rule still holds", Document({{}}, "<Value>REEVALTHIS</Value>"), S_OK, true, {"18" + kRan},
         {"prescription  "}, "<r>x</r>"},
        {"REEVALTHIS and DISABLE, the rule no longer holds", Document({{}}, "<Value>REEVALTHIS</Value><Value>DISABLE</Value>"),
         engine::kDisable, true, {"18" + kRan}, {}, "<r>y</r>"},
        {"REEVALTHIS and DISABLE, the rule still holds", Document({{}}, "<Value>DISABLE</Value><Value>REEVALTHIS</Value>"),
         S_OK, true, {"18" + kRan}, {"prescription  "}, "<r>x</r>"},
        {"REEVALTHIS, the rule cannot be evaluated", Document({{}}, "<Value>REEVALTHIS</Value>"), engine::kReevaluateFailed,
         true, {"18" + kRan}, {}},
        {"a printer whose state cannot be read is not idle", Document({{}}, "<Value>NOEVAL</Value>", Flag("NoPrintFlag")),
         engine::kPrinterBusy, false, {}, {"failed_fix Printer busy " + busy}, nullptr, true},
    };
    // Names under .invalid are reserved and never resolve, so the "no Internet" row cannot pass
    // its check by finding a real host.
    SetProbe("http://no-such-host.invalid/");
    auto device = engine::test::NewDevice(u"127.0.0.1", IPAddress, u"Model X", u"Front desk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Handlers' lines would otherwise carry over from the row before and show up in Ran.
        std::remove((root() + "/actions.log").c_str());
        // Removed even when the row writes none: the row whose rule cannot be evaluated comes
        // after one that left <r>x</r> behind.
        std::remove((data_ + "/workstation.xml").c_str());
        if (c.rule) {
            ASSERT_TRUE(qv::test::WriteFile(data_ + "/workstation.xml", c.rule));
        }
        auto s = Solution(c.document);
        ASSERT_TRUE(s);
        const size_t before = Metrics().size();
        // Starts as the opposite of what is expected, so a value left untouched fails the
        // comparison.
        bool done = !c.done;
        EXPECT_EQ(c.hr, Run(s.get(), &done, c.device ? device.get() : nullptr));
        EXPECT_EQ(c.done, done);
        EXPECT_EQ(c.ran, Ran());
        EXPECT_EQ(c.metrics, MetricsSince(before));
    }
}

// Elevation is not carried: a process without administrator rights (here an
// effective user other than root, keeping its capabilities so the private
// root stays writable) refuses an "AdminFlag" list and runs nothing.
TEST_F(ActionsTest, AdministratorListsNeedARootProcess) {
    // With SECBIT_NO_SETUID_FIXUP the kernel leaves the capabilities alone when the effective user
    // changes between root and another. Setting it needs a privilege itself, hence the skip.
    const int bits = prctl(PR_GET_SECUREBITS);
    if (bits < 0 || prctl(PR_SET_SECUREBITS, bits | SECBIT_NO_SETUID_FIXUP) != 0)
        GTEST_SKIP() << "the effective user cannot be changed with capabilities kept";
    // Read while the process is still root, so that only the run happens under the other user.
    auto s = Solution(Document({{}}, "<Value>NOEVAL</Value>", Flag("AdminFlag")));
    bool done = true;
    // Only the effective user changes. The real user is untouched, and the way back to root stays
    // open.
    ASSERT_EQ(0, seteuid(65534));
    const HRESULT hr = Run(s.get(), &done);
    // Root and the old secure bits are restored before the results are checked, so a failed
    // expectation cannot leave later tests running as another user.
    ASSERT_EQ(0, seteuid(0));
    prctl(PR_SET_SECUREBITS, bits);
    EXPECT_EQ(engine::kNoAdmin, hr);
    EXPECT_FALSE(done);
    EXPECT_EQ(std::vector<std::string>{}, Ran());
}

// The check asks the network monitor only: a listener at the probe address hears nothing.
TEST_F(ActionsTest, TheInternetCheckSendsNothing) {
    qv::test::RawListener probe;
    SetProbe("http://127.0.0.1:" + std::to_string(probe.port()) + "/");
    auto s = Solution(Document({{}}, "<Value>NOEVAL</Value>", Flag("ConnectedToInternet")));
    bool done = false;
    EXPECT_EQ(S_OK, Run(s.get(), &done));
    EXPECT_TRUE(done);
    // Gives a connection that is still on its way time to arrive before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, probe.Connections());
}

// An unknown type counts as a failure of that action: a critical one ends the run with E_FAIL
// before the second action, a non-critical one is passed over and the second still runs.
TEST_F(ActionsTest, AnActionTypeOutsideTheTable) {
    for (bool critical : {true, false}) {
        SCOPED_TRACE(critical);
        std::remove((root() + "/actions.log").c_str());
        // Read afresh for each pass, because the test changes the solution's first action in
        // place.
        auto s = Solution(Document({{}, {}}));
        ASSERT_TRUE(s);
        ComPtr<ISolutionActions> sa;
        ComPtr<IActions> actions;
        ComPtr<IAction> first;
        s->get_SolutionActions(sa.put());
        sa->get_Actions(actions.put());
        actions->get_Item(1, first.put());
        // Put on the parsed action, since the document names types by word and this number has
        // none in it.
        first->put_Type(static_cast<ActionType>(42));
        first->put_critical(critical ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(critical ? E_FAIL : S_OK, Run(s.get()));
        EXPECT_EQ(critical ? std::vector<std::string>{} : std::vector<std::string>{"18" + kRan}, Ran());
    }
}

// Bad arguments are answered before any event is fired: a null name or solution gives E_POINTER,
// an empty name or a device with an UnKnown id type gives E_INVALIDARG.
TEST_F(ActionsTest, EventsInOrderAndArgumentsCheckedFirst) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, engine_->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IActionsEngineEvents, point.put()));
    auto sink = qv::test::EventSink::New(IID_IActionsEngineEvents);
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink.get(), &cookie));

    auto s = Solution(Document({{"Wait", "ok", "", true, true}, {"Prompt", "fail", "0x80040541", false}}));
    VARIANT_BOOL r = VARIANT_FALSE;
    EXPECT_EQ(E_POINTER, engine_->ExecuteActions(nullptr, nullptr, s.get(), &r));
    EXPECT_EQ(E_POINTER, engine_->ExecuteActions(Bstr(kApp), nullptr, nullptr, &r));
    EXPECT_EQ(E_INVALIDARG, engine_->ExecuteActions(Bstr(u""), nullptr, s.get(), &r));
    auto unknown = engine::test::NewDevice(u"10.0.0.1", UnKnown, u"Model X", u"Front desk");
    EXPECT_EQ(E_INVALIDARG, engine_->ExecuteActions(Bstr(kApp), unknown.get(), s.get(), &r));
    EXPECT_EQ(0u, sink->Count());

    EXPECT_EQ(S_OK, Run(s.get()));
    // The leading number is the event's dispatch id. Each action gives a 3 with its status text,
    // empty for the second, and then a 4 with its outcome, between the run's 1 and 2. The
    // non-critical failure shows as "4 ... false" while the run still ends true.
    EXPECT_EQ((std::vector<std::string>{"1 null object", "3 null object Copying the tool", "4 null object true",
                                        "3 null object ", "4 null object false", "2 null object true"}),
              sink->Lines());
    point->Unadvise(cookie);
}

// A stop during the long second of three actions, caught by the handler or
// only by the engine: "stopped" soon after, the third never run.
TEST_F(ActionsTest, AStopDuringALongAction) {
    for (const char* how : {"wait", "miss"}) {
        SCOPED_TRACE(how);
        std::remove((root() + "/actions.log").c_str());
        // Clears a stop left over from the other pass, which would end this run at once.
        ResetEvent(stop_);
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        engine_->QueryInterface(IID_IConnectionPointContainer, container.put_void());
        container->FindConnectionPoint(IID_IActionsEngineEvents, point.put());
        auto sink = qv::test::EventSink::New(IID_IActionsEngineEvents);
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, point->Advise(sink.get(), &cookie));

        auto s = Solution(Document({{}, {"Wait", how}, {"Prompt"}}));
        const size_t before = Metrics().size();
        // Written by the stopping thread before it sets the event, so a run that ends because of
        // the event finds it filled in.
        std::chrono::steady_clock::time_point set;
        // Waits for the second log line, the sign that the long action has begun, for at most 1000
        // * 10 ms. After that it sets the event anyway, so the test cannot hang here.
        std::thread stopper([&] {
            // Once the long action runs: a fixed wait let a busy machine stop the run before it.
            for (int i = 0; i < 1000 && Ran().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            set = std::chrono::steady_clock::now();
            SetEvent(stop_);
        });
        bool done = true;
        const HRESULT hr = Run(s.get(), &done);
        // Taken before the join, so the thread's own ending does not count towards the limit.
        const auto took = std::chrono::steady_clock::now() - set;
        stopper.join();
        EXPECT_EQ(engine::kStopped, hr);
        EXPECT_FALSE(done);
        EXPECT_LT(took, std::chrono::milliseconds(1100));
        // Both lines are Waits, the short one and the long one. A 17 here would mean the Prompt
        // ran after the stop.
        EXPECT_EQ((std::vector<std::string>{"18" + kRan, "18" + kRan}), Ran());
        // A stop is recorded as a cancelled fix, not a failed one, with the position of the action
        // it interrupted.
        EXPECT_EQ((std::vector<std::string>{"cancelled_fix cancelled 2"}), MetricsSince(before));
        const auto lines = sink->Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("2 null object false", lines.back());
        point->Unadvise(cookie);
        // The next run goes through, once the session clears its event.
        ResetEvent(stop_);
        EXPECT_EQ(S_OK, Run(Solution(Document({{}})).get()));
    }
}

}  // namespace

namespace {
// Each run expands for its own device: the solution keeps its texts, so a
// second printer's run never reads the first one's name.
TEST_F(ActionsTest, EachRunExpandsForItsOwnDevice) {
    std::string text = Document({{}});
    const std::string two = "<Value>two</Value>";
    // Swaps the middle Text value for the printer's name. With a single action in the document the
    // searched text occurs once, so the first match is the right one.
    text.replace(text.find(two), two.size(), "<Value>%THISPRINTER%</Value>");
    auto s = Solution(text);
    auto a = engine::test::NewDevice(u"10.0.0.1", IPAddress, u"Model X", u"Front desk");
    auto b = engine::test::NewDevice(u"10.0.0.2", IPAddress, u"Model X", u"Back desk");
    ASSERT_TRUE(a && b);
    // The same solution object serves both runs. Were the expanded text written back into it, the
    // second run would find no placeholder and log "Front desk" again.
    ASSERT_EQ(S_OK, Run(s.get(), nullptr, a.get()));
    ASSERT_EQ(S_OK, Run(s.get(), nullptr, b.get()));
    // The log is not removed between the runs, so it holds one line from each, in order.
    EXPECT_EQ((std::vector<std::string>{"18|s-1-1,Front desk,c-7", "18|s-1-1,Back desk,c-7"}), Ran());
}
}  // namespace
