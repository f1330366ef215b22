// Programs started from an argument vector: arguments arrive whole with no
// shell between, output is kept up to its cap while the rest drains, and a
// stop ends the program's whole group, also what ignores SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proc/child.h"
#include "qvtest.h"

namespace {
using qv::proc::Child;
using qv::proc::SpawnOptions;
using namespace std::chrono_literals;

Child Launch(const std::vector<std::string>& argv, SpawnOptions o = {}) {
    std::string error;
    auto c = Child::Spawn(argv, o, &error);
    if (!c) ADD_FAILURE() << error;
    return std::move(*c);
}

// Ended: no such process, or a zombie its new parent has yet to reap.
bool Gone(pid_t pid) {
    // Waits at most 400 times 5 ms, about two seconds, since a killed process takes a moment to
    // go.
    for (int i = 0; i < 400; ++i) {
        if (kill(pid, 0) != 0) return true;
        const std::string stat = qv::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The program name stands in parentheses and may contain ")" itself, so the last one is
        // looked for. The state follows it, as in "42 (sleep) Z 1".
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(ChildTest, ArgumentsArriveWholeWithoutAShell) {
    // A shell would split, run, unquote, drop or expand each of these.
    const std::vector<std::string> hostile = {"a b", "; touch /tmp/x", "$(id)", "`id`", "'q\"", "", "*"};
    // printf repeats its format for each further argument, so each one is printed in its own
    // brackets.
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    Child c = Launch(argv);
    ASSERT_TRUE(c.Wait(10s));
    EXPECT_EQ(0, c.ExitCode());
    std::string expected;
    for (const auto& h : hostile) expected += "[" + h + "]\n";
    EXPECT_EQ(expected, c.Output());
}

TEST(ChildTest, ExitCodesSignalsAndFailuresToStart) {
    Child exits = Launch({"sh", "-c", "exit 7"});
    ASSERT_TRUE(exits.Wait(10s));
    EXPECT_EQ(7, exits.ExitCode());

    Child killed = Launch({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.Wait(10s));
    EXPECT_EQ(-1, killed.ExitCode());
    EXPECT_EQ(SIGKILL, killed.Signal());

    std::string error;
    // A program that cannot be started is reported by Spawn itself, not by an exit code later.
    EXPECT_FALSE(Child::Spawn({"/nonexistent/program"}, {}, &error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent/program")) << error;
    EXPECT_FALSE(Child::Spawn({}, {}, &error));

    SpawnOptions in;
    in.directory = "/tmp";
    // The list replaces the inherited environment, so HOME is unset and prints "none".
    in.environment = {"ONLY=this"};
    Child where = Launch({"/bin/sh", "-c", "pwd; echo \"$ONLY\"; echo \"${HOME:-none}\""}, in);
    ASSERT_TRUE(where.Wait(10s));
    EXPECT_EQ("/tmp\nthis\nnone\n", where.Output());
}

TEST(ChildTest, OutputIsCappedAndTheRestDrained) {
    SpawnOptions o;
    o.outputCap = 1000;
    // Far more than a pipe holds, so head can end only if reading goes on after the first 1000
    // bytes are kept.
    Child c = Launch({"head", "-c", "5000000", "/dev/zero"}, o);
    ASSERT_TRUE(c.Wait(20s)) << "the program blocked on a full pipe";
    EXPECT_EQ(0, c.ExitCode());
    EXPECT_EQ(1000u, c.Output().size());
    EXPECT_TRUE(c.OutputCut());
}

TEST(ChildTest, AStopEndsTheWholeGroupWithinItsGrace) {
    // The grandchild ignores SIGTERM, as its parent shell does.
    Child c = Launch({"sh", "-c", "trap '' TERM; sleep 60 & echo $!; wait"});
    pid_t grandchild = 0;
    for (int i = 0; i < 400 && c.Output().find('\n') == std::string::npos; ++i) c.Wait(10ms);
    ASSERT_NE(std::string::npos, c.Output().find('\n'));
    grandchild = std::stoi(c.Output());
    EXPECT_FALSE(c.Wait(50ms));
    const auto t0 = std::chrono::steady_clock::now();
    c.Stop(100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_FALSE(c.Running());
    // SIGTERM has no effect, so the 100 ms run out and SIGKILL must follow.
    EXPECT_EQ(SIGKILL, c.Signal());
    EXPECT_TRUE(Gone(grandchild));
}

TEST(ChildTest, ADroppedChildIsStopped) {
    pid_t pid;
    {
        Child c = Launch({"sleep", "60"});
        // Kept outside the block because the end of the block destroys c, which must stop the
        // program.
        pid = c.pid();
    }
    EXPECT_TRUE(Gone(pid));
}
}  // namespace
