// The task scheduler object by name over the platform's tasks: the systemd
// back end on the test's root for what a task holds, the recording one for
// runs; the run-time readers' own codes.
#include <cstdlib>

#include "TaskSchedule.h"
#include "desk/tasks.h"
#include "utils_fixture.h"

using namespace ut;
using qv::desk::TaskBackend;

namespace {

// Schedules, reads and removes tasks through the scheduler object by name. Saved bypasses the
// object and reads the stored task straight from the systemd back end, so the first tests check
// what was really kept. The reader test switches to the recording back end, where it can plant a
// run with a chosen time and exit code. Scheduling depends on the RunPU value, which SetUp writes
// before each test, because the receiver's path is derived from it.
class SchedulerTest : public UtilsTest {
protected:
    void SetUp() override {
        UtilsTest::SetUp();
        s_ = std::make_unique<qv::test::Script>(Make(VIPROGID_QVPTaskScheduler).get());
        ASSERT_TRUE(*s_);
        SetRunPU(W(root()) + u"/bin/qvpu.exe");
    }
    void TearDown() override {
        // The variable belongs to the whole process, so it would otherwise carry the recording
        // back end over into later tests.
        unsetenv("QV_TASKS_BACKEND");
        UtilsTest::TearDown();
    }
    void SetRunPU(const std::u16string& path) { SetMachineValue(u"Software\\Corvanne\\Tessaly", u"RunPU", REG_SZ, path); }
    // The offset is in seconds from now and may be negative.
    HRESULT Schedule(const std::u16string& id, const std::u16string& freq, const std::u16string& cmd, LONG offset) {
        return s().Call(u"ScheduleTask", Args().Text(id).Text(freq).Text(cmd).I4(offset));
    }
    std::optional<qv::desk::TaskInfo> Saved(const std::string& id) { return qv::desk::CreateTaskScheduler(TaskBackend::Systemd)->Read(id); }
    qv::test::Script& s() { return *s_; }
    std::unique_ptr<qv::test::Script> s_;
};

TEST_F(SchedulerTest, ATaskRunsTheReceiverBesideTheLauncherWithTheCommandLine) {
    std::time_t now = std::time(nullptr);
    ASSERT_EQ(S_OK, Schedule(u"t1", u"WeeKLY", u"EventName Sub1 Cookie Plugin \"Act ion\"", 0));
    auto t = Saved("t1");
    ASSERT_TRUE(t);
    // The receiver is sought in the launcher's folder, and the quoted words arrive as one argument
    // without their quotes.
    EXPECT_EQ((std::vector<std::string>{root() + "/bin/QVPUTaskRecv", "EventName", "Sub1", "Cookie", "Plugin", "Act ion"}), t->task.command);
    EXPECT_EQ(root() + "/bin", t->task.workingDirectory);
    EXPECT_EQ(7u, t->task.everyDays);
    // The first run is cut down to the full minute. If the clock passes into the next minute
    // between taking now and the call, the two differ by exactly 60.
    EXPECT_LE(std::abs(static_cast<long>(t->task.firstRun - (now - now % 60))), 60);
    EXPECT_EQ(0, t->task.firstRun % 60);

    // Scheduling an id again replaces its task, and a first run in the past is kept as given.
    ASSERT_EQ(S_OK, Schedule(u"t1", u"daily", u"a", -2 * 86400));
    t = Saved("t1");
    ASSERT_TRUE(t);
    EXPECT_EQ(1u, t->task.everyDays);
    EXPECT_LE(std::abs(static_cast<long>(t->task.firstRun - (now - 2 * 86400))), 120);

    // A launcher path not ending in the launcher's name gives no working folder.
    SetRunPU(W(root()) + u"/bin/other");
    ASSERT_EQ(S_OK, Schedule(u"t2", u"x", u"a", 0));
    EXPECT_EQ("", Saved("t2")->task.workingDirectory);
    // Without the launcher's path nothing is saved and the name stays free.
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, KEY_ALL_ACCESS, &k));
    RegDeleteValueW(k, u"RunPU");
    RegCloseKey(k);
    EXPECT_TRUE(FAILED(Schedule(u"t2", u"daily", u"a", 0)));
    // t2 was saved just above, so the failed call also takes away the earlier task of that name.
    EXPECT_FALSE(Saved("t2"));
}

TEST_F(SchedulerTest, FrequenciesGiveTheirIntervalsAndMonthlyTheNextMonthsDate) {
    // Case does not matter, and an empty or unknown word falls back to 30 days.
    const std::pair<const char16_t*, unsigned> cases[] = {{u"daily", 1}, {u"Weekly", 7}, {u"BIWEEKLY", 14}, {u"", 30}, {u"yearly", 30}};
    for (const auto& [freq, days] : cases) {
        ASSERT_EQ(S_OK, Schedule(u"f", freq, u"a", 0));
        EXPECT_EQ(days, Saved("f")->task.everyDays) << U8(freq);
    }
    // A month is not 30 days: from any first day the next run falls on the same date of the next month.
    for (LONG offset : {0L, 40L * 86400, 75L * 86400, 200L * 86400}) {
        ASSERT_EQ(S_OK, Schedule(u"m", u"Monthly", u"a", offset));
        auto t = Saved("m");
        ASSERT_TRUE(t);
        // A task repeats after whole days, so a monthly one must carry the length of its own
        // month: a first run on 10 January needs 31 days to reach 10 February.
        std::time_t next = t->task.firstRun + std::time_t(t->task.everyDays) * 86400;
        std::tm a{}, b{};
        localtime_r(&t->task.firstRun, &a);
        localtime_r(&next, &b);
        // Dates after the 28th may not exist in the next month, so they are left out.
        if (a.tm_mday > 28) continue;
        EXPECT_EQ(a.tm_mday, b.tm_mday) << offset;
        // Months count from 0, so December, 11, wraps round to January, 0.
        EXPECT_EQ((a.tm_mon + 1) % 12, b.tm_mon) << offset;
    }
}

TEST_F(SchedulerTest, ReadersAnswerTheSchedulersOwnCodes) {
    setenv("QV_TASKS_BACKEND", "recording", 1);
    qv::Variant text;
    EXPECT_EQ(utils::kTaskNotFound, s().Call(u"GetNextRunTime", Args().Text(u"none"), text.put()));
    EXPECT_TRUE(text.v.vt == VT_EMPTY || (text.v.vt == VT_BSTR && !text.v.bstrVal));
    EXPECT_EQ(utils::kTaskNotFound, s().Call(u"GetLastRunTime", Args().Text(u"none")));
    EXPECT_EQ(utils::kTaskNotFound, s().Call(u"RemoveTask", Args().Text(u"none")));

    // The first run is an hour away, so the task exists but has not run yet, which has a code
    // other than that of a missing task.
    ASSERT_EQ(S_OK, Schedule(u"r", u"daily", u"E S C P A", 3600));
    qv::Variant status;
    EXPECT_EQ(utils::kTaskHasNotRun, s().Call(u"CheckTask", Args().Text(u"r"), status.put()));
    EXPECT_EQ(utils::kTaskHasNotRun, s().Call(u"GetLastRunTime", Args().Text(u"r")));
    HRESULT hr = E_FAIL;
    std::u16string next = s_->Text(u"GetNextRunTime", Args().Text(u"r"), &hr, DISPATCH_METHOD);
    EXPECT_EQ(S_OK, hr);
    // The form YYYY/MM/DD hh:mm has 16 characters.
    EXPECT_EQ(16u, next.size()) << U8(next);

    std::time_t when = std::time(nullptr) - 120;
    ASSERT_TRUE(qv::desk::RecordTaskRun("r", when, 3));
    qv::Variant code;
    EXPECT_EQ(S_OK, s().Call(u"CheckTask", Args().Text(u"r"), code.put()));
    // The exit code of the recorded run comes back as the value, while the call itself answers
    // S_OK.
    EXPECT_EQ(3u, code.v.ulVal);
    EXPECT_EQ(utils::RunTimeText(when), s_->Text(u"GetLastRunTime", Args().Text(u"r"), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, s().Call(u"RemoveTask", Args().Text(u"r")));
    EXPECT_EQ(S_OK, s().Call(u"StartScheduler"));
}

TEST(RunTimeText, IsTheSchedulersForm) {
    std::tm t{};
    // The month counts from 0, so 1 is February, and -1 leaves it to mktime to find out about
    // daylight saving time.
    t.tm_year = 2024 - 1900, t.tm_mon = 1, t.tm_mday = 9, t.tm_hour = 7, t.tm_min = 5, t.tm_isdst = -1;
    EXPECT_EQ(u"2024/02/09 07:05", utils::RunTimeText(std::mktime(&t)));
    // Backslashes count as separators and the launcher's name matches in any case; one more letter
    // after the name gives an empty folder.
    EXPECT_EQ("/opt/x", utils::LauncherFolder(u"\\opt\\x\\QVPU.EXE"));
    EXPECT_EQ("", utils::LauncherFolder(u"/opt/x/qvpux"));
}

}  // namespace
