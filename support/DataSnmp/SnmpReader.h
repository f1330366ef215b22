// The SNMP requests of the SNMP and PML adapters: SNMPv1 get and get-next
// over net-snmp to one agent, with the installation's settings (HKLM
// "SOFTWARE\Corvanne\Aurnell": community, tries, wait, agent port, the walk's
// cap and the PML object root).
#pragma once
#include <functional>
#include <string>

#include "SnmpValues.h"

namespace dasnmp {

struct Settings {
    std::string readCommunity = "public";
    unsigned retries = 2;
    unsigned timeoutHundredths = 500;
    unsigned port = 161;
    unsigned walkLimit = 10000;  // objects one walk may add
    std::string pmlRoot;         // 13 arcs, the last 1
    std::string pmlSubtree() const;
};

// The settings as the registry holds them now; unset or unusable values keep
// their defaults.
Settings ReadSettings();

class Agent {
public:
    Agent(const std::string& address, const Settings& s);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    bool open() const { return session_ != nullptr; }

    enum Answer { kValue, kRefused, kNoAnswer };
    // A get (next=false) or get-next of id: kValue with the answered
    // identifier and its value; kRefused when the agent answered with an
    // error (or an identifier cannot be parsed); kNoAnswer without an answer.
    Answer Request(const std::string& id, bool next, std::string* answeredId, SnmpValue* value);

private:
    void* session_ = nullptr;
};

}  // namespace dasnmp
