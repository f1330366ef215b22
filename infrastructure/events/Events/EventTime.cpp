#include "EventTime.h"

#include <sys/time.h>
#include <cstdio>

namespace events {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool Valid(const LocalTime& t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysIn(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// Milliseconds since 1970 of a valid time.
int64_t ToMs(const LocalTime& t) {
    int64_t days = DaysFromCivil(t.year, t.month, t.day);
    return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.milliseconds;
}
LocalTime FromMs(int64_t ms) {
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    LocalTime t;
    if (y < 1 || y > 9999) return t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    t.dayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
    t.hour = static_cast<uint16_t>(rest / 3600000);
    t.minute = static_cast<uint16_t>(rest / 60000 % 60);
    t.second = static_cast<uint16_t>(rest / 1000 % 60);
    t.milliseconds = static_cast<uint16_t>(rest % 1000);
    return t;
}

// A decimal number at text[*pos]; false when there is none or it passes max.
bool ReadNumber(std::u16string_view text, size_t* pos, unsigned long max, unsigned long* out) {
    size_t i = *pos;
    unsigned long v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        v = v * 10 + (text[i] - u'0');
        if (v > max) return false;
        ++i;
    }
    if (i == *pos) return false;
    *pos = i;
    *out = v;
    return true;
}

}  // namespace

LocalTime GetLocalSystemTime() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    std::tm tm{};
    localtime_r(&now, &tm);
    LocalTime t;
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    t.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    t.milliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
    return t;
}

bool ParseDuration(std::u16string_view text, Duration* out) {
    if (text.empty() || text[0] != u'P') return false;
    Duration d;
    size_t pos = 1;
    bool inTime = false, any = false;
    // Designators in the order they may come; each at most once.
    const char16_t kDate[] = {u'Y', u'M', u'D'}, kTime[] = {u'H', u'M', u'S'};
    uint16_t* dateFields[] = {&d.years, &d.months, &d.days};
    uint16_t* timeFields[] = {&d.hours, &d.minutes, &d.seconds};
    int next = 0;
    while (pos < text.size()) {
        if (text[pos] == u'T') {
            if (inTime) return false;
            inTime = true;
            next = 0;
            ++pos;
            if (pos == text.size()) return false;  // "T" must introduce a time part
            continue;
        }
        unsigned long v = 0;
        if (!ReadNumber(text, &pos, 65535, &v) || pos == text.size()) return false;
        const char16_t* letters = inTime ? kTime : kDate;
        uint16_t** fields = inTime ? timeFields : dateFields;
        int i = next;
        while (i < 3 && letters[i] != text[pos]) ++i;
        if (i == 3) return false;
        *fields[i] = static_cast<uint16_t>(v);
        next = i + 1;
        any = true;
        ++pos;
    }
    if (!any) return false;
    *out = d;
    return true;
}

std::u16string FormatDuration(const Duration& d) {
    if (!d.IsSet()) return {};
    char buf[96];
    snprintf(buf, sizeof buf, "P%uY%uM%uDT%uH%uM%uS", d.years, d.months, d.days, d.hours, d.minutes, d.seconds);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string FormatDateTime(const LocalTime& t) {
    if (!t.year && !t.month && !t.day && !t.hour && !t.minute && !t.second) return {};
    char buf[96];
    snprintf(buf, sizeof buf, "%u-%u-%uT%u:%u:%u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

bool ParseDateTime(std::u16string_view text, LocalTime* t) {
    const char16_t kSeparators[] = {0, u'-', u'-', u'T', u':', u':'};
    const unsigned long kMax[] = {9999, 12, 31, 23, 59, 59};
    uint16_t* fields[] = {&t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != kSeparators[i]) return false;
            ++pos;
        }
        unsigned long v = 0;
        if (!ReadNumber(text, &pos, 65535, &v)) return false;
        *fields[i] = static_cast<uint16_t>(v);
        bool low = (i == 0 || i == 1 || i == 2) && v == 0;
        if (v > kMax[i] || low) return false;
        if (i == 2 && v > static_cast<unsigned long>(DaysIn(t->year, t->month))) return false;
    }
    return pos == text.size();
}

LocalTime AddDurationToTime(const LocalTime& start, const Duration& d) {
    if (!Valid(start)) return {};
    unsigned long months = start.month - 1 + static_cast<unsigned long>(d.months);
    unsigned long year = start.year + d.years + months / 12;
    if (year > 9999) return {};
    LocalTime t = start;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(months % 12 + 1);
    int last = DaysIn(t.year, t.month);
    if (t.day > last) t.day = static_cast<uint16_t>(last);
    int64_t span = ((static_cast<int64_t>(d.days) * 24 + d.hours) * 60 + d.minutes) * 60000 + d.seconds * 1000LL;
    return FromMs(ToMs(t) + span);
}

int32_t SecondsBetween(const LocalTime& later, const LocalTime& earlier) {
    if (!Valid(later) || !Valid(earlier)) return 0;
    int64_t ms = ToMs(later) - ToMs(earlier);
    int64_t s = ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
    if (s > INT32_MAX) return INT32_MAX;
    if (s < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(s);
}

int64_t MillisecondsBetween(const LocalTime& later, const LocalTime& earlier) {
    if (!Valid(later) || !Valid(earlier)) return 0;
    return ToMs(later) - ToMs(earlier);
}

std::u16string FormatTimeStamp(const std::tm& local, long offsetSeconds) {
    char buf[64];
    long off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offsetSeconds < 0 ? '-' : '+', off / 3600,
             off / 60 % 60);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

}  // namespace events
