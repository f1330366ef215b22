// The utility as a user starts it, for tests: scripts/start-utility in a
// session of its own (its output in a file), the processes of that session,
// and the pages it opens steered through their windows' script channel.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qvtest.h"
#include "ui/ui.h"

extern char** environ;

namespace qv::test {

// The processes of session sid (the script and all it started).
inline std::vector<pid_t> InSession(pid_t sid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        int ppid = 0, pgrp = 0, session = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d %d %d", &state, &ppid, &pgrp, &session) == 4 && session == sid)
            out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

// scripts/start-utility with args, in a session of its own; ended (all of
// its session killed) when the object goes.
class UtilityRun {
public:
    explicit UtilityRun(std::string output) : output_(std::move(output)) {}
    UtilityRun(const UtilityRun&) = delete;
    UtilityRun& operator=(const UtilityRun&) = delete;
    ~UtilityRun() { Kill(); }

    bool Start(const std::vector<std::string>& args) {
        std::string bash = "/bin/bash", script = SourceDir() + "/scripts/start-utility";
        std::vector<std::string> copy = args;
        std::vector<char*> argv{bash.data(), script.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        const bool ok = posix_spawn(&script_, bash.c_str(), &files, &attr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        return ok;
    }
    std::string Log() const { return ReadFile(output_); }
    pid_t pid() const { return script_; }
    // The script's exit code once it ends within ms, else -1.
    int Ended(unsigned ms) {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(script_, &status, WNOHANG) == script_; }, ms)) return -1;
        script_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Kill() {
        if (script_ <= 0) return;
        kill(-script_, SIGKILL);
        for (pid_t p : InSession(script_)) kill(p, SIGKILL);
        waitpid(script_, nullptr, 0);
        script_ = 0;
    }

private:
    std::string output_;
    pid_t script_ = 0;
};

// Runs js in the page of window w, its value as the window's title, and
// tells whether the title is then want.
inline bool PageSays(HWND w, const std::u16string& js, const std::u16string& want, const char16_t* windowClass) {
    std::u16string script = u"document.title = " + js + u";";
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    return FindWindowW(windowClass, want.c_str()) == w;
}

}  // namespace qv::test
