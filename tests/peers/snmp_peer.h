// snmpd (net-snmp's agent) run by a test on a loopback address and a
// private port, with a configuration of the test's own: no root, no system
// configuration, serving the printer identity and hardware address given.
#pragma once
#include <sys/types.h>
#include <string>

namespace qv::test {

struct SnmpAgentConfig {
    std::string address = "127.0.0.1";
    unsigned port = 0;                  // 0: FreeUdpPort of the address
    std::string community = "public";
    std::string sysDescr = "Test agent";
    std::string deviceId;               // IEEE 1284 device id ("MFG:..;MDL:..;"), or none
    std::string printerName;            // prtGeneralPrinterName.1, or none
    std::string mac;                    // ifPhysAddress.2 as twelve hex digits, or none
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

// A UDP port that is free on every one of the addresses (comma separated).
unsigned FreeUdpPort(const std::string& addresses);
// Whether snmpd is installed.
bool HaveSnmpd();

}  // namespace qv::test
