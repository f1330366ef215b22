// The starter on real processes: it brings the component host up as a
// client of the controller, a "die!" run ends one of the user's starters,
// and the host goes when no other client is left.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>
#include "ICHController.h"
#include "component_host.h"
#include "comtest.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace {

const char16_t kDoneEvent[] = u"PUStarter{FC86E6FF-C6C3-403D-A79F-F93BD511EB44}2";

long SharedLogCount(const char* what) {
    std::ifstream f(std::string(getenv("QV_ROOT")) + "/shared.log");
    long n = 0;
    for (std::string line; std::getline(f, line);) n += line == what;
    return n;
}

std::vector<pid_t> Hosts() { return qv::test::ProcessesOnThisRoot("QVPUHost"); }

// Starts the starter with args; root, when given, stands for another
// user's session (its own registry and named objects).
pid_t StartStarter(const std::vector<std::string>& args, const std::string& root = "") {
    std::string prog = qv::test::BinDir() + "/QVPUStarter";
    std::vector<std::string> copy = args;
    std::vector<char*> argv{prog.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (root.empty() || strncmp(*e, "QV_ROOT=", 8) != 0) env.push_back(*e);
    if (!root.empty()) env.push_back("QV_ROOT=" + root);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t p = 0;
    return posix_spawn(&p, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? p : 0;
}

// The exit code of a child that ends within ms, else -1 (it then runs on).
int ExitCodeWithin(pid_t p, unsigned ms) {
    int status = 0;
    if (!qv::test::WaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }, ms)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Starter : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
    }
    void TearDown() override {
        for (pid_t p : started_)
            if (kill(p, SIGKILL) == 0) waitpid(p, nullptr, 0);
        qv::test::EndComponentHosts();
        ComTest::TearDown();
    }
    pid_t Start(const std::vector<std::string>& args = {}) {
        pid_t p = StartStarter(args);
        if (p > 0) started_.push_back(p);
        return p;
    }
    // A "die!" run of the user's (or of another session, root): its exit code.
    int Die(const std::string& root = "") {
        pid_t p = StartStarter({"die!"}, root);
        return p > 0 ? ExitCodeWithin(p, 15000) : -1;
    }
    void Reaped(pid_t p) { started_.erase(std::remove(started_.begin(), started_.end(), p), started_.end()); }
    std::vector<pid_t> started_;
};

TEST_F(Starter, BringsTheHostUpAndDieEndsItAndThenTheHost) {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kDoneEvent);
    ASSERT_NE(nullptr, done);
    pid_t s = Start();
    ASSERT_GT(s, 0);
    // Its Init, the controller's first client, starts the shared objects.
    ASSERT_TRUE(qv::test::WaitUntil([] { return SharedLogCount("em-init") == 1 && Hosts().size() == 1; }, 30000));
    EXPECT_EQ(-1, ExitCodeWithin(s, 300));
    EXPECT_EQ(0, Die());
    EXPECT_EQ(0, ExitCodeWithin(s, 15000));
    Reaped(s);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 5000));
    CloseHandle(done);
    EXPECT_TRUE(qv::test::WaitUntil([] { return Hosts().empty(); }, 30000));
    EXPECT_EQ(1, SharedLogCount("em-stop"));
}

// The test holds the host with a registration of its own, so that each
// starter's own end is all that is looked at.
TEST_F(Starter, OneDieEndsOneOfTheUsersStartersAndNoOtherUsers) {
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CHController, nullptr, CLSCTX_LOCAL_SERVER, IID_ICHController, ctl.put_void()));
    ASSERT_EQ(S_OK, ctl->Init(static_cast<ULONG>(getpid())));
    pid_t a = Start(), b = Start();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Another session's "die!" reaches no starter of this one.
    std::string other = std::string(getenv("QV_ROOT")) + "/other-session";
    mkdir(other.c_str(), 0700);
    EXPECT_EQ(0, Die(other));
    EXPECT_EQ(-1, ExitCodeWithin(a, 500));
    EXPECT_EQ(-1, ExitCodeWithin(b, 10));
    EXPECT_EQ(0, Die());
    pid_t ended = 0;
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        for (pid_t p : {a, b}) {
            int status = 0;
            if (waitpid(p, &status, WNOHANG) == p) {
                ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? p : -p;
                return true;
            }
        }
        return false;
    }, 15000));
    ASSERT_GT(ended, 0) << "a starter ended, but not normally";
    Reaped(ended);
    pid_t left = ended == a ? b : a;
    EXPECT_EQ(-1, ExitCodeWithin(left, 500));
    EXPECT_EQ(0, Die());
    EXPECT_EQ(0, ExitCodeWithin(left, 15000));
    Reaped(left);
    EXPECT_EQ(1u, Hosts().size());
}

TEST_F(Starter, ExitCodes) {
    std::string other = std::string(getenv("QV_ROOT")) + "/unregistered";
    mkdir(other.c_str(), 0700);
    const struct {
        const char* how;
        std::vector<std::string> args;
        std::string root;
        int code;
    } cases[] = {
        {"die! with no starter running", {"die!"}, "", 0},
        {"die! inside a longer word", {"--now", "xdie!y"}, "", 0},
        {"no controller to create", {}, other, 2},
    };
    for (const auto& c : cases) {
        pid_t p = StartStarter(c.args, c.root);
        ASSERT_GT(p, 0) << c.how;
        EXPECT_EQ(c.code, ExitCodeWithin(p, 15000)) << c.how;
    }
    EXPECT_TRUE(Hosts().empty());
}

}  // namespace
