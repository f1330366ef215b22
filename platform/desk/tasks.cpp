// Choosing the scheduler's back end, the recording back end and the
// run-time arithmetic both share.
#include "tasks.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include "tasks-private.h"

namespace qv::desk {
namespace {

// Keeps recorded tasks in one process-wide map and works out run times. g_mu guards g_tasks, which
// RecordingScheduler objects and RecordTaskRun share, so a task saved through one scheduler is
// seen by another. CreateTaskScheduler picks the back end, and both back ends pass a task through
// CheckTask before storing it.
std::mutex g_mu;
std::map<std::string, TaskInfo> g_tasks;

class RecordingScheduler final : public TaskScheduler {
public:
    bool Save(const std::string& name, const DailyTask& task) override {
        if (!detail::CheckTask(name, task, &error_)) return false;
        std::lock_guard l(g_mu);
        // A fresh TaskInfo replaces the old one, so saving again enables the task and forgets its
        // recorded runs.
        TaskInfo info;
        info.task = task;
        g_tasks[name] = info;
        return true;
    }
    bool SetEnabled(const std::string& name, bool enabled) override {
        std::lock_guard l(g_mu);
        auto it = g_tasks.find(name);
        if (it == g_tasks.end()) { error_ = "no task " + name; return false; }
        it->second.enabled = enabled;
        return true;
    }
    bool Delete(const std::string& name) override {
        std::lock_guard l(g_mu);
        return g_tasks.erase(name) > 0;
    }
    std::optional<TaskInfo> Read(const std::string& name) override {
        std::lock_guard l(g_mu);
        auto it = g_tasks.find(name);
        if (it == g_tasks.end()) return std::nullopt;
        TaskInfo info = it->second;
        // Worked out on the copy at each read, since the answer depends on the current time; the
        // map's own nextRun stays empty.
        if (info.enabled) info.nextRun = NextRunAfter(info.task.firstRun, info.task.everyDays, time(nullptr));
        return info;
    }
    TaskBackend backend() const override { return TaskBackend::Recording; }
};

}  // namespace

namespace detail {

bool CheckTask(const std::string& name, const DailyTask& task, std::string* error) {
    if (name.empty()) { *error = "a task needs a name"; return false; }
    if (task.command.empty() || task.command[0].empty() || task.command[0][0] != '/') {
        *error = "a task's program must be an absolute path";
        return false;
    }
    // The interval is a divisor in the systemd condition script, so zero must not get through.
    if (task.everyDays == 0) { *error = "a task repeats every one or more days"; return false; }
    if (!task.workingDirectory.empty() && task.workingDirectory[0] != '/') {
        *error = "a task's working folder must be an absolute path";
        return false;
    }
    return true;
}

}  // namespace detail

std::time_t NextRunAfter(std::time_t firstRun, unsigned everyDays, std::time_t now) {
    firstRun -= firstRun % 60;  // runs start on the minute
    if (now <= firstRun || everyDays == 0) return firstRun;
    tm base{};
    localtime_r(&firstRun, &base);
    // Calendar days, so a change of daylight-saving time keeps the hour.
    auto at = [&](long days) {
        tm t = base;
        t.tm_mday += static_cast<int>(days);
        // Lets mktime find out whether daylight-saving time holds on that day; it also carries a
        // day past the month's end into the next month.
        t.tm_isdst = -1;
        return mktime(&t);
    };
    long n = everyDays;
    // A first guess in whole intervals, which the loops below correct in either direction. With n
    // = 3 and 7.5 days gone by, 7 / 3 * 3 gives 6; day 6 lies before now, so the result is day 9.
    long k = (now - firstRun) / 86400 / n * n;
    while (k >= n && at(k - n) >= now) k -= n;
    while (at(k) < now) k += n;
    return at(k);
}

bool RecordTaskRun(const std::string& name, std::time_t when, int exitCode) {
    std::lock_guard l(g_mu);
    auto it = g_tasks.find(name);
    if (it == g_tasks.end()) return false;
    it->second.lastRun = when;
    it->second.lastExitCode = exitCode;
    return true;
}

std::unique_ptr<TaskScheduler> CreateTaskScheduler(TaskBackend backend) {
    if (backend == TaskBackend::Auto) {
        const char* v = getenv("QV_TASKS_BACKEND");
        // Only the exact text "recording" selects the recording back end; an unset variable or
        // another value gives systemd.
        backend = v && std::string_view(v) == "recording" ? TaskBackend::Recording : TaskBackend::Systemd;
    }
    if (backend == TaskBackend::Recording) return std::make_unique<RecordingScheduler>();
    return detail::MakeSystemdScheduler();
}

}  // namespace qv::desk
