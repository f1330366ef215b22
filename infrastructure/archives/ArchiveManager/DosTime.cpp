#include "DosTime.h"

namespace archives {

uint32_t DosFromTime(time_t t) {
    struct tm lt;
    if (!localtime_r(&t, &lt)) return 0;
    int year = lt.tm_year + 1900;
    if (year < 1980) return (1 << 5 | 1) << 16;  // 1980-01-01 00:00
    if (year > 2107) year = 2107;
    uint32_t date = uint32_t(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    uint32_t time = uint32_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return (date << 16) | time;
}

time_t TimeFromDos(uint32_t dos) {
    struct tm lt = {};
    uint32_t date = dos >> 16, time = dos & 0xFFFF;
    lt.tm_year = int((date >> 9) & 0x7F) + 80;
    lt.tm_mon = int((date >> 5) & 0x0F) - 1;
    lt.tm_mday = int(date & 0x1F);
    lt.tm_hour = int((time >> 11) & 0x1F);
    lt.tm_min = int((time >> 5) & 0x3F);
    lt.tm_sec = int((time & 0x1F) * 2);
    lt.tm_isdst = -1;
    if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1) return 0;
    time_t t = mktime(&lt);
    return t == time_t(-1) ? 0 : t;
}

}  // namespace archives
