#include "LauncherLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <vector>

#include "fs/fs.h"

namespace qvpu {
namespace {

std::string TimeText() {
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) return "Unknown";
    char buf[64];
    if (!ctime_r(&now, buf)) return "Unknown";
    std::string t = buf;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

bool OwnFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::string RunLogFolder() {
    const std::string base = qv::fs::LocalAppDataFolder();
    mkdir(base.c_str(), 0700);
    const std::string dir = base + "/QVPU";
    mkdir(dir.c_str(), 0700);
    return OwnFolder(dir) ? dir : std::string();
}

LauncherLog& Log() {
    static LauncherLog log;
    return log;
}

bool LauncherLog::Open(const std::string& name) {
    Close();
    const std::string dir = RunLogFolder();
    if (dir.empty()) return false;
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
    std::string chosen;
    time_t oldest = 0;
    for (int n = 0; n < 100; ++n) {
        const std::string num = (n < 10 ? "0" : "") + std::to_string(n);
        const std::string candidate = dir + "/" + stem + num + ext;
        struct stat st {};
        if (lstat(candidate.c_str(), &st) != 0) {
            chosen = candidate;
            break;
        }
        if (chosen.empty() || st.st_atime < oldest) chosen = candidate, oldest = st.st_atime;
    }
    // Never through a link: a planted one would aim the log elsewhere.
    const int fd = open(chosen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    file_ = fdopen(fd, "w");
    if (!file_) {
        close(fd);
        return false;
    }
    path_ = chosen;
    Write("\n**** " + TimeText() + " - Logging Enabled ****\n");
    return true;
}

void LauncherLog::Close() {
    if (file_) fclose(file_);
    file_ = nullptr;
}

void LauncherLog::Write(const std::string& text) {
    if (!file_) return;
    fputs(text.c_str(), file_);
    fflush(file_);
}

void LauncherLog::Line(const char* format, ...) {
    if (!file_) return;
    va_list a;
    va_start(a, format);
    va_list b;
    va_copy(b, a);
    const int n = vsnprintf(nullptr, 0, format, a);
    va_end(a);
    std::vector<char> buf(n > 0 ? n + 1 : 1);
    vsnprintf(buf.data(), buf.size(), format, b);
    va_end(b);
    Write(std::string(buf.data()) + "\n");
}

void LauncherLog::Error(const char* unit, int line, const char* condition) {
    Line("[%s, Line %d]: Error --> %s", unit, line, condition);
}

}  // namespace qvpu
