// snmpd for the tests.
#include "snmp_peer.h"
#include "peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>
#include "qvtest.h"
#include "registry/registry.h"

namespace qv::test {

namespace {

// Tries the port by binding and closes the socket at once, so nothing is reserved: the answer
// holds for that moment. An address that is not dotted IPv4 gives false.
bool BindUdp(const std::string& address, unsigned port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
              ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// "0011223344AA" as net-snmp's hex octet-string text "0x0011223344AA".
std::string HexValue(const std::string& mac) { return "0x" + mac; }

// Escapes quotes and backslashes so that the text stays one quoted value in snmpd.conf.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool HaveSnmpd() {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(dir) + "/snmpd").c_str(), X_OK) == 0) return true;
    return false;
}

// Draws random ports from 20000 to 49999 and takes the first that binds on all the addresses, or 0
// after 200 tries. Addresses are split at commas and not trimmed, so a blank beside a comma makes
// every try fail. An empty list accepts the first draw untested.
unsigned FreeUdpPort(const std::string& addresses) {
    std::vector<std::string> list;
    std::stringstream in(addresses);
    for (std::string a; std::getline(in, a, ',');) list.push_back(a);
    std::mt19937 rng(std::random_device{}());
    for (int tries = 0; tries < 200; ++tries) {
        unsigned port = 20000 + rng() % 30000;
        bool free = true;
        for (const auto& a : list) free = free && BindUdp(a, port);
        if (free) return port;
    }
    return 0;
}

// Writes snmpd.conf, forks snmpd with its output on a pipe, and reads that pipe until the start
// message shows up or timeoutMs is spent. The Stop at the top lets the same object be started
// again.
bool SnmpAgent::Start(const SnmpAgentConfig& config, const std::string& folder, unsigned timeoutMs) {
    Stop();
    unsigned port = config.port ? config.port : FreeUdpPort(config.address);
    if (!port) return false;
    std::filesystem::create_directories(folder + "/state");
    std::ostringstream conf;
    conf << "agentAddress udp:" << config.address << ":" << port << "\n"
         << "rocommunity " << config.community << " 127.0.0.0/8" << (config.viewOids.empty() ? "" : " -V shown") << "\n"
         << "sysDescr " << config.sysDescr << "\n"
         << "dontLogTCPWrappersConnects yes\n";
    // These lines define the view that "-V shown" above refers to; without OIDs neither is written
    // and the community is not restricted.
    for (const std::string& oid : config.viewOids) conf << "view shown included " << oid << "\n";
    // An empty setting writes no override line at all, rather than one with empty text.
    if (!config.deviceId.empty())
        conf << "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str " << Quoted(config.deviceId) << "\n";
    if (!config.printerName.empty())
        conf << "override .1.3.6.1.2.1.43.5.1.1.16.1 octet_str " << Quoted(config.printerName) << "\n";
    if (!config.deviceDescr.empty())
        conf << "override .1.3.6.1.2.1.25.3.2.1.3.1 octet_str " << Quoted(config.deviceDescr) << "\n";
    for (const auto& [name, text] : config.moreText) conf << "override " << name << " octet_str " << Quoted(text) << "\n";
    for (const auto& [name, hex] : config.moreHex) conf << "override " << name << " octet_str " << HexValue(hex) << "\n";
    for (const auto& [name, n] : config.moreInteger) conf << "override " << name << " integer " << n << "\n";
    // Rows number the interfaces from 1. With the default single "" entry, row 1 gets an empty
    // address and the MAC lands in row 2; with no other interfaces the MAC takes row 1.
    size_t row = 1;
    for (const auto& hex : config.otherInterfaces)
        conf << "override .1.3.6.1.2.1.2.2.1.6." << row++ << " octet_str " << (hex.empty() ? "\"\"" : HexValue(hex)) << "\n";
    if (!config.mac.empty()) conf << "override .1.3.6.1.2.1.2.2.1.6." << row << " octet_str " << HexValue(config.mac) << "\n";
    std::string confPath = folder + "/snmpd.conf";
    if (!WriteFile(confPath, conf.str())) return false;

    int out[2];
    // Close-on-exec drops both pipe ends in snmpd, while the dup2 copies on 1 and 2 stay. The
    // parent closes its write end too, or it would see no end of file when snmpd dies.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    // "-f" keeps snmpd in the foreground, so the forked pid is the agent's own; "-Lo" logs to
    // standard output, where the loop below looks; "-C" with "-c" reads this configuration alone.
    std::vector<std::string> argv = {"snmpd", "-f", "-Lo", "-C", "-c", confPath,
                                     // The machine's own interface and device tables would answer first.
                                     "-I", "-ifTable,ifXTable,interfaces,hrDevice", "-p", folder + "/snmpd.pid"};
    // This list replaces the whole environment, so SNMP settings of the user running the test do
    // not reach snmpd.
    std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + folder + "/state", "MIBDIRS=" + folder + "/nomibs",
                                    "MIBS=", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // If exec fails, _exit leaves without running the test program's exit handlers. The pipe then
    // ends, and the parent reports failure without waiting out the time.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Both are stored before the wait, so that Stop can clean up a start that fails.
    pid_ = pid;
    stdoutFd_ = out[0];
    // snmpd names its version once it has bound its address.
    std::string text;
    auto start = std::chrono::steady_clock::now();
    bool ready = false;
    while (!ready) {
        // timeoutMs covers the whole wait, so each poll gets only what remains: after 4000 of
        // 10000 ms, 6000.
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (spent >= timeoutMs) break;
        pollfd p{stdoutFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeoutMs - spent)) <= 0) break;
        char buf[512];
        ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) break;
        // Output is gathered because the message may be split between two reads.
        text.append(buf, static_cast<size_t>(n));
        ready = text.find("NET-SNMP version") != std::string::npos;
    }
    if (!ready) {
        Stop();
        return false;
    }
    // Set only on success, so port() stays 0 for an agent that did not start.
    port_ = port;
    return true;
}

// Can be called repeatedly: the checks and resets make a further call do nothing, which the
// destructor and Start rely on.
void SnmpAgent::Stop() {
    if (pid_ > 0) EndChild(pid_, 3000);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    stdoutFd_ = -1;
    pid_ = -1;
    port_ = 0;
}

namespace {
// Shared by the static functions of SnmpSuite, so one set of agents exists at a time, whichever
// suite started it.
std::unique_ptr<SnmpAgents> gSuiteAgents;
bool gSuiteAgentsOk = false;
}  // namespace

// Reports no failure itself; the outcome is kept in gSuiteAgentsOk, and SetUp turns it into a skip
// or a failure for each test.
void SnmpSuite::StartAgents(std::vector<SnmpAgentConfig> configs) {
    gSuiteAgents = std::make_unique<SnmpAgents>();
    gSuiteAgentsOk = HaveSnmpd() && gSuiteAgents->Start(std::move(configs));
}

void SnmpSuite::StopAgents() {
    gSuiteAgents.reset();
    gSuiteAgentsOk = false;
}

unsigned SnmpSuite::agentsPort() { return gSuiteAgents ? gSuiteAgents->port() : 0; }

void SnmpSuite::SetUp() {
    RootTest::SetUp();
    // Has to precede the assertion: without snmpd gSuiteAgentsOk is false as well, and the test
    // would fail instead of being skipped. GTEST_SKIP returns from SetUp.
    if (!HaveSnmpd()) GTEST_SKIP() << "snmpd is not installed";
    ASSERT_TRUE(gSuiteAgentsOk) << "snmpd did not start";
}

SnmpAgents::~SnmpAgents() {
    // The agents go first, since a running snmpd still uses its files below folder_.
    agents_.clear();
    if (!folder_.empty()) {
        std::error_code ec;
        // The error_code form reports errors instead of throwing them, as a throw from a
        // destructor would end the program.
        std::filesystem::remove_all(folder_, ec);
    }
}

// Picks one port free on every config's address, then starts the agents in order, each in its own
// subfolder such as agent0. It stops at the first failure; agents already started run on until
// this object is destroyed.
bool SnmpAgents::Start(std::vector<SnmpAgentConfig> configs) {
    std::string addresses;
    for (const auto& c : configs) addresses += (addresses.empty() ? "" : ",") + c.address;
    port_ = FreeUdpPort(addresses);
    if (!port_) return false;
    char pattern[] = "/tmp/qvsnmpd.XXXXXX";
    // mkdtemp writes the name it made into pattern, so that must be a writable array.
    if (!::mkdtemp(pattern)) return false;
    folder_ = pattern;
    for (size_t i = 0; i < configs.size(); ++i) {
        configs[i].port = port_;
        auto a = std::make_unique<SnmpAgent>();
        if (!a->Start(configs[i], folder_ + "/agent" + std::to_string(i))) return false;
        agents_.push_back(std::move(a));
    }
    return true;
}

namespace {
// Creates the key when it is absent, so the first setting works in a registry that has none yet.
// The caller closes the key.
bool OpenNetScanKey(HKEY* key) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\qvNetScan", 0, nullptr, 0, KEY_WRITE, nullptr, key,
                           nullptr) == ERROR_SUCCESS;
}
}  // namespace

void SetNetScanValue(const char* name, const std::string& text) {
    HKEY key = nullptr;
    if (!OpenNetScanKey(&key)) return;
    // The size of a REG_SZ value counts the terminating null, hence the 1 added.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

// The argument's type picks the registry type: unsigned is stored as REG_DWORD, a string as
// REG_SZ. As in the other overload, a key that cannot be opened leaves the value unwritten without
// telling the caller.
void SetNetScanValue(const char* name, unsigned number) {
    HKEY key = nullptr;
    if (!OpenNetScanKey(&key)) return;
    DWORD value = number;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Writes five separate values and leaves others under the key as they are. The port should be the
// one the agents share, which agentsPort gives in an SnmpSuite.
void ConfigureNetScan(unsigned port, const std::string& community, const std::string& targets, unsigned timeoutMs,
                      unsigned retries) {
    SetNetScanValue("Port", port);
    SetNetScanValue("Communities", community);
    SetNetScanValue("Targets", targets);
    SetNetScanValue("Timeout", timeoutMs);
    SetNetScanValue("Retries", retries);
}

}  // namespace qv::test
