// LinkProbe run as a program against real peers on loopback: its command
// line, the print-path test over TCP and a CUPS queue, the SNMP test against
// snmpd, the device-ID check and bidirectional test over a pty standing in
// for a USB printer-class node, and the proxy in front of an HTTP server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "cupsd_peer.h"
#include "net/socket.h"
#include "pattern.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "snmp_peer.h"

// Probe copies this list so that it can leave variables out for the program it starts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// An ASSERT here returns from this helper only; the calling test goes on and fails later on what
// it expected. The size includes the terminating zero, as REG_SZ data does.
void SetMachineText(const char* key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
}

// Compared with the program's output character by character, so the wording, the spaces and the
// line end must match it.
const char kUsage[] =
    "Usage: bidiproxy printer=\"Printer Name\" url=\"/Web/Page/Path\" port=PortName address=IPaddressOrHostName "
    "channel=n type=tcp/udp conn=n skipdevid testex testprint\n";

// Builds the line that shows the settings after parsing. The defaults tcp and 20 are what the
// program shows when type and conn are not given.
std::string Launching(const std::string& printer, const std::string& url, const std::string& port,
                      const std::string& address, int channel, const char* type = "tcp", int conn = 20) {
    return "Launching printer=\"" + printer + "\", url=\"" + url + "\", port=\"" + port + "\", address=\"" + address +
           "\", channel=" + std::to_string(channel) + ", type=" + type + ", max conn=" + std::to_string(conn) + "\n";
}

// One run of the program with its standard input and output on pipes.
class Probe {
public:
    explicit Probe(const std::vector<std::string>& args, const std::vector<std::string>& unset = {}) {
        // Close-on-exec matters because several probes run at once. Without it a later child would
        // inherit the pipe ends of an earlier one, and closing them here would no longer signal an
        // end. dup2 clears the flag on the child's own 0 and 1.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            bool drop = false;
            // Compares from the start and up to the equals sign, so unsetting DISPLAY leaves
            // WAYLAND_DISPLAY=... in place.
            for (const auto& u : unset) drop = drop || s.compare(0, u.size() + 1, u + "=") == 0;
            if (!drop) env.push_back(s);
        }
        std::string program = qv::test::BinDir() + "/LinkProbe";
        pid_ = ::fork();
        // In the child the pipes become standard input and output, while standard error stays
        // shared with the test. If execve fails the child leaves with 127, which Finish then
        // returns as the code.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv{program.data()}, envp;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execve finds the end of both arrays by a null pointer.
            argv.push_back(nullptr);
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // The parent has just closed its own copy of the child's write end. Otherwise reading
        // would never reach the end of the output after the program exits.
        stdout_ = out[0];
    }
    ~Probe() {
        // Kills and reaps only a program that Finish has not reaped. After that the process id may
        // belong to another process. This also stops the program when an ASSERT leaves a test
        // early.
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    // Reads output until it holds text; false after ms.
    bool WaitFor(const std::string& text, unsigned ms = 20000) {
        auto t0 = Clock::now();
        // Looks at the output gathered so far before reading, so text that arrived during an
        // earlier wait is found at once.
        while (output_.find(text) == std::string::npos) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            // The limit covers the whole wait: with 20000 ms allowed and 15000 spent, the next
            // read gets 5000. The end of the output gives false as well, without waiting out the
            // time.
            if (spent >= ms || !ReadSome(static_cast<int>(ms - spent))) return false;
        }
        return true;
    }
    // Most proxy tests send a bare newline through this to tell the program to stop, and then
    // expect exit code 0.
    void Say(const std::string& line) { EXPECT_EQ(static_cast<ssize_t>(line.size()), ::write(stdin_, line.data(), line.size())); }
    // The exit code (255 for -1) once it ended, reading the rest of its output.
    int Finish(unsigned ms = 60000) {
        auto t0 = Clock::now();
        // The output is drained before the exit is awaited, since a program blocked on a full pipe
        // would never end. The loop stops at the end of the output, after ms of silence, or once
        // the total passes ms.
        while (ReadSome(static_cast<int>(ms))) {
            if (Clock::now() - t0 > std::chrono::milliseconds(ms)) break;
        }
        int status = 0;
        // Polls every 10 ms, with a limit of its own on top of the time spent reading.
        for (unsigned waited = 0; waited < ms; waited += 10) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                // Death by a signal is told as 128 plus its number, as shells do: SIGSEGV, 11,
                // gives 139.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        // Still running: done_ stays false, so the destructor kills it.
        return -1;
    }
    const std::string& output() const { return output_; }
    // The port of the proxy's URL.
    int ProxyPort() {
        std::vector<std::string> m;
        // Gives 0 until the whole URL, closing quote included, has been read, so callers first
        // wait for a line that shows the proxy is up.
        return qv::test::Pattern("proxy provides URL=\"http://localhost:([0-9]+)\"").Search(output_, &m) ? std::stoi(m[1]) : 0;
    }

private:
    // Takes what one read delivers. Timeout, error and end of output all give false, and the
    // callers do not tell them apart.
    bool ReadSome(int ms) {
        pollfd p{stdout_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(stdout_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Stays -1 when the pipes could not be made; the destructor then has no process to kill.
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool done_ = false;
    std::string output_;
};

struct Outcome {
    int code;
    std::string out;
};
// Standard input stays open and silent during the run, so this suits the modes that end by
// themselves.
Outcome RunProbe(const std::vector<std::string>& args, unsigned ms = 60000) {
    Probe p(args);
    int code = p.Finish(ms);
    return {code, p.output()};
}

// Runs of the program side by side; their outcomes in the order of the runs.
std::vector<Outcome> RunProbes(const std::vector<std::vector<std::string>>& runs, unsigned ms = 60000) {
    // Every program is started before the first is waited for, and output of the later ones
    // collects in their pipes meanwhile. The probes are held by pointer, since a copied Probe
    // would close the same descriptors and kill the same process twice.
    std::vector<std::unique_ptr<Probe>> probes;
    for (const auto& args : runs) probes.push_back(std::make_unique<Probe>(args));
    std::vector<Outcome> outcomes;
    for (auto& p : probes) {
        int code = p->Finish(ms);
        outcomes.push_back({code, p->output()});
    }
    return outcomes;
}

std::string Curl(const std::string& url, const std::string& file, int* code) {
    // The page goes to the file and the HTTP status to standard output, so the status is what is
    // returned. curl prints 000 when no HTTP answer came.
    return qv::test::RunCommand("curl -s -m 20 -o '" + file + "' -w '%{http_code}' '" + url + "'", code);
}

class LinkProbeTest : public qv::test::RootTest {};

// A pty standing in for a USB printer-class node: port named after it.
class FakePrinter {
public:
    explicit FakePrinter(const char* port, const std::string& deviceId) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        // Keep the slave open here too, so the node reads no EIO between uses.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        // The program looks up the port's device path here, so it opens the pty's slave side as if
        // it were the printer node.
        SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortChannels", port, ::ptsname(master_));
        // With an empty deviceId no value is written at all, which gives a port whose device ID
        // cannot be found.
        if (!deviceId.empty()) SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortDeviceIds", port, deviceId);
    }
    ~FakePrinter() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    // The printer's end: a test reads here what the program wrote to the node, and writes here
    // what the program is to read.
    int master() const { return master_; }

private:
    int master_ = -1, slave_ = -1;
};

TEST_F(LinkProbeTest, CommandLineAndUsageErrors) {
    // No printer behind USB001 here, nor behind USB005.
    SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortChannels", "USB001", root() + "/none");
    SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortChannels", "USB005", root() + "/none");
    const std::string start = "BiDiProxy starting...\n";
    const std::string noDevId = "ioChannel.IsThisChannelSupported() failed\n";
    // Far longer than the program takes, so the parameter is rejected as a whole although its name
    // is known.
    const std::string longValue(300, 'a');
    // The whole output is compared, so the order of the lines counts. Quotes around a value are
    // dropped and the last port wins. An address clears the default port USB001. Channel 8078
    // given after url is kept, but in the last case it stands before url and ends up as 80.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, start + Launching("", "", "USB001", "", 80) + noDevId},
        {{"bogus=1"}, start + "Unrecognized parameter: \"bogus=1\"\n" + kUsage},
        {{"port=USB005", "address=" + longValue}, start + "Got parameter port=USB005\n" + "Unrecognized parameter: \"address=" +
                                                   longValue + "\"\n" + kUsage},
        {{"port=USB009", "port=\"USB005\""},
         start + "Got parameter port=USB009\nGot parameter port=USB005\n" + Launching("", "", "USB005", "", 80) + noDevId},
        {{"printer=Q", "address=" + std::string("bad")},
         start + "Got parameter printer=Q\nGot parameter address=bad\n" + Launching("", "", "", "bad", 80) + noDevId},
        {{"url=/index.html", "channel=8078", "port=USB005"},
         start + "Got parameter url=/index.html\nGot parameter channel=8078\nGot parameter port=USB005\n" +
             Launching("", "/index.html", "USB005", "", 8078) + noDevId},
        {{"channel=8078", "url=/index.html", "port=USB005", "type=udp", "conn=3"},
         start + "Got parameter channel=8078\nGot parameter url=/index.html\nGot parameter port=USB005\n"
                 "Got parameter type=udp\nGot parameter conn=3\n" +
             Launching("", "/index.html", "USB005", "", 80, "udp", 3) + noDevId},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases) runs.push_back(c.args);
    std::vector<Outcome> outcomes = RunProbes(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 255 is the exit code of a program that returns -1.
        EXPECT_EQ(255, outcomes[i].code) << outcomes[i].out;
        EXPECT_EQ(cases[i].out, outcomes[i].out);
    }
}

TEST_F(LinkProbeTest, PrintPathOverTcpSendsHelloAndShowsTheAnswer) {
    // A host name is resolved and each of its addresses tried. The two runs go
    // side by side, each to a listener of its own.
    const std::string hosts[] = {"127.0.0.1", "localhost"};
    std::vector<std::unique_ptr<qv::test::RawListener>> listeners;
    std::vector<std::vector<std::string>> runs;
    for (const std::string& host : hosts) {
        // The 5 is the length of "Hello", the text the program is to send. The listeners come
        // first because their ports go into the command lines.
        listeners.push_back(std::make_unique<qv::test::RawListener>("Welcome", 5));
        ASSERT_GT(listeners.back()->port(), 0);
        // The port is part of the address here and no channel is given, so the launch line still
        // shows the default channel 80.
        runs.push_back({"address=" + host + ":" + std::to_string(listeners.back()->port()), "skipdevid", "testprint"});
    }
    std::vector<Outcome> outcomes = RunProbes(runs);
    for (size_t i = 0; i < std::size(hosts); ++i) {
        const Outcome& r = outcomes[i];
        const std::string address = hosts[i] + ":" + std::to_string(listeners[i]->port());
        EXPECT_EQ(0, r.code) << r.out;
        // The second read returns 0 bytes yet shows "Welcome" again: the program prints its
        // buffer, which still holds the previous answer.
        EXPECT_EQ("BiDiProxy starting...\nGot parameter address=" + address +
                      "\nGot parameter skipdevid\nGot parameter testprint\n" + Launching("", "", "", address, 80) +
                      "Testing print path\n"
                      "ioChannel.Write() could send \"Hello\", waiting to read...\n"
                      "ioChannel.Read() returned 7 B = \"Welcome\"\n"
                      "ioChannel.Read() returned 0 B = \"Welcome\"\n",
                  r.out);
        EXPECT_EQ("Hello", listeners[i]->Received());
    }
}

TEST_F(LinkProbeTest, PrintPathThroughACupsQueue) {
    // The printer ends the connection after its answer, so the last read needs no wait.
    qv::test::RawListener listener("Ready", 5, false, true);
    SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\Spool", "Backend", "cups");
    qv::test::CupsdPeer cupsd;
    std::string err;
    // A machine on which cupsd cannot be started skips the test instead of failing it.
    if (!cupsd.Start(&err)) GTEST_SKIP() << err;
    std::string out;
    // The queue's device is the listener's own port, so the Hello has to travel through CUPS to
    // arrive there.
    ASSERT_TRUE(cupsd.AddQueue("ProbeQueue", "socket://127.0.0.1:" + std::to_string(listener.port()), "Test Model", &out))
        << out;
    // With a queue that does not exist, side by side.
    std::vector<Outcome> outcomes =
        RunProbes({{"printer=\"ProbeQueue\"", "skipdevid", "testprint"}, {"printer=Nowhere", "testprint"}});
    Outcome r = outcomes[0];
    EXPECT_EQ(0, r.code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(Launching("ProbeQueue", "", "", "", 80))) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ioChannel.Read() returned 5 B = \"Ready\"\n")) << r.out;
    EXPECT_EQ("Hello", listener.Received());
    r = outcomes[1];
    // An unknown queue already fails in Init, so this run never gets as far as the print test.
    EXPECT_EQ(255, r.code);
    EXPECT_NE(std::string::npos, r.out.find("ioChannel.Init(Nowhere) failed\n")) << r.out;
}

class LinkProbeSnmpTest : public qv::test::SnmpSuite {
protected:
    static void SetUpTestSuite() {
        qv::test::SnmpAgentConfig c;
        c.address = "127.0.0.2";
        c.community = "probecommunity";
        c.sysDescr = "Probe agent 7";
        // BD lists the channels the device supports. 161 has to be in it for the SNMP run, and 105
        // has to be absent for the refusal tested further down.
        c.deviceId = "MFG:Corvanne;MDL:Plotara T1200;BD:80,161;";
        c.printerName = "Plotara front";
        // The walk covers all the agent shows: the system group, the printer
        // and the maker's objects rather than the machine's process tables.
        c.viewOids = {".1.3.6.1.2.1.1", ".1.3.6.1.2.1.43", ".1.3.6.1.4.1.2699"};
        StartAgents({c});
    }
    static void TearDownTestSuite() { StopAgents(); }
    void SetUp() override {
        SnmpSuite::SetUp();
        // Both values are written for each test, since one test replaces the community. The agents
        // are started once for the suite, and the program learns their port from here.
        qv::test::SetNetScanValue("Port", agentsPort());
        qv::test::SetNetScanValue("Communities", std::string("probecommunity"));
    }
};

TEST_F(LinkProbeSnmpTest, SnmpTestPrintsTheObjectsAndTheWalk) {
    Outcome r = RunProbe({"address=127.0.0.2", "channel=161"});
    // The SNMP run ends with 255 even though its requests are answered, so success is judged by
    // the output.
    EXPECT_EQ(255, r.code);
    const std::string& o = r.out;
    EXPECT_EQ(0u, o.find("BiDiProxy starting...\nGot parameter address=127.0.0.2\nGot parameter channel=161\n" +
                         Launching("", "", "", "127.0.0.2", 161) + "snmp.Get(DEVICE_ID) succeeded\n"))
        << o;
    // Rebuilds one output line with its column widths: the OID is padded to 55 characters and the
    // type to 16.
    auto line = [](const std::string& oid, const char* type, const std::string& value) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "OID=%-55s TYPE=%-16s VALUE=%s\n", oid.c_str(), type, value.c_str());
        return std::string(buf);
    };
    const std::string id = line(".1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1", "STRING", "\"MFG:Corvanne;MDL:Plotara T1200;BD:80,161;\"");
    const std::string descr = line(".1.3.6.1.2.1.1.1.0", "STRING", "\"Probe agent 7\"");
    const std::string objectId = line(".1.3.6.1.2.1.1.2.0", "OBJECT_ID", ".1.3.6.1.4.1.8072.3.2.10");
    const std::string name = line(".1.3.6.1.2.1.43.5.1.1.16.1", "STRING", "\"Plotara front\"");
    // The four values are joined before the search, so they must stand directly after one another
    // and in this order.
    EXPECT_NE(std::string::npos, o.find(id + descr + objectId + name)) << o;
    EXPECT_NE(std::string::npos, o.find("00000 GetNext: " + descr + "00001 GetNext: " + objectId)) << o;
    EXPECT_NE(std::string::npos, o.find("GetNext: " + name)) << o;
    // The walk ends with the count of its steps, and the community is never shown.
    std::vector<std::string> m;
    // The step number in the last line of the walk is one below the number in the failure that
    // ends the output: after step 00041 comes GetNext(42). stoi drops the leading zeros.
    ASSERT_TRUE(qv::test::Pattern("\n([0-9]+) GetNext: [^\n]*\nsnmp.GetNext\\(([0-9]+)\\) failed\n$").Search(o, &m)) << o;
    EXPECT_EQ(std::stoi(m[1]) + 1, std::stoi(m[2]));
    EXPECT_EQ(std::string::npos, o.find("probecommunity"));
}

TEST_F(LinkProbeSnmpTest, NetworkDeviceIdComesFromTheAgent) {
    Outcome r = RunProbe({"address=127.0.0.2", "channel=105", "testprint"});
    EXPECT_EQ(255, r.code);
    // The agent's ID lists 80 and 161, so 105 is refused before the print test starts.
    EXPECT_NE(std::string::npos, r.out.find("ioChannel.IsThisChannelSupported() returned that channel 105 is NOT supported\n"))
        << r.out;
    // Another community gets no answer from the agent: no device ID. Each
    // try waits only the set time.
    qv::test::SetNetScanValue("Communities", std::string("other"));
    qv::test::SetNetScanValue("Timeout", 100u);
    r = RunProbe({"address=127.0.0.2", "channel=161"});
    EXPECT_NE(std::string::npos, r.out.find("snmp.Get() failed\n")) << r.out;
}

TEST_F(LinkProbeTest, DeviceIdOfAPtyStandIn) {
    // Three kinds of port: one whose ID lists its channels, one whose ID has no BD list, and one
    // without an ID.
    FakePrinter listed("USB011", "MFG:Corvanne;CMD:PS;BD:80,105,161;"), unlisted("USB012", "MFG:Corvanne;CMD:PS;"),
        none("USB013", "");
    const std::string notSupported = "ioChannel.IsThisChannelSupported() returned that channel ";
    struct Case {
        std::string port, channel, tail;
    } cases[] = {
        {"USB011", "105", "Testing Ex methods\nbidichannel.Open() failed\n"},
        {"USB011", "81", notSupported + "81 is NOT supported\n"},
        {"USB012", "80", notSupported + "80 is NOT supported\n"},
        {"USB013", "80", "ioChannel.IsThisChannelSupported() failed\n"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases) runs.push_back({"port=" + c.port, "channel=" + c.channel, "testex"});
    // A USB printer whose device ID does not list 161 is not opened for SNMP.
    runs.push_back({"port=USB012", "channel=161"});
    // The extra SNMP run was added last, so it is outcomes.back() and lies outside the loop over
    // the cases.
    std::vector<Outcome> outcomes = RunProbes(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Outcome& r = outcomes[i];
        EXPECT_EQ(255, r.code) << r.out;
        // Tests that the output ends with the tail: its last occurrence must start exactly one
        // tail length before the end.
        EXPECT_EQ(r.out.size() - cases[i].tail.size(), r.out.rfind(cases[i].tail)) << r.out;
    }
    EXPECT_NE(std::string::npos, outcomes.back().out.find("snmp.Open() failed\n")) << outcomes.back().out;
}

TEST_F(LinkProbeTest, PrintPathOverAPtyStandIn) {
    FakePrinter printer("USB014", "MFG:Corvanne;BD:80;");
    // The printer's part needs its own thread, because RunProbe returns only after the program has
    // ended and the program waits for an answer.
    std::thread answer([&] {
        std::string got;
        auto t0 = Clock::now();
        // Hello may arrive in pieces, so bytes are gathered until five are in.
        while (got.size() < 5 && Clock::now() - t0 < std::chrono::seconds(10)) {
            char buf[16];
            ssize_t n = ::read(printer.master(), buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ("Hello", got);
        EXPECT_EQ(2, ::write(printer.master(), "OK", 2));
    });
    Outcome r = RunProbe({"port=USB014", "testprint"});
    answer.join();
    EXPECT_EQ(0, r.code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ioChannel.Read() returned 2 B = \"OKe\"\nioChannel.Read() returned 0 B = \"OKe\"\n"))
        << r.out;
}

TEST_F(LinkProbeTest, ProxyToAUsbChannelTheNodeCannotOpenShutsEachConnection) {
    FakePrinter printer("USB015", "MFG:Corvanne;BD:80;");
    Probe p({"port=USB015"});
    ASSERT_TRUE(p.WaitFor("BiDiProxy succeeded\n")) << p.output();
    int port = p.ProxyPort();
    // The proxy looks for a free port from channel + 1000 upwards, so the default channel 80 gives
    // 1080 or higher.
    ASSERT_GE(port, 1080);
    for (int i = 0; i < 2; ++i) {  // each connection ends at once; the proxy goes on
        int code = 0;
        std::string status = Curl("http://127.0.0.1:" + std::to_string(port) + "/", root() + "/page", &code);
        // curl's 000 means that the connection ended without an HTTP answer. The second pass shows
        // that the first failure did not stop the proxy.
        EXPECT_EQ("000", status);
    }
    p.Say("\n");
    EXPECT_EQ(0, p.Finish());
}

// A folder served by python's http.server with one page of random bytes.
class WebServer {
public:
    explicit WebServer(const std::string& folder, size_t bytes) {
        std::string page(bytes, '\0');
        // A fixed seed gives the same page on every run. The page covers zeros and line ends as
        // well, so a relay that treated the data as text would be caught.
        std::mt19937 rng(7);
        for (char& c : page) c = static_cast<char>(rng());
        qv::test::WriteFile(folder + "/page.bin", page);
        page_ = page;
        ok_ = qv::test::StartPythonHttpServer(peer_, folder);
    }
    bool ok() const { return ok_; }
    int port() const { return peer_.port(); }
    const std::string& page() const { return page_; }

private:
    qv::test::PeerProcess peer_;
    std::string page_;
    bool ok_ = false;
};

TEST_F(LinkProbeTest, ProxyRelaysTheWebServerByteForByte) {
    WebServer web(MakeDir("www"), 300000);
    ASSERT_TRUE(web.ok());
    // The first port the proxy would take is busy: it takes the next one up.
    qv::net::Socket busy;
    int err = 0;
    auto at = qv::net::Resolve("127.0.0.1", std::to_string(web.port() + 1000), false, &err);
    // The result of Listen is not checked: if it fails because the port is taken, the port is busy
    // just as the test needs. With the web server on 40000, this is 41000.
    if (!at.empty()) busy.Listen(at[0], 1);
    Probe p({"address=127.0.0.1", "channel=" + std::to_string(web.port()), "skipdevid"});
    ASSERT_TRUE(p.WaitFor("BiDiProxy succeeded\n")) << p.output();
    int port = p.ProxyPort();
    // Above the busy one (or above one already taken); the next one up may be
    // taken by a test running beside.
    EXPECT_GT(port, web.port() + 1000);
    for (int i = 0; i < 2; ++i) {
        int code = 0;
        EXPECT_EQ("200", Curl("http://localhost:" + std::to_string(port) + "/page.bin", root() + "/got", &code));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 random bytes.
        EXPECT_TRUE(qv::test::ReadFile(root() + "/got") == web.page());
    }
    p.Say("\n");
    EXPECT_EQ(0, p.Finish());
}

TEST_F(LinkProbeTest, ProxyRelaysAnUploadByteForByte) {
    std::string data(1 << 20, '\0');
    std::mt19937 rng(11);
    for (char& c : data) c = static_cast<char>(rng());
    // The expected size is the whole upload of 1,048,576 bytes, so the listener's "Taken" belongs
    // at the end of it.
    qv::test::RawListener listener("Taken", data.size());
    ASSERT_GT(listener.port(), 0);
    Probe p({"address=127.0.0.1", "channel=" + std::to_string(listener.port()), "skipdevid"});
    ASSERT_TRUE(p.WaitFor("BiDiProxy succeeded\n")) << p.output();
    int err = 0;
    auto proxy = qv::net::Resolve("127.0.0.1", std::to_string(p.ProxyPort()), false, &err);
    ASSERT_FALSE(proxy.empty());
    qv::net::Socket client;
    ASSERT_EQ(0, client.Connect(proxy[0], 5000));
    EXPECT_EQ(static_cast<long>(data.size()), client.SendAll(data.data(), data.size(), 10000, &err));
    std::string answer;
    char buf[64];
    // The answer may come in pieces. The loop ends with five bytes, or earlier on a close, an
    // error or a timeout.
    while (answer.size() < 5) {
        long n = client.Recv(buf, sizeof buf, 10000, &err);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ("Taken", answer);
    EXPECT_TRUE(listener.Received() == data);
    // Ends the relayed connection before the proxy is told to stop.
    client.Close();
    p.Say("\n");
    EXPECT_EQ(0, p.Finish());
}

TEST_F(LinkProbeTest, ProxyServesAtMostConnAtOnce) {
    // A service that keeps every connection it takes.
    qv::net::Socket listener;
    int err = 0;
    // Port 0 lets the system choose a free one; LocalPort tells the program's command line which
    // it was.
    auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
    ASSERT_EQ(0, listener.Listen(at[0], 8));
    // Holds the accepted connections open. Dropping one would close it and free a place in the
    // proxy, and the count would mean nothing.
    std::vector<qv::net::Socket> taken;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread service([&] {
        while (!stop) {
            // The short wait lets the thread notice stop within about 50 ms.
            qv::net::Socket c = listener.Accept(50, &err);
            std::lock_guard<std::mutex> g(lock);
            if (c.valid()) taken.push_back(std::move(c));
        }
    });
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return taken.size();
    };
    Probe p({"address=127.0.0.1", "channel=" + std::to_string(listener.LocalPort()), "conn=2", "skipdevid"});
    ASSERT_TRUE(p.WaitFor("BiDiProxy succeeded\n")) << p.output();
    auto proxy = qv::net::Resolve("127.0.0.1", std::to_string(p.ProxyPort()), false, &err);
    std::vector<qv::net::Socket> clients(3);
    // The third connect succeeds too: the limit shows in what reaches the service, not in the
    // client's connect.
    for (auto& c : clients) ASSERT_EQ(0, c.Connect(proxy[0], 5000));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return count() == 2; }, 5000));
    // Gives a wrongly admitted third connection time to show up before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(2u, count());
    clients[0].Close();
    // Closing one client frees a place for the one waiting. The count rises to 3 because taken
    // never shrinks, although just two connections are being relayed.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return count() == 3; }, 5000));
    p.Say("\n");
    EXPECT_EQ(0, p.Finish());
    // The thread uses locals of this test, so it must be joined before they go; destroying a
    // running std::thread would end the whole test program.
    stop = true;
    service.join();
}

TEST_F(LinkProbeTest, PagePathWithoutADesktopPrintsThePageUrl) {
    // The three runs go side by side.
    const std::vector<std::string> noDesktop{"DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::unique_ptr<Probe>> withPage;
    // With or without its leading slash, the path must give the same page URL.
    for (const char* path : {"/index.html", "index.html"})
        withPage.push_back(std::make_unique<Probe>(
            std::vector<std::string>{"address=127.0.0.1", std::string("url=") + path, "skipdevid"}, noDesktop));
    // Another channel opens no page: the proxy stops at once.
    Probe other({"address=127.0.0.1", "url=index.html", "channel=105", "skipdevid"}, noDesktop);
    for (auto& probe : withPage) {
        Probe& p = *probe;
        ASSERT_TRUE(p.WaitFor("proxy provides URL=\"http://localhost:")) << p.output();
        ASSERT_TRUE(p.WaitFor("\"\n")) << p.output();
        // Begins with the quote and line end that close the proxy's URL line, so the page URL has
        // to follow directly on the next line.
        const std::string page = "\"\nhttp://localhost:" + std::to_string(p.ProxyPort()) + "/index.html\n";
        EXPECT_TRUE(p.WaitFor(page)) << p.output();
        p.Say("\n");
        EXPECT_EQ(0, p.Finish());
    }
    // No newline is sent here: the program has to end on its own.
    EXPECT_EQ(0, other.Finish(10000));
    // This run's url has no leading slash for a reason: the echoed parameter line would otherwise
    // contain the very text that must be absent.
    EXPECT_EQ(std::string::npos, other.output().find("/index.html\n")) << other.output();
}

TEST_F(LinkProbeTest, TheDatagramProxyStartsAndRelays) {
    // A datagram peer on loopback that answers each datagram with it reversed.
    int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port is left at 0 so that the system picks one, and getsockname then writes the chosen
    // port back into this address.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at));
    socklen_t len = sizeof at;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&at), &len);
    // Answers one datagram, or gives up after 10 seconds so that the join below cannot hang. The
    // reversal proves that the answer came from this peer and was not just the client's own
    // datagram sent back.
    std::thread echo([peer] {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        char buf[64];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = ::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got <= 0) return;
        std::string back(buf, static_cast<size_t>(got));
        std::reverse(back.begin(), back.end());
        ::sendto(peer, back.data(), back.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    });
    Probe p({"address=127.0.0.1", "channel=" + std::to_string(ntohs(at.sin_port)), "type=udp", "skipdevid"});
    ASSERT_TRUE(p.WaitFor("BiDiProxy succeeded\n")) << p.output();
    int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    proxy.sin_port = htons(static_cast<uint16_t>(p.ProxyPort()));
    // Connecting a datagram socket sends nothing. It sets the target for send and limits recv to
    // datagrams from the proxy.
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy));
    ASSERT_EQ(5, ::send(client, "hello", 5, 0));
    pollfd w{client, POLLIN, 0};
    char buf[64] = {};
    ssize_t got = ::poll(&w, 1, 5000) > 0 ? ::recv(client, buf, sizeof buf, 0) : -1;
    // On a timeout got is -1 and an empty string is compared, so the test fails with a plain
    // mismatch.
    EXPECT_EQ("olleh", std::string(buf, got > 0 ? static_cast<size_t>(got) : 0));
    // The thread still uses the peer socket, so it is joined before the socket is closed.
    echo.join();
    ::close(client);
    ::close(peer);
    p.Say("\n");
    EXPECT_EQ(0, p.Finish());
}

TEST_F(LinkProbeTest, ARunAfterARelayedConnectionTakesTheSamePort) {
    WebServer web(MakeDir("www"), 1000);
    ASSERT_TRUE(web.ok());
    int first = 0;
    // TCP keeps a connection in TIME_WAIT on the side that closed first, here the proxy's. The
    // second run starts while that may still last and must get the same port, not the next one up.
    for (int run = 0; run < 2; ++run) {
        Probe p({"address=127.0.0.1", "channel=" + std::to_string(web.port()), "skipdevid"});
        ASSERT_TRUE(p.WaitFor("BiDiProxy succeeded\n")) << p.output();
        if (run == 0) first = p.ProxyPort();
        else EXPECT_EQ(first, p.ProxyPort());
        int code = 0;
        // The server ends each answer by closing: the proxy closes the client's side first.
        EXPECT_EQ("200", Curl("http://localhost:" + std::to_string(p.ProxyPort()) + "/page.bin", root() + "/got", &code));
        p.Say("\n");
        EXPECT_EQ(0, p.Finish());
    }
}

}  // namespace
