// DOS date and time packed in one 32-bit value (date in the high 16 bits,
// time in the low 16 bits, two-second steps), in local time.
#pragma once
#include <cstdint>
#include <ctime>

namespace archives {

uint32_t DosFromTime(time_t t);
// 0 when the value names no valid time.
time_t TimeFromDos(uint32_t dos);
inline uint32_t DosNow() { return DosFromTime(time(nullptr)); }

}  // namespace archives
