#include "XdmTimers.h"

#include "registry/registry.h"

namespace xdmaccess {

uint32_t TimerSecondMs() {
    DWORD ms = 0, cb = sizeof ms;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\XdmAccess", u"TimerSecond", RRF_RT_REG_DWORD, nullptr,
                     &ms, &cb) != ERROR_SUCCESS)
        ms = 0;
    return ms ? ms : 1000;
}

uint32_t PeriodMs(uint32_t seconds, uint32_t none, uint32_t secondMs) {
    if (seconds == 0) return none;
    // A period too long to count in milliseconds waits for ever.
    return seconds >= 0xFFFFFFFFu / secondMs ? 0xFFFFFFFFu : seconds * secondMs;
}

}  // namespace xdmaccess
