// The task scheduler object's work over the platform's scheduled tasks:
// each task runs the task-scheduler receiver beside the launcher with the
// page's command line, daily, weekly, every two weeks or monthly.
#pragma once
#include <ctime>
#include <string>
#include <string_view>
#include "base/hresult.h"

namespace utils {

// The scheduler's status codes the readers pass back as they come.
inline constexpr HRESULT kTaskHasNotRun = 0x00041303;        // SCHED_S_TASK_HAS_NOT_RUN
inline constexpr HRESULT kTaskNoValidTriggers = 0x00041307;  // SCHED_S_TASK_NO_VALID_TRIGGERS
inline constexpr HRESULT kTaskNotFound = static_cast<HRESULT>(0x80070002);

// The interval in days of a frequency text ("daily" 1, "weekly" 7,
// "biweekly" 14, letter case ignored; anything else 30). "monthly": the
// days from `first` to the same day of the next month.
unsigned FrequencyDays(std::u16string_view frequency, std::time_t first);
// The launcher's folder: "RunPU" cut before its last part "qvpu.exe" (or
// "qvpu"), letter case ignored; "" when the text does not end so.
std::string LauncherFolder(std::u16string_view runPU);
// "%04u/%02u/%02u %02u:%02u" in local time.
std::u16string RunTimeText(std::time_t t);

// Each call makes its own platform scheduler; failures throw CPException
// after the "*Error*" line of the method `name`.
class TaskSchedule {
public:
    explicit TaskSchedule(const char* name) : name_(name) {}
    void Schedule(std::u16string_view id, std::u16string_view frequency, std::u16string_view cmdLine, long secondsOffset);
    HRESULT Remove(std::u16string_view id);
    HRESULT Check(std::u16string_view id, unsigned long* status);
    // S_OK with the text, or the status (a success code among them) without one.
    HRESULT NextRun(std::u16string_view id, std::u16string* text) { return RunTime(id, true, text); }
    HRESULT LastRun(std::u16string_view id, std::u16string* text) { return RunTime(id, false, text); }

private:
    HRESULT RunTime(std::u16string_view id, bool next, std::u16string* text);
    const char* name_;
};

}  // namespace utils
