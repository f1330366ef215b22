// The wait on pidfds answers what polling the root's processes answers, as
// soon: processes of the program that end, outlive the wait, are left
// unreaped or run on another root.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include "process_wait.h"
#include "qvtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// "sleep seconds", with this root's environment or another root's.
pid_t StartSleep(const std::string& seconds, bool otherRoot) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!otherRoot || std::string(*e).rfind("QV_ROOT=", 0) != 0) env.emplace_back(*e);
    if (otherRoot) env.push_back("QV_ROOT=" + std::string(getenv("QV_ROOT")) + "/elsewhere");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = "sleep";
    char* argv[] = {prog.data(), const_cast<char*>(seconds.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp.data()));
    return pid;
}

class ProcessWait : public qv::test::RootTest {};

TEST_F(ProcessWait, AnswersAsPollingTheRootsProcessesDoes) {
    struct Case {
        const char* what;
        std::vector<std::string> lifetimes;  // of the sleeps on this root
        bool otherRoot;                      // one more, of an hour, on another root
        bool reapFirst;                      // the sleeps have ended, unreaped, before the wait
        unsigned waitMs;
        bool expected;
        long atLeastMs, belowMs;  // when the wait answers
    } cases[] = {
        {"none runs", {}, false, false, 2000, true, 0, 1000},
        {"one ends", {"0.3"}, false, false, 5000, true, 250, 1500},
        {"the later of two ends", {"0.1", "0.5"}, false, false, 5000, true, 450, 1800},
        {"one outlives the wait", {"30"}, false, false, 400, false, 400, 1500},
        {"ended and left unreaped", {"0.05"}, false, true, 2000, true, 0, 1000},
        {"another root's runs on", {"0.2"}, true, false, 5000, true, 150, 1500},
    };
    const std::function<bool(unsigned)> ways[] = {
        [](unsigned ms) { return qv::test::WaitUntil([] { return qv::test::ProcessesOnThisRoot("sleep").empty(); }, ms); },
        [](unsigned ms) { return qv::test::WaitUntilNoneRun("sleep", ms); },
    };
    const char* names[] = {"polling", "pidfds"};
    for (const Case& c : cases) {
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(std::string(c.what) + ", " + names[w]);
            std::vector<pid_t> mine;
            for (const std::string& s : c.lifetimes) mine.push_back(StartSleep(s, false));
            pid_t other = c.otherRoot ? StartSleep("3600", true) : -1;
            if (c.reapFirst) {
                for (pid_t p : mine) {
                    siginfo_t info{};
                    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOWAIT));
                }
            }
            const auto t0 = Clock::now();
            EXPECT_EQ(c.expected, ways[w](c.waitMs));
            const long took = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
            EXPECT_GE(took, c.atLeastMs);
            EXPECT_LT(took, c.belowMs);
            EXPECT_EQ(c.expected, qv::test::ProcessesOnThisRoot("sleep").empty());
            for (pid_t p : mine) kill(p, SIGKILL);
            if (other > 0) kill(other, SIGKILL);
            for (pid_t p : mine) waitpid(p, nullptr, 0);
            if (other > 0) waitpid(other, nullptr, 0);
        }
    }
}

}  // namespace
