#include "EventConsumers.h"
#include "registry/registry.h"

namespace qv {

const char16_t kEventConsumersKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\EventConsumers";

std::u16string RegisteredConsumer(const std::u16string& address) {
    static const std::u16string kPrefix = u"progid:";
    std::u16string progId = address;
    if (progId.size() >= kPrefix.size()) {
        bool prefixed = true;
        for (size_t i = 0; i < kPrefix.size() && prefixed; ++i) {
            char16_t c = progId[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            prefixed = c == kPrefix[i];
        }
        if (prefixed) progId.erase(0, kPrefix.size());
    }
    if (progId.empty() || progId.size() > 255) return {};
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventConsumersKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    bool listed = RegQueryValueExW(k, progId.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(k);
    return listed ? progId : std::u16string();
}

}  // namespace qv
