// Local clock times to the second with a validity status, and xs:duration
// texts added to them and compared, as subscription expiry needs them.
#pragma once
#include <string_view>
#include <tuple>

namespace flowspec {

struct LocalDateTime {
    enum class Status { Null, Valid, Invalid };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    Status status = Status::Null;

    static LocalDateTime Now();
    // Valid only when the six values name an existing date and time.
    static LocalDateTime Make(int year, int month, int day, int hour, int minute, int second);
    // Only two valid times compare; any other pair is not earlier.
    bool Before(const LocalDateTime& other) const {
        return status == Status::Valid && other.status == Status::Valid &&
               std::tie(year, month, day, hour, minute, second) <
                   std::tie(other.year, other.month, other.day, other.hour, other.minute, other.second);
    }
};

struct Duration {
    int years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

int DaysInMonth(int year, int month);
// CPException (E_FAIL) with the reason for a text that is not an xs:duration.
Duration ParseDuration(std::u16string_view text);
LocalDateTime AddDuration(const LocalDateTime& start, const Duration& d);
// a when a ends earlier than b from every reference point, otherwise b.
const Duration& ShorterDuration(const Duration& a, const Duration& b);

}  // namespace flowspec
