// A file's last-write time as a zip entry keeps it: a local DOS date (high
// 16 bits) and time, 0 before 1980. The archive handlers compare it with the
// stamp of their extracted copy.
#pragma once
#include <cstdint>
#include <ctime>

namespace qv {
inline uint32_t LocalDosTime(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    if (lt.tm_year < 80) return 0;
    return (static_cast<uint32_t>(lt.tm_year - 80) << 25) | (static_cast<uint32_t>(lt.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(lt.tm_mday) << 16) | (static_cast<uint32_t>(lt.tm_hour) << 11) |
           (static_cast<uint32_t>(lt.tm_min) << 5) | static_cast<uint32_t>(lt.tm_sec / 2);
}
}  // namespace qv
