#include "FoundDevices.h"
#include <algorithm>
#include <cstring>

namespace netscan {

std::vector<Device>& ThreadDevices() {
    thread_local std::vector<Device> devices;
    return devices;
}

namespace {

bool SameDevice(const Device& a, const Device& b) {
    if (!a.mac.empty() || !b.mac.empty()) return a.mac == b.mac;
    if (!a.ipv4.empty() && a.ipv4 == b.ipv4) return true;
    for (const auto& x : a.ipv6)
        if (std::find(b.ipv6.begin(), b.ipv6.end(), x) != b.ipv6.end()) return true;
    return false;
}

}  // namespace

void AddDevice(std::vector<Device>& list, Device d) {
    for (auto& e : list) {
        if (!SameDevice(e, d)) continue;
        if (e.ipv4.empty()) e.ipv4 = d.ipv4;
        for (auto& x : d.ipv6)
            if (std::find(e.ipv6.begin(), e.ipv6.end(), x) == e.ipv6.end()) e.ipv6.push_back(x);
        if (e.model.empty()) e.model = d.model;
        if (e.manufacturer.empty()) e.manufacturer = d.manufacturer;
        return;
    }
    list.push_back(std::move(d));
}

bool CopyOut(const std::string& text, char* buffer, int size, int* length, bool allowEmpty) {
    if (length) *length = 0;
    if (!buffer || size <= 0) return false;
    buffer[0] = '\0';
    if (text.empty() && !allowEmpty) return false;
    if (text.size() + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (length) *length = static_cast<int>(text.size());
    return true;
}

}  // namespace netscan
