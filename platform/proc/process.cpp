// Processes: start from a command line, waitable handles, exit codes,
// termination. One watcher thread waits on the pidfds of the processes we
// hold (children and opened ones) and reaps our children as they end, so no
// zombies stay behind even when a handle is closed early.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/strconv.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "sync/kernel.h"

// Starts programs with posix_spawn and presents them, and opened processes, as waitable objects
// behind handles. Create turns a command line into a program path, argument list and environment,
// spawns the child and gives its ProcObj to the Watcher; OpenProcess does the same for a process
// it did not start. The Watcher's thread notices the end and calls Finish, which publishes the
// exit code and wakes the waiters. The handle functions work on that same shared ProcObj, so a
// code stored by TerminateProcess is what the Watcher later reports. SetThreadPriority stands
// apart and touches none of this state.
extern char** environ;

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// One process as a waitable object. Handles and the Watcher's tables share ownership, so an object
// lives on while the process is still watched, even after its last handle is closed. The pidfd is
// closed only with the object, not when the process ends.
class ProcObj final : public qv::sync::Object {
public:
    ~ProcObj() override {
        if (pidfd >= 0) close(pidfd);
    }
    // Acquiring takes nothing away: once done is set it stays set, so each later wait succeeds at
    // once.
    DWORD TryAcquire(uint32_t) override { return done.load() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    std::atomic<uint32_t>* ChangeWord() override { return &seq; }
    void Finish(DWORD code) {
        // The order matters: exitCode is a plain field and is published by the store to done, so a
        // reader that sees done set also sees the final code. Signalling comes last so that a
        // woken waiter finds done already set.
        exitCode = code;
        done = 1;
        qv::sync::Signal(&seq);
    }
    pid_t pid = 0;
    int pidfd = -1;
    bool child = false;
    bool self = false;
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> seq{0};
    // Wider than a DWORD so that -1 can mean "no termination asked": even the code 0xFFFFFFFF is
    // stored as 4294967295 and stays distinct from it.
    std::atomic<int64_t> terminateCode{-1};
    DWORD exitCode = STILL_ACTIVE;
};

// Turns a waitid result into an exit code. A normal exit keeps its own status, even if termination
// was asked for just before. A SIGKILL after TerminateProcess(h, 5) gives 5; a SIGKILL nobody
// asked for here gives 128 + 9 = 137.
DWORD CodeFromStatus(ProcObj& p, int si_code, int status) {
    int64_t asked = p.terminateCode.load();
    if (si_code == CLD_EXITED) return static_cast<DWORD>(status);
    if (asked >= 0 && status == SIGKILL) return static_cast<DWORD>(asked);
    return 128u + static_cast<DWORD>(status);  // ended by a signal: the shell's convention
}

class Watcher {
public:
    static Watcher& Get() {
        // Lives to the end of the process; a forked child, which has no
        // watcher thread, makes a watcher of its own.
        static std::atomic<Watcher*> current{nullptr};
        Watcher* w = current.load();
        // The pids differ only in a forked child. If two threads race here, one exchange succeeds;
        // the other loads the winner's pointer into w, deletes its own watcher and leaves the
        // loop. The thread is started only after winning, so a deleted watcher never has one
        // running.
        while (!w || w->pid_ != getpid()) {
            auto* fresh = new Watcher;
            if (current.compare_exchange_strong(w, fresh)) {
                fresh->Start();
                return *fresh;
            }
            delete fresh;
        }
        return *w;
    }
    // Takes a share of the object until the process has ended. Without a usable pidfd, or if epoll
    // refuses it, the process goes to the list that Run polls.
    void Add(std::shared_ptr<ProcObj> p) {
        std::lock_guard<std::mutex> g(lock_);
        if (p->pidfd >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = p->pidfd;
            // A process that ended before this call is not missed: its pidfd is already readable,
            // so epoll reports it at once. Run needs lock_ to look the descriptor up, so it cannot
            // get there before byFd_ is filled.
            if (epoll_ctl(epfd_, EPOLL_CTL_ADD, p->pidfd, &ev) == 0) {
                byFd_[p->pidfd] = std::move(p);
                return;
            }
        }
        polled_.push_back(std::move(p));
    }
    // Matches by pid among all processes still watched, opened ones as well as children. Once a
    // process has ended it is gone from both tables and the result is null.
    std::shared_ptr<ProcObj> FindChild(pid_t pid) {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [fd, p] : byFd_)
            if (p->pid == pid) return p;
        for (auto& p : polled_)
            if (p->pid == pid) return p;
        return nullptr;
    }

private:
    Watcher() : pid_(getpid()) { epfd_ = epoll_create1(EPOLL_CLOEXEC); }
    ~Watcher() {
        if (epfd_ >= 0) close(epfd_);
    }
    void Start() { std::thread([this] { Run(); }).detach(); }
    // Called once the process is known to have ended, so waitid has a status ready. For a child
    // this call removes the zombie. If waitid fails, the code is reported as 0.
    void Reap(const std::shared_ptr<ProcObj>& p) {
        if (p->child) {
            siginfo_t info{};
            int rc = p->pidfd >= 0 ? waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p->pidfd), &info, WEXITED)
                                   : waitid(P_PID, static_cast<id_t>(p->pid), &info, WEXITED);
            p->Finish(rc == 0 ? CodeFromStatus(*p, info.si_code, info.si_status) : 0);
        } else {
            // Not ours to reap: its exit code is not known here.
            int64_t asked = p->terminateCode.load();
            // A process that is not our child reports the code passed to TerminateProcess through
            // this object, or 0 if there was none.
            p->Finish(asked >= 0 ? static_cast<DWORD>(asked) : 0);
        }
    }
    bool Ended(const ProcObj& p) {
        if (p.child) {
            siginfo_t info{};
            // WNOWAIT leaves the zombie in place so that Reap can still collect its status. With
            // WNOHANG, waitid also returns 0 when nothing has ended; info then keeps its zeroed
            // si_pid, which the comparison rules out.
            return waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == p.pid;
        }
        // Signal 0 only probes. A failure with EPERM means the process exists but belongs to
        // someone else, so ESRCH alone counts as ended.
        return kill(p.pid, 0) != 0 && errno == ESRCH;
    }
    void Run() {
        for (;;) {
            epoll_event evs[16];
            int timeout;
            {
                std::lock_guard<std::mutex> g(lock_);
                // A pidfd wakes epoll_wait by itself, so the long timeout is enough when nothing
                // is polled; polled processes are noticed only between waits and need the short
                // one.
                timeout = polled_.empty() ? 1000 : 20;
            }
            int n = epoll_wait(epfd_, evs, 16, timeout);
            std::vector<std::shared_ptr<ProcObj>> ended;
            {
                std::lock_guard<std::mutex> g(lock_);
                // On a timeout or an error n is 0 or -1, so this loop is skipped and the polled
                // list is still checked.
                for (int i = 0; i < n; ++i) {
                    auto it = byFd_.find(evs[i].data.fd);
                    if (it == byFd_.end()) continue;
                    // A pidfd stays readable after the process ends, and the object may keep it
                    // open for long. Left registered, it would make every later epoll_wait return
                    // at once.
                    epoll_ctl(epfd_, EPOLL_CTL_DEL, it->first, nullptr);
                    ended.push_back(std::move(it->second));
                    byFd_.erase(it);
                }
                for (auto it = polled_.begin(); it != polled_.end();) {
                    if (Ended(**it)) { ended.push_back(std::move(*it)); it = polled_.erase(it); }
                    else ++it;
                }
            }
            // Done without lock_, so Add and FindChild are not held up by waitid or by waking
            // waiters. The local vector keeps the objects alive meanwhile.
            for (auto& p : ended) Reap(p);
        }
    }
    pid_t pid_;
    std::mutex lock_;
    int epfd_ = -1;
    std::map<int, std::shared_ptr<ProcObj>> byFd_;
    std::vector<std::shared_ptr<ProcObj>> polled_;
};

// The single object that stands for this process. It is never given to the Watcher, so its done
// flag stays 0 and a wait on it does not succeed.
std::shared_ptr<qv::sync::Object> CurrentProcessObject() {
    static std::shared_ptr<ProcObj> self = [] {
        auto p = std::make_shared<ProcObj>();
        p->pid = getpid();
        p->self = true;
        return p;
    }();
    return self;
}

// Hooks the function into the sync layer during static initialization, so that layer can reach
// this object without knowing ProcObj.
struct RegisterCurrent {
    RegisterCurrent() { qv::sync::g_currentProcessObject = &CurrentProcessObject; }
} g_registerCurrent;

bool IsExecutable(const std::string& p) {
    struct stat st;
    // The regular file test is needed because access with X_OK also succeeds for a directory that
    // may be searched.
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

std::string SelfFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminator, so the string is built from the returned length.
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.find_last_of('/'));
}

// The program a name stands for: "X.exe" is "X"; a bare name is looked for
// beside this program, in the installation's bin/, then on PATH.
std::string FindProgram(const std::string& name) {
    std::string n = qv::fs::NativePath(name);
    std::vector<std::string> names;
    // Needs more than four characters, so a name that is just ".exe" is not cut down to nothing.
    // "tool.exe" gives the candidates "tool" and "tool.exe", in that order; both are tried in one
    // folder before the next folder is.
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".exe") == 0) names.push_back(n.substr(0, n.size() - 4));
    names.push_back(n);
    std::vector<std::string> dirs;
    if (n.find('/') != std::string::npos) {
        // A name with a slash is taken as a path and not searched for; the empty prefix leaves it
        // as it is.
        dirs.push_back("");
    } else {
        dirs.push_back(SelfFolder() + "/");
        dirs.push_back(qv::fs::InstallFolder() + "/bin/");
        const char* path = getenv("PATH");
        std::string p = path ? path : "/usr/bin:/bin";
        size_t i = 0;
        // The bound is inclusive so that an empty last entry counts too. An empty entry means the
        // current folder: "/a::/b" gives "/a/", "./" and "/b/".
        while (i <= p.size()) {
            size_t j = p.find(':', i);
            if (j == std::string::npos) j = p.size();
            dirs.push_back((j > i ? p.substr(i, j - i) : std::string(".")) + "/");
            i = j + 1;
        }
    }
    for (auto& d : dirs)
        for (auto& c : names) {
            std::string full = qv::fs::ResolvePath(d + c);
            if (IsExecutable(full)) return full;
        }
    return {};
}

// Splits an environment block, strings laid end to end and closed by an empty one: "A=1\0B=2\0\0"
// gives two entries. Each step skips the string and its terminator. env must not be null.
std::vector<std::string> EnvironmentFrom(LPVOID env, bool wide) {
    std::vector<std::string> out;
    if (wide) {
        for (auto* p = static_cast<const char16_t*>(env); *p;) {
            std::u16string s(p);
            out.push_back(qv::ToUtf8(s));
            p += s.size() + 1;
        }
    } else {
        for (auto* p = static_cast<const char*>(env); *p;) {
            std::string s(p);
            out.push_back(s);
            p += s.size() + 1;
        }
    }
    return out;
}

// Common body of both CreateProcess forms. When app is given it alone picks the program, while the
// command line still supplies the arguments, including argv[0]; without a command line, argv[0] is
// app itself.
BOOL Create(const std::optional<std::u16string>& app, const std::optional<std::u16string>& cmdLine, DWORD flags,
            LPVOID env, const std::optional<std::string>& dir, PROCESS_INFORMATION* pi) {
    std::vector<std::u16string> words = cmdLine ? qv::proc::SplitCommandLine(*cmdLine) : std::vector<std::u16string>{};
    if (!app && (words.empty() || words[0].empty())) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string program;
    if (app) {
        program = FindProgram(qv::ToUtf8(*app));
        if (words.empty()) words.push_back(*app);
    } else {
        program = FindProgram(qv::ToUtf8(words[0]));
        // An unquoted program path with blanks: the original tries the
        // longer readings one by one.
        const std::u16string& raw = *cmdLine;
        if (program.empty() && !raw.empty() && raw[0] != u'"') {
            for (size_t pos = raw.find(u' '); pos != std::u16string::npos; pos = raw.find(u' ', pos + 1)) {
                std::u16string head = raw.substr(0, pos);
                // A head without a blank is just the first word, which has already been tried.
                if (head.find(u' ') == std::u16string::npos) continue;
                std::string found = FindProgram(qv::ToUtf8(head));
                if (!found.empty()) {
                    program = found;
                    // The "x" stands in for the program, so the splitter sees only the remaining
                    // text as arguments. For "/opt/My App/run -x" the head "/opt/My App/run" is
                    // found, "x -x" splits into two words, and the first is replaced by the head.
                    words = qv::proc::SplitCommandLine(u"x" + raw.substr(pos));
                    words[0] = head;
                    break;
                }
            }
            if (program.empty()) {
                // The loop only tries text that ends before a blank, so the whole line is tried
                // here, as a program path without arguments.
                std::string found = FindProgram(qv::ToUtf8(raw));
                if (!found.empty()) { program = found; words = {raw}; }
            }
        }
    }
    if (program.empty()) { SetLastError(ERROR_FILE_NOT_FOUND); return FALSE; }

    std::vector<std::string> argv;
    for (auto& w : words) argv.push_back(qv::ToUtf8(w));
    std::vector<char*> rawArgv;
    // The pointers are taken only after argv is complete: growing the vector can move the strings,
    // and short ones hold their characters inside themselves. The same holds for envs below.
    for (auto& a : argv) rawArgv.push_back(a.data());
    rawArgv.push_back(nullptr);
    std::vector<std::string> envs;
    std::vector<char*> rawEnv;
    if (env) {
        envs = EnvironmentFrom(env, flags & CREATE_UNICODE_ENVIRONMENT);
        for (auto& e : envs) rawEnv.push_back(e.data());
        rawEnv.push_back(nullptr);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // actions instead of whatever the calling thread had.
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (flags & (DETACHED_PROCESS | CREATE_NO_WINDOW | CREATE_NEW_CONSOLE)) {
        // No console: a session of its own, standard streams on /dev/null.
        spawnFlags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_setflags(&attr, spawnFlags);
    // Nothing is inherited but the standard streams (the layer's own
    // descriptors are all close-on-exec; this covers everyone else's).
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::string cwd;
    if (dir) {
        cwd = qv::fs::ResolvePath(*dir);
        struct stat st;
        // Checked beforehand so that a bad folder gives ERROR_DIRECTORY. Otherwise the chdir in
        // the child would fail with ENOENT and look like a missing program.
        if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            posix_spawn_file_actions_destroy(&fa);
            posix_spawnattr_destroy(&attr);
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    }
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is examined below and not errno. Without
    // an environment block the child gets a copy of ours.
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, rawArgv.data(), env ? rawEnv.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : rc == ENOEXEC ? ERROR_BAD_FORMAT : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto p = std::make_shared<ProcObj>();
    p->pid = pid;
    p->child = true;
    p->pidfd = PidfdOpen(pid);
    // Done even when the caller passed no pi, since the Watcher is what reaps the child.
    Watcher::Get().Add(p);
    if (pi) {
        pi->hProcess = qv::sync::NewHandle(p);
        pi->hThread = qv::sync::NewHandle(p);  // the main thread ends with the process
        pi->dwProcessId = static_cast<DWORD>(pid);
        pi->dwThreadId = static_cast<DWORD>(pid);
    }
    return TRUE;
}

}  // namespace

extern "C" {

BOOL CreateProcessW(LPCWSTR app, LPWSTR cmdLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID env,
                    LPCWSTR dir, STARTUPINFOW*, PROCESS_INFORMATION* pi) {
    return Create(app ? std::optional<std::u16string>(app) : std::nullopt,
                  cmdLine ? std::optional<std::u16string>(cmdLine) : std::nullopt, flags, env,
                  dir ? std::optional<std::string>(qv::ToUtf8(dir)) : std::nullopt, pi);
}

// Converts the texts to UTF-16 and shares Create. The Unicode flag is cleared so that env is read
// as a block of bytes; dir is passed on unconverted.
BOOL CreateProcessA(LPCSTR app, LPSTR cmdLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID env,
                    LPCSTR dir, STARTUPINFOA*, PROCESS_INFORMATION* pi) {
    return Create(app ? std::optional<std::u16string>(qv::ToUtf16(app)) : std::nullopt,
                  cmdLine ? std::optional<std::u16string>(qv::ToUtf16(cmdLine)) : std::nullopt, flags & ~CREATE_UNICODE_ENVIRONMENT,
                  env, dir ? std::optional<std::string>(dir) : std::nullopt, pi);
}

// Gives STILL_ACTIVE until the Watcher has recorded the end, which can be slightly after the
// process has really exited.
BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
    if (!code) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    if (process == QV_CURRENT_PROCESS) { *code = STILL_ACTIVE; return TRUE; }
    auto p = qv::sync::FromHandleAs<ProcObj>(process);
    if (!p) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    *code = p->done.load() ? p->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Only sends the kill and does not wait for the end; a caller that needs the process gone waits on
// the handle. For the current process, _exit ends it at once without running atexit handlers or
// static destructors.
BOOL TerminateProcess(HANDLE process, UINT code) {
    if (process == QV_CURRENT_PROCESS) _exit(static_cast<int>(code));
    auto p = qv::sync::FromHandleAs<ProcObj>(process);
    if (!p) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    if (p->self) _exit(static_cast<int>(code));
    if (p->done.load()) { SetLastError(ERROR_ACCESS_DENIED); return FALSE; }
    int64_t none = -1;
    // Stored before the signal is sent, so the Watcher finds it when it reaps. Only the first
    // request sets it; a later call with another code leaves it unchanged.
    p->terminateCode.compare_exchange_strong(none, static_cast<int64_t>(code));
    int rc = p->pidfd >= 0 ? PidfdSignal(p->pidfd, SIGKILL) : kill(p->pid, SIGKILL);
    // ESRCH means the process has already gone, which counts as success.
    if (rc != 0 && errno != ESRCH) { SetLastError(ERROR_ACCESS_DENIED); return FALSE; }
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
    if (pid == 0) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    if (static_cast<pid_t>(pid) == getpid()) return qv::sync::NewHandle(CurrentProcessObject());
    // An object already being watched is shared instead of making a second one. For a child this
    // matters, because only the object marked as child gets the real exit status.
    if (auto child = Watcher::Get().FindChild(static_cast<pid_t>(pid))) return qv::sync::NewHandle(child);
    int fd = PidfdOpen(static_cast<pid_t>(pid));
    if (fd < 0 && errno == ESRCH) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    // pidfd_open can also fail for reasons other than a missing process, so kill with signal 0
    // decides. If the process exists, the object keeps pidfd -1 and the Watcher polls it.
    if (fd < 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    auto p = std::make_shared<ProcObj>();
    p->pid = static_cast<pid_t>(pid);
    p->pidfd = fd;
    Watcher::Get().Add(p);
    return qv::sync::NewHandle(p);
}

HANDLE GetCurrentProcess() { return QV_CURRENT_PROCESS; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// The pid is kept in the object, so this still answers after the process has ended.
DWORD GetProcessId(HANDLE process) {
    if (process == QV_CURRENT_PROCESS) return static_cast<DWORD>(getpid());
    auto p = qv::sync::FromHandleAs<ProcObj>(process);
    if (!p) { SetLastError(ERROR_INVALID_HANDLE); return 0; }
    return static_cast<DWORD>(p->pid);
}

}  // extern "C"

// The extremes are tested first, so -15 gives +19 while -7 falls through to +5. Only -1, 0 and 1
// reach the last case, giving +2, 0 and -2.
extern "C" BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (thread != QV_CURRENT_THREAD) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    // A normal class has the levels -2..2, IDLE and TIME_CRITICAL; a value
    // between them counts as the nearest of LOWEST/HIGHEST.
    const int offset = priority <= THREAD_PRIORITY_IDLE            ? 19
                       : priority >= THREAD_PRIORITY_TIME_CRITICAL ? -20
                       : priority <= THREAD_PRIORITY_LOWEST        ? 5
                       : priority >= THREAD_PRIORITY_HIGHEST       ? -5
                                                                   : -2 * priority;
    // getpriority may rightly return -1, so only an errno cleared beforehand tells a failure from
    // that value.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    // Keeps the sum within the nice range: base 10 with IDLE would be 29 and becomes 19.
    const int nice = std::clamp(base + offset, -20, 19);
    // On Linux, PRIO_PROCESS with a thread id changes that thread alone, not the whole process.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()), nice) == 0) return TRUE;
    SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return FALSE;
}
