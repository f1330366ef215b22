#include "Durations.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include "common/CPException.h"
#include "common/Logging.h"

namespace flowspec {
namespace {

constexpr char kParse[] = "Subscription::parse_duration";

long long FloorDiv(long long a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
long long FloorMod(long long a, int b) { return a - FloorDiv(a, b) * b; }

// Sums of 32-bit fields, in 64 bits: none of them overflows.
void Normalise(long long& year, long long& month) {
    year += FloorDiv(month - 1, 12);
    month = FloorMod(month - 1, 12) + 1;
}

int MonthDays(long long year, long long month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0))) return 29;
    return kDays[month - 1];
}

[[noreturn]] void Fail(const char* log, const char* text) {
    QV_LOG(1, "%s - %s", kParse, log);
    throw CPException(text, E_FAIL);
}

int Field(const std::u16string& digits) {
    if (digits.empty()) return 0;
    long long v = 0;
    for (char16_t c : digits) {
        v = v * 10 + (c - u'0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

}  // namespace

int DaysInMonth(int year, int month) {
    long long y = year, m = month;
    Normalise(y, m);
    return MonthDays(y, m);
}

LocalDateTime LocalDateTime::Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

LocalDateTime LocalDateTime::Make(int year, int month, int day, int hour, int minute, int second) {
    LocalDateTime t{year, month, day, hour, minute, second, Status::Invalid};
    if (year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
        hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60)
        t.status = Status::Valid;
    return t;
}

Duration ParseDuration(std::u16string_view text) {
    if (text.empty() || (text[0] != u'P' && text[0] != u'p'))
        Fail("Duration invalid - must start with 'P' or 'p'", "Duration invalid - must start with 'P' or 'p'");
    std::u16string fields[6], pending;  // years, months, days, hours, minutes, seconds
    bool time = false;
    auto take = [&](int field) {
        fields[field] = pending;
        pending.clear();
    };
    for (size_t i = 1; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            if (pending.size() >= 256) Fail("Duration invalid - value exceeds 256", "Duration invalid");
            pending += c;
        } else if (c == u'T' || c == u't') {
            if (!pending.empty()) Fail("Duration invalid - extra value", "Duration invalid - extra value");
            time = true;
        } else if (c == u'Y' || c == u'y') {
            if (pending.empty()) Fail("Duration invalid - no value informed before Y/y", "Duration invalid - no value informed before Y/y");
            take(0);
        } else if (c == u'M' || c == u'm') {
            if (pending.empty()) Fail("Duration invalid - no value informed before M/m", "Duration invalid - no value informed before M/m");
            take(time ? 4 : 1);
        } else if (c == u'D' || c == u'd') {
            if (pending.empty()) Fail("Duration invalid - no value informed before D/d", "Duration invalid - no value informed before D/d");
            take(2);
        } else if (c == u'H' || c == u'h') {
            if (pending.empty() || !time) Fail("Duration invalid - 'T' or value missing before H/h", "Duration invalid - 'T' or value missing before H/h");
            take(3);
        } else if (c == u'S' || c == u's') {
            if (pending.empty() || !time) Fail("Duration invalid - 'T' or value missing before S/s", "Duration invalid - 'T' or value missing before S/s");
            take(5);
        } else {
            QV_LOG(1, "%s - Duration invalid - character %c not supported", kParse, static_cast<int>(c));
            throw CPException("Duration invalid - character not supported", E_FAIL);
        }
    }
    if (time && fields[3].empty() && fields[4].empty() && fields[5].empty())
        Fail("Duration invalid - T informed with no time", "Duration invalid - T informed with no time");
    if (!pending.empty()) Fail("Duration invalid - extra value", "Duration invalid - extra value");
    return {Field(fields[0]), Field(fields[1]), Field(fields[2]), Field(fields[3]), Field(fields[4]), Field(fields[5])};
}

LocalDateTime AddDuration(const LocalDateTime& start, const Duration& d) {
    long long month = static_cast<long long>(start.month) + d.months;
    long long year = static_cast<long long>(start.year) + d.years;
    Normalise(year, month);
    long long second = static_cast<long long>(start.second) + d.seconds;
    long long carry = FloorDiv(second, 60);
    second = FloorMod(second, 60);
    long long minute = start.minute + static_cast<long long>(d.minutes) + carry;
    carry = FloorDiv(minute, 60);
    minute = FloorMod(minute, 60);
    long long hour = start.hour + static_cast<long long>(d.hours) + carry;
    carry = FloorDiv(hour, 24);
    hour = FloorMod(hour, 24);
    const long long clamped = std::max(1, std::min(start.day, MonthDays(year, month)));
    long long day = clamped + static_cast<long long>(d.days) + carry;
    // Beyond the calendar's range the result is simply invalid.
    while (year >= 0 && year <= 10000) {
        if (day < 1) {
            --month;
            Normalise(year, month);
            day += MonthDays(year, month);
        } else if (day > MonthDays(year, month)) {
            day -= MonthDays(year, month);
            ++month;
            Normalise(year, month);
        } else {
            break;
        }
    }
    if (year < 1 || year > 9999 || day < 1 || day > 31) return LocalDateTime::Make(0, 0, 0, 0, 0, 0);
    return LocalDateTime::Make(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                               static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
}

const Duration& ShorterDuration(const Duration& a, const Duration& b) {
    static const LocalDateTime kPoints[] = {LocalDateTime::Make(1696, 9, 1, 0, 0, 0), LocalDateTime::Make(1697, 2, 1, 0, 0, 0),
                                            LocalDateTime::Make(1903, 3, 1, 0, 0, 0), LocalDateTime::Make(1903, 7, 1, 0, 0, 0)};
    for (const auto& p : kPoints)
        if (!AddDuration(p, a).Before(AddDuration(p, b))) return b;
    return a;
}

}  // namespace flowspec
