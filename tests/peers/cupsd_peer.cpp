// The private CUPS scheduler of the tests.
#include "cupsd_peer.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include "bound_socket.h"

namespace qv::test {

namespace {

// Binds a socket to a free loopback port only to learn its number, then closes it, because cupsd
// must bind that port itself. 0 means failure, and Start gives up on it.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    const int port = BindFreePort(fd, INADDR_LOOPBACK);
    close(fd);
    return port;
}

// True once a TCP connection to the loopback port is accepted. Nothing is sent, so it shows that
// cupsd listens, not that it has handled a request.
bool Answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

bool Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // Closed before the check, so that an error in the last flush shows in good(). The chmod then
    // sets the exact mode whatever the umask is, which the usb backend script needs to be
    // executable.
    f.close();
    return f.good() && chmod(path.c_str(), mode) == 0;
}

std::string Which(const std::string& prog) {
    const char* path = std::getenv("PATH");
    // The sbin folders are added because cupsd and lpadmin usually live there and a plain user's
    // PATH often lacks them. With PATH unset the string starts with ':', an empty entry that the
    // end > start test skips.
    std::string all = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string candidate = all.substr(start, end - start) + "/" + prog;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Polls every 20 ms for up to ms milliseconds, then kills and reaps with a blocking wait, so no
// zombie is left. The caller sends the gentler signal first.
void WaitOrKill(pid_t pid, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

bool CupsdPeer::Start(std::string* error) {
    // Each failure goes through here, so a child already forked is ended and a folder already made
    // is removed. The message is stored before Stop runs.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        Stop();
        return false;
    };
    std::string cupsd = Which("cupsd");
    if (cupsd.empty()) return fail("cupsd is not installed");
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/qv-cupsd-XXXXXX";
    if (!mkdtemp(tmpl)) return fail("no temporary folder");
    folder_ = tmpl;
    // Decides three later steps: handing the files over, and dropping privileges in both the cupsd
    // child and the tools that Run starts.
    dropped_ = geteuid() == 0;
    if (dropped_) {
        uid_ = 65534;
        const group* ng = getgrnam("nogroup");
        gid_ = ng ? ng->gr_gid : 65534;
    } else {
        uid_ = geteuid();
        gid_ = getegid();
    }
    // The User and Group directives below are written with names, so both ids must have one. The
    // results point to storage that another passwd or group lookup may overwrite, so make none
    // before cups-files.conf is written.
    const passwd* pw = getpwuid(uid_);
    const group* gr = getgrgid(gid_);
    if (!pw || !gr) return fail("cupsd's user or group has no name");
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* d : {"conf", "conf/ppd", "conf/ssl", "spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend", "ppds"})
        fs::create_directories(folder_ + "/" + d, ec);
    // The system's helper folders are linked whole, but bin/backend is a real folder, so that it
    // can hold its own usb backend beside links to the system's.
    for (const char* d : {"filter", "daemon", "cgi-bin", "driver", "notifier", "monitor"})
        fs::create_symlink(std::string("/usr/lib/cups/") + d, folder_ + "/bin/" + d, ec);
    for (const char* b : {"socket", "ipp"})
        fs::create_symlink(std::string("/usr/lib/cups/backend/") + b, folder_ + "/bin/backend/" + b, ec);
    // The system's usb backend needs root and a device; this one takes the job.
    Write(folder_ + "/bin/backend/usb", "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat \"${6:--}\" >/dev/null\nexit 0\n", 0755);
    port_ = FreePort();
    if (!port_) return fail("no free port");
    const std::string& f = folder_;
    Write(f + "/conf/cups-files.conf",
          "ServerRoot " + f + "/conf\nRequestRoot " + f + "/spool\nTempDir " + f + "/spool/tmp\nCacheDir " + f +
              "/cache\nStateDir " + f + "/state\nServerBin " + f + "/bin\nErrorLog " + f + "/log/error_log\n" +
              "AccessLog " + f + "/log/access_log\nPageLog " + f + "/log/page_log\nPrintcap " + f +
              "/printcap\nUser " + pw->pw_name + "\nGroup " + gr->gr_name + "\nSystemGroup root\n");
    // No community: the network backends skip their SNMP queries of the
    // device, which on loopback wait out two seconds twice before each job.
    Write(f + "/conf/snmp.conf", "Community\n");
    Write(f + "/conf/cupsd.conf",
          "Listen 127.0.0.1:" + std::to_string(port_) +
              "\nLogLevel warn\nBrowsing No\nDefaultAuthType None\nDefaultEncryption Never\nWebInterface No\n"
              "MaxJobs 0\nPreserveJobHistory No\n"
              "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
              "<Policy default>\n  JobPrivateValues none\n  SubscriptionPrivateValues none\n"
              "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    if (dropped_) {
        // lchown changes a link itself and not its target, and the iterator does not descend into
        // linked folders. With chown, or with links followed, the system's own files under
        // /usr/lib/cups would change owner.
        for (auto& e : fs::recursive_directory_iterator(f, fs::directory_options::none, ec))
            if (lchown(e.path().c_str(), uid_, gid_) != 0) return fail("cannot hand the folder to nobody");
        // The iterator does not yield the top folder. mkdtemp made it for its owner alone, so
        // cupsd could not enter it without this.
        if (chown(f.c_str(), uid_, gid_) != 0) return fail("cannot hand the folder to nobody");
    }
    std::string c = f + "/conf/cupsd.conf", s = f + "/conf/cups-files.conf", logPath = f + "/log/stderr";
    pid_ = fork();
    if (pid_ < 0) return fail("fork failed");
    if (pid_ == 0) {
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // Closes what the test had open, so cupsd does not hold the test's sockets or pipes.
        // Descriptors 0 to 2 already point to /dev/null and the log.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Exit code 126 marks a failure here, 127 a failed exec.
        if (dropped_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        // -f keeps cupsd in the foreground, so pid_ remains the scheduler's own process for
        // waitpid and for Stop.
        execl(cupsd.c_str(), "cupsd", "-f", "-c", c.c_str(), "-s", s.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!Answers(port_)) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // The child is reaped, so its id must not be signalled by the Stop inside fail. The
            // log is read first, because that Stop also removes the folder.
            pid_ = -1;
            std::ifstream logf(f + "/log/error_log");
            std::string text((std::istreambuf_iterator<char>(logf)), std::istreambuf_iterator<char>());
            return fail("cupsd ended at start: " + text);
        }
        if (std::chrono::steady_clock::now() > deadline) return fail("cupsd did not answer in 15 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const char* prev = std::getenv("CUPS_SERVER");
    // Kept apart from the value, so that Stop can tell a variable that was unset from one that was
    // set but empty.
    hadServer_ = prev != nullptr;
    previousServer_ = prev ? prev : "";
    setenv("CUPS_SERVER", server().c_str(), 1);
    return true;
}

// Ends cupsd before removing the folder it writes to. Each part resets its field, so the
// destructor does nothing more after an explicit Stop.
void CupsdPeer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        WaitOrKill(pid_, 5000);
        pid_ = -1;
    }
    if (port_) {
        if (hadServer_) setenv("CUPS_SERVER", previousServer_.c_str(), 1);
        else unsetenv("CUPS_SERVER");
        port_ = 0;
    }
    // Setting QV_KEEP_ROOT leaves the folder on disk for inspection. The path is forgotten either
    // way, so read folder() before stopping.
    if (!folder_.empty() && std::getenv("QV_KEEP_ROOT") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    folder_.clear();
}

// Returns the tool's exit code, including 126 or 127 from the child's own failures, or -1 when it
// could not be started, was killed or ended by a signal.
int CupsdPeer::Run(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    std::string prog = Which(argv[0]);
    if (prog.empty()) {
        if (output) *output = argv[0] + " is not installed";
        return -1;
    }
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // The child's environment is made here: nothing but exec after fork.
    std::vector<std::string> env;
    // An inherited CUPS_SERVER is left out instead of being followed by a second one, since a
    // lookup usually takes the first match.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CUPS_SERVER=", 12) != 0) env.emplace_back(*e);
    env.push_back("CUPS_SERVER=" + server());
    // These pointers refer into env's strings, so env must be complete before they are taken;
    // growing it later would move the strings.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (dropped_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        execve(prog.c_str(), args.data(), envp.data());
        _exit(127);
    }
    // Without this the parent would itself hold a write end, and read would never report the end
    // of the output.
    close(fds[1]);
    std::string out;
    // Generous: a loaded machine has been seen to keep lpadmin waiting on cupsd for 20 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Worked out anew on each pass, so the limit covers the whole run and not each piece of
        // output.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    // The output has ended or the time is up; the tool gets 2 s more to exit before it is killed.
    auto waitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    pid_t r = 0;
    while ((r = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < waitDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        out += "\n(killed after its time-out)";
        // Forces the result to -1. Otherwise a normal exit with code 1 gives st 256, from which
        // WEXITSTATUS takes 1.
        st = -1;
    }
    if (output) *output = out;
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string CupsdPeer::WritePpd(const std::string& model) {
    // The counter gives each PPD its own file: q1.ppd, then q2.ppd. model goes into quoted PPD
    // strings unescaped, so it must not contain a double quote.
    std::string path = folder_ + "/ppds/q" + std::to_string(++ppds_) + ".ppd";
    Write(path,
          "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
          "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n"
          "*Product: \"(" + model + ")\"\n*ModelName: \"" + model + "\"\n*ShortNickName: \"" + model + "\"\n"
          "*NickName: \"" + model + "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
          "*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
          "*cupsFilter: \"application/vnd.cups-raw 0 -\"\n"
          "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: A4\n*PageSize A4/A4: \"\"\n*CloseUI: *PageSize\n"
          "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
          "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n",
          0644);
    // As root the file was just created with root as its owner, so it is handed over like the
    // rest. An empty path tells AddQueue to stop.
    if (dropped_ && chown(path.c_str(), uid_, gid_) != 0) return "";
    return path;
}

bool CupsdPeer::AddQueue(const std::string& name, const std::string& uri, const std::string& model, std::string* output) {
    std::string ppd = WritePpd(model);
    // After -p, -E enables the queue and makes it accept jobs; before it, the option would ask for
    // encryption. If the PPD failed, lpadmin is not run and output is left as it was.
    return !ppd.empty() && Run({"lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd}, output) == 0;
}

}  // namespace qv::test
