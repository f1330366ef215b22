// The network discovery agent's work, behind "RADIZ.ServiceAgent": a
// search of the network (all devices, or the one a search ticket names)
// whose devices are handed to service discovery, and the pass that records
// devices' MAC addresses in the print queues that lead to them.
//
// The agent keeps no state between calls. qvNetScan's list of discovered
// devices belongs to the calling thread, and a pass reads the whole list
// before it calls any other component (which may run discoveries of its
// own on the same thread), so passes on several threads do not meet.
#pragma once
#include <string>
#include <vector>
#include "com/com.h"

namespace discovery {

// One device as qvNetScan reported it.
struct FoundDevice {
    std::u16string ipv4;
    std::u16string firstIpv6;  // without zone
    std::u16string lastIpv6;   // the last entry (the first too when it is the only one)
    std::vector<std::u16string> ipv6;
    std::u16string mac;
    std::u16string model;
    std::u16string manufacturer;
};

class ServiceAgent {
public:
    ServiceAgent();
    ~ServiceAgent();
    ServiceAgent(const ServiceAgent&) = delete;
    ServiceAgent& operator=(const ServiceAgent&) = delete;

    HRESULT GetServices(BSTR searchIntentTicket, BSTR* altIPAddress, VARIANT* pSearchResultTicket);
    HRESULT MacDiscovery();

    // The model filter of every discovery.
    static constexpr const char* kModelFilter = "QV Plotara*";
};

// The additional-info snippet handed to service discovery, every value
// escaped.
std::u16string BuildSnippet(const std::u16string& model, const std::u16string& address, const std::u16string& hostName,
                            const std::u16string& addressType);

}  // namespace discovery
