// The event manager's local times and durations and their stored texts.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace events {

// A local wall-clock time without zone, field by field.
struct LocalTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    // Set when any of the date and time fields is non-zero.
    bool IsSet() const { return year || month || dayOfWeek || day || hour || minute || second; }
    bool operator==(const LocalTime&) const = default;
};

struct Duration {
    uint16_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
    bool IsSet() const { return years || months || days || hours || minutes || seconds; }
    bool operator==(const Duration&) const = default;
};

LocalTime GetLocalSystemTime();

// Reads an xs:duration ("P1Y2M3DT4H5M6S", "PT1H", "P1D"); false (and *out
// untouched) for anything else. Each number must fit in 16 bits.
bool ParseDuration(std::u16string_view text, Duration* out);
// "P%dY%dM%dDT%dH%dM%dS"; empty for a zero duration.
std::u16string FormatDuration(const Duration& d);

// "%d-%d-%dT%d:%d:%d" of local time; empty when the six fields are 0.
std::u16string FormatDateTime(const LocalTime& t);
// Reads that form; any year 1..9999, a day that the month has, hour 0..23,
// minute and second 0..59. The fields read before a failure stay written.
bool ParseDateTime(std::u16string_view text, LocalTime* t);

// start plus the duration: months and years first, a day past the month's
// end clamped to its last day, then days and the time span. An invalid start
// gives the zero time.
LocalTime AddDurationToTime(const LocalTime& start, const Duration& d);

// Whole seconds from earlier to later, rounded half away from zero.
int32_t SecondsBetween(const LocalTime& later, const LocalTime& earlier);
// Milliseconds from earlier to later over the whole calendar (no clamp); 0
// when either time is invalid.
int64_t MillisecondsBetween(const LocalTime& later, const LocalTime& earlier);

// A device-side time stamp: "%Y-%m-%dT%H:%M:%S" and the zone offset with
// its sign and minutes ("+00:00", "+05:30", "-03:30").
std::u16string FormatTimeStamp(const std::tm& local, long offsetSeconds);

}  // namespace events
