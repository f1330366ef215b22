// The launcher's run log: QVPURun00.log to QVPURun99.log in the user's
// private folder, the first number not yet used, else the least recently
// read one.
#pragma once
#include <cstdio>
#include <string>

namespace qvpu {

class LauncherLog {
public:
    LauncherLog() = default;
    ~LauncherLog() { Close(); }
    LauncherLog(const LauncherLog&) = delete;
    LauncherLog& operator=(const LauncherLog&) = delete;
    // Opens the next numbered file of name ("QVPURun.log") and writes the
    // banner; without a file the launcher runs on unlogged.
    bool Open(const std::string& name);
    void Close();
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Error(const char* unit, int line, const char* condition);
    const std::string& path() const { return path_; }

private:
    void Write(const std::string& text);
    FILE* file_ = nullptr;
    std::string path_;
};

// The user's own folder for the run logs (created 0700; refused when it is
// a link or not the user's).
std::string RunLogFolder();

// One log for the whole run.
LauncherLog& Log();

}  // namespace qvpu

#define QVPU_ERROR(unit, condition) ::qvpu::Log().Error(unit, __LINE__, condition)
