// The component host and its controller on real processes: the host is
// started on first use as the shared AppID's surrogate, serves the
// components it finds, and ends after the controller's last client.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <string>
#include <vector>
#include "ICHController.h"
#include "base/strconv.h"
#include "host_fixture.h"
#include "component_host.h"
#include "comtest.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "text.h"

namespace {

using qv::test::Str;

std::vector<std::string> SharedLog() {
    std::vector<std::string> out;
    std::ifstream f(std::string(getenv("QV_ROOT")) + "/shared.log");
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}
long Count(const std::vector<std::string>& v, const char* what) { return std::count(v.begin(), v.end(), what); }

template <class I> HRESULT Remote(REFCLSID clsid, qv::ComPtr<I>& p) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, QV_IID_OF(I), p.put_void());
}

// The host's pid, through the event manager stand-in that lives there.
pid_t HostPid() {
    qv::ComPtr<IEventManagerEx> em;
    if (FAILED(Remote(CLSID_FixtureEventManager, em))) return 0;
    BSTR exc = nullptr, pid = nullptr;
    HRESULT hr = em->GetData(nullptr, nullptr, &exc, &pid);
    pid_t p = SUCCEEDED(hr) ? static_cast<pid_t>(std::atol(qv::ToUtf8(Str(pid)).c_str())) : 0;
    SysFreeString(exc);
    SysFreeString(pid);
    return p;
}

// Ended (a zombie whose parent has gone counts as ended).
bool Gone(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return true;
    size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

class Host : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
    }
    void TearDown() override {
        if (host_ > 0 && !Gone(host_)) {
            HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
            SetEvent(ev);
            CloseHandle(ev);
            if (!qv::test::WaitUntil([&] { return Gone(host_); }, 5000)) kill(host_, SIGKILL);
        }
        ComTest::TearDown();
    }
    pid_t host_ = 0;
};

TEST_F(Host, ServesTheComponentsItFindsAndEndsOnTheCompanionEvent) {
    // "RADIZ.Listener.1" is registered nowhere: the other four are served.
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl));
    host_ = HostPid();
    ASSERT_GT(host_, 0);
    EXPECT_NE(getpid(), host_);
    qv::ComPtr<IUnknown> syn;
    qv::ComPtr<IPrintersFolder> pf;
    EXPECT_EQ(S_OK, Remote(CLSID_FixtureSynthesizer, syn));
    EXPECT_EQ(S_OK, Remote(CLSID_FixturePrintersFolder, pf));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, ctl->GetCachedUserName(&name));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string h(host);
    h = h.substr(0, h.find('.'));
    std::transform(h.begin(), h.end(), h.begin(), ::toupper);
    EXPECT_EQ(0u, qv::ToUtf8(Str(name)).find(h + "\\"));
    SysFreeString(name);
    EXPECT_EQ(S_OK, ctl->GetCachedUserName(nullptr));
    EXPECT_EQ(S_OK, ctl->Shutdown());
    EXPECT_EQ(0, Count(SharedLog(), "em-init"));  // nothing starts before an Init
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
    SetEvent(ev);
    CloseHandle(ev);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Gone(host_); }, 5000));
}

// The host makes the shared objects for its controller's first client
// without a pause, whatever the old pause setting says (a second, were it
// paused, for each of the three).
TEST_F(Host, MakesItsObjectsWithoutAPause) {
    const struct {
        const char* how;
        bool set;
        DWORD ms;
    } cases[] = {
        {"not set", false, 0},
        {"set to a second", true, 1000},
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, qv::test::kComponentHouseKey, 0, KEY_WRITE, &key));
        RegDeleteValueA(key, "CreateInstanceWait");
        RegCloseKey(key);
        if (c.set) {
            ASSERT_TRUE(qv::test::SetHostCreateWait(c.ms));
        }
        qv::ComPtr<ICHController> ctl;
        ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl)) << c.how;
        host_ = HostPid();
        ASSERT_GT(host_, 0) << c.how;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(S_OK, ctl->Init(static_cast<ULONG>(getpid()))) << c.how;
        long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        EXPECT_LT(ms, 1000) << c.how;
        EXPECT_EQ(1, Count(SharedLog(), "em-init")) << c.how;
        EXPECT_EQ(S_OK, ctl->Shutdown());
        ctl.reset();
        HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
        SetEvent(ev);
        CloseHandle(ev);
        ASSERT_TRUE(qv::test::WaitUntil([&] { return Gone(host_); }, 5000)) << c.how;
        std::remove((std::string(getenv("QV_ROOT")) + "/shared.log").c_str());
    }
}

TEST_F(Host, InitTakesOnlyTheCallersOwnProcesses) {
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl));
    host_ = HostPid();
    EXPECT_EQ(S_OK, ctl->Init(0));
    EXPECT_EQ(0, Count(SharedLog(), "em-init"));
    EXPECT_EQ(E_ACCESSDENIED, ctl->Init(static_cast<ULONG>(getppid())));
    EXPECT_EQ(E_ACCESSDENIED, ctl->Init(static_cast<ULONG>(host_)));
    EXPECT_EQ(0, Count(SharedLog(), "em-init"));
    EXPECT_EQ(S_OK, ctl->Init(static_cast<ULONG>(getpid())));
    EXPECT_EQ(S_OK, ctl->Init(static_cast<ULONG>(getpid())));
    auto log = SharedLog();
    EXPECT_EQ(1, Count(log, "em-init"));
    EXPECT_EQ(1, Count(log, "syn-init"));
    EXPECT_EQ(1, Count(log, "pf-init"));
}

// Registers itself with the controller and waits to be killed.
QV_CHILD(client) {
    qv::ComPtr<ICHController> ctl;
    if (FAILED(Remote(CLSID_CHController, ctl))) return 10;
    if (ctl->Init(static_cast<ULONG>(getpid())) != S_OK) return 11;
    printf("ok\n");
    fflush(stdout);
    for (;;) pause();
}

// Starts a thread, prints its id and waits to be killed: an id that is no
// process of its own (pidfd_open refuses a thread that leads no process).
QV_CHILD(thread_holder) {
    std::thread([] {
        printf("%ld\n", static_cast<long>(gettid()));
        fflush(stdout);
        for (;;) pause();
    }).detach();
    for (;;) pause();
}

// Processes that only wait to be killed ("sleep", spawned without copying
// this program: cheap enough by the hundred).
class Sleepers {
public:
    explicit Sleepers(int n) {
        char prog[] = "sleep", arg[] = "600";
        char* argv[] = {prog, arg, nullptr};
        for (int i = 0; i < n; ++i) {
            pid_t p = 0;
            if (posix_spawnp(&p, "sleep", nullptr, nullptr, argv, environ) == 0) pids_.push_back(p);
        }
    }
    ~Sleepers() {
        for (pid_t p : pids_) End(p);
    }
    const std::vector<pid_t>& pids() const { return pids_; }
    void End(pid_t p) {
        if (kill(p, SIGKILL) == 0) waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// Starts the host program itself with args; its pid, 0 on failure.
pid_t StartHost(const std::vector<std::string>& args) {
    std::string prog = qv::test::BinDir() + "/QVPUHost";
    std::vector<char*> argv{prog.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t p = 0;
    return posix_spawn(&p, prog.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? p : 0;
}

// The exit code of a child that ends within ms, else -1 (it is then killed).
int ExitCodeWithin(pid_t p, unsigned ms) {
    int status = 0;
    bool ended = qv::test::WaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }, ms);
    if (!ended) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A second host cannot serve the AppID the first serves: it ends at once,
// started as the runtime starts it or by hand, and leaves the controller's
// signal to the first, which ends after its last client.
TEST_F(Host, ASecondHostEndsAtOnceAndLeavesTheShutdownToTheFirst) {
    qv::test::Child client = qv::test::StartChild("client", {}, true);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return client.Output() == "ok\n"; }, 30000)) << client.Wait(0);
    host_ = HostPid();
    ASSERT_GT(host_, 0);
    OLECHAR app[40];
    StringFromGUID2(APPID_ComponentHost, app, 40);
    const struct {
        const char* how;
        std::vector<std::string> args;
    } cases[] = {
        {"as the runtime starts it", {"-Embedding", qv::ToUtf8(app)}},
        {"by hand", {}},
    };
    for (const auto& c : cases) {
        pid_t second = StartHost(c.args);
        ASSERT_GT(second, 0) << c.how;
        EXPECT_EQ(1, ExitCodeWithin(second, 15000)) << c.how;
    }
    EXPECT_FALSE(Gone(host_));
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl));
    EXPECT_EQ(S_OK, ctl->Shutdown());
    ctl.reset();
    client.Kill();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Gone(host_); }, 5000));
    EXPECT_EQ(1, Count(SharedLog(), "em-stop"));
}

TEST_F(Host, TheLastClientsEndStopsTheSharedObjectsAndTheHost) {
    // First an id the controller cannot watch: reported, skipped, and the
    // clients after it are watched as usual.
    qv::test::Child holder = qv::test::StartChild("thread_holder", {}, true);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return holder.Output().find('\n') != std::string::npos; }, 30000));
    ULONG tid = static_cast<ULONG>(std::atol(holder.Output().c_str()));
    {
        qv::ComPtr<ICHController> ctl;
        ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl));
        // The caller's own (a thread of its child), but no process to watch.
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), ctl->Init(tid));
    }
    std::vector<qv::test::Child> kids;
    for (int i = 0; i < 3; ++i) kids.push_back(qv::test::StartChild("client", {}, true));
    for (auto& k : kids) ASSERT_TRUE(qv::test::WaitUntil([&] { return k.Output() == "ok\n"; }, 30000)) << k.Wait(0);
    host_ = HostPid();
    ASSERT_GT(host_, 0);
    auto log = SharedLog();
    EXPECT_EQ(1, Count(log, "em-init"));
    EXPECT_EQ(1, Count(log, "syn-init"));
    EXPECT_EQ(1, Count(log, "pf-init"));
    kids[0].Kill();
    kids[1].Kill();
    // Two of three gone: the host keeps serving and stops nothing.
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl));
    EXPECT_EQ(S_OK, ctl->Shutdown());
    EXPECT_EQ(0, Count(SharedLog(), "em-stop"));
    EXPECT_FALSE(Gone(host_));
    kids[2].Kill();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Gone(host_); }, 30000));
    log = SharedLog();
    ASSERT_EQ(1, Count(log, "em-stop"));
    ASSERT_EQ(1, Count(log, "syn-stop"));
    EXPECT_LT(std::find(log.begin(), log.end(), "em-stop"), std::find(log.begin(), log.end(), "syn-stop"));
}

TEST_F(Host, NinetyNineClientsAreWatchedAndTheHundredthIsRefused) {
    Sleepers kids(100);
    ASSERT_EQ(100u, kids.pids().size());
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, Remote(CLSID_CHController, ctl));
    host_ = HostPid();
    for (size_t i = 0; i + 1 < kids.pids().size(); ++i) ASSERT_EQ(S_OK, ctl->Init(static_cast<ULONG>(kids.pids()[i])));
    // A full table says so: the 100th is not watched.
    EXPECT_EQ(E_OUTOFMEMORY, ctl->Init(static_cast<ULONG>(kids.pids().back())));
    // Beyond any 64-handle wait: the 99 registered ones are all watched, and
    // the 100th, never registered, keeps nothing alive.
    for (size_t i = 0; i + 1 < kids.pids().size(); ++i) kids.End(kids.pids()[i]);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Gone(host_); }, 30000));
    EXPECT_EQ(1, Count(SharedLog(), "em-stop"));
}

}  // namespace
