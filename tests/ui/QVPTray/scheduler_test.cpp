// The upload scheduler: its tasks as stored in the registry, its thread's
// passes with short waits, and the retries of the real uploader against
// the scripted HTTPS peer.
#include <chrono>

#include "UploadScheduler.h"
#include "sync/sync.h"
#include "upload_test.h"

namespace {

using namespace tray;
using namespace tray::test;
using Clock = std::chrono::steady_clock;

// A handler that records its calls and answers with result.
struct Calls {
    std::mutex mu;
    std::vector<std::pair<uint32_t, size_t>> runs;  // task id, devices given
    uint32_t result = 0;
    CZUScheduler::Handler Handler() {
        return [this](CZUScheduler&, uint32_t id, bool, const UploadTask&, const UploadDevices& d) {
            std::lock_guard<std::mutex> lk(mu);
            runs.emplace_back(id, d.size());
            return result;
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lk(mu);
        return runs.size();
    }
};

bool WaitFor(const std::function<bool()>& done, unsigned ms = 10000) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string StoredErrorTasks() { return ReadText("ErrorTasks"); }

uint64_t StoredMainTask() {
    HKEY k = nullptr;
    uint64_t v = 0;
    DWORD size = sizeof v, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
    RegQueryValueExA(k, "MainTask", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return v;
}

class SchedulerTest : public UploadTest {
protected:
    UploadDevices devices_{{"dev1", "http://printer-1", "svc1", "", "Model A"},
                           {"dev2", "http://printer-2", "svc2", "", "Model B"}};
    std::recursive_mutex lock_;
};

TEST_F(SchedulerTest, TasksSurviveARestartWhateverTheirTextsAndTimes) {
    const int64_t now = std::time(nullptr);
    // Beyond 2038, and beyond what 32 bits hold at all.
    const int64_t late = 0x80000000ll + 1000, later = 0x100000000ll + 5;
    const auto start = Clock::now();
    {
        Calls calls;
        CZUScheduler s(calls.Handler(), devices_, lock_);
        EXPECT_EQ(0u, s.mainTaskId());
        const uint32_t main = s.Schedule({"", "", late, 0, 604800});
        ASSERT_NE(0u, main);
        EXPECT_EQ(main, s.Schedule({"", "", late, 0, 604800}));
        const uint32_t a = s.Schedule({"https://u@h.example/p?a=1*2", "dev1", now + 60, later, 3600});
        const uint32_t b = s.Schedule({"https://h.example/%40", "dev2", now + 60, now + 7200, 3600});
        ASSERT_NE(0u, a);
        ASSERT_NE(0u, b);
        EXPECT_NE(a, b);
        EXPECT_NE(main, a);
        // Refused: an expired entry, a device that is gone, a record of neither form.
        EXPECT_EQ(0u, s.Schedule({"https://h.example/", "dev1", now - 10, now - 5, 3600}));
        EXPECT_EQ(0u, s.Schedule({"https://h.example/", "dev9", now + 60, now + 7200, 3600}));
        EXPECT_EQ(0u, s.Schedule({"https://h.example/", "", now + 60, 0, 3600}));
        EXPECT_EQ(E_FAIL, s.Remove(main));
        EXPECT_EQ(S_OK, s.Remove(b));
        EXPECT_EQ(E_INVALIDARG, s.Remove(b));
        // One pass stores the schedule; b's removal takes effect before it.
        SetDword("KEJState", 1);
        ASSERT_EQ(S_OK, s.Start());
        ASSERT_TRUE(WaitFor([&] { return StoredErrorTasks() != "<missing>"; }));
        s.Stop();
    }
    // Ids come one after the other without waiting a second for each.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(static_cast<uint64_t>(late), StoredMainTask());
    EXPECT_EQ(std::to_string(now + 60) + "@dev1@https://u%40h.example/p?a=1%2A2@" + std::to_string(later) + "*",
              StoredErrorTasks());

    Calls calls;
    CZUScheduler s(calls.Handler(), devices_, lock_);
    const auto tasks = s.tasks();
    ASSERT_EQ(2u, tasks.size());
    EXPECT_EQ(late, tasks.at(s.mainTaskId()).next);
    for (const auto& [id, t] : tasks) {
        if (id == s.mainTaskId()) continue;
        EXPECT_EQ("https://u@h.example/p?a=1*2", t.server);
        EXPECT_EQ("dev1", t.deviceId);
        EXPECT_EQ(later, t.expiry);
        EXPECT_EQ(3600, t.interval);
    }
}

TEST_F(SchedulerTest, TheMainTaskRunsWhenDueOrWhenUploadsBecomeAllowed) {
    Calls calls;
    SetDword("KEJState", 0);
    CZUScheduler s(calls.Handler(), devices_, lock_, 50);
    const int64_t now = std::time(nullptr);
    const uint32_t main = s.Schedule({"", "", now + 3600, 0, 604800});
    const uint32_t retry = s.Schedule({"https://h.example/", "dev2", now, now + 3600, 3600});
    ASSERT_EQ(S_OK, s.Start());
    // The product's own, per-user events.
    HANDLE close = OpenEventW(SYNCHRONIZE, FALSE, u"QVPU_CloseEvent");
    EXPECT_NE(nullptr, close);
    if (close) CloseHandle(close);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, calls.Count());
    EXPECT_EQ("<missing>", StoredErrorTasks());

    // Allowed from now: the main task runs at once though not due, with every device.
    SetDword("KEJState", 1);
    ASSERT_TRUE(WaitFor([&] { return calls.Count() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Stop();
    std::lock_guard<std::mutex> lk(calls.mu);
    ASSERT_GE(calls.runs.size(), 2u);
    EXPECT_EQ(std::make_pair(main, size_t{2}), calls.runs[0]);
    // Later passes: the main task is not due, the due retry runs with its one device.
    EXPECT_EQ(std::make_pair(retry, size_t{1}), calls.runs[1]);
    EXPECT_GE(s.tasks().at(main).next, now + 604800);
}

TEST_F(SchedulerTest, ARetryWhoseDeviceLeftIsDroppedAndNothingRunsWithoutDevices) {
    Calls calls;
    SetDword("KEJState", 1);
    const int64_t now = std::time(nullptr);
    CZUScheduler s(calls.Handler(), devices_, lock_, 50);
    s.Schedule({"", "", now + 3600, 0, 604800});
    s.Schedule({"https://h.example/", "dev2", now + 3600, now + 7200, 3600});
    {
        std::lock_guard<std::recursive_mutex> lk(lock_);
        devices_.pop_back();
    }
    ASSERT_EQ(S_OK, s.Start());
    ASSERT_TRUE(WaitFor([&] { return s.tasks().size() == 1; }));
    {
        std::lock_guard<std::recursive_mutex> lk(lock_);
        devices_.clear();
    }
    s.Schedule({"", "", now - 5, 0, 604800});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Stop();
    EXPECT_EQ(0u, calls.Count());
    EXPECT_EQ(now - 5, s.tasks().at(s.mainTaskId()).next);
}

TEST_F(SchedulerTest, StopEndsARunningUploadAtItsNextCheckWithTheLockFree) {
    SetDword("KEJState", 1);
    std::atomic<bool> inside{false};
    CZUScheduler s(
        [&](CZUScheduler& self, uint32_t, bool, const UploadTask&, const UploadDevices&) {
            std::lock_guard<std::recursive_mutex> lk(lock_);
            inside = true;
            for (auto end = Clock::now() + std::chrono::seconds(60); !self.Stopping() && Clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return 0u;
        },
        devices_, lock_, 50);
    s.Schedule({"", "", std::time(nullptr), 0, 604800});
    ASSERT_EQ(S_OK, s.Start());
    ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
    const auto start = Clock::now();
    s.Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    std::unique_lock<std::recursive_mutex> lk(lock_, std::try_to_lock);
    EXPECT_TRUE(lk.owns_lock());
}

TEST_F(SchedulerTest, AFailedSendIsStoredAsARetryAndRetried) {
    WriteServers({Url("/error.htm")});
    SetDword("KEJState", 1);
    SetDword("MainLapse", 604800);
    SetDword("ErrorLapse", 1);
    SetDword("ErrorMaxLapse", 3600);
    SetDword("AnonymousStatus", 0);
    auto up = Uploader();
    const int64_t before = std::time(nullptr);
    up->Start(100);
    // The main run's failure: a retry task stored for the pair.
    ASSERT_TRUE(WaitFor([&] { return StoredErrorTasks().find("@dev1@" + Url("/error.htm") + "@") != std::string::npos; }));
    // Retried within its lapse, still failing: the task stays.
    ASSERT_TRUE(WaitFor([&] { return Bodies().size() >= 2; }));
    up.reset();
    const std::string stored = StoredErrorTasks();
    const size_t at = stored.find('@');
    ASSERT_NE(std::string::npos, at);
    EXPECT_GE(std::stoll(stored.substr(0, at)), before + 1);
    EXPECT_NE(std::string::npos, stored.find("@dev1@" + Url("/error.htm") + "@")) << stored;
    EXPECT_GE(StoredMainTask(), static_cast<uint64_t>(before + 604800));
}

}  // namespace

namespace {

using namespace tray;
using namespace tray::test;

// Retries stored in the machine's key, one for a server of the list and one
// for a server it does not name: only the first is sent, and both go.
TEST_F(SchedulerTest, AStoredRetryIsSentOnlyToAServerOfTheList) {
    qv::test::PeerProcess other;
    const std::string otherLog = root() + "/other.log";
    ASSERT_TRUE(Start(other, "srv", otherLog));
    const std::string outside = "https://localhost:" + std::to_string(other.port()) + "/echo";
    WriteServers({Url("/echo")});
    SetDword("KEJState", 1);
    const int64_t now = std::time(nullptr);
    SetDword("MainTask", static_cast<DWORD>(now + 3600));
    const auto entry = [&](const std::string& server) {
        return std::to_string(now) + "@dev1@" + EscapeTaskField(server) + "@" + std::to_string(now + 3600) + "*";
    };
    SetText("ErrorTasks", entry(outside) + entry(Url("/echo")));
    auto up = Uploader();
    up->Start(100);
    ASSERT_TRUE(WaitFor([&] { return StoredErrorTasks().empty(); })) << StoredErrorTasks();
    up.reset();
    EXPECT_EQ(1u, Bodies().size());
    EXPECT_EQ("", qv::test::ReadFile(otherLog));
}

}  // namespace
