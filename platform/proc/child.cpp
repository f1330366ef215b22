#include "proc/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qv::proc {

namespace {
int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::vector<char*> Pointers(const std::vector<std::string>& v) {
    std::vector<char*> p;
    p.reserve(v.size() + 1);
    for (const auto& s : v) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}
}  // namespace

std::optional<Child> Child::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
    auto fail = [&](const char* what, int err) -> std::optional<Child> {
        if (error) *error = std::string(what) + ": " + std::strerror(err);
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty()) return fail("no program", EINVAL);
    int pipefd[2] = {-1, -1};
    if (options.captureOutput && pipe2(pipefd, O_CLOEXEC) != 0) return fail("pipe", errno);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    posix_spawnattr_setpgroup(&attr, 0);
    // The child starts with the default dispositions and no blocked signals,
    // whatever the caller's threads had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto args = Pointers(argv);
    std::vector<char*> env;
    if (!options.environment.empty()) env = Pointers(options.environment);
    pid_t pid = -1;
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = (search ? posix_spawnp : posix_spawn)(&pid, argv[0].c_str(), &actions, &attr, args.data(),
                                                        env.empty() ? environ : env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipefd[1] >= 0) close(pipefd[1]);
    if (rc != 0) {
        if (pipefd[0] >= 0) close(pipefd[0]);
        return fail(argv[0].c_str(), rc);
    }
    Child c;
    c.pid_ = pid;
    c.out_ = pipefd[0];
    c.cap_ = options.outputCap;
    c.pidfd_ = PidFd(pid);
    if (c.out_ >= 0) fcntl(c.out_, F_SETFL, fcntl(c.out_, F_GETFL) | O_NONBLOCK);
    return c;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        if (Running()) Stop();
        Close();
        pid_ = o.pid_;
        pidfd_ = o.pidfd_;
        out_ = o.out_;
        ended_ = o.ended_;
        cut_ = o.cut_;
        exitCode_ = o.exitCode_;
        signal_ = o.signal_;
        cap_ = o.cap_;
        output_ = std::move(o.output_);
        o.pid_ = -1;
        o.pidfd_ = o.out_ = -1;
    }
    return *this;
}

Child::~Child() {
    if (Running()) Stop();
    Close();
}

void Child::Close() {
    if (pidfd_ >= 0) close(pidfd_);
    if (out_ >= 0) close(out_);
    pidfd_ = out_ = -1;
}

void Child::Drain() {
    if (out_ < 0) return;
    char buf[16384];
    for (;;) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) {
            const size_t room = output_.size() < cap_ ? cap_ - output_.size() : 0;
            output_.append(buf, std::min(room, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) > room) cut_ = true;
            continue;
        }
        if (n == 0) {  // every writer has closed: nothing more to read
            close(out_);
            out_ = -1;
        } else if (errno == EINTR) {
            continue;
        }
        return;
    }
}

void Child::Reap(bool block) {
    if (ended_ || pid_ <= 0) return;
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid_) return;
    ended_ = true;
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
}

bool Child::Wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    while (!ended_ && pid_ > 0) {
        Drain();
        Reap(false);
        if (ended_) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2];
        int n = 0;
        if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
        if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        // Without a pidfd the exit is seen by polling every few milliseconds.
        const int wait = pidfd_ >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, 5));
        poll(fds, n, wait);
    }
    // Output the program's own children still write is theirs; what is
    // already in the pipe is read.
    Drain();
    return true;
}

void Child::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    // The group outlives its leader while members remain: end it either way.
    kill(-pid_, SIGTERM);
    if (!Wait(grace)) {
        kill(-pid_, SIGKILL);
        Reap(true);
    }
    kill(-pid_, SIGKILL);
    Drain();
}

bool StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/' || access(argv[0].c_str(), X_OK) != 0) return false;
    auto args = Pointers(argv);
    // A grandchild, reparented at once: the child that made it is reaped
    // here, so nothing is left behind whatever the caller does with SIGCHLD.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        closefrom(3);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qv::proc
