// Scheduled tasks: written, read back and removed by both back ends; the
// systemd units checked by systemd's own tools and their service lines run
// the way the manager runs them.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desk/tasks-private.h"
#include "desk/tasks.h"
#include "qvtest.h"

extern char** environ;

namespace {
using namespace qv::desk;

class TasksTest : public qv::test::RootTest, public ::testing::WithParamInterface<TaskBackend> {};

DailyTask Sample(std::time_t first) {
    DailyTask t;
    t.command = {"/bin/true", "/u", "event=\"daily\""};
    t.workingDirectory = "/tmp/work 100%";
    t.firstRun = first;
    t.everyDays = 7;
    return t;
}

TEST_P(TasksTest, ATaskIsWrittenReadBackSwitchedAndRemoved) {
    auto s = CreateTaskScheduler(GetParam());
    ASSERT_EQ(GetParam(), s->backend());
    std::time_t now = time(nullptr);
    std::time_t first = now - 3 * 86400 + 3600 + 37;  // seconds are dropped
    EXPECT_FALSE(s->Exists("QvTest Daily"));
    ASSERT_TRUE(s->Save("QvTest Daily", Sample(first))) << s->lastError();
    auto info = s->Read("QvTest Daily");
    ASSERT_TRUE(info);
    EXPECT_EQ(Sample(first).command, info->task.command);
    EXPECT_EQ("/tmp/work 100%", info->task.workingDirectory);
    EXPECT_EQ(first - first % 60, info->task.firstRun - info->task.firstRun % 60);
    EXPECT_EQ(7u, info->task.everyDays);
    EXPECT_TRUE(info->enabled);
    ASSERT_TRUE(info->nextRun);
    EXPECT_EQ(NextRunAfter(first, 7, time(nullptr)), *info->nextRun);
    EXPECT_FALSE(info->lastRun);
    EXPECT_FALSE(info->lastExitCode);

    ASSERT_TRUE(s->SetEnabled("QvTest Daily", false));
    info = s->Read("QvTest Daily");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->enabled);
    EXPECT_FALSE(info->nextRun);
    ASSERT_TRUE(s->SetEnabled("QvTest Daily", true));
    EXPECT_TRUE(s->Read("QvTest Daily")->enabled);

    // The same name replaces the task.
    DailyTask daily = Sample(now + 600);
    daily.everyDays = 1;
    daily.command = {"/bin/echo", "again"};
    ASSERT_TRUE(s->Save("QvTest Daily", daily));
    info = s->Read("QvTest Daily");
    EXPECT_EQ(daily.command, info->task.command);
    EXPECT_EQ(1u, info->task.everyDays);
    EXPECT_EQ((now + 600) - (now + 600) % 60, *info->nextRun);

    EXPECT_TRUE(s->Delete("QvTest Daily"));
    EXPECT_FALSE(s->Exists("QvTest Daily"));
    EXPECT_FALSE(s->Delete("QvTest Daily"));
    EXPECT_FALSE(s->SetEnabled("QvTest Daily", true));
}

TEST_P(TasksTest, WhatCannotBeScheduledIsRefused) {
    auto s = CreateTaskScheduler(GetParam());
    DailyTask t = Sample(time(nullptr));
    t.command = {"relative/prog"};
    EXPECT_FALSE(s->Save("QvTest Bad", t));
    EXPECT_NE("", s->lastError());
    // What systemd would refuse in a program's path, whatever the quoting.
    if (GetParam() == TaskBackend::Systemd) {
        for (const char* prog : {"/opt/it's", "/opt/a\\b", "/opt/\"q\"", "/opt/$HOME", "/opt/a\nb"}) {
            t.command = {prog};
            EXPECT_FALSE(s->Save("QvTest Bad", t)) << prog;
        }
    }
    t.command = {};
    EXPECT_FALSE(s->Save("QvTest Bad", t));
    t = Sample(time(nullptr));
    t.everyDays = 0;
    EXPECT_FALSE(s->Save("QvTest Bad", t));
    EXPECT_FALSE(s->Exists("QvTest Bad"));
}

INSTANTIATE_TEST_SUITE_P(Backends, TasksTest, ::testing::Values(TaskBackend::Systemd, TaskBackend::Recording),
                         [](const auto& i) { return i.param == TaskBackend::Systemd ? "Systemd" : "Recording"; });

TEST(NextRun, RepeatsOnTheDaysOfTheInterval) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t first = 1700000000 - 1700000000 % 60;  // 2023-11-14 22:13 UTC
    struct Case { std::time_t now; unsigned every; std::time_t next; } cases[] = {
        {first - 5000, 1, first},
        {first, 1, first},
        {first + 1, 1, first + 86400},
        {first + 86400, 1, first + 86400},
        {first + 1, 7, first + 7 * 86400},
        {first + 8 * 86400, 7, first + 14 * 86400},
        {first + 30 * 86400 - 60, 30, first + 30 * 86400},
    };
    for (const auto& c : cases) EXPECT_EQ(c.next, NextRunAfter(first + 59, c.every, c.now)) << c.now - first;
    unsetenv("TZ");
    tzset();
}

// --- the systemd units --------------------------------------------------------

class SystemdTaskTest : public qv::test::RootTest {
protected:
    std::string Unit(const char* name, const char* ext) {
        return detail::UnitFolder() + "/" + detail::UnitName(name) + ext;
    }
    // systemd-analyze verify on the task's two units; skips without the tool.
    std::string Verify(const char* name, int* rc) {
        std::string runtime = MakeDir("runtime");
        chmod(runtime.c_str(), 0700);
        std::string config = detail::UnitFolder();
        config.resize(config.size() - strlen("/systemd/user"));
        return qv::test::RunCommand("XDG_RUNTIME_DIR='" + runtime + "' XDG_CONFIG_HOME='" + config +
                                        "' systemd-analyze verify --user '" + Unit(name, ".service") + "' '" +
                                        Unit(name, ".timer") + "' 2>&1", rc);
    }
    bool HaveAnalyze() { return system("command -v systemd-analyze >/dev/null 2>&1") == 0; }
};

std::vector<std::string> Lines(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) out.push_back(line.substr(key.size() + 1));
    return out;
}

TEST_F(SystemdTaskTest, AnAwkwardCommandLineSurvivesExactlyAndSystemdAcceptsTheUnits) {
    // A program whose own path needs quoting: systemd's check that it is
    // executable proves the path reached it as written.
    std::string dir = MakeDir("bin dir 100% [ä]");
    std::string prog = dir + "/run;me *now*";
    ASSERT_TRUE(qv::test::WriteFile(prog, "#!/bin/sh\nexit 0\n"));
    chmod(prog.c_str(), 0755);
    DailyTask t;
    t.command = {prog, "a b", "it's", "say \"hi\"", "100%", "%n", "$HOME", "$$", "${X}", "back\\slash", ";",
                 "tab\there", "new\nline", "", "ünï", "-x"};
    t.firstRun = time(nullptr) + 120;
    auto s = CreateTaskScheduler(TaskBackend::Systemd);
    ASSERT_TRUE(s->Save("QvTest: odd name/ä", t)) << s->lastError();
    auto info = s->Read("QvTest: odd name/ä");
    ASSERT_TRUE(info);
    EXPECT_EQ(t.command, info->task.command);
    EXPECT_EQ(0u, detail::UnitName("QvTest: odd name/ä").find("qv-task-QvTest\\x3a\\x20odd"));

    if (!HaveAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed: the units were not checked by systemd";
    int rc = -1;
    std::string out = Verify("QvTest: odd name/ä", &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_EQ("", out);

    // The schedule as systemd reads it: the next elapse it computes is ours.
    auto calendar = Lines(Unit("QvTest: odd name/ä", ".timer"), "OnCalendar");
    ASSERT_EQ(1u, calendar.size());
    out = qv::test::RunCommand("TZ=UTC systemd-analyze calendar '" + calendar[0] + "' 2>&1", &rc);
    ASSERT_EQ(0, rc) << out;
    char expected[64];
    std::time_t next = *info->nextRun;
    tm utc{};
    gmtime_r(&next, &utc);
    strftime(expected, sizeof expected, "Next elapse: %a %Y-%m-%d %H:%M:%S UTC", &utc);
    setenv("TZ", "UTC", 1);  // the unit's time of day was taken in the local zone
    tzset();
    EXPECT_NE(std::string::npos, out.find(expected)) << out;
    unsetenv("TZ");
    tzset();

    EXPECT_TRUE(s->Delete("QvTest: odd name/ä"));
    struct stat st;
    EXPECT_NE(0, stat(Unit("QvTest: odd name/ä", ".service").c_str(), &st));
    EXPECT_NE(0, stat(Unit("QvTest: odd name/ä", ".timer").c_str(), &st));
}

TEST_F(SystemdTaskTest, VerifyCatchesABrokenUnit) {
    if (!HaveAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed";
    auto s = CreateTaskScheduler(TaskBackend::Systemd);
    DailyTask t;
    t.command = {"/bin/true"};
    t.firstRun = time(nullptr);
    ASSERT_TRUE(s->Save("QvTest Broken", t));
    std::string service = qv::test::ReadFile(Unit("QvTest Broken", ".service"));
    ASSERT_TRUE(qv::test::WriteFile(Unit("QvTest Broken", ".service"),
                                    service.replace(service.find("ExecStart=\"/bin/true\""), 21, "ExecStart=\"/bin/true")));
    int rc = 0;
    std::string out = Verify("QvTest Broken", &rc);
    EXPECT_NE(0, rc) << out;
}

// Runs one Exec= line as the manager would (a leading "-" ignores failure);
// returns the exit code.
int RunExecLine(const std::string& line, const std::vector<std::string>& env) {
    auto words = detail::SplitExecLine(line);
    EXPECT_TRUE(words) << line;
    if (!words) return -1;
    std::vector<char*> argv, envp;
    for (auto& w : *words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) all.push_back(*e);
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SystemdTaskTest, TheServiceRecordsItsRunAndSkipsTheDaysBetween) {
    std::string prog = root() + "/task.sh";
    std::string args = root() + "/args.txt";
    ASSERT_TRUE(qv::test::WriteFile(prog, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args + "'\nexit 7\n"));
    chmod(prog.c_str(), 0755);
    auto s = CreateTaskScheduler(TaskBackend::Systemd);
    std::time_t now = time(nullptr);
    DailyTask t;
    t.command = {prog, "a b", "$x", "50%"};
    t.everyDays = 3;
    struct Case { long firstOffsetDays; int condition; } cases[] = {{0, 0}, {-1, 1}, {-3, 0}, {-6, 0}, {-7, 1}, {2, 1}};
    for (const auto& c : cases) {
        t.firstRun = now + c.firstOffsetDays * 86400;
        ASSERT_TRUE(s->Save("QvTest Runs", t));
        auto cond = Lines(Unit("QvTest Runs", ".service"), "ExecCondition");
        ASSERT_EQ(1u, cond.size());
        EXPECT_EQ(c.condition, RunExecLine(cond[0], {})) << c.firstOffsetDays;
    }
    const std::string service = Unit("QvTest Runs", ".service");
    std::time_t before = time(nullptr);
    auto pre = Lines(service, "ExecStartPre"), start = Lines(service, "ExecStart"), post = Lines(service, "ExecStopPost");
    ASSERT_EQ(1u, pre.size());
    ASSERT_EQ(1u, start.size());
    ASSERT_EQ(1u, post.size());
    EXPECT_EQ(0, RunExecLine(pre[0].substr(1), {}));
    int code = RunExecLine(start[0], {});
    EXPECT_EQ(7, code);
    EXPECT_EQ("a b|$x|50%|", qv::test::ReadFile(args));
    EXPECT_EQ(0, RunExecLine(post[0].substr(1), {"SERVICE_RESULT=exit-code", "EXIT_STATUS=7"}));
    auto info = s->Read("QvTest Runs");
    ASSERT_TRUE(info && info->lastRun && info->lastExitCode);
    EXPECT_GE(*info->lastRun, before);
    EXPECT_LE(*info->lastRun, time(nullptr));
    EXPECT_EQ(7, *info->lastExitCode);

    // A skipped day leaves the last run as it was; a new run clears the exit until it ends.
    EXPECT_EQ(0, RunExecLine(post[0].substr(1), {"SERVICE_RESULT=exec-condition", "EXIT_STATUS=1"}));
    EXPECT_EQ(7, *s->Read("QvTest Runs")->lastExitCode);
    EXPECT_EQ(0, RunExecLine(pre[0].substr(1), {}));
    EXPECT_FALSE(s->Read("QvTest Runs")->lastExitCode);
    EXPECT_EQ(0, RunExecLine(post[0].substr(1), {"SERVICE_RESULT=signal", "EXIT_STATUS=TERM"}));
    EXPECT_EQ(128 + 15, *s->Read("QvTest Runs")->lastExitCode);
}

TEST(RecordedTasks, ARunIsRecordedForATaskThatExists) {
    auto s = CreateTaskScheduler(TaskBackend::Recording);
    EXPECT_FALSE(RecordTaskRun("QvTest Rec", 1000, 3));
    DailyTask t;
    t.command = {"/bin/true"};
    ASSERT_TRUE(s->Save("QvTest Rec", t));
    ASSERT_TRUE(RecordTaskRun("QvTest Rec", 1000, 3));
    auto info = s->Read("QvTest Rec");
    EXPECT_EQ(1000, *info->lastRun);
    EXPECT_EQ(3, *info->lastExitCode);
    EXPECT_TRUE(s->Delete("QvTest Rec"));
}

}  // namespace
