// The miscellaneous handlers by their ProgIDs, called as the actions engine
// calls them: programs of the test's own below the allowed folders, pages
// opened through a desktop handler of the test's own, the platform's
// dialogs answered by the test, and the stop event set while they run.
#include <signal.h>
#include <zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "MiscActionsClasses.h"
#include "RegisteredApplications.h"
#include "action_fixture.h"
#include "cupsd_peer.h"
#include "fs/fs.h"
#include "installation.h"
#include "peer.h"
#include "support_client.h"
#include "registration.h"
#include "test_device.h"

namespace {

using namespace ::handler;
using qv::test::Param;
using qv::test::Execute;
using Clock = std::chrono::steady_clock;

// Steady time is immune to changes of the wall clock. The cast cuts off fractions, so 149.9 ms
// counts as 149 and would fail a lower bound of 150.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// GLib reads the session's folders once per process: one desktop for all
// cases, whose handler of http, https, javascript and a custom scheme
// writes what it was given into a file.
class Desktop : public ::testing::Environment {
public:
    // The two XDG variables must be set before anything in this process makes GLib look up its
    // folders, which is why this is a global environment and not part of a fixture.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/qvmisc-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        opened = home + "/opened";
        const std::string opener = home + "/opener";
        // The script appends its first argument as one line through a quoted %s, so the address is
        // recorded unchanged and a page opened twice would show as two lines.
        ASSERT_TRUE(qv::test::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n"));
        chmod(opener.c_str(), 0755);
        // The javascript and custom schemes get a working handler on purpose. If a refused address
        // did reach the desktop, it would be recorded; without a handler, an empty record would
        // prove nothing.
        const std::string schemes = "x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/javascript;"
                                    "x-scheme-handler/qvcustom;text/plain;";
        ASSERT_TRUE(qv::test::WriteFile(home + "/share/applications/qvtest-opener.desktop",
                                        "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener +
                                            " %u\nMimeType=" + schemes + "\nNoDisplay=true\n"));
        std::string list = "[Default Applications]\n";
        for (const char* s : {"x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/javascript",
                              "x-scheme-handler/qvcustom", "text/plain"})
            list += std::string(s) + "=qvtest-opener.desktop\n";
        ASSERT_TRUE(qv::test::WriteFile(home + "/config/mimeapps.list", list));
    }
    void TearDown() override { (void)!system(("rm -rf '" + home + "'").c_str()); }
    std::string home, opened;
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it; this pointer only lets the tests reach the path of the record.
Desktop* const desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

class MiscActionsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // The tools lie below the local application data folder because the command handler
        // accepts programs there and refuses those outside its allowed folders.
        tools_ = qv::fs::LocalAppDataFolder() + "/qvtest-tools";
        ASSERT_EQ(0, system(("mkdir -p '" + tools_ + "'").c_str()));
        // The application's name becomes part of the stop event's name. With the process id in it,
        // as in MiscTest4321, test processes running side by side do not stop each other's
        // actions.
        app_ = u"MiscTest" + qv::ToUtf16(std::to_string(getpid()));
    }
    // An executable shell script below an allowed folder.
    std::string Tool(const std::string& name, const std::string& body) {
        // A second call with the same name replaces the script. The body is placed in it as it is,
        // so the callers quote the paths they put there.
        const std::string path = tools_ + "/" + name;
        EXPECT_TRUE(qv::test::WriteFile(path, "#!/bin/sh\n" + body + "\n"));
        chmod(path.c_str(), 0755);
        return path;
    }
    static std::u16string U(const std::string& s) { return qv::ToUtf16(s); }
    std::string tools_;
    std::u16string app_;
};

TEST_F(MiscActionsTest, EachHandlerIsFoundByItsProgIdInAnyCase) {
    // The last two ids check that case does not matter, and the very last also carries a version
    // suffix.
    for (const char16_t* id : {u"DIZORAZU.AHShowURL", u"DIZORAZU.AHCommand", u"DIZORAZU.AHPrompt", u"DIZORAZU.AHWait",
                               u"DIZORAZU.AHhttp", u"DIZORAZU.AHSendFile", u"DIZORAZU.AHUnCompress", u"dizorazu.ahwait", u"DIZORAZU.AHCOMMAND.1"}) {
        qv::ComPtr<IActionTypeHandler> h;
        EXPECT_EQ(S_OK, qv::CreateByProgId(id, h)) << qv::ToUtf8(id);
    }
}

TEST_F(MiscActionsTest, ArgumentsAreCheckedFirst) {
    for (const char16_t* id : {u"DIZORAZU.AHShowURL", u"DIZORAZU.AHCommand", u"DIZORAZU.AHPrompt", u"DIZORAZU.AHWait",
                               u"DIZORAZU.AHHTTP"}) {
        SCOPED_TRACE(qv::ToUtf8(id));
        qv::ComPtr<IActionTypeHandler> h;
        ASSERT_EQ(S_OK, qv::CreateByProgId(id, h));
        // The action has no parameters at all, so a handler that looked at them first would answer
        // with a missing parameter. E_POINTER and E_INVALIDARG therefore show that the arguments
        // come first.
        auto action = qv::test::MakeAction({});
        auto solution = qv::test::MakeSolution();
        EXPECT_EQ(E_POINTER, h->Execute(nullptr, nullptr, action.get(), solution.get()));
        EXPECT_EQ(E_POINTER, h->Execute(qv::Bstr(u"App").get(), nullptr, nullptr, solution.get()));
        EXPECT_EQ(E_POINTER, h->Execute(qv::Bstr(u"App").get(), nullptr, action.get(), nullptr));
        EXPECT_EQ(E_INVALIDARG, h->Execute(qv::Bstr(u"").get(), nullptr, action.get(), solution.get()));
    }
}

TEST_F(MiscActionsTest, ShowUrlOpensOnlyWebPages) {
    // An address with a wrong scheme, no host, a blank inside or no text is a bad parameter. A URL
    // without any value counts as missing, just like no URL at all.
    struct Case {
        std::vector<Param> params;
        HRESULT result;
        bool opens;
    } cases[] = {
        {{{u"URL", {u"https://support.example/ink?model=X&lang=en"}}}, S_OK, true},
        {{{u"URL", {u"HTTP://printer.example:8080/"}}, {u"Target", {u"DEFAULTBROWSER"}}}, S_OK, true},
        {{{u"URL", {u"file:///etc/passwd"}}}, kBadParameter, false},
        {{{u"URL", {u"javascript:alert(1)"}}}, kBadParameter, false},
        {{{u"URL", {u"qvcustom://run/tool"}}}, kBadParameter, false},
        {{{u"URL", {u"https://"}}}, kBadParameter, false},
        {{{u"URL", {u"https://host.example/a b"}}}, kBadParameter, false},
        {{{u"URL", {u""}}}, kBadParameter, false},
        {{{u"URL", {}}}, kMissingParameter, false},
        {{{u"Target", {u"help"}}}, kMissingParameter, false},
    };
    for (const Case& c : cases) {
        // This is the first value of the first parameter, whichever that is. In the row with only
        // a Target it is "help", which serves as a trace and is not compared, since that row opens
        // nothing.
        const std::string url = c.params[0].second.empty() ? "" : qv::ToUtf8(c.params[0].second[0]);
        SCOPED_TRACE(url);
        // The opener appends, so the record of the row before has to go first.
        unlink(desktop->opened.c_str());
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHShowURL", app_, c.params));
        std::string got;
        // The browser is started without waiting for it, so the record may appear after Execute
        // has returned. The loop looks every 10 ms for up to 10 seconds and ends at the first
        // text.
        for (int i = 0; c.opens && i < 1000 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = qv::test::ReadFile(desktop->opened);
        }
        // Gives a page that should not have opened a moment to show up before the record is
        // checked for emptiness.
        if (!c.opens) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(c.opens ? url + "\n" : "", qv::test::ReadFile(desktop->opened));
    }
}

// A named window is one of the utility's browser windows, started through
// the launcher the installation registers, with the name as the window's id
// and nothing written for it; a name that could set other features of the
// window is refused; without a launcher the user's browser opens the page.
TEST_F(MiscActionsTest, ShowUrlOpensANamedWindowThroughTheUtilitysLauncher) {
    const std::string started = tools_ + "/launcher-args";
    // The launcher writes one argument per line under a temporary name and then renames the file.
    // The rename within one folder is a single step, so the polling below sees either nothing or
    // the complete list.
    const std::string launcher = Tool("QVPU", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + started + ".new'; mv '" +
                                                  started + ".new' '" + started + "'");
    // Returns an empty string when the time runs out, which is the expected outcome for refused
    // names. 5000 ms makes up to 500 looks, 100 ms makes 10.
    auto argsWithin = [&](int ms) {
        std::string got;
        for (int i = 0; i < ms / 10 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = qv::test::ReadFile(started);
        }
        return got;
    };
    // The launcher stands in for the utility's in this test's own registry.
    qv::test::SetMachineText("Software\\Corvanne\\Tessaly", "RunPU", launcher);
    // The accepted names consist of letters, digits, underscore, hyphen and dot. The refused ones
    // hold a semicolon, blank, quote, equals sign, comma or colon. The address and the id share
    // one line of the expected text because they travel in a single argument.
    struct Case {
        const char16_t* target;
        HRESULT result;
        const char* launched;  // the launcher's arguments; null: not started
    } cases[] = {
        {u"help", S_OK, "--dllname=qvluBrowser\n--entry=QVPBrowserRunDllEntry\n--params=https://a.example/x?y=1 id=help\n"},
        {u"Support_Page-2.x", S_OK,
         "--dllname=qvluBrowser\n--entry=QVPBrowserRunDllEntry\n--params=https://a.example/x?y=1 id=Support_Page-2.x\n"},
        {u"help;singleton=yes", kBadParameter, nullptr},
        {u"a b", kBadParameter, nullptr},
        {u"w\"x", kBadParameter, nullptr},
        {u"id=x,menu:no", kBadParameter, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.target));
        unlink(started.c_str());
        unlink(desktop->opened.c_str());
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHShowURL", app_, {{u"URL", {u"https://a.example/x?y=1"}}, {u"Target", {c.target}}}));
        // The long limit applies only when a start is expected, and the loop leaves it early. A
        // refused row always uses up its full 100 ms.
        EXPECT_EQ(c.launched ? c.launched : "", argsWithin(c.launched ? 5000 : 100));
        EXPECT_EQ("", qv::test::ReadFile(desktop->opened)) << "not the user's browser";
    }
    EXPECT_EQ("", qv::test::RunCommand("ls '" + qv::fs::TempFolder() + "' | grep -i '\\.hta$'")) << "no page written";

    // An empty entry counts as no launcher. The script itself is still on disk, so the empty
    // argument record at the end shows that it was the entry that decided.
    qv::test::SetMachineText("Software\\Corvanne\\Tessaly", "RunPU", "");
    unlink(started.c_str());
    EXPECT_EQ(S_OK, Execute(u"DIZORAZU.AHShowURL", app_, {{u"URL", {u"https://a.example/"}}, {u"Target", {u"help"}}}));
    std::string got;
    for (int i = 0; i < 500 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = qv::test::ReadFile(desktop->opened);
    }
    EXPECT_EQ("https://a.example/\n", got) << "without a launcher, the user's browser";
    EXPECT_EQ("", qv::test::ReadFile(started));
}

TEST_F(MiscActionsTest, CommandResultsFollowTheExitCode) {
    const std::string ok = Tool("ok", "exit 0"), fails = Tool("fails", "exit 1");
    // A path outside the allowed folders is a bad parameter even where the program exists, while
    // an absent program below them passes that check and then fails to start with E_FAIL. Async
    // accepts true and false in any case but not "yes", and it does not hide a command that fails
    // at once.
    struct Case {
        std::vector<Param> params;
        HRESULT result;
    } cases[] = {
        {{{u"Command", {U(ok)}}}, S_OK},
        {{{u"Command", {U(fails)}}}, E_FAIL},
        {{{u"Command", {U("\"" + ok + "\"")}}, {u"Async", {u"false"}}}, S_OK},
        {{{u"Command", {U(fails)}}, {u"Async", {u"TRUE"}}}, E_FAIL},
        {{{u"Command", {U(ok)}}, {u"Async", {u"yes"}}}, kBadParameter},
        {{{u"Command", {u""}}}, kBadParameter},
        {{{u"Command", {}}}, kMissingParameter},
        {{{u"Async", {u"True"}}}, kMissingParameter},
        // Not below the allowed folders, not absolute, or missing.
        {{{u"Command", {u"/bin/sh -c true"}}}, kBadParameter},
        {{{u"Command", {u"cmd /C true"}}}, kBadParameter},
        {{{u"Command", {U(tools_ + "/../../../../../../bin/true")}}}, kBadParameter},
        {{{u"Command", {U(tools_ + "/absent")}}}, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params[0].second.empty() ? "" : qv::ToUtf8(c.params[0].second[0]));
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHCommand", app_, c.params));
    }
    // A link below an allowed folder may lead anywhere: refused.
    ASSERT_EQ(0, symlink("/bin/true", (tools_ + "/linked").c_str()));
    // The link's target would exit with 0, so following it would give S_OK and not this refusal.
    EXPECT_EQ(kBadParameter, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(tools_ + "/linked")}}}));
}

TEST_F(MiscActionsTest, DeviceTextNeverReachesAShell) {
    const std::string args = tools_ + "/args", marker = tools_ + "/injected";
    // Printing one argument per line makes the splitting visible: a value that was broken at a
    // blank would fill two lines.
    const std::string echo = Tool("echo-args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'");
    // Most of these values would create the marker file if a shell read them; the others hold
    // quotes or blanks that a shell would remove or split at.
    const std::u16string hostile[] = {u"Front \"desk\"", u"a b", u"x; touch " + U(marker), u"$(touch " + U(marker) + u")",
                                      u"`touch " + U(marker) + u"`", u"p | touch " + U(marker), u"'quoted'"};
    for (const std::u16string& h : hostile) {
        SCOPED_TRACE(qv::ToUtf8(h));
        // Each value its own argument: it arrives whole, whatever it holds.
        ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(echo), u"-n", h}}}));
        // For the value a b the file holds "-n", then "a b", each on its own line. The leading -n
        // also shows that an argument that looks like an option is passed on.
        EXPECT_EQ("-n\n" + qv::ToUtf8(h) + "\n", qv::test::ReadFile(args));
        // Within one command line it is split at blanks, never interpreted.
        ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(echo) + u" " + h}}}));
        // A failing stat means that the marker does not exist. The arguments are not compared
        // here, because splitting changes them from value to value.
        struct stat st;
        EXPECT_NE(0, stat(marker.c_str(), &st));
    }
    // Double quotes do group words within a command line and are then removed, so this gives three
    // arguments: Front desk, a;b and $(x), the last two taken literally.
    ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(echo) + u" \"Front desk\" a;b $(x)"}}}));
    EXPECT_EQ("Front desk\na;b\n$(x)\n", qv::test::ReadFile(args));
}

TEST_F(MiscActionsTest, AnAsyncCommandRunsOnPastTheCall) {
    const std::string pid = tools_ + "/pid";
    // exec replaces the shell with sleep under the same process id, so the id in the file is that
    // of the sleep itself and one signal is enough to end it.
    const std::string slow = Tool("slow", "echo $$ > '" + pid + "'; exec sleep 30");
    const auto start = Clock::now();
    EXPECT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(slow)}}, {u"Async", {u"True"}}}));
    // The command sleeps for 30 seconds, so a return within 3 shows that the call did not wait for
    // its end.
    EXPECT_LT(MsSince(start), 3000);
    // The file is read once, without polling, so the script must have written its id by the time
    // the call returns.
    const pid_t p = static_cast<pid_t>(std::atoi(qv::test::ReadFile(pid).c_str()));
    // An absent or empty file gives 0, and signalling process 0 would reach the test's own process
    // group. The assertion has to stand before both kill calls.
    ASSERT_GT(p, 0);
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(0, kill(p, 0));
    kill(p, SIGKILL);
}

TEST_F(MiscActionsTest, AStopEndsTheCommandWithWhatItStarted) {
    const std::string pid = tools_ + "/pid", ran = tools_ + "/ran";
    // The shell records that it ran, starts a sleep in the background, writes that child's id and
    // waits. This gives a process with a child of its own, and the child would live on if only the
    // shell were ended.
    const std::string tree = Tool("tree", "touch '" + ran + "'; sleep 30 & echo $! > '" + pid + "'; wait");
    qv::test::StopEvent stop(app_);
    // The stop is set before the call, so the action must end as cancelled without starting
    // anything.
    stop.Set();
    EXPECT_EQ(kCancelled, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(tree)}}}));
    // The event is a manual-reset one and looking at it does not reset it, so it can only be clear
    // because the handler reset it. The second run below depends on that.
    EXPECT_FALSE(stop.IsSet());
    struct stat st;
    EXPECT_NE(0, stat(ran.c_str(), &st)) << "started after a stop";

    // The stop waits for the child's id to appear, up to 5 seconds. Set any sooner, it could
    // arrive before the child exists and prove nothing about ending it.
    std::thread setter([&] {
        for (int i = 0; i < 500 && qv::test::ReadFile(pid).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.Set();
    });
    const auto start = Clock::now();
    EXPECT_EQ(kCancelled, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(tree)}}}));
    setter.join();
    EXPECT_LT(MsSince(start), 5000);
    const pid_t p = static_cast<pid_t>(std::atoi(qv::test::ReadFile(pid).c_str()));
    ASSERT_GT(p, 0);
    // A killed process still counts as existing until its parent has collected it, so its
    // disappearance is polled for up to 2 seconds.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        gone = kill(p, 0) != 0;
    EXPECT_TRUE(gone) << "the command's own child outlived the stop";
    // Ends the 30-second sleep in the failing case, so that it does not run on after the test.
    if (!gone) kill(p, SIGKILL);
}

TEST_F(MiscActionsTest, WaitLengths) {
    // The number is read from the front: blanks and a plus sign may precede it and text may
    // follow, so 150ms waits for 150. A negative number or no number is refused. Unlike the
    // Command parameter, a WaitLength without a value is a bad parameter, not a missing one.
    struct Case {
        std::vector<Param> params;
        HRESULT result;
        long long atLeastMs;
    } cases[] = {
        {{{u"WaitLength", {u"0"}}}, S_OK, 0},
        {{{u"WaitLength", {u"150ms"}}}, S_OK, 150},
        {{{u"WaitLength", {u" +120"}}}, S_OK, 120},
        {{{u"WaitLength", {u"abc"}}}, kBadParameter, 0},
        {{{u"WaitLength", {u"-5"}}}, kBadParameter, 0},
        {{{u"WaitLength", {u""}}}, kBadParameter, 0},
        {{{u"WaitLength", {}}}, kBadParameter, 0},
        {{{u"Length", {u"10"}}}, kMissingParameter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params[0].second.empty() ? "" : qv::ToUtf8(c.params[0].second[0]));
        const auto start = Clock::now();
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHWait", app_, c.params));
        // Only the lower bound is checked, since a loaded machine may take longer. Refused rows
        // have a bound of 0, which always holds.
        EXPECT_GE(MsSince(start), c.atLeastMs);
    }
}

TEST_F(MiscActionsTest, AStopEndsALongWaitWithinASecond) {
    qv::test::StopEvent stop(app_);
    Clock::time_point setAt;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The time is taken just before the event is set, so the measured delay includes the whole
        // reaction of the handler.
        setAt = Clock::now();
        stop.Set();
    });
    EXPECT_EQ(kCancelled, Execute(u"DIZORAZU.AHWait", app_, {{u"WaitLength", {u"60000"}}}));
    // Measured before the join, so that the end of the thread is not counted.
    const long long after = MsSince(setAt);
    setter.join();
    // One second for the handler to notice the stop, with 100 ms to spare.
    EXPECT_LT(after, 1100);
    EXPECT_FALSE(stop.IsSet());
}

TEST_F(MiscActionsTest, PromptShowsTheSolutionsMessageThroughTheClient) {
    // This must come before any registration, as it expects the answer for an application that has
    // no client.
    EXPECT_EQ(kNotRegistered, Execute(u"DIZORAZU.AHPrompt", app_, {{u"PromptMessage", {u"Off"}}}));
    // A registered client that cannot be made: its failure is the answer, nothing is shown.
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({app_, u"{0}", u"Qv.NoSuchClient"}));
    EXPECT_TRUE(FAILED(Execute(u"DIZORAZU.AHPrompt", app_, {{u"PromptMessage", {u"Off"}}})));
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({app_, u"{0}", u"Qv.PromptClient"}));
    qv::test::ScopedClient client("Qv.PromptClient");
    auto solution = qv::test::SolutionWith({{u"Off", u"Switch the printer off & on."}, {u"Blank", u""}});
    // In rows where the client is not asked, its prepared answer S_OK has no effect and the result
    // comes from the handler alone. A PromptMessage without a value succeeds without showing
    // anything, while an empty name is refused.
    struct Case {
        std::vector<Param> params;
        HRESULT answer;  // the client's
        HRESULT result;
        bool asked;
    } cases[] = {
        {{{u"PromptMessage", {u"Off"}}}, S_OK, S_OK, true},
        // The client's answer, whatever it is, is the action's.
        {{{u"PromptMessage", {u"Off"}}}, kCancelled, kCancelled, true},
        {{{u"PromptMessage", {u"Off"}}}, E_ACCESSDENIED, E_ACCESSDENIED, true},
        {{{u"PromptMessage", {u"Missing"}}}, S_OK, kNoMessage, false},
        {{{u"PromptMessage", {u"Blank"}}}, S_OK, kEmptyMessage, false},
        {{{u"PromptMessage", {u""}}}, S_OK, kBadParameter, false},
        {{{u"PromptMessage", {}}}, S_OK, S_OK, false},
        {{{u"Message", {u"Off"}}}, S_OK, kMissingParameter, false},
    };
    for (const Case& c : cases) {
        {
            // The client's record is shared, so it is reset under its lock. The block releases the
            // lock before Execute; a client that takes it to note the prompt would otherwise wait
            // on this thread.
            std::lock_guard l(qv::test::TheClient().lock);
            qv::test::TheClient().prompted.clear();
            qv::test::TheClient().promptAnswer = c.answer;
        }
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHPrompt", app_, c.params, solution.get()));
        std::lock_guard l(qv::test::TheClient().lock);
        // Comparing the whole list shows both that the text arrived unchanged, with its ampersand,
        // and that it was shown just once.
        EXPECT_EQ(c.asked ? std::vector<std::u16string>{u"Switch the printer off & on."} : std::vector<std::u16string>{},
                  qv::test::TheClient().prompted);
    }
}

// The length is taken from the body, so the answer is complete by its own account: "the tool"
// gives a Content-Length of 8. Tests that need a cut-off answer write their own headers.
std::string Answer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The files a folder holds, hidden ones too.
std::string Listing(const std::string& folder) { return qv::test::RunCommand("ls -A '" + folder + "'"); }

TEST_F(MiscActionsTest, HttpKeepsOnlyAWholeSuccessfulAnswer) {
    // With a cap of 4096 bytes the endless answer must be given up early in its 200000 bytes. The
    // idle limit of 300 ms ends the slow one, which promises 100 bytes and sends 7.
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "ActionCapBytes", 4096);
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "ActionIdleMs", 300);
    const std::string folder = qv::fs::DownloadsFolder() + "/qvtest-http";
    // The %20 in the destination is decoded, so the file is expected as "tool v2.bin".
    const std::u16string dest = u"file://" + U(folder) + u"/tool%20v2.bin";
    struct Case {
        const char* what;
        std::string reply;
        HRESULT result;
    } cases[] = {
        {"200", Answer("200 OK", "the tool"), S_OK},
        {"204", Answer("204 No Content", ""), S_OK},
        {"404", Answer("404 Not Found", "<html>not here</html>"), E_FAIL},
        {"500", Answer("500 Internal Server Error", "oops"), E_FAIL},
        {"endless", "HTTP/1.1 200 OK\r\n\r\n" + std::string(200000, 'x'), E_FAIL},
        {"slow", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)!system(("rm -rf '" + folder + "'").c_str());
        qv::test::RawListener server(c.reply, 1, false, std::string(c.what) == "endless");
        const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(server.port())) + u"/get?x=1";
        const auto start = Clock::now();
        // Parameters the handler does not know are sent as fields. Names are matched by case, so
        // the lower-case url is a field beside the address in URL, and the one without a value is
        // left out. Protocol and Target accept any case.
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHHTTP", app_,
                                    {{u"URL", {url}}, {u"Protocol", {u"get"}}, {u"Target", {u"file"}},
                                     {u"Destination", {dest}}, {u"name", {u"Front \"desk\" & co;$(x)"}},
                                     {u"url", {u"a b"}}, {u"empty", {}}}));
        EXPECT_LT(MsSince(start), 5000);
        // The listing includes hidden files, so a partial download would show under whatever name
        // it was kept. A 204 has no body but counts as a success and leaves an empty file.
        EXPECT_EQ(c.result == S_OK ? "tool v2.bin\n" : "", Listing(folder)) << "partial files stay";
        if (c.result == S_OK) {
            // The body begins 4 characters after the start of the blank line that ends the
            // headers.
            EXPECT_EQ(c.reply.substr(c.reply.find("\r\n\r\n") + 4), qv::test::ReadFile(folder + "/tool v2.bin"));
            const std::string sent = server.Received();
            // The address already has a query, so the fields are joined to it with an ampersand. A
            // blank becomes a plus sign, and characters such as the quote are written as %22.
            EXPECT_EQ(0u, sent.find("GET /get?x=1&name=Front+%22desk%22+%26+co%3B%24%28x%29&url=a+b HTTP/1.1\r\n")) << sent;
            EXPECT_EQ(std::string::npos, sent.find("\r\n\r\nx=1")) << "the query went twice";
        }
    }
}

TEST_F(MiscActionsTest, HttpPostsTheQueryAndFieldsAsAForm) {
    const std::string folder = qv::fs::DownloadsFolder() + "/qvtest-post";
    qv::test::RawListener server(Answer("200 OK", "answer"), 1);
    const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(server.port())) + u"/form?x=1";
    ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHHTTP", app_,
                            {{u"URL", {url}}, {u"Protocol", {u"POST"}}, {u"Target", {u"File"}},
                             {u"Destination", {u"file://" + U(folder) + u"/answer.txt"}}, {u"a", {u"b&c"}}}));
    EXPECT_EQ("answer", qv::test::ReadFile(folder + "/answer.txt"));
    ASSERT_TRUE(server.WaitForBytes(1, 1000));
    const std::string sent = server.Received();
    // For a POST the query leaves the address: x=1 moves into the body ahead of the field, and the
    // ampersand within the value is written as %26 so that it does not begin another field.
    EXPECT_EQ(0u, sent.find("POST /form HTTP/1.1\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("\r\n\r\nx=1&a=b%26c")) << sent;
}

TEST_F(MiscActionsTest, HttpRefusesBadRequestsBeforeSending) {
    // The server is ready to answer, so its count of connections can show that each refusal came
    // before any request was sent.
    qv::test::RawListener server(Answer("200 OK", "x"), 1);
    const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(server.port())) + u"/";
    const std::u16string inside = u"file://" + U(qv::fs::DownloadsFolder()) + u"/qvtest-bad/x.bin";
    const std::string outside = root() + "/outside";
    // The answers differ by cause: a file destination outside the allowed folders, also one that
    // climbs out with "..", is denied access; a wrong scheme, protocol or target is a bad
    // parameter; an absent one is missing.
    struct Case {
        std::vector<Param> params;
        HRESULT result;
    } cases[] = {
        {{{u"URL", {url}}, {u"Protocol", {u"GET"}}, {u"Target", {u"File"}}, {u"Destination", {U("file://" + outside + "/x")}}},
         kAccessDenied},
        {{{u"URL", {url}}, {u"Protocol", {u"GET"}}, {u"Target", {u"File"}},
          {u"Destination", {u"file://" + U(qv::fs::DownloadsFolder()) + u"/../../../etc/x"}}},
         kAccessDenied},
        {{{u"URL", {url}}, {u"Protocol", {u"GET"}}, {u"Target", {u"File"}}, {u"Destination", {u"https://a.example/x"}}},
         kBadParameter},
        {{{u"URL", {u"file:///etc/passwd"}}, {u"Protocol", {u"GET"}}, {u"Target", {u"File"}}, {u"Destination", {inside}}},
         kBadParameter},
        {{{u"URL", {u"javascript:x"}}, {u"Protocol", {u"GET"}}, {u"Target", {u"Browser"}},
          {u"Destination", {u"defaultBrowser"}}},
         kBadParameter},
        {{{u"URL", {url}}, {u"Protocol", {u"PUT"}}, {u"Target", {u"File"}}, {u"Destination", {inside}}}, kBadParameter},
        {{{u"URL", {url}}, {u"Protocol", {u"GET"}}, {u"Target", {u"Screen"}}, {u"Destination", {inside}}}, kBadParameter},
        {{{u"URL", {url}}, {u"Protocol", {u"GET"}}, {u"Target", {u"File"}}}, kMissingParameter},
        {{{u"Protocol", {u"GET"}}, {u"Target", {u"File"}}, {u"Destination", {inside}}}, kMissingParameter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHHTTP", app_, c.params));
    }
    EXPECT_EQ(0, server.Connections());
    struct stat st;
    // Refusing the destination must also come before its folder is created.
    EXPECT_NE(0, stat(outside.c_str(), &st));
}

TEST_F(MiscActionsTest, AStopEndsASlowAnswerAndLeavesNothing) {
    const std::string folder = qv::fs::DownloadsFolder() + "/qvtest-stop";
    qv::test::RawListener server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", 1);
    const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(server.port())) + u"/";
    qv::test::StopEvent stop(app_);
    // The stop is set 200 ms after the request has arrived, so it falls into the middle of the
    // answer, when some of the body may already have been written.
    std::thread setter([&] {
        server.WaitForBytes(1, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.Set();
    });
    const auto start = Clock::now();
    EXPECT_EQ(kCancelled, Execute(u"DIZORAZU.AHHTTP", app_,
                                  {{u"URL", {url}}, {u"Protocol", {u"GET"}}, {u"Target", {u"File"}},
                                   {u"Destination", {u"file://" + U(folder) + u"/x.bin"}}}));
    setter.join();
    EXPECT_LT(MsSince(start), 5000);
    // Cancelling has to remove the partial file too, hidden or not.
    EXPECT_EQ("", Listing(folder));
}

TEST_F(MiscActionsTest, HttpOpensAGetInTheBrowser) {
    unlink(desktop->opened.c_str());
    // With the browser as target nothing is downloaded by the handler. The fields are added to the
    // address just as for a file, and the page opens through the desktop's handler.
    EXPECT_EQ(S_OK, Execute(u"DIZORAZU.AHHTTP", app_,
                            {{u"URL", {u"https://support.example/find?x=1"}}, {u"Protocol", {u"GET"}},
                             {u"Target", {u"Browser"}}, {u"Destination", {u"defaultBrowser"}}, {u"q", {u"ink & paper"}}}));
    std::string got;
    for (int i = 0; i < 1000 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = qv::test::ReadFile(desktop->opened);
    }
    EXPECT_EQ("https://support.example/find?x=1&q=ink+%26+paper\n", got);
}

// A payload parameter "File" of the solution's own.
std::vector<Param> Payload(const std::u16string& v) { return {{u"File", {v}}}; }

// Turns the only parameter into a payload, meaning that its value is the data to send and not the
// address of a file. The ascii flag chooses between single bytes and UTF-16 text.
HRESULT SendPayload(const std::u16string& app, const std::u16string& value, bool ascii, IDevice* device) {
    auto action = qv::test::MakeAction(Payload(value));
    qv::ComPtr<IParameters> params;
    action->get_Parameters(params.put());
    VARIANT i;
    VariantInit(&i);
    i.vt = VT_I4;
    // The collection counts from 1, so this picks the File parameter.
    i.lVal = 1;
    qv::ComPtr<IParameter> p;
    params->get_Item(i, p.put());
    // Both flags have to be set before Execute, which reads them from the same action.
    p->put_IsPayLoad(VARIANT_TRUE);
    p->put_IsASCII(ascii ? VARIANT_TRUE : VARIANT_FALSE);
    qv::ComPtr<IActionTypeHandler> h;
    EXPECT_EQ(S_OK, qv::CreateByProgId(u"DIZORAZU.AHSendFile", h));
    // The temporary solution lives until the end of this full expression, so its pointer holds for
    // the whole call.
    return h->Execute(qv::Bstr(app).get(), device, action.get(), qv::test::MakeSolution().get());
}

// Points the handler's port setting at a listener of the test's own, so that what a printer would
// receive can be read back. The listener is a member and so already has its port when SetUp runs.
class SendFileTest : public MiscActionsTest {
protected:
    void SetUp() override {
        MiscActionsTest::SetUp();
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(printer_.port()));
    }
    // Waits up to 3 seconds for n bytes but returns everything received, so surplus bytes fail the
    // comparison as well.
    std::string Sent(size_t n) {
        printer_.WaitForBytes(n, 3000);
        return printer_.Received();
    }
    // Lists the handlers' temporary files, whose names hold "qvaction-". An empty result means
    // that they were removed.
    std::string Leftovers() { return qv::test::RunCommand("ls -A '" + qv::fs::TempFolder() + "' | grep qvaction-"); }
    qv::test::RawListener printer_;
};

TEST_F(SendFileTest, APayloadGoesToThePrintersPortAsWritten) {
    auto device = qv::test::Device(u"127.0.0.1", IPAddress);
    // A numeric reference becomes its byte, so &#66; is B, and one without digits becomes a zero
    // byte. &#x; and the unfinished &#12 stay as written. That makes 4 + 4 + 4 = 12 bytes.
    ASSERT_EQ(S_OK, SendPayload(app_, u"A&#66;C&#;&#x;&#12", true, device.get()));
    // The length is given because the text holds a zero byte, where a plain literal would end.
    EXPECT_EQ(std::string("ABC\0&#x;&#12", 12), Sent(12));
    // A listener of its own keeps the second payload's bytes apart from those of the first.
    qv::test::RawListener second;
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(second.port()));
    ASSERT_EQ(S_OK, SendPayload(app_, u"A&#66;C", false, device.get()));
    second.WaitForBytes(8, 3000);
    // Without the ASCII flag the text goes out as little-endian UTF-16 after a byte order mark: 2
    // + 3 * 2 = 8 bytes. The literal is split because the A would otherwise be read as another hex
    // digit of \xFE.
    EXPECT_EQ(std::string("\xFF\xFE" "A\0B\0C\0", 8), second.Received());
    EXPECT_EQ("", Leftovers());
}

TEST_F(SendFileTest, AQueueGetsTheFileAsARawJob) {
    qv::test::CupsdPeer cupsd;
    std::string error;
    ASSERT_TRUE(cupsd.Start(&error)) << error;
    qv::test::RawListener plotter;
    // The queue forwards to the plotter's listener, so its bytes show what the print system passed
    // on. They must equal the payload, with nothing converted or added.
    ASSERT_TRUE(cupsd.AddQueue("Plot", "socket://127.0.0.1:" + std::to_string(plotter.port()), "Model X", &error))
        << error;
    auto queue = qv::test::Device(u"Plot", PrinterInPrintersFolder);
    ASSERT_EQ(S_OK, SendPayload(app_, u"@PJL&#10;raw bytes", true, queue.get()));
    EXPECT_TRUE(plotter.WaitForBytes(14, 15000));
    EXPECT_EQ("@PJL\nraw bytes", plotter.Received());
    EXPECT_EQ(0, printer_.Connections()) << "a queue's device is not sent to by address";
    // An unknown queue has to fail outright and not be tried as an address.
    auto missing = qv::test::Device(u"NoSuchQueue", PrinterInPrintersFolder);
    EXPECT_EQ(E_FAIL, SendPayload(app_, u"x", true, missing.get()));
}

TEST_F(SendFileTest, BadDevicesAndFilesAreRefused) {
    auto good = qv::test::Device(u"127.0.0.1", IPAddress);
    const std::string marker = tools_ + "/injected";
    // The device is judged before the file: a null one gives E_POINTER, an unknown kind or an
    // empty model E_INVALIDARG. Among files, one that does not exist gives kNoFile, while one that
    // exists but holds nothing gives E_FAIL.
    struct Case {
        const char* what;
        qv::ComPtr<IDevice> device;
        std::vector<Param> params;
        HRESULT result;
    } cases[] = {
        {"no device", nullptr, {{u"File", {u"file:///etc/hostname"}}}, E_POINTER},
        {"unknown kind", qv::test::Device(u"127.0.0.1", UnKnown), {{u"File", {u"x"}}}, E_INVALIDARG},
        {"no model", qv::test::Device(u"127.0.0.1", IPAddress, u""), {{u"File", {u"x"}}}, E_INVALIDARG},
        {"no file", good, {{u"Other", {u"x"}}}, kMissingParameter},
        {"empty file", good, {{u"File", {u""}}}, kBadParameter},
        {"no value", good, {{u"File", {}}}, kBadParameter},
        {"mailto", good, {{u"File", {u"mailto:a@b.example"}}}, kBadParameter},
        {"ftp", good, {{u"File", {u"ftp://a.example/fw.bin"}}}, kBadParameter},
        {"missing file", good, {{u"File", {U("file://" + tools_ + "/absent.bin")}}}, kNoFile},
        {"empty local file", good, {{u"File", {U("file://" + tools_ + "/empty.bin")}}}, E_FAIL},
    };
    // The table holds only the path, so creating the file here is early enough for its row. It
    // must exist, or that row would get kNoFile.
    ASSERT_TRUE(qv::test::WriteFile(tools_ + "/empty.bin", ""));
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::ComPtr<IActionTypeHandler> h;
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"DIZORAZU.AHSendFile", h));
        EXPECT_EQ(c.result, h->Execute(qv::Bstr(app_).get(), c.device.get(), qv::test::MakeAction(c.params).get(),
                                       qv::test::MakeSolution().get()));
    }
    // Addresses from the network are never a command line.
    for (const std::u16string& id : std::vector<std::u16string>{u"127.0.0.1; touch " + U(marker), u"$(touch " + U(marker) + u")",
                                     u"\"127.0.0.1\" -x", u"a b"}) {
        SCOPED_TRACE(qv::ToUtf8(id));
        auto device = qv::test::Device(id.c_str(), HostName);
        // The payload itself is good, so the failure comes from the device's name, and the checks
        // below show that it neither ran a command nor reached the printer.
        EXPECT_EQ(E_FAIL, SendPayload(app_, u"data", true, device.get()));
    }
    struct stat st;
    EXPECT_NE(0, stat(marker.c_str(), &st));
    EXPECT_EQ(0, printer_.Connections());
    EXPECT_EQ("", Leftovers());
}

// The registered client application is offered the file first: what it
// sends ends the action with its answer; E_NOTIMPL, or a client that cannot
// be made, leaves the sending to the handler.
TEST_F(SendFileTest, TheClientApplicationIsOfferedTheFileFirst) {
    qv::test::ScopedClient client("Qv.SendClient");
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({app_, u"{2}", u"Qv.SendClient"}));
    auto device = qv::test::Device(u"127.0.0.1", IPAddress);
    const std::string local = tools_ + "/job.prn";
    ASSERT_TRUE(qv::test::WriteFile(local, "@PJL local"));
    // offered is the file's content as the client saw it, printed what reached the port. A payload
    // is offered after its references are decoded, so A&#66;C appears as ABC. Any answer except
    // E_NOTIMPL is final: E_FAIL is returned and nothing is printed.
    struct Case {
        const char* what;
        HRESULT answer;
        std::vector<Param> local;  // empty: the payload "A&#66;C"
        HRESULT result;
        std::string offered, printed;
    } cases[] = {
        {"taken", S_OK, {}, S_OK, "ABC", ""},
        {"refused", E_FAIL, {}, E_FAIL, "ABC", ""},
        {"left to us", E_NOTIMPL, {}, S_OK, "ABC", "ABC"},
        {"a local file taken", S_OK, {{u"File", {U("file://" + local)}}}, S_OK, "@PJL local", ""},
        {"a local file left to us", E_NOTIMPL, {{u"File", {U("file://" + local)}}}, S_OK, "@PJL local", "@PJL local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new listener for each row makes both the bytes and the count of connections belong to
        // that row alone, so the port setting has to follow it.
        qv::test::RawListener printer;
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(printer.port()));
        {
            std::lock_guard l(qv::test::TheClient().lock);
            qv::test::TheClient().sent.clear();
            qv::test::TheClient().sendAnswer = c.answer;
        }
        const HRESULT hr = c.local.empty() ? SendPayload(app_, u"A&#66;C", true, device.get())
                                           : Execute(u"DIZORAZU.AHSendFile", app_, c.local, nullptr, device.get());
        EXPECT_EQ(c.result, hr);
        {
            std::lock_guard l(qv::test::TheClient().lock);
            // One entry means that the file was offered once, also when the handler then sent it
            // itself. The assertion guards the access to the first entry.
            ASSERT_EQ(1u, qv::test::TheClient().sent.size());
            EXPECT_EQ(u"127.0.0.1", qv::test::TheClient().sent[0].first);
            EXPECT_EQ(c.offered, qv::test::TheClient().sent[0].second);
        }
        // Waiting for bytes that are not expected would only use up the whole time limit.
        if (!c.printed.empty()) printer.WaitForBytes(c.printed.size(), 3000);
        EXPECT_EQ(c.printed, printer.Received());
        EXPECT_EQ(c.printed.empty() ? 0 : 1, printer.Connections());
    }
    // A client that is not there: the handler sends the file itself.
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({app_, u"{2}", u"Qv.NoSuchClient"}));
    // The listeners of the loop are gone, so the port goes back to the fixture's.
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(printer_.port()));
    ASSERT_EQ(S_OK, SendPayload(app_, u"xyz", true, device.get()));
    EXPECT_EQ("xyz", Sent(3));
    EXPECT_EQ("", Leftovers());
    std::lock_guard l(qv::test::TheClient().lock);
    // The one entry is left from the last row, which cleared the list before its own offer.
    EXPECT_EQ(1u, qv::test::TheClient().sent.size()) << "nothing more was offered";
}

// Over the installation, with the utility registered as the client: a
// device the utility's client can address goes through it and the data
// stream; the utility's own device, named by its service address, is left
// to the handler, which finds its address in the port map.
class SendFileRoad : public SendFileTest {
protected:
    void SetUp() override {
        SendFileTest::SetUp();
        // The installation has to come first: the simulated device and the client registered below
        // both build on it.
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
        int code = -1;
        // Error output is joined to the normal output so that a failure shows its reason. The code
        // starts at -1, so it must be set to 0 to pass.
        const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvsimdevice 127.0.0.1 8631 '" + qv::test::BuildDir() +
                                                         "/content/QVPUContent.zip' Plotter 2>&1",
                                                     &code);
        ASSERT_EQ(0, code) << out;
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({app_, u"{3}", u"ZEZOD.PUAutoSupClientApp"}));
    }
};

TEST_F(SendFileRoad, TheUtilitysDevicesGetTheFileThroughItsClientOrByTheirAddress) {
    auto utility = qv::test::Device(u"http://127.0.0.1:8631/", MorvikURI, u"QV Simulated", u"Plotter");
    ASSERT_EQ(S_OK, SendPayload(app_, u"@PJL&#10;by address", true, utility.get()));
    EXPECT_EQ("@PJL\nby address", Sent(16));
    // The port is switched to a new listener between the two sends, so each road's bytes are seen
    // apart.
    qv::test::RawListener second;
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(second.port()));
    auto network = qv::test::Device(u"qvdev://NETWORK/127.0.0.1", MorvikURI, u"QV Simulated", u"Plotter");
    ASSERT_EQ(S_OK, SendPayload(app_, u"@PJL&#10;by the client", true, network.get()));
    second.WaitForBytes(19, 5000);
    EXPECT_EQ("@PJL\nby the client", second.Received());
    EXPECT_EQ("", Leftovers());
}

TEST_F(SendFileTest, ADownloadIsSentWholeOrNotAtAll) {
    auto device = qv::test::Device(u"localhost", HostName);
    {
        qv::test::RawListener web(Answer("200 OK", "firmware"), 1);
        // The encoded "../" steps in the address must not lead the temporary file elsewhere. The
        // download still arrives whole, and no temporary file is left at the end.
        const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(web.port())) + u"/fw/..%2F..%2Fx.bin";
        ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHSendFile", app_, {{u"File", {url}}}, nullptr, device.get()));
        EXPECT_EQ("firmware", Sent(8));
    }
    // Neither the text of an error page nor the 4 bytes of a promised 50 may reach the printer.
    // Both count as having no file.
    for (const std::string& reply : {Answer("404 Not Found", "no such file"),
                                     std::string("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npart")}) {
        // The short idle limit ends the wait for the 46 bytes that never come.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "ActionIdleMs", 300);
        qv::test::RawListener web(reply, 1);
        const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(web.port())) + u"/fw.bin";
        EXPECT_EQ(kNoFile, Execute(u"DIZORAZU.AHSendFile", app_, {{u"File", {url}}}, nullptr, device.get()));
    }
    // The one connection is that of the successful download, so the failed ones did not even open
    // the port.
    EXPECT_EQ(1, printer_.Connections());
    EXPECT_EQ("", Leftovers());
}

// For a link the data is the path it points to. A stored entry is not compressed, so its bytes can
// be found and changed in the finished archive.
struct ZipEntry {
    std::string name, data;
    bool link = false;
    bool stored = false;
};

// An archive as a packer would write it, every entry dated 2020-01-02 03:04:04.
void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile z = zipOpen64(path.c_str(), 0);
    ASSERT_TRUE(z);
    for (const ZipEntry& e : entries) {
        zip_fileinfo fi = {};
        // ZIP keeps times in steps of two seconds, so the even number of seconds comes back
        // exactly.
        fi.tmz_date.tm_sec = 4, fi.tmz_date.tm_min = 4, fi.tmz_date.tm_hour = 3;
        fi.tmz_date.tm_mday = 2, fi.tmz_date.tm_mon = 0, fi.tmz_date.tm_year = 2020;
        // The upper 16 bits of the external attributes hold the Unix mode, and this one makes the
        // entry a symbolic link.
        if (e.link) fi.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
        // The 3 in the high byte names Unix as the origin, which tells a reader to take the
        // attributes as a Unix mode. Level 0 without a method stores the data as it is.
        ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip4_64(z, e.name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr,
                                                  e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : 9, 0, -MAX_WBITS,
                                                  DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0));
        ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size())));
        ASSERT_EQ(ZIP_OK, zipCloseFileInZip(z));
    }
    ASSERT_EQ(ZIP_OK, zipClose(z, nullptr));
}

class UnCompressTest : public MiscActionsTest {
protected:
    void SetUp() override {
        MiscActionsTest::SetUp();
        dest_ = qv::fs::DownloadsFolder() + "/qvtest-unpacked";
        archive_ = tools_ + "/pack.zip";
    }
    // Further parameters are added after the usual three, so a test names only what differs.
    HRESULT Unpack(const std::string& archive, std::vector<Param> more = {}) {
        std::vector<Param> params = {{u"Source", {U("file://" + archive)}},
                                     {u"Destination", {U("file://" + dest_)}},
                                     {u"Method", {u"zip"}}};
        for (Param& p : more) params.push_back(std::move(p));
        return Execute(u"DIZORAZU.AHUnCompress", app_, params);
    }
    // What a folder holds, every depth, hidden files too.
    static std::string Tree(const std::string& folder) {
        // A folder that does not exist gives an empty string and an empty one gives ".", so the
        // two can be told apart. Sorting makes the result independent of the order on disk.
        return qv::test::RunCommand("cd '" + folder + "' 2>/dev/null && find . | sort");
    }
    std::string dest_, archive_;
};

TEST_F(UnCompressTest, UnpacksFoldersFilesAndTimes) {
    // The name that ends in a slash is a folder entry without data and must come out as an empty
    // folder.
    MakeZip(archive_, {{"a/b/c.txt", "hello"}, {"top.txt", "top"}, {"empty/", ""}});
    ASSERT_EQ(S_OK, Unpack(archive_));
    EXPECT_EQ(".\n./a\n./a/b\n./a/b/c.txt\n./empty\n./top.txt\n", Tree(dest_));
    EXPECT_EQ("hello", qv::test::ReadFile(dest_ + "/a/b/c.txt"));
    struct tm t = {};
    // tm counts years from 1900, so 120 is 2020. ZIP times carry no zone and are taken as local,
    // and -1 leaves it to mktime to find out whether summer time applied.
    t.tm_year = 120, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 4, t.tm_isdst = -1;
    struct stat st;
    ASSERT_EQ(0, stat((dest_ + "/top.txt").c_str(), &st));
    EXPECT_EQ(mktime(&t), st.st_mtime);

    (void)!system(("rm -rf '" + dest_ + "'").c_str());
    // Without folders, and the archive named without its extension.
    ASSERT_EQ(S_OK, Unpack(tools_ + "/pack", {{u"MakeSubdirs", {u"FALSE"}}}));
    // Without subfolders a/b/c.txt lands directly in the destination, and the folder entry leaves
    // nothing.
    EXPECT_EQ(".\n./c.txt\n./top.txt\n", Tree(dest_));
}

TEST_F(UnCompressTest, HostileArchivesLeaveNothingOfTheirs) {
    // The limits are 8 MiB and 4 entries. The 9 MiB file passes the first and five entries pass
    // the second. The 3 MiB of zeros stays below both and is refused for how far it expands.
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "ActionCapBytes", 8u << 20);
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "UnpackMaxEntries", 4);
    std::string crc = "stored bytes whose CRC will not match";
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        HRESULT result;
    } cases[] = {
        {"climb", {{"../evil.txt", "x"}}, E_FAIL},
        {"deep climb", {{"a/../../evil.txt", "x"}}, E_FAIL},
        {"absolute", {{"/tmp/evil.txt", "x"}}, E_FAIL},
        {"drive", {{"C:/evil.txt", "x"}}, E_FAIL},
        {"backslash", {{"a\\..\\..\\evil.txt", "x"}}, E_FAIL},
        {"overlong", {{std::string(300, 'n'), "x"}}, E_FAIL},
        {"link", {{"link", "/etc", true}, {"link/evil.txt", "x"}}, E_FAIL},
        {"over the cap", {{"zeros.bin", std::string(9u << 20, '\0')}}, E_FAIL},
        {"ratio", {{"zeros.bin", std::string(3u << 20, '\0')}}, E_FAIL},
        {"entries", {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}, E_FAIL},
        {"crc", {{"crc.txt", crc, false, true}}, E_FAIL},
    };
    // Taken before the first archive, while the destination does not exist. Compared at the end,
    // it shows anything that landed beside the destination.
    const std::string around = Tree(qv::fs::DownloadsFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)!system(("rm -rf '" + dest_ + "'").c_str());
        unlink(archive_.c_str());
        MakeZip(archive_, c.entries);
        // Changes the first letter of the stored text from s to S, so the data no longer matches
        // the checksum in the archive. This works only because the entry is not compressed.
        if (std::string(c.what) == "crc") {
            std::string bytes = qv::test::ReadFile(archive_);
            const size_t at = bytes.find(crc);
            ASSERT_NE(std::string::npos, at);
            bytes[at] = 'S';
            ASSERT_TRUE(qv::test::WriteFile(archive_, bytes));
        }
        EXPECT_EQ(c.result, Unpack(archive_));
        const std::string left = Tree(dest_);
        // The destination folder itself may have been created, but nothing may be left in it,
        // including entries unpacked before the bad one was met.
        EXPECT_TRUE(left.empty() || left == ".\n") << left;
    }
    (void)!system(("rm -rf '" + dest_ + "'").c_str());
    EXPECT_EQ(around, Tree(qv::fs::DownloadsFolder()));
    // The climbing and absolute names all end in evil.txt, so a search by name finds them wherever
    // they landed below the test's root, and in /tmp for the absolute one.
    EXPECT_EQ("", qv::test::RunCommand("find '" + root() + "' /tmp/evil.txt -name evil.txt 2>/dev/null"));
}

TEST_F(UnCompressTest, ParametersAndSources) {
    MakeZip(archive_, {{"one.txt", "1"}});
    const std::u16string src = U("file://" + archive_), dst = U("file://" + dest_);
    // Method has no default and only ZIP is accepted, in any case. As with downloads, a file
    // destination outside the allowed folders is denied access, while an address that is not a
    // file is a bad parameter.
    struct Case {
        std::vector<Param> params;
        HRESULT result;
    } cases[] = {
        {{{u"Source", {src}}, {u"Destination", {dst}}, {u"Method", {u"TAR"}}}, kBadParameter},
        {{{u"Source", {src}}, {u"Destination", {dst}}}, kMissingParameter},
        {{{u"Source", {src}}, {u"Destination", {dst}}, {u"Method", {u"ZIP"}}, {u"MakeSubdirs", {u"maybe"}}}, kBadParameter},
        {{{u"Source", {U("file://" + tools_ + "/absent.zip")}}, {u"Destination", {dst}}, {u"Method", {u"ZIP"}}}, kNoFile},
        {{{u"Source", {u"mailto:a@b.example"}}, {u"Destination", {dst}}, {u"Method", {u"ZIP"}}}, kBadParameter},
        {{{u"Source", {src}}, {u"Destination", {u"https://a.example/"}}, {u"Method", {u"ZIP"}}}, kBadParameter},
        {{{u"Source", {src}}, {u"Destination", {U("file://" + root() + "/outside")}}, {u"Method", {u"ZIP"}}},
         kAccessDenied},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHUnCompress", app_, c.params));
    struct stat st;
    EXPECT_NE(0, stat((root() + "/outside").c_str(), &st));

    qv::test::StopEvent stop(app_);
    // Set before the call, so the archive must not be unpacked at all. The event stays in
    // existence to the end of the test, so the successful download below also shows that the
    // handler reset it.
    stop.Set();
    EXPECT_EQ(kCancelled, Unpack(archive_));
    EXPECT_NE(0, stat((dest_ + "/one.txt").c_str(), &st));

    const std::string bytes = qv::test::ReadFile(archive_);
    {
        qv::test::RawListener web(Answer("200 OK", bytes), 1);
        const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(web.port())) + u"/pack.zip";
        EXPECT_EQ(S_OK, Execute(u"DIZORAZU.AHUnCompress", app_,
                                {{u"Source", {url}}, {u"Destination", {dst}}, {u"Method", {u"Zip"}}}));
        EXPECT_EQ("1", qv::test::ReadFile(dest_ + "/one.txt"));
    }
    // The body is the same good archive as before, so only the status can make the handler refuse
    // it.
    qv::test::RawListener missing(Answer("404 Not Found", bytes), 1);
    const std::u16string url = u"http://127.0.0.1:" + U(std::to_string(missing.port())) + u"/pack.zip";
    EXPECT_EQ(kNoFile, Execute(u"DIZORAZU.AHUnCompress", app_,
                               {{u"Source", {url}}, {u"Destination", {dst}}, {u"Method", {u"ZIP"}}}));
    // Covers both downloads: the archive that was unpacked and the one that was refused leave no
    // temporary file.
    EXPECT_EQ("", qv::test::RunCommand("ls -A '" + qv::fs::TempFolder() + "' | grep qvaction-"));
}

}  // namespace
