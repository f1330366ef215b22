// The polling timers' periods: whole seconds of the accessor's interface,
// each second the length the installation sets.
#pragma once
#include <cstdint>

namespace xdmaccess {

// HKLM "Software\Corvanne\Tessaly\XdmAccess" value "TimerSecond" (DWORD,
// ms): how long a second of the polling timers lasts; 1000 when missing or 0.
uint32_t TimerSecondMs();

// The period of a timer set to seconds, in ms: none for 0, 0xFFFFFFFF
// (for ever) when it does not fit.
uint32_t PeriodMs(uint32_t seconds, uint32_t none, uint32_t secondMs);

}  // namespace xdmaccess
