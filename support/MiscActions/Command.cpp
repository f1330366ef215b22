// Running a solution's command: an argument vector, never a shell, so a
// printer's name from the network that reaches the text stays text.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "MiscActions.h"
#include "base/strconv.h"
#include "proc/child.h"

extern char** environ;

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

namespace {

constexpr auto kTick = std::chrono::milliseconds(500);

// A program that is not waited for must outlive the call and its handler
// object: a go-between process starts it in a group of its own, watches it
// for half a second, tells what it saw through a pipe and leaves it to init.
// Only async-signal-safe calls run after fork.
HRESULT StartDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return E_FAIL;
    const pid_t between = fork();
    if (between < 0) {
        close(report[0]), close(report[1]);
        return E_FAIL;
    }
    if (between == 0) {
        close(report[0]);
        setpgid(0, 0);
        int failed[2];
        if (pipe2(failed, O_CLOEXEC) != 0) _exit(1);
        const pid_t program = fork();
        if (program == 0) {
            close(failed[0]);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) dup2(null, 0), dup2(null, 1), dup2(null, 2);
            execve(args[0], args.data(), environ);
            const char bad = 1;
            (void)!write(failed[1], &bad, 1);
            _exit(127);
        }
        close(failed[1]);
        char answer = 'F';
        char bad = 0;
        if (program > 0 && read(failed[0], &bad, 1) == 0) {
            answer = 'R';
            for (int i = 0; i < 50; ++i) {
                int status = 0;
                if (waitpid(program, &status, WNOHANG) == program) {
                    answer = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 'S' : 'F';
                    break;
                }
                const struct timespec ten{0, 10 * 1000 * 1000};
                nanosleep(&ten, nullptr);
            }
        }
        (void)!write(report[1], &answer, 1);
        _exit(0);
    }
    close(report[1]);
    char answer = 'F';
    const ssize_t got = read(report[0], &answer, 1);
    close(report[0]);
    int status = 0;
    waitpid(between, &status, 0);
    return got == 1 && answer != 'F' ? S_OK : E_FAIL;
}

}  // namespace

HRESULT RunProgram(std::u16string_view applicationName, const std::vector<std::string>& argv, bool wait) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return kBadParameter;
    std::vector<std::string> args = argv;
    args[0] = qv::support::places::Allowed(argv[0]);
    if (args[0].empty()) return kBadParameter;
    if (access(args[0].c_str(), X_OK) != 0) return E_FAIL;
    if (!wait) return StartDetached(args);
    qv::proc::SpawnOptions options;
    options.captureOutput = false;
    std::optional<qv::proc::Child> child = qv::proc::Child::Spawn(args, options);
    if (!child) return E_FAIL;
    for (;;) {
        if (h::CheckAndClearStop(applicationName) == kStopSeen) {
            child->Stop();
            return kStopSeen;
        }
        if (child->Wait(kTick)) break;
    }
    return child->ExitCode() == 0 ? S_OK : E_FAIL;
}

HRESULT Command(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    std::vector<std::u16string> values;
    if (FAILED(hr = h::AllValues(call.action, u"Command", values))) return hr;
    if (values.empty()) return kMissingParameter;
    if (values[0].empty()) return kBadParameter;
    bool wait = true;
    std::optional<std::u16string> async;
    hr = h::FirstValue(call.action, u"Async", async);
    if (FAILED(hr) && hr != kMissingParameter) return hr;
    if (async) {
        if (SameNoCase(*async, u"True")) wait = false;
        else if (!SameNoCase(*async, u"False")) return kBadParameter;
    }
    if (h::CheckAndClearStop(call.App()) == kStopSeen) return kCancelled;
    // One value is the whole command line; more values are the program and
    // its arguments one by one, so a value expanded from device data stays
    // one argument whatever it holds.
    std::vector<std::string> argv;
    if (values.size() == 1) {
        argv = SplitCommand(values[0]);
    } else {
        for (const std::u16string& v : values) argv.push_back(qv::ToUtf8(v));
    }
    hr = RunProgram(call.App(), argv, wait);
    return hr == kStopSeen ? kCancelled : hr;
}

}  // namespace qv::support::misc
