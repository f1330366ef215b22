#include "TaskSchedule.h"

#include <cstdio>

#include "Product.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "desk/tasks.h"
#include "fs/fs.h"
#include "proc/proc.h"

namespace utils {
namespace {

// The step that failed: its line, then the call's end with its code.
[[noreturn]] void Failed(const char* name, HRESULT hr, int line) {
    QV_LOG(1, "%s - *Error* (%#8x) in %s at line %d", name, static_cast<unsigned>(hr), "TaskSchedule.cpp", line);
    qv::Fail(hr, "task scheduler step failed");
}
#define QVU_STEP(ok, hr) \
    do {                 \
        if (!(ok)) Failed(name_, (hr), __LINE__); \
    } while (0)

std::string Utf8(std::u16string_view s) { return qv::ToUtf8(s); }

std::u16string ReadRunPU(bool* found) {
    HKEY k = nullptr;
    *found = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::u16string();
    char16_t buf[256] = {};
    DWORD size = sizeof buf - 2, type = 0;
    LONG rc = RegQueryValueExW(k, u"RunPU", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::u16string();
    *found = true;
    return std::u16string(buf);
}

}  // namespace

unsigned FrequencyDays(std::u16string_view frequency, std::time_t first) {
    std::u16string f = qv::LowerAscii(std::u16string(frequency));
    if (f == u"daily") return 1;
    if (f == u"weekly") return 7;
    if (f == u"biweekly") return 14;
    if (f == u"monthly") {
        std::tm t{};
        localtime_r(&first, &t);
        std::tm next = t;
        next.tm_mon += 1;
        next.tm_isdst = -1;
        std::tm start = t;
        start.tm_isdst = -1;
        std::time_t a = std::mktime(&start), b = std::mktime(&next);
        return static_cast<unsigned>((b - a + 43200) / 86400);
    }
    return 30;
}

std::string LauncherFolder(std::u16string_view runPU) {
    std::string path = qv::fs::NativePath(std::u16string(runPU));
    size_t slash = path.rfind('/');
    std::u16string last = qv::LowerAscii(qv::ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1)));
    if (slash == std::string::npos || (last != u"qvpu.exe" && last != u"qvpu")) return std::string();
    return path.substr(0, slash);
}

std::u16string RunTimeText(std::time_t t) {
    std::tm lt{};
    localtime_r(&t, &lt);
    char buf[32];
    snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u", unsigned(lt.tm_year + 1900), unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday),
             unsigned(lt.tm_hour), unsigned(lt.tm_min));
    return qv::ToUtf16(buf);
}

void TaskSchedule::Schedule(std::u16string_view id, std::u16string_view frequency, std::u16string_view cmdLine, long secondsOffset) {
    auto tasks = qv::desk::CreateTaskScheduler();
    QVU_STEP(tasks != nullptr, E_FAIL);
    std::string name = Utf8(id);
    tasks->Delete(name);
    bool found = false;
    std::u16string runPU = ReadRunPU(&found);
    QVU_STEP(found, kTaskNotFound);
    qv::desk::DailyTask task;
    task.workingDirectory = LauncherFolder(runPU);
    std::string folder = task.workingDirectory;
    if (folder.empty()) {
        std::string p = qv::fs::NativePath(runPU);
        folder = p.substr(0, p.rfind('/') == std::string::npos ? 0 : p.rfind('/'));
    }
    task.command.push_back(folder + "/QVPUTaskRecv");
    for (const std::u16string& w : qv::proc::SplitCommandLine(std::u16string(cmdLine))) task.command.push_back(Utf8(w));
    std::time_t first = std::time(nullptr) + secondsOffset;
    first -= first % 60;
    task.firstRun = first;
    task.everyDays = FrequencyDays(frequency, first);
    QVU_STEP(tasks->Save(name, task), E_FAIL);
}

HRESULT TaskSchedule::Remove(std::u16string_view id) {
    auto tasks = qv::desk::CreateTaskScheduler();
    QVU_STEP(tasks != nullptr, E_FAIL);
    return tasks->Delete(Utf8(id)) ? S_OK : kTaskNotFound;
}

HRESULT TaskSchedule::Check(std::u16string_view id, unsigned long* status) {
    *status = 0;
    auto tasks = qv::desk::CreateTaskScheduler();
    QVU_STEP(tasks != nullptr, E_FAIL);
    auto info = tasks->Read(Utf8(id));
    QVU_STEP(info.has_value(), kTaskNotFound);
    if (!info->lastExitCode) return kTaskHasNotRun;
    *status = static_cast<unsigned long>(static_cast<unsigned>(*info->lastExitCode));
    return S_OK;
}

HRESULT TaskSchedule::RunTime(std::u16string_view id, bool next, std::u16string* text) {
    auto tasks = qv::desk::CreateTaskScheduler();
    QVU_STEP(tasks != nullptr, E_FAIL);
    auto info = tasks->Read(Utf8(id));
    QVU_STEP(info.has_value(), kTaskNotFound);
    const std::optional<std::time_t>& when = next ? info->nextRun : info->lastRun;
    if (!when) return next ? kTaskNoValidTriggers : kTaskHasNotRun;
    *text = RunTimeText(*when);
    return S_OK;
}

}  // namespace utils
