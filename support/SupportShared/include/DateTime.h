// The support family's date and time: year to millisecond and a time zone.
// A component set out of its range carries into its neighbours (75 seconds
// are a minute and 15 seconds; 29 February of a common year is 1 March).
// Formats and parses by pattern: Y year, M month, D day, H hour, m minute,
// S second, s millisecond, T zone ("YYYYMMDDHHmmSSTTTTT" for time stamps).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::support {

class DateTime {
public:
    enum Field { Year, Month, Day, Hour, Minute, Second, Millisecond };

    // 1 January of the year 1, 00:00:00.000, in the system's zone.
    DateTime();
    // The local time now, in the system's zone.
    static DateTime Now();

    int Get(Field f) const { return v_[f]; }
    // Sets a component, carrying out of its range; false (nothing changed)
    // when the year would leave 1..9999.
    bool Set(Field f, long long value);
    // The zone as printed: hours * 100 + minutes east of UTC (-0530 is -530).
    std::optional<int> Zone() const { return zone_; }
    // From a bias in minutes west of UTC (-60 is one hour east); false
    // outside -1440..1440.
    bool SetZoneBias(int minutes);

    // Y, M, D, H, m, S, s take a run's width as digits (a run shorter than
    // the value's digits takes its last ones: YY of 2007 is 07; M of 5 is 5,
    // MMM is 005); T writes the zone as a sign and four digits, whatever the width.
    std::u16string Format(std::u16string_view pattern) const;
    // Reads the digits under each letter's first run (with an optional sign,
    // as strtol reads them), year first. False when a zone is outside
    // -2400..2400 (the zone then stays) or a year leaves its range.
    bool Parse(std::u16string_view input, std::u16string_view pattern);

    bool operator==(const DateTime& o) const = default;

private:
    int v_[7] = {1, 1, 1, 0, 0, 0, 0};
    std::optional<int> zone_;
};

// The fields as they stand, to the second, as a DATE holds them (days since
// 30 December 1899, the time of day the fraction, counted forward from
// midnight also before that day), and back. No zone is applied.
double ToVariantTime(const DateTime& t);
DateTime FromVariantTime(double date);
// The same moment in UTC: moved by the zone when there is one.
DateTime InUtc(DateTime t);

}  // namespace qv::support
