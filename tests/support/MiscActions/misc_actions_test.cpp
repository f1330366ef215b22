// The miscellaneous handlers by their ProgIDs, called as the actions engine
// calls them: programs of the test's own below the allowed folders, pages
// opened through a desktop handler of the test's own, the platform's
// dialogs answered by the test, and the stop event set while they run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MiscActionsClasses.h"
#include "RegisteredApplications.h"
#include "action_fixture.h"
#include "fs/fs.h"
#include "recording_dialogs.h"

namespace {

using namespace ::handler;
using qv::test::Param;
using qv::test::Execute;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// GLib reads the session's folders once per process: one desktop for all
// cases, whose handler of http, https, javascript and a custom scheme
// writes what it was given into a file.
class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/qvmisc-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        opened = home + "/opened";
        const std::string opener = home + "/opener";
        ASSERT_TRUE(qv::test::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n"));
        chmod(opener.c_str(), 0755);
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
Desktop* const desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

class MiscActionsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        tools_ = qv::fs::LocalAppDataFolder() + "/qvtest-tools";
        ASSERT_EQ(0, system(("mkdir -p '" + tools_ + "'").c_str()));
        app_ = u"MiscTest" + qv::ToUtf16(std::to_string(getpid()));
    }
    // An executable shell script below an allowed folder.
    std::string Tool(const std::string& name, const std::string& body) {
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
    for (const char16_t* id : {u"DIZORAZU.AHShowURL", u"DIZORAZU.AHCommand", u"DIZORAZU.AHPrompt", u"DIZORAZU.AHWait",
                               u"dizorazu.ahwait", u"DIZORAZU.AHCOMMAND.1"}) {
        qv::ComPtr<IActionTypeHandler> h;
        EXPECT_EQ(S_OK, qv::CreateByProgId(id, h)) << qv::ToUtf8(id);
    }
}

TEST_F(MiscActionsTest, ArgumentsAreCheckedFirst) {
    for (const char16_t* id : {u"DIZORAZU.AHShowURL", u"DIZORAZU.AHCommand", u"DIZORAZU.AHPrompt", u"DIZORAZU.AHWait"}) {
        SCOPED_TRACE(qv::ToUtf8(id));
        qv::ComPtr<IActionTypeHandler> h;
        ASSERT_EQ(S_OK, qv::CreateByProgId(id, h));
        auto action = qv::test::MakeAction({});
        auto solution = qv::test::MakeSolution();
        EXPECT_EQ(E_POINTER, h->Execute(nullptr, nullptr, action.get(), solution.get()));
        EXPECT_EQ(E_POINTER, h->Execute(qv::Bstr(u"App").get(), nullptr, nullptr, solution.get()));
        EXPECT_EQ(E_POINTER, h->Execute(qv::Bstr(u"App").get(), nullptr, action.get(), nullptr));
        EXPECT_EQ(E_INVALIDARG, h->Execute(qv::Bstr(u"").get(), nullptr, action.get(), solution.get()));
    }
}

TEST_F(MiscActionsTest, ShowUrlOpensOnlyWebPages) {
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
        const std::string url = c.params[0].values.empty() ? "" : qv::ToUtf8(c.params[0].values[0]);
        SCOPED_TRACE(url);
        unlink(desktop->opened.c_str());
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHShowURL", app_, c.params));
        std::string got;
        for (int i = 0; c.opens && i < 1000 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = qv::test::ReadFile(desktop->opened);
        }
        if (!c.opens) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(c.opens ? url + "\n" : "", qv::test::ReadFile(desktop->opened));
    }
    // No page of ours is left behind for a named window.
    EXPECT_EQ(S_OK, Execute(u"DIZORAZU.AHShowURL", app_, {{u"URL", {u"https://a.example/"}}, {u"Target", {u"help"}}}));
    EXPECT_EQ("", qv::test::RunCommand("ls '" + qv::fs::TempFolder() + "' | grep -i '\\.hta$'"));
}

TEST_F(MiscActionsTest, CommandResultsFollowTheExitCode) {
    const std::string ok = Tool("ok", "exit 0"), fails = Tool("fails", "exit 1");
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
        SCOPED_TRACE(c.params[0].values.empty() ? "" : qv::ToUtf8(c.params[0].values[0]));
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHCommand", app_, c.params));
    }
    // A link below an allowed folder may lead anywhere: refused.
    ASSERT_EQ(0, symlink("/bin/true", (tools_ + "/linked").c_str()));
    EXPECT_EQ(kBadParameter, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(tools_ + "/linked")}}}));
}

TEST_F(MiscActionsTest, DeviceTextNeverReachesAShell) {
    const std::string args = tools_ + "/args", marker = tools_ + "/injected";
    const std::string echo = Tool("echo-args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'");
    const std::u16string hostile[] = {u"Front \"desk\"", u"a b", u"x; touch " + U(marker), u"$(touch " + U(marker) + u")",
                                      u"`touch " + U(marker) + u"`", u"p | touch " + U(marker), u"'quoted'"};
    for (const std::u16string& h : hostile) {
        SCOPED_TRACE(qv::ToUtf8(h));
        // Each value its own argument: it arrives whole, whatever it holds.
        ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(echo), u"-n", h}}}));
        EXPECT_EQ("-n\n" + qv::ToUtf8(h) + "\n", qv::test::ReadFile(args));
        // Within one command line it is split at blanks, never interpreted.
        ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(echo) + u" " + h}}}));
        struct stat st;
        EXPECT_NE(0, stat(marker.c_str(), &st));
    }
    ASSERT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(echo) + u" \"Front desk\" a;b $(x)"}}}));
    EXPECT_EQ("Front desk\na;b\n$(x)\n", qv::test::ReadFile(args));
}

TEST_F(MiscActionsTest, AnAsyncCommandRunsOnPastTheCall) {
    const std::string pid = tools_ + "/pid";
    const std::string slow = Tool("slow", "echo $$ > '" + pid + "'; exec sleep 30");
    const auto start = Clock::now();
    EXPECT_EQ(S_OK, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(slow)}}, {u"Async", {u"True"}}}));
    EXPECT_LT(MsSince(start), 3000);
    const pid_t p = static_cast<pid_t>(std::atoi(qv::test::ReadFile(pid).c_str()));
    ASSERT_GT(p, 0);
    EXPECT_EQ(0, kill(p, 0));
    kill(p, SIGKILL);
}

TEST_F(MiscActionsTest, AStopEndsTheCommandWithWhatItStarted) {
    const std::string pid = tools_ + "/pid", ran = tools_ + "/ran";
    const std::string tree = Tool("tree", "touch '" + ran + "'; sleep 30 & echo $! > '" + pid + "'; wait");
    qv::test::StopEvent stop(app_);
    stop.Set();
    EXPECT_EQ(kCancelled, Execute(u"DIZORAZU.AHCommand", app_, {{u"Command", {U(tree)}}}));
    EXPECT_FALSE(stop.IsSet());
    struct stat st;
    EXPECT_NE(0, stat(ran.c_str(), &st)) << "started after a stop";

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
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        gone = kill(p, 0) != 0;
    EXPECT_TRUE(gone) << "the command's own child outlived the stop";
    if (!gone) kill(p, SIGKILL);
}

TEST_F(MiscActionsTest, WaitLengths) {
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
        SCOPED_TRACE(c.params[0].values.empty() ? "" : qv::ToUtf8(c.params[0].values[0]));
        const auto start = Clock::now();
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHWait", app_, c.params));
        EXPECT_GE(MsSince(start), c.atLeastMs);
    }
}

TEST_F(MiscActionsTest, AStopEndsALongWaitWithinASecond) {
    qv::test::StopEvent stop(app_);
    Clock::time_point setAt;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        setAt = Clock::now();
        stop.Set();
    });
    EXPECT_EQ(kCancelled, Execute(u"DIZORAZU.AHWait", app_, {{u"WaitLength", {u"60000"}}}));
    const long long after = MsSince(setAt);
    setter.join();
    EXPECT_LT(after, 1100);
    EXPECT_FALSE(stop.IsSet());
}

TEST_F(MiscActionsTest, PromptShowsTheSolutionsMessage) {
    EXPECT_EQ(kNotRegistered, Execute(u"DIZORAZU.AHPrompt", app_, {{u"PromptMessage", {u"Off"}}}));
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({app_, u"{0}", u"Qv.Client"}));
    auto solution = qv::test::MakeSolution({{u"Off", u"Switch the printer off & on."}, {u"Blank", u""}});
    struct Case {
        std::vector<Param> params;
        int answer;
        HRESULT result;
        bool asked;
    } cases[] = {
        {{{u"PromptMessage", {u"Off"}}}, IDOK, S_OK, true},
        {{{u"PromptMessage", {u"Off"}}}, IDCANCEL, kCancelled, true},
        {{{u"PromptMessage", {u"Missing"}}}, IDOK, kNoMessage, false},
        {{{u"PromptMessage", {u"Blank"}}}, IDOK, kEmptyMessage, false},
        {{{u"PromptMessage", {u""}}}, IDOK, kBadParameter, false},
        {{{u"PromptMessage", {}}}, IDOK, S_OK, false},
        {{{u"Message", {u"Off"}}}, IDOK, kMissingParameter, false},
    };
    for (const Case& c : cases) {
        qv::test::RecordingDialogs dialogs(c.answer);
        EXPECT_EQ(c.result, Execute(u"DIZORAZU.AHPrompt", app_, c.params, solution.get()));
        ASSERT_EQ(c.asked ? 1u : 0u, dialogs.asked.size());
        if (c.asked) {
            EXPECT_EQ(u"Switch the printer off & on.", dialogs.asked[0].text);
        }
    }
}

}  // namespace
