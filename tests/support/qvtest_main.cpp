// main() of every test program: a child start runs only its child entry.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "qvtest.h"

namespace {

// A program about to be killed for its time-out first prints where each of
// its threads is, so a hang seen once on a loaded machine can be read off
// the log instead of guessed at.
void WatchForHang() {
    const char* limit = getenv("QV_TEST_TIMEOUT");
    const long seconds = limit ? strtol(limit, nullptr, 10) : 0;
    if (seconds <= 30 || access("/usr/bin/gdb", X_OK) != 0) return;
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // the debugger is our child
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds - 20));
        const std::string pid = std::to_string(getpid());
        fprintf(stderr, "\n*** still running %ld s in: the threads of %s ***\n", seconds - 20, pid.c_str());
        fflush(stderr);
        const pid_t gdb = fork();
        if (gdb == 0) {
            dup2(2, 1);
            execl("/usr/bin/gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt 30", nullptr);
            _exit(127);
        }
        if (gdb > 0) waitpid(gdb, nullptr, 0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    // Dialogs answer without a desktop in tests and their children, also on
    // the rig's display; a test of the shown ones switches back.
    setenv("QV_DIALOGS", "headless", 0);
    int code = 0;
    if (qv::test::RunChildIfAsked(argc, argv, &code)) return code;
    ::testing::InitGoogleTest(&argc, argv);
    WatchForHang();
    return RUN_ALL_TESTS();
}
