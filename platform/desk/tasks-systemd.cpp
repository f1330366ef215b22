// Scheduled tasks as systemd user timers: "qv-task-<name>.timer" starts
// "qv-task-<name>.service" daily; the service records its start time and
// exit status in a state file of its own, so they read back without a
// running user manager. With one (and no QV_ROOT), it is told of changes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "fs/fs.h"
#include "tasks-private.h"

// Turns a DailyTask into a pair of unit files and parses the same files back into a TaskInfo, so
// the schedule has no other store. Save quotes the command with QuoteExecWord and Read undoes it
// with SplitExecLine, so the two must change together. The timer fires daily, and the service's
// condition script drops the days that everyDays leaves out. ManagerRuns decides at each change
// between calling systemctl and making or removing the enabling link by hand.
extern char** environ;

namespace qv::desk {
namespace detail {
namespace {

// Counts escaped bytes: after the eight of the prefix, 192 plain characters fit, or 48 that each
// need a four-byte escape.
constexpr size_t kMaxUnitName = 200;

std::string StateFile(const std::string& unit) { return fs::LocalAppDataFolder() + "/qv/tasks/" + unit + ".state"; }
std::string WantsLink(const std::string& unit) { return UnitFolder() + "/timers.target.wants/" + unit + ".timer"; }

std::string Hex2(unsigned char c) {
    char b[5];
    snprintf(b, sizeof b, "\\x%02x", c);
    return b;
}

// Runs argv (no shell) and returns its standard output; *rc its exit code.
std::string Run(const std::vector<std::string>& args, int* rc) {
    *rc = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int err = posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or the read loop would never see the end of the output.
    close(fds[1]);
    std::string out;
    if (err == 0) {
        char buf[4096];
        ssize_t n;
        // Output is drained before waiting: a child with more output than the pipe holds would
        // otherwise block and never exit.
        while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // A child killed by a signal leaves *rc at -1, the same as one that could not be started.
        if (WIFEXITED(status)) *rc = WEXITSTATUS(status);
    }
    close(fds[0]);
    return out;
}

// A user manager reads the folder we write only when QV_ROOT did not move it.
bool ManagerRuns() {
    const char* root = getenv("QV_ROOT");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if ((root && *root) || !runtime || !*runtime) return false;
    struct stat st;
    return stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0;
}

bool Systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"systemctl", "--user", "--quiet"});
    int rc;
    Run(args, &rc);
    return rc == 0;
}

// The values of key in a unit file's text, in order.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
    // The key is matched together with its equals sign from the start of the line, so ExecStart
    // does not pick up the ExecStartPre line.
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) out.push_back(line.substr(key.size() + 1));
    return out;
}

// A missing file reads as empty text, in which Values and ReadState then find nothing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written whole or not at all. Not fs::WriteFileAtomic: the escaped unit
// names hold backslashes, which it takes for folder separators.
bool WriteText(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        // The inner block ends the stream's life, and so closes the file, before the rename moves
        // it over path.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::filesystem::remove(tmp, ec);
    return !ec;
}

// Takes what systemd puts in EXIT_STATUS: a number for a normal exit, a signal's name for a kill.
// "3" gives 3 and "TERM" gives 128 + 15 = 143; empty text or a name outside the table gives -1.
int ExitStatusCode(const std::string& s) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (!s.empty() && end && *end == '\0') return static_cast<int>(v);
    // A signal's name: the shell's form, 128 and the number.
    static const std::pair<const char*, int> kSignals[] = {{"HUP", 1}, {"INT", 2}, {"QUIT", 3}, {"ABRT", 6},
                                                           {"KILL", 9}, {"SEGV", 11}, {"PIPE", 13}, {"TERM", 15}};
    for (const auto& [name, n] : kSignals)
        if (s == name) return 128 + n;
    return -1;
}

// The state file's last start and the exit that followed it.
void ReadState(const std::string& unit, TaskInfo* info) {
    std::istringstream in(ReadText(StateFile(unit)));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "start=") == 0) {
            info->lastRun = static_cast<std::time_t>(strtoll(line.c_str() + 6, nullptr, 10));
            // A new start clears the exit code, so a task that is still running reads back with a
            // last run but no exit code.
            info->lastExitCode.reset();
        } else if (line.compare(0, 5, "exit=") == 0) {
            info->lastExitCode = ExitStatusCode(line.substr(5));
        }
    }
}

// The shell scripts the service runs around the task: fixed texts, their
// data passed as arguments, never spliced in.
const char kConditionScript[] =
    "'x=$$(( $$(date +%%s) - $$1 + 43200 )); [ $$x -ge 0 ] && [ $$(( x / 86400 %% $$2 )) -eq 0 ]'";
// In a unit file $$ and %% stand for a plain dollar and percent sign, so the shell sees $1 and
// +%s. The > starts the state file anew at each run, leaving one start line.
const char kStartScript[] = "'echo \"start=$$(date +%%s)\" > \"$$1\"'";
// ExecStopPost also runs on a day the condition skipped; the SERVICE_RESULT test keeps such a day
// from adding an exit line to the last real run.
const char kStopScript[] = "'[ \"$$SERVICE_RESULT\" = exec-condition ] || echo \"exit=$$EXIT_STATUS\" >> \"$$1\"'";

class SystemdScheduler final : public TaskScheduler {
public:
    // The texts are built and checked before the first write, so a task that cannot be expressed
    // leaves an existing one of that name untouched.
    bool Save(const std::string& name, const DailyTask& task) override {
        if (!CheckTask(name, task, &error_)) return false;
        std::string unit = UnitName(name);
        if (unit.empty()) { error_ = "the task's name is too long"; return false; }
        std::string exec;
        for (size_t i = 0; i < task.command.size(); ++i) {
            if (i) exec += ' ';
            if (!QuoteExecWord(task.command[i], i == 0, &exec)) {
                error_ = "the task's command cannot be written: word " + std::to_string(i);
                return false;
            }
        }
        std::string state;
        if (!QuoteExecWord(StateFile(unit), false, &state)) { error_ = "the state file's path cannot be written"; return false; }
        // Seconds are cut off because the timer fires on the full minute: 125 becomes 120.
        // NextRunAfter rounds the same way.
        std::time_t first = task.firstRun - task.firstRun % 60;
        tm local{};
        // OnCalendar is read in local time, so hour and minute must be local too; five past seven
        // gives *-*-* 07:05:00.
        localtime_r(&first, &local);
        char calendar[32];
        snprintf(calendar, sizeof calendar, "*-*-* %02d:%02d:00", local.tm_hour, local.tm_min);

        // The word sh after each script fills $0, so the data starts at $1. The condition adds
        // half a day before dividing, which rounds to the nearest day and absorbs a clock change:
        // with everyDays 2, a start 23 hours after first gives (82800 + 43200) / 86400 = 1, which
        // is odd, so it is skipped. A day before first the sum is negative and is skipped too. A
        // failed condition skips the task without marking the service failed, and the dash before
        // /bin/sh lets the task run even if its state cannot be written.
        std::string service = "[Unit]\nDescription=Scheduled task " + unit +
                              "\n\n[Service]\nType=oneshot\n"
                              "ExecCondition=/bin/sh -c " + std::string(kConditionScript) + " sh " +
                              std::to_string(first) + " " + std::to_string(task.everyDays) + "\n" +
                              "ExecStartPre=-/bin/sh -c " + kStartScript + " sh " + state + "\n" +
                              "ExecStart=" + exec + "\n" +
                              "ExecStopPost=-/bin/sh -c " + kStopScript + " sh " + state + "\n";
        if (!task.workingDirectory.empty()) {
            std::string dir;
            for (char c : task.workingDirectory) {
                // A newline would end the line and start another setting, so control characters
                // are refused; percent signs are doubled because the manager expands specifiers
                // here.
                if (static_cast<unsigned char>(c) < 0x20) { error_ = "the working folder cannot be written"; return false; }
                dir += c == '%' ? std::string("%%") : std::string(1, c);
            }
            service += "WorkingDirectory=" + dir + "\n";
        }
        // systemd ignores keys that begin with X-, so these two carry to Read what OnCalendar
        // cannot: the date of the first run and the interval.
        std::string timer = "[Unit]\nDescription=Schedule of " + unit + "\n\n[Timer]\nOnCalendar=" + calendar +
                            "\nX-QvFirstRun=" + std::to_string(first) +
                            "\nX-QvEveryDays=" + std::to_string(task.everyDays) +
                            "\n\n[Install]\nWantedBy=timers.target\n";
        std::error_code ec;
        std::filesystem::create_directories(UnitFolder() + "/timers.target.wants", ec);
        std::filesystem::create_directories(fs::LocalAppDataFolder() + "/qv/tasks", ec);
        std::string base = UnitFolder() + "/" + unit;
        if (!WriteText(base + ".service", service) || !WriteText(base + ".timer", timer)) {
            error_ = "cannot write the task's units in " + UnitFolder();
            return false;
        }
        // A replaced task must not show the last run of the one before it.
        std::filesystem::remove(StateFile(unit), ec);
        if (ManagerRuns()) {
            // The manager has to reload before it can see the new files; restart, unlike start,
            // also acts on a timer that is already active.
            Systemctl({"daemon-reload"});
            Systemctl({"enable", unit + ".timer"});
            Systemctl({"restart", unit + ".timer"});
            return true;
        }
        return Link(unit, true);
    }

    bool SetEnabled(const std::string& name, bool enabled) override {
        std::string unit = UnitName(name);
        if (unit.empty() || !std::filesystem::exists(UnitFolder() + "/" + unit + ".timer")) {
            error_ = "no task " + name;
            return false;
        }
        if (ManagerRuns()) return Systemctl({enabled ? "enable" : "disable", "--now", unit + ".timer"});
        return Link(unit, enabled);
    }

    bool Delete(const std::string& name) override {
        std::string unit = UnitName(name);
        if (unit.empty()) return false;
        std::string base = UnitFolder() + "/" + unit;
        // One of the two files is enough, so a half-written pair can still be deleted.
        if (!std::filesystem::exists(base + ".timer") && !std::filesystem::exists(base + ".service")) return false;
        // systemctl needs the timer's file to disable it, so this comes before the removals.
        if (ManagerRuns()) Systemctl({"disable", "--now", unit + ".timer"});
        std::error_code ec;
        std::filesystem::remove(WantsLink(unit), ec);
        std::filesystem::remove(base + ".timer", ec);
        std::filesystem::remove(base + ".service", ec);
        std::filesystem::remove(StateFile(unit), ec);
        if (ManagerRuns()) Systemctl({"daemon-reload"});
        return true;
    }

    std::optional<TaskInfo> Read(const std::string& name) override {
        std::string unit = UnitName(name);
        if (unit.empty()) return std::nullopt;
        std::string base = UnitFolder() + "/" + unit;
        std::string service = ReadText(base + ".service"), timer = ReadText(base + ".timer");
        auto exec = Values(service, "ExecStart");
        auto first = Values(timer, "X-QvFirstRun"), every = Values(timer, "X-QvEveryDays");
        // Save writes each of these keys once; a missing file, or an edited unit with a second
        // ExecStart, reads as no task.
        if (exec.size() != 1 || first.size() != 1 || every.size() != 1) return std::nullopt;
        auto words = SplitExecLine(exec[0]);
        if (!words) return std::nullopt;
        TaskInfo info;
        info.task.command = *words;
        info.task.firstRun = static_cast<std::time_t>(strtoll(first[0].c_str(), nullptr, 10));
        info.task.everyDays = static_cast<unsigned>(strtoul(every[0].c_str(), nullptr, 10));
        auto dir = Values(service, "WorkingDirectory");
        if (dir.size() == 1) {
            for (size_t i = 0; i < dir[0].size(); ++i) {
                info.task.workingDirectory += dir[0][i];
                // Keeps one of two percent signs, undoing Save: 50%% becomes 50%.
                if (dir[0][i] == '%' && i + 1 < dir[0].size() && dir[0][i + 1] == '%') ++i;
            }
        }
        struct stat st;
        // lstat looks at the link itself, so it counts even when its target is gone.
        info.enabled = lstat(WantsLink(unit).c_str(), &st) == 0;
        if (info.enabled) {
            info.nextRun = ManagerNextRun(unit);
            if (!info.nextRun) info.nextRun = NextRunAfter(info.task.firstRun, info.task.everyDays, time(nullptr));
        }
        ReadState(unit, &info);
        return info;
    }

    TaskBackend backend() const override { return TaskBackend::Systemd; }

private:
    // What `systemctl enable` does to a unit file, without a manager.
    bool Link(const std::string& unit, bool enabled) {
        std::string link = WantsLink(unit);
        std::error_code ec;
        // An existing link would make create_symlink fail, so it goes first. For disabling, this
        // removal is all there is to do, and a link that was not there is no error.
        std::filesystem::remove(link, ec);
        if (!enabled) return true;
        std::filesystem::create_directories(UnitFolder() + "/timers.target.wants", ec);
        std::filesystem::create_symlink(UnitFolder() + "/" + unit + ".timer", link, ec);
        if (ec) error_ = "cannot enable " + unit + ": " + ec.message();
        return !ec;
    }

    static std::optional<std::time_t> ManagerNextRun(const std::string& unit) {
        if (!ManagerRuns()) return std::nullopt;
        int rc;
        std::string out = Run({"systemctl", "--user", "show", "--timestamp=unix", "-p", "NextElapseUSecRealtime",
                               "--value", unit + ".timer"}, &rc);
        // With --timestamp=unix the value prints as @ and the seconds, so @1700000000 is parsed
        // from its second character; other output gives nullopt.
        if (rc != 0 || out.empty() || out[0] != '@') return std::nullopt;
        return static_cast<std::time_t>(strtoll(out.c_str() + 1, nullptr, 10));
    }
};

}  // namespace

std::string UnitFolder() { return fs::AppDataFolder() + "/systemd/user"; }

// The backslash is itself escaped, so two task names cannot meet in one unit. "my job" becomes
// qv-task-my\x20job, and a slash becomes \x2f, which keeps the result a single file name. A result
// that is too long comes back empty, which callers must test for.
std::string UnitName(const std::string& task) {
    std::string out = "qv-task-";
    for (size_t i = 0; i < task.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(task[i]);
        if (isalnum(c) || c == '_' || (c == '.' && i > 0)) out += static_cast<char>(c);
        else out += Hex2(c);
    }
    return out.size() > kMaxUnitName ? std::string() : out;
}

// Appends word in double quotes to *out, which stays unchanged on failure. The argument a"b% comes
// out as "a\"b%%".
bool QuoteExecWord(const std::string& word, bool program, std::string* out) {
    // The manager refuses these in the program's path however they are quoted.
    if (program && word.find_first_of("\\'\"$") != std::string::npos) return false;
    std::string q = "\"";
    for (char ch : word) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) return false;
        if (c == '\\') q += "\\\\";
        else if (c == '"') q += "\\\"";
        else if (c == '%') q += "%%";
        // The manager expands variables in arguments only, never in the path.
        else if (c == '$') q += "$$";
        else if (c < 0x20 || c == 0x7f) { if (program) return false; q += Hex2(c); }
        else q += ch;
    }
    *out += q + "\"";
    return true;
}

// Undoes QuoteExecWord in steps: percent signs, then quotes and escapes, then dollar signs. Yields
// nullopt for what it cannot undo: a % that is not doubled, an unclosed quote, a cut-off escape or
// a line with no words.
std::optional<std::vector<std::string>> SplitExecLine(const std::string& raw) {
    // Specifiers first, on the whole line, as the manager does.
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') { value += raw[i]; continue; }
        if (i + 1 >= raw.size() || raw[i + 1] != '%') return std::nullopt;
        value += '%';
        ++i;
    }
    std::vector<std::string> words;
    size_t i = 0;
    // A leading "-" (failure ignored) belongs to the line, not the word.
    if (i < value.size() && value[i] == '-') ++i;
    while (true) {
        while (i < value.size() && value[i] == ' ') ++i;
        if (i >= value.size()) break;
        std::string w;
        char quote = 0;
        if (value[i] == '"' || value[i] == '\'') quote = value[i++];
        for (; i < value.size(); ++i) {
            char c = value[i];
            if (quote ? c == quote : c == ' ') break;
            if (c != '\\') { w += c; continue; }
            if (++i >= value.size()) return std::nullopt;
            switch (value[i]) {
            case 'n': w += '\n'; break;
            case 't': w += '\t'; break;
            case 'r': w += '\r'; break;
            case 'x':
                if (i + 2 >= value.size()) return std::nullopt;
                w += static_cast<char>(strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
                // Rests i on the second hex digit; the loop's own step then moves past it.
                i += 2;
                break;
            default: w += value[i];
            }
        }
        if (quote) {
            if (i >= value.size()) return std::nullopt;
            ++i;
        }
        // The program's word is left alone, as QuoteExecWord admits no dollar sign there.
        if (!words.empty()) {
            // "$$" is a dollar sign; other references are not ours.
            std::string d;
            for (size_t k = 0; k < w.size(); ++k) {
                d += w[k];
                if (w[k] == '$' && k + 1 < w.size() && w[k + 1] == '$') ++k;
            }
            w = d;
        }
        words.push_back(w);
    }
    if (words.empty()) return std::nullopt;
    return words;
}

std::unique_ptr<TaskScheduler> MakeSystemdScheduler() { return std::make_unique<SystemdScheduler>(); }

}  // namespace detail
}  // namespace qv::desk
