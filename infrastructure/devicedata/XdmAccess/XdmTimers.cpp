#include "XdmTimers.h"

#include "registry/registry.h"

namespace xdmaccess {

uint32_t TimerSecondMs() {
    DWORD ms = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\XdmAccess", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD type = 0, value = 0, size = sizeof value;
        if (RegQueryValueExW(key, u"TimerSecond", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value)
            ms = value;
        RegCloseKey(key);
    }
    return ms ? ms : 1000;
}

uint32_t PeriodMs(uint32_t seconds, uint32_t none, uint32_t secondMs) {
    if (seconds == 0) return none;
    // A period too long to count in milliseconds waits for ever.
    return seconds >= 0xFFFFFFFFu / secondMs ? 0xFFFFFFFFu : seconds * secondMs;
}

}  // namespace xdmaccess
