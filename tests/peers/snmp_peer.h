// snmpd (net-snmp's agent) run by a test on a loopback address and a
// private port, with a configuration of the test's own: no root, no system
// configuration, serving the printer identity and hardware address given.
#pragma once
#include <sys/types.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "qvtest.h"

namespace qv::test {

struct SnmpAgentConfig {
    std::string address = "127.0.0.1";
    unsigned port = 0;                  // 0: FreeUdpPort of the address
    std::string community = "public";
    std::string sysDescr = "Test agent";
    std::string deviceId;               // IEEE 1284 device id ("MFG:..;MDL:..;"), or none
    std::string printerName;            // prtGeneralPrinterName.1, or none
    std::string mac;                    // as twelve hex digits, or none
    // The interfaces before the one with the MAC, their ifPhysAddress in
    // hex ("" for none); the MAC's interface comes next.
    std::vector<std::string> otherInterfaces = {""};
    std::string deviceDescr{};  // hrDeviceDescr.1, or none
    std::vector<std::pair<std::string, std::string>> moreText{};  // further objects: OID, octet-string text
    std::vector<std::string> viewOids{};  // when given, the only subtrees the agent shows
    std::vector<std::pair<std::string, std::string>> moreHex{};  // further objects: OID, octet string as hex digits
    std::vector<std::pair<std::string, long>> moreInteger{};      // further objects: OID, INTEGER
};

class SnmpAgent {
public:
    SnmpAgent() = default;
    ~SnmpAgent() { Stop(); }
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;
    // Writes the configuration below folder and starts snmpd; true once it
    // serves requests (it reports its start on standard output).
    bool Start(const SnmpAgentConfig& config, const std::string& folder, unsigned timeoutMs = 10000);
    void Stop();
    unsigned port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    unsigned port_ = 0;
};

// Several agents on one port (each on its own address), in a temporary
// folder removed with them.
class SnmpAgents {
public:
    SnmpAgents() = default;
    ~SnmpAgents();
    SnmpAgents(const SnmpAgents&) = delete;
    SnmpAgents& operator=(const SnmpAgents&) = delete;
    // The configs' ports are ignored; all get one free port.
    bool Start(std::vector<SnmpAgentConfig> configs);
    unsigned port() const { return port_; }

private:
    std::string folder_;
    unsigned port_ = 0;
    std::vector<std::unique_ptr<SnmpAgent>> agents_;
};

// A test suite whose tests share agents: the suite's SetUpTestSuite calls
// StartAgents, its TearDownTestSuite StopAgents. Each test gets a fresh root
// and is skipped where snmpd is not installed.
class SnmpSuite : public RootTest {
protected:
    static void StartAgents(std::vector<SnmpAgentConfig> configs);
    static void StopAgents();
    static unsigned agentsPort();
    void SetUp() override;
};

// Writes a setting of qvNetScan (HKLM "SOFTWARE\Corvanne\qvNetScan") into
// the current QV_ROOT's registry.
void SetNetScanValue(const char* name, const std::string& text);
void SetNetScanValue(const char* name, unsigned number);
// Points qvNetScan at agents: the port, one community, the search targets
// and short waits.
void ConfigureNetScan(unsigned port, const std::string& community, const std::string& targets,
                      unsigned timeoutMs = 400, unsigned retries = 1);

// A UDP port that is free on every one of the addresses (comma separated).
unsigned FreeUdpPort(const std::string& addresses);
// Whether snmpd is installed.
bool HaveSnmpd();

}  // namespace qv::test
