// The devices a discovery found, one list per calling thread.
#pragma once
#include <string>
#include <vector>

namespace netscan {

struct Device {
    std::string ipv4;               // dotted text, or empty
    std::vector<std::string> ipv6;  // numeric text without zone
    std::string mac;                // twelve upper-case hex digits, or empty
    std::string model;
    std::string manufacturer;
};

// The calling thread's list.
std::vector<Device>& ThreadDevices();

// Adds d to list, merging it into an entry of the same hardware address (or,
// without one, the same addresses) so that one device reached at several
// addresses is counted once.
void AddDevice(std::vector<Device>& list, Device d);

// Copies text into buffer (size bytes, terminating zero) and sets *length;
// false when it is empty (unless allowEmpty) or does not fit.
bool CopyOut(const std::string& text, char* buffer, int size, int* length, bool allowEmpty);

}  // namespace netscan
