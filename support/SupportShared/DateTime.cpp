#include "DateTime.h"
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include "PatternParser.h"
#include "base/strconv.h"

namespace qv::support {
namespace {

// Days since 1 March of the year 0 (proleptic Gregorian), and back.
long long DaysFromCivil(long long y, long long m, long long d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

void CivilFromDays(long long z, long long& y, int& m, int& d) {
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int SystemZone() {
    tzset();
    // The standard bias, daylight saving left out: `timezone` is seconds west.
    long west = timezone / 60;
    return static_cast<int>(-(west / 60) * 100 - (west % 60));
}

long long Strtol(std::u16string_view text) {
    std::string narrow = qv::ToUtf8(text);
    return std::strtoll(narrow.c_str(), nullptr, 10);
}

std::u16string Digits(long long v, size_t digits, size_t width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(digits), v);
    std::string s = buf;
    if (width > digits) s.insert(0, width - digits, '0');
    else if (width < digits) s = width == 1 && digits == 2 ? std::to_string(v) : s.substr(s.size() - width);
    return qv::ToUtf16(s);
}

}  // namespace

DateTime::DateTime() : zone_(SystemZone()) {}

DateTime DateTime::Now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    localtime_r(&tv.tv_sec, &t);
    DateTime d;
    d.v_[Year] = t.tm_year + 1900;
    d.v_[Month] = t.tm_mon + 1;
    d.v_[Day] = t.tm_mday;
    d.v_[Hour] = t.tm_hour;
    d.v_[Minute] = t.tm_min;
    d.v_[Second] = t.tm_sec > 59 ? 59 : t.tm_sec;
    d.v_[Millisecond] = static_cast<int>(tv.tv_usec / 1000);
    return d;
}

bool DateTime::Set(Field f, long long value) {
    DateTime next = *this;
    // Carry from the millisecond up through the hours into days; months into years.
    static const long long span[] = {0, 0, 0, 24, 60, 60, 1000};
    long long carry = 0;
    if (f >= Hour) {
        long long t[7] = {0, 0, 0, v_[Hour], v_[Minute], v_[Second], v_[Millisecond]};
        t[f] = value;
        for (int i = Millisecond; i > Hour; --i) {
            long long c = FloorDiv(t[i], span[i]);
            t[i] -= c * span[i];
            t[i - 1] += c;
        }
        carry = FloorDiv(t[Hour], 24);
        t[Hour] -= carry * 24;
        for (int i = Hour; i <= Millisecond; ++i) next.v_[i] = static_cast<int>(t[i]);
    }
    long long y = v_[Year], m = v_[Month], d = v_[Day] + carry;
    if (f == Year) y = value;
    if (f == Month) m = value;
    if (f == Day) d = value;
    y += FloorDiv(m - 1, 12);
    m = m - 1 - FloorDiv(m - 1, 12) * 12 + 1;
    if (y < 1 || y > 9999) return false;
    // A day past the month's end (or before its start) carries into the months.
    long long days = DaysFromCivil(y, m, 1) + d - 1;
    int mm, dd;
    CivilFromDays(days, y, mm, dd);
    if (y < 1 || y > 9999) return false;
    next.v_[Year] = static_cast<int>(y);
    next.v_[Month] = mm;
    next.v_[Day] = dd;
    *this = next;
    return true;
}

bool DateTime::SetZoneBias(int minutes) {
    if (minutes < -1440 || minutes > 1440) return false;
    zone_ = -((minutes / 60) * 100 + minutes % 60);
    return true;
}

std::u16string DateTime::Format(std::u16string_view pattern) const {
    static const struct {
        char16_t letter;
        size_t digits;
    } kFields[] = {{u'Y', 4}, {u'M', 2}, {u'D', 2}, {u'H', 2}, {u'm', 2}, {u'S', 2}, {u's', 3}};
    std::vector<PatternParser::Component> parts;
    for (int f = Year; f <= Millisecond; ++f) {
        const size_t digits = kFields[f].digits;
        const long long v = v_[f];
        parts.push_back({kFields[f].letter,
                         [=](std::u16string& out, size_t width) {
                             out += f == Millisecond && width < 3 ? qv::ToUtf16(std::to_string(v)) : Digits(v, digits, width);
                             return true;
                         },
                         nullptr});
    }
    parts.push_back({u'T', [this](std::u16string& out, size_t) {
                         if (!zone_) return true;
                         char buf[16];
                         std::snprintf(buf, sizeof buf, "%+05d", *zone_);
                         out += qv::ToUtf16(buf);
                         return true;
                     },
                     nullptr});
    std::u16string out;
    PatternParser(std::move(parts)).Format(pattern, out);
    return out;
}

bool DateTime::Parse(std::u16string_view input, std::u16string_view pattern) {
    static const char16_t kLetters[] = u"YMDHmSs";
    std::vector<PatternParser::Component> parts;
    for (int f = Year; f <= Millisecond; ++f)
        parts.push_back({kLetters[f], nullptr, [this, f](std::u16string_view text) { return Set(static_cast<Field>(f), Strtol(text)); }});
    parts.push_back({u'T', nullptr, [this](std::u16string_view text) {
                         // The text is as printed: east of UTC positive.
                         long long z = Strtol(text);
                         if (z < -2400 || z > 2400) return false;
                         zone_ = static_cast<int>(z);
                         return true;
                     }});
    return PatternParser(std::move(parts)).Parse(input, pattern);
}

// 30 December 1899 in the days DaysFromCivil counts.
static const long long kVariantEpoch = DaysFromCivil(1899, 12, 30);

double ToVariantTime(const DateTime& t) {
    long long days = DaysFromCivil(t.Get(DateTime::Year), t.Get(DateTime::Month), t.Get(DateTime::Day)) - kVariantEpoch;
    double part = (t.Get(DateTime::Hour) * 3600 + t.Get(DateTime::Minute) * 60 + t.Get(DateTime::Second)) / 86400.0;
    return days >= 0 ? days + part : days - part;
}

DateTime FromVariantTime(double date) {
    double whole = std::trunc(date);
    long long seconds = std::llround(std::fabs(date - whole) * 86400.0);
    long long days = static_cast<long long>(whole) + seconds / 86400;
    seconds %= 86400;
    DateTime t;
    if (!t.Set(DateTime::Year, 1899) || !t.Set(DateTime::Month, 12) || !t.Set(DateTime::Day, 30 + days)) return DateTime();
    t.Set(DateTime::Second, seconds);
    return t;
}

DateTime InUtc(DateTime t) {
    if (std::optional<int> z = t.Zone()) t.Set(DateTime::Minute, t.Get(DateTime::Minute) - (*z / 100 * 60 + *z % 100));
    return t;
}

}  // namespace qv::support
