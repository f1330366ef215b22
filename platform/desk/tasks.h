// Scheduled tasks: a program run every day (or every n days) at a time of
// day, read back with its next and last run and its last exit code.
//
// Back ends: systemd user timers (a ".service" and ".timer" pair named
// "qv-task-<name>" in $XDG_CONFIG_HOME/systemd/user/, moved below QV_ROOT
// with the other known folders) and a recording one kept in the process.
// CreateTaskScheduler with TaskBackend::Auto reads QV_TASKS_BACKEND
// ("recording", "systemd"); without it, systemd.
#pragma once
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::desk {

struct DailyTask {
    // The program (an absolute path) and its arguments, passed on exactly.
    std::vector<std::string> command;
    std::string workingDirectory;  // absolute, or empty for the default
    std::time_t firstRun = 0;      // the first run; its local time of day repeats
    unsigned everyDays = 1;
};

struct TaskInfo {
    DailyTask task;
    bool enabled = true;
    std::optional<std::time_t> nextRun;  // none while disabled
    std::optional<std::time_t> lastRun;  // none before the first run
    std::optional<int> lastExitCode;     // none before the first run ended
};

enum class TaskBackend { Auto, Systemd, Recording };

class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;
    // Creates the task or replaces one of the same name (enabled); false
    // with lastError() when the task cannot be written as given.
    virtual bool Save(const std::string& name, const DailyTask& task) = 0;
    virtual bool SetEnabled(const std::string& name, bool enabled) = 0;
    // False when there was no such task.
    virtual bool Delete(const std::string& name) = 0;
    virtual std::optional<TaskInfo> Read(const std::string& name) = 0;
    bool Exists(const std::string& name) { return Read(name).has_value(); }
    virtual TaskBackend backend() const = 0;
    const std::string& lastError() const { return error_; }

protected:
    std::string error_;
};

std::unique_ptr<TaskScheduler> CreateTaskScheduler(TaskBackend backend = TaskBackend::Auto);

// The recording back end's view, for tests: records a run of a task as the
// system would (false when there is no such recorded task).
bool RecordTaskRun(const std::string& name, std::time_t when, int exitCode);

// The first run at or after `now` of a task starting at firstRun and
// repeating every everyDays days at the same local time of day.
std::time_t NextRunAfter(std::time_t firstRun, unsigned everyDays, std::time_t now);

}  // namespace qv::desk
