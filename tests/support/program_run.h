// A program run with these words as its arguments and its standard error
// written to errPath:
//
//   int code = qv::test::RunProgram(BinDir() + "/Tool", {"a", "b"}, root() + "/stderr");
//
// With serve, the caller's thread calls it while the program runs (to serve
// its windows), and a program still running after ms is killed.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {

// The exit code, 128 + the signal for one that was killed, -1 when it did
// not start or did not end in time.
inline int RunProgram(const std::string& prog, const std::vector<std::string>& words, const std::string& errPath,
                      const std::function<void()>& serve = {}, unsigned ms = 20000) {
    std::string path = prog;
    std::vector<std::string> copy = words;
    std::vector<char*> argv{path.data()};
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t p = 0;
    const bool started = posix_spawn(&p, path.c_str(), &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return -1;
    int status = 0;
    if (!serve) {
        waitpid(p, &status, 0);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (waitpid(p, &status, WNOHANG) != p) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
                return -1;
            }
            serve();
            usleep(2000);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qv::test
