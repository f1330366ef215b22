// A printer's SNMP agent over net-snmp: at a network printer's address, or
// through a UDP proxy on the bidirectional channel 161 of a USB printer; and
// the tool's SNMP test, which reads a few objects and walks the whole MIB.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "BiDiProxy.h"
#include "IoChannel.h"

namespace linkprobe {

enum SnmpType : uint8_t {
    kObjectId = 0,
    kEnumeration = 1,
    kSignedInteger = 2,
    kReal = 3,
    kString = 4,
    kBinary = 5,
    kErrorCode = 6,
    kNullValue = 7,
    kCollection = 8,
};

struct SnmpObject {
    uint16_t oidLength = 0;
    std::vector<uint32_t> oid = std::vector<uint32_t>(256);
    int status = -1;  // 0 usable, -1 not
    uint8_t type = kNullValue;
    uint16_t length = 0;
    std::vector<unsigned char> value;  // its size is the room for the value
};

class SnmpChannel {
public:
    SnmpChannel() = default;
    virtual ~SnmpChannel();
    SnmpChannel(const SnmpChannel&) = delete;
    SnmpChannel& operator=(const SnmpChannel&) = delete;

    bool SetBiDiConfiguration(const std::string& readCommunity, const std::string& writeCommunity, DWORD, DWORD timeoutMs,
                              DWORD, DWORD retries, DWORD);
    bool Open(const std::string& port);
    bool OpenPrinter(const std::string& printer);
    bool OpenAddress(const std::string& address);
    bool Get(std::vector<SnmpObject*>& objects);
    bool GetNext(std::vector<SnmpObject*>& objects);
    bool Close();

private:
    bool OpenSession();
    bool Request(int command, std::vector<SnmpObject*>& objects);

    IoChannel io_;
    BiDiProxy proxy_;
    bool open_ = false;
    bool proxied_ = false;
    unsigned agentPort_ = 161;
    DWORD timeoutMs_ = 2000;
    DWORD retries_ = 3;
    std::string readCommunity_ = "public";
    std::string writeCommunity_ = "public";
    std::string agent_;
    void* session_ = nullptr;
};

// Prints one object as the SNMP test does.
void PrintSnmpObject(const SnmpObject& object);

// The SNMP test on the printer given by name, address or port (the first
// that is not empty).
void SnmpTest(const std::string& printer, const std::string& address, const std::string& port);

// The device ID of a network printer from its agent; false when it does not answer.
bool ReadDeviceIdOverSnmp(const std::string& address, std::string* id);

}  // namespace linkprobe
