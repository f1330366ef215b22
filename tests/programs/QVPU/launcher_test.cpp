// The launcher as a shortcut or task starts it: a fixture module's entry
// called in its process, the test program itself as the started program,
// the stored command line of the registry, its run logs; and the exit code
// and message of each way a run fails.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/strconv.h"
#include "fs/fs.h"
#include "program_run.h"
#include "qvtest.h"
#include "registry/registry.h"

extern char** environ;

namespace {

// The started program: writes its words, joined by blanks, to args[0];
// "sleep" as args[1] first waits three seconds.
QV_CHILD(record) {
    if (args.empty()) return 10;
    if (args.size() > 1 && args[1] == "sleep") std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
    return qv::test::WriteFile(args[0], text) ? 0 : 11;
}

struct Outcome {
    int code = -1;
    std::string err;
};

class Launcher : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        out_ = root() + "/called";
    }
    // QVPU with these words, each one argument as a shortcut passes it.
    Outcome Start(const std::vector<std::string>& words) {
        const std::string errPath = root() + "/stderr";
        Outcome r;
        r.code = qv::test::RunProgram(qv::test::BinDir() + "/QVPU", words, errPath);
        r.err = qv::test::ReadFile(errPath);
        return r;
    }
    static void Store(const char16_t* key, const char16_t* name, const std::string& value, DWORD type = REG_SZ) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::u16string v = qv::ToUtf16(value);
        RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2));
        RegCloseKey(k);
    }
    // What the fixture's entry was called with: "params|window or instance|show".
    std::string Called() { return qv::test::ReadFile(out_); }
    static std::string LogFolder() { return qv::fs::LocalAppDataFolder() + "/QVPU"; }
    static std::string LogFile(int n) {
        char name[32];
        snprintf(name, sizeof name, "/QVPURun%02d.log", n);
        return LogFolder() + name;
    }
    std::string out_;
};

const char16_t kRunKey[] = u"Software\\Corvanne\\Tessaly\\QVPURun";

TEST_F(Launcher, TheEntryOfALibraryModuleGetsItsParameters) {
    const struct {
        std::vector<std::string> words;
        std::string params;
    } cases[] = {
        {{"--dllname=QvLaunchFixture", "--entry=QvLaunchEntry", "--params=OUT a b"}, "OUT a b"},
        // --params runs to the end, "--" and all; the other values end at the next "--".
        {{"--entry=  QvLaunchEntry  ", "--dllname=QvLaunchFixture.dll", "--params=OUT --x=1  "}, "OUT --x=1  "},
        {{"--params=OUT", "--dllname=QvLaunchFixture.so", "--entry=QvLaunchEntry"},
         "OUT --dllname=QvLaunchFixture.so --entry=QvLaunchEntry"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        for (auto& w : words)
            if (size_t at = w.find("OUT"); at != std::string::npos) w.replace(at, 3, out_);
        std::string params = c.params;
        params.replace(params.find("OUT"), 3, out_);
        unlink(out_.c_str());
        const Outcome r = Start(words);
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(params + "|0|0", Called());
    }
}

// Only a query string: the stored command line of HKLM's "OpenKindra",
// its page given the query string, encoded; an explicit key wins over the
// default, and a query string with a quote, which could end the page's
// argument and add words, is refused.
TEST_F(Launcher, AQueryStringGoesToThePageOfTheStoredCommandLine) {
    const std::string stored = "--dllname=QvLaunchFixture --entry=QvLaunchEntry --params=" + out_;
    Store(kRunKey, u"OpenKindra", stored + " \"C:\\App\\index.html\" id=main");
    Store(u"Software\\Other", u"Cmd", stored + " \"C:\\App\\index.html?lang=en\"");
    const struct {
        std::vector<std::string> words;
        std::string params;
    } cases[] = {
        {{"--querystr=page=alerts"}, " \"C:\\App\\index.html?page=alerts\" id=main"},
        {{"--querystr=\"?page=a b&x=%41<\""}, " \"C:\\App\\index.html?page=a%20b&x=%41%3C\" id=main"},
        {{"--querystr=page=alerts", "--regkeypath=Software\\Other", "--valuename=Cmd"},
         " \"C:\\App\\index.html?lang=en&page=alerts\""},
    };
    for (const auto& c : cases) {
        unlink(out_.c_str());
        const Outcome r = Start(c.words);
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(out_ + c.params + "|0|0", Called());
    }
    unlink(out_.c_str());
    for (const char* q : {"--querystr=page=x\" id=evil", "--querystr=page='x'"}) {
        const Outcome r = Start({q});
        EXPECT_NE(0, r.code) << q;
        EXPECT_NE(std::string::npos, r.err.find("query string")) << r.err;
        EXPECT_EQ("", Called());
    }
}

TEST_F(Launcher, AProgramOfTheInstallationStartsWithItsParameters) {
    const std::string self = qv::test::SelfPath();
    Outcome r = Start({"--runexe=" + self, "--params=--qv-child=record " + out_ + " a --b"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out_) == "a --b"; }, 10000)) << qv::test::ReadFile(out_);

    // The stored plain command line, rewritten by --parseexe; "X.exe" is X.
    unlink(out_.c_str());
    Store(u"Software\\Tool", u"Line", "  \"" + self + ".exe\" --qv-child=record " + out_ + " -x 1");
    r = Start({"--regkeypath=Software\\Tool", "--valuename=Line", "--parseexe=yes"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out_) == "-x 1"; }, 10000)) << qv::test::ReadFile(out_);

    // A program still running after the wait is started all the same.
    unlink(out_.c_str());
    r = Start({"--runexe=" + self, "--params=--qv-child=record " + out_ + " sleep"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, qv::test::ReadFile(LogFile(2)).find("   Warning: 1 seconds elapsed"));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out_) == "sleep"; }, 10000));

    // A program outside the installation, even the same one, is refused.
    unlink(out_.c_str());
    const std::string other = root() + "/other_program";
    int code = -1;
    qv::test::RunCommand("cp '" + self + "' '" + other + "'", &code);
    ASSERT_EQ(0, code);
    r = Start({"--runexe=" + other, "--params=--qv-child=record " + out_ + " a"});
    EXPECT_NE(0, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is not one of the installation's")) << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ("", qv::test::ReadFile(out_));
}

TEST_F(Launcher, AFailedRunSaysWhyAndExitsNonZero) {
    Store(u"Software\\Expand", u"Line", "--dllname=QvLaunchFixture --entry=QvLaunchEntry --params=x", REG_EXPAND_SZ);
    const std::string lib = qv::test::LibDir() + "/QvLaunchFixture.so";
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{}, "no switches given"},
        {{"--dllname=QvLaunchFixture", "--entyr=QvLaunchEntry", "--params=OUT"}, "unknown switch --entyr"},
        {{"--dllname", "QvLaunchFixture", "--entry=QvLaunchEntry", "--params=OUT"}, "unknown switch --dllname"},
        {{"--dllname=QvNoSuchModule", "--entry=QvLaunchEntry", "--params=OUT"}, "cannot load module QvNoSuchModule"},
        {{"--dllname=QvLaunchFixture", "--entry=QvNoSuchEntry", "--params=OUT"}, "module QvLaunchFixture has no entry QvNoSuchEntry"},
        {{"--dllname=QvLaunchFixture", "--entry=QvLaunchEntry"}, "--params is missing"},
        {{"--entry=QvLaunchEntry", "--params=OUT"}, "--dllname (or --runexe) is missing"},
        {{"--dllname=" + lib, "--entry=QvLaunchEntry", "--params=OUT"}, "is not a plain name of the library folder"},
        {{"--dllname=..\\lib\\QvLaunchFixture", "--entry=QvLaunchEntry", "--params=OUT"}, "is not a plain name"},
        {{"--regkeypath=Software\\Expand", "--valuename=Line"}, "no command line stored in HKLM\\Software\\Expand value Line"},
        {{"--regkeypath=Software\\Missing", "--valuename=Line"}, "no command line stored"},
        {{"--regkeypath=Software\\Expand"}, "--valuename is missing"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        for (auto& w : words)
            if (size_t at = w.find("OUT"); at != std::string::npos) w.replace(at, 3, out_);
        const Outcome r = Start(words);
        EXPECT_NE(0, r.code) << c.message;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ("", Called()) << c.message;
    }
}

// Each run its own numbered log in the user's folder; with all hundred
// there, the least recently read one; a link is never followed.
TEST_F(Launcher, RunLogsAreNumberedAndNeverFollowLinks) {
    EXPECT_EQ(0, Start({"--dllname=QvLaunchFixture", "--entry=QvLaunchEntry", "--params=" + out_}).code);
    EXPECT_NE(0, Start({"--dllname=QvLaunchFixture"}).code);
    const std::string first = qv::test::ReadFile(LogFile(0)), second = qv::test::ReadFile(LogFile(1));
    EXPECT_NE(std::string::npos, first.find(" - Logging Enabled ****\n"));
    EXPECT_NE(std::string::npos, first.find("Command Line Passed = --dllname=QvLaunchFixture --entry=QvLaunchEntry"));
    EXPECT_NE(std::string::npos, first.find("\nsEntry = QvLaunchEntry\n"));
    EXPECT_NE(std::string::npos, first.find("The QVPURUN Succeeded !"));
    EXPECT_NE(std::string::npos, second.find("Error --> FindCmdLineVar( sCmdLine, g_sEntry, &sEntry ) == false"));
    EXPECT_NE(std::string::npos, second.find("\nsEntry = NULL\n"));
    EXPECT_NE(std::string::npos, second.find("The QVPURUN Failed !"));
    struct stat st {};
    ASSERT_EQ(0, stat(LogFolder().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    const std::string target = root() + "/target";
    ASSERT_TRUE(qv::test::WriteFile(target, "kept"));
    for (int n = 2; n < 100; ++n) ASSERT_TRUE(qv::test::WriteFile(LogFile(n), "old"));
    auto age = [](int n, long seconds) {
        timeval t[2] = {{seconds, 0}, {seconds, 0}};
        lutimes(LogFile(n).c_str(), t);
    };
    for (int n = 0; n < 100; ++n) age(n, 2000000000L);
    age(42, 1000000000L);
    EXPECT_EQ(0, Start({"--dllname=QvLaunchFixture", "--entry=QvLaunchEntry", "--params=" + out_}).code);
    EXPECT_NE(std::string::npos, qv::test::ReadFile(LogFile(42)).find("The QVPURUN Succeeded !"));

    unlink(LogFile(17).c_str());
    ASSERT_EQ(0, symlink(target.c_str(), LogFile(17).c_str()));
    age(17, 1000000L);
    EXPECT_EQ(0, Start({"--dllname=QvLaunchFixture", "--entry=QvLaunchEntry", "--params=" + out_}).code);
    EXPECT_EQ("kept", qv::test::ReadFile(target));
}

}  // namespace
