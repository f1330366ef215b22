// A program started from an argument vector, no shell between: in a process
// group of its own (so a stop ends whatever it started too), stdin from
// /dev/null, stdout and stderr together into a buffer that keeps at most a
// set number of bytes and drains the rest, so the program never blocks on a
// full pipe while it is waited for.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv::proc {

struct SpawnOptions {
    std::string directory;                 // empty: the caller's
    std::vector<std::string> environment;  // "NAME=value"; empty: the caller's
    size_t outputCap = 1 << 20;            // bytes of output kept
    bool captureOutput = true;             // false: to /dev/null
};

class Child {
public:
    // argv[0] is the program: an absolute path, or a name looked up on PATH
    // when it has no slash. Empty, with *error set, when it cannot start.
    static std::optional<Child> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
                                      std::string* error = nullptr);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running is stopped with its group.
    ~Child();

    pid_t pid() const { return pid_; }
    // Waits up to timeout for the program to end, draining its output;
    // true once it has ended (then reaped).
    bool Wait(std::chrono::milliseconds timeout);
    bool Running() const { return pid_ > 0 && !ended_; }
    // Ends the whole group: SIGTERM, then SIGKILL after grace; reaps.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(200));

    // Once ended: the exit code, or -1 when a signal ended it (Signal()).
    int ExitCode() const { return exitCode_; }
    int Signal() const { return signal_; }
    const std::string& Output() const { return output_; }
    bool OutputCut() const { return cut_; }

private:
    Child() = default;
    void Drain();
    void Reap(bool block);
    void Close();

    pid_t pid_ = -1;
    int pidfd_ = -1, out_ = -1;
    bool ended_ = false, cut_ = false;
    int exitCode_ = -1, signal_ = 0;
    size_t cap_ = 0;
    std::string output_;
};

// Starts a program from an argument vector (argv[0] an absolute path) that
// outlives the caller: a session of its own, standard streams on /dev/null,
// nothing else inherited, nothing left for the caller to reap. False when
// it could not be started.
bool StartDetached(const std::vector<std::string>& argv);

}  // namespace qv::proc
