// The tray as a user's session starts it: the launcher QVPU with the tray's
// entry and the build's content package, in a process group of its own; and
// its end through the launcher's "/u" request, the group killed when the
// tray has not ended 10 s later.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvtest.h"

extern char** environ;

namespace qv::test {

// The launcher with args; waited for when wait. 0 when it did not start.
inline pid_t LaunchUtility(const std::vector<std::string>& args, bool wait) {
    std::string prog = BinDir() + "/QVPU";
    std::vector<std::string> copy = args;
    std::vector<char*> argv{prog.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, prog.c_str(), nullptr, &attr, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attr);
    if (!started) return 0;
    if (wait) waitpid(pid, nullptr, 0);
    return pid;
}

inline pid_t StartTray() {
    return LaunchUtility({"--dllname=qvluTray", "--entry=TTMRunDllEntry",
                          "--params=qvpuzip:///" + BuildDir() + "/content/QVPUContent.zip/tray.xml"},
                         false);
}

inline void EndTray(pid_t tray) {
    if (tray <= 0) return;
    LaunchUtility({"--dllname=qvluTray", "--entry=TTMRunDllEntry", "--params=/u QVPU:ttmicon"}, true);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(tray, &status, WNOHANG) == tray; }, 10000)) {
        kill(-tray, SIGKILL);
        waitpid(tray, nullptr, 0);
    }
}

}  // namespace qv::test
