#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace qv::test {
namespace {

Desktop* g_current = nullptr;

std::string FindProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts argv with its standard output on /dev/null, its errors in logFile and
// a pipe's write end as fd 3; returns the pid (-1 on failure), *readFd the pipe.
pid_t SpawnWithPipe(const std::vector<std::string>& args, const std::string& logFile, int* readFd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    // Its own process group, so a terminal's signals reach only the test.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) { close(fds[0]); return -1; }
    *readFd = fds[0];
    return pid;
}

// The first line written to fd within ms milliseconds (empty on time-out or end).
std::string ReadLine(int fd, int ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) { pid = -1; return; }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

void PutField(std::string& out, const std::string& s) {
    out += static_cast<char>(s.size() >> 8);
    out += static_cast<char>(s.size() & 0xff);
    out += s;
}

// One X authority entry for any host (FamilyWild) of display `number`.
std::string AuthorityEntry(const std::string& number, const std::string& cookie) {
    std::string out("\xff\xff", 2);
    PutField(out, "");
    PutField(out, number);
    PutField(out, "MIT-MAGIC-COOKIE-1");
    PutField(out, cookie);
    return out;
}

std::string LogTail(const std::string& file) {
    std::string log = ReadFile(file);
    return log.size() > 400 ? log.substr(log.size() - 400) : log;
}

}  // namespace

Desktop::Desktop(unsigned parts) {
    for (auto& s : saved_) {
        const char* v = getenv(s.name);
        s.had = v != nullptr;
        if (v) s.value = v;
    }
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-desktop-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) { missing_ = "no temporary folder for the desktop"; return; }
    folder_ = buf.data();
    if (parts & kDisplay) StartDisplay();
    if (missing_.empty() && (parts & kSessionBus)) StartBus();
    // A display without a bus of ours gets an address nobody answers at:
    // otherwise GLib (WebKit's views reach the bus as they are made)
    // launches a bus for the display, forking the test's threaded process,
    // and a sanitizer build's child can hang there before it execs.
    else if ((parts & kDisplay) && missing_.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder_ + "/no-bus").c_str(), 1);
}

Desktop::~Desktop() {
    Stop(dbus_);
    Stop(xvfb_);
    for (const auto& s : saved_) {
        if (s.had) setenv(s.name, s.value.c_str(), 1);
        else unsetenv(s.name);
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

void Desktop::StartDisplay() {
    std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) { missing_ = "Xvfb is not installed (apt-get install xvfb)"; return; }
    // A cookie of our own: the display takes only clients that know it.
    std::string cookie(16, '\0');
    int rnd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (rnd < 0 || read(rnd, cookie.data(), cookie.size()) != static_cast<ssize_t>(cookie.size())) {
        if (rnd >= 0) close(rnd);
        missing_ = "no random cookie for the display";
        return;
    }
    close(rnd);
    std::string auth = folder_ + "/Xauthority";
    // The server reads only the cookie; the display number is not known yet.
    if (!WriteFile(auth, AuthorityEntry("0", cookie))) { missing_ = "cannot write the display's cookie"; return; }
    std::string log = folder_ + "/Xvfb.log";
    int fd = -1;
    // -displayfd: the server takes the first free display and says which,
    // so programs started side by side never share one.
    xvfb_ = SpawnWithPipe({xvfb, "-displayfd", "3", "-auth", auth, "-nolisten", "tcp", "-noreset",
                           "-screen", "0", "1280x1024x24"}, log, &fd);
    if (xvfb_ < 0) { missing_ = "Xvfb did not start"; return; }
    std::string number = ReadLine(fd, 15000);
    close(fd);
    if (number.empty()) {
        missing_ = "Xvfb gave no display: " + LogTail(log);
        Stop(xvfb_);
        return;
    }
    if (!WriteFile(auth, AuthorityEntry(number, cookie))) { missing_ = "cannot write the display's cookie"; return; }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XAUTHORITY", auth.c_str(), 1);
    // No accessibility bus runs here; GTK would warn on every start.
    setenv("NO_AT_BRIDGE", "1", 1);
}

void Desktop::StartBus() {
    std::string daemon = FindProgram("dbus-daemon");
    if (daemon.empty()) { missing_ = "dbus-daemon is not installed (apt-get install dbus-daemon)"; return; }
    // A bus of our own with no activatable services, so nothing on the
    // machine (a real notification daemon, say) answers in the test's place;
    // EXTERNAL authentication admits only this user.
    std::string config = folder_ + "/bus.conf";
    std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" + folder_ + "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    if (!WriteFile(config, text)) { missing_ = "cannot write the bus configuration"; return; }
    std::string log = folder_ + "/dbus.log";
    int fd = -1;
    dbus_ = SpawnWithPipe({daemon, "--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog",
                           "--print-address=3"}, log, &fd);
    if (dbus_ < 0) { missing_ = "dbus-daemon did not start"; return; }
    bus_ = ReadLine(fd, 15000);
    close(fd);
    if (bus_.empty()) {
        missing_ = "dbus-daemon gave no address: " + LogTail(log);
        Stop(dbus_);
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
}

Desktop* Desktop::Current() { return g_current; }

void DesktopEnvironment::SetUp() {
    if (!g_current) g_current = new Desktop(parts_);
}

void DesktopEnvironment::TearDown() {
    delete g_current;
    g_current = nullptr;
}

void DesktopTest::SetUp() {
    Desktop* d = Desktop::Current();
    if (!d) GTEST_SKIP() << "no desktop: the program has no QV_TEST_DESKTOP";
    if (!d->missing().empty()) GTEST_SKIP() << "no desktop: " << d->missing();
    RootTest::SetUp();
}

void AllowWebKitWithoutSandbox() {
    if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

}  // namespace qv::test
