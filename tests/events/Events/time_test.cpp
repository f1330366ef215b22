// Durations, local date-times and time stamps in their stored texts.
#include <gtest/gtest.h>
#include "EventTime.h"

namespace {

using events::Duration;
using events::LocalTime;

// Takes plain ints so the tables can list bare numbers, and narrows each to 16 bits without a
// range check; pass values that are already in range. Milliseconds and dayOfWeek keep their
// LocalTime defaults.
LocalTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    LocalTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    return t;
}
// Leaves milliseconds and dayOfWeek out, because the text form carries neither. A current time
// read back from its text has lost its milliseconds, so comparing them too could fail the round
// trip.
bool SameDate(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

// Both forms are checked with one table. In the rows with ok false the duration is only a
// placeholder and is not compared.
TEST(Durations, ReadTheLongAndTheShortForms) {
    struct Case {
        const char16_t* text;
        bool ok;
        Duration d;
    } cases[] = {
        {u"P0Y0M0DT0H0M0S", true, {}},
        {u"P1Y2M3DT4H5M6S", true, {1, 2, 3, 4, 5, 6}},
        {u"P0Y0M1DT0H0M0S", true, {0, 0, 1, 0, 0, 0}},
        {u"PT1H", true, {0, 0, 0, 1, 0, 0}},
        {u"P1D", true, {0, 0, 1, 0, 0, 0}},
        {u"P1M", true, {0, 1, 0, 0, 0, 0}},
        {u"PT1M", true, {0, 0, 0, 0, 1, 0}},
        {u"P1Y", true, {1, 0, 0, 0, 0, 0}},
        {u"PT30S", true, {0, 0, 0, 0, 0, 30}},
        {u"P", false, {}},
        {u"PT", false, {}},
        {u"P1", false, {}},
        {u"1D", false, {}},
        {u"P1H", false, {}},       // hours only after T
        {u"P1D1Y", false, {}},     // out of order
        {u"PT1H1H", false, {}},
        {u"P70000D", false, {}},   // past 16 bits
        {u"", false, {}},
    };
    for (const Case& c : cases) {
        // The nines expose both kinds of slip. A successful parse must overwrite every part, so
        // PT1H gives zeros beside its one hour, and a failed parse must leave the output alone,
        // even for P1D1Y, where the day is fine and only the later year is out of order.
        Duration d{9, 9, 9, 9, 9, 9};
        EXPECT_EQ(c.ok, events::ParseDuration(c.text, &d)) << testing::PrintToString(std::u16string(c.text));
        // The extra parentheses in the else branch keep the commas of the braced Duration from
        // being taken as separate macro arguments.
        if (c.ok) EXPECT_TRUE(d == c.d);
        else EXPECT_TRUE((d == Duration{9, 9, 9, 9, 9, 9}));
    }
    EXPECT_EQ(u"P1Y2M3DT4H5M6S", events::FormatDuration({1, 2, 3, 4, 5, 6}));
    // Zero does not round-trip: an unset duration is written as empty text, and the table above
    // has empty text refused by ParseDuration.
    EXPECT_EQ(u"", events::FormatDuration({}));
}

// The refused rows cover each field just past its range, the day limit of the given month and
// year, a wrong separator, a missing field and trailing text.
TEST(DateTimes, ReadAnyValidYearAndRefuseInvalidFields) {
    struct Case {
        const char16_t* text;
        bool ok;
    } cases[] = {
        {u"2030-2-28T9:5:7", true},
        {u"2001-12-31T23:59:59", true},   // a year long past is still a date
        {u"1999-1-1T0:0:0", true},
        {u"2024-2-29T0:0:0", true},
        {u"2023-2-29T0:0:0", false},
        {u"2030-13-1T0:0:0", false},
        {u"2030-1-32T0:0:0", false},
        {u"2030-4-31T0:0:0", false},
        {u"2030-1-1T24:0:0", false},
        {u"2030-1-1T0:60:0", false},
        {u"2030-1-1T0:0:60", false},
        {u"2030-0-1T0:0:0", false},
        {u"2030-1-1 0:0:0", false},
        {u"2030-1-1T0:0", false},
        {u"2030-1-1T0:0:0x", false},
    };
    for (const Case& c : cases) {
        LocalTime t;
        EXPECT_EQ(c.ok, events::ParseDateTime(c.text, &t)) << testing::PrintToString(std::u16string(c.text));
    }
    LocalTime t;
    // An assert, since the checks below read t.
    ASSERT_TRUE(events::ParseDateTime(u"2030-2-28T9:5:7", &t));
    EXPECT_TRUE(SameDate(At(2030, 2, 28, 9, 5, 7), t));
    // Fields are written without leading zeros, so the text matches the input character for
    // character.
    EXPECT_EQ(u"2030-2-28T9:5:7", events::FormatDateTime(t));
    LocalTime onlyWeekday;
    // A weekday alone does not make a date: the time still counts as unset and formats as empty
    // text.
    onlyWeekday.dayOfWeek = 3;
    EXPECT_EQ(u"", events::FormatDateTime(onlyWeekday));
    // A current date-time reads back.
    LocalTime now = events::GetLocalSystemTime();
    LocalTime back;
    ASSERT_TRUE(events::ParseDateTime(events::FormatDateTime(now), &back));
    EXPECT_TRUE(SameDate(now, back));
}

// Months are added first by the calendar, then the day is cut to the new month's length: January
// 31 plus one month is February 28 in 2025 and February 29 in 2024. November plus 13 months checks
// the carry, as 11 + 13 = 24 must become month 12 of the next year and not month 0.
TEST(DateTimes, AddDurationsWithMonthsClampedToTheMonthsEnd) {
    struct Case {
        LocalTime start;
        Duration d;
        LocalTime want;
    } cases[] = {
        {At(2025, 1, 31), {0, 1, 0, 0, 0, 0}, At(2025, 2, 28)},
        {At(2024, 1, 31), {0, 1, 0, 0, 0, 0}, At(2024, 2, 29)},
        {At(2025, 3, 31), {0, 1, 0, 0, 0, 0}, At(2025, 4, 30)},
        {At(2025, 12, 15), {0, 12, 0, 0, 0, 0}, At(2026, 12, 15)},
        {At(2025, 11, 15), {0, 13, 0, 0, 0, 0}, At(2026, 12, 15)},
        {At(2025, 12, 31, 23, 0, 0), {0, 0, 0, 1, 0, 0}, At(2026, 1, 1, 0, 0, 0)},
        {At(2025, 2, 28), {0, 0, 1, 0, 0, 0}, At(2025, 3, 1)},
        {At(2024, 2, 29), {1, 0, 0, 0, 0, 0}, At(2025, 2, 28)},
        {At(2025, 1, 1), {0, 0, 0, 0, 0, 90}, At(2025, 1, 1, 0, 1, 30)},
    };
    for (const Case& c : cases) {
        LocalTime got = events::AddDurationToTime(c.start, c.d);
        EXPECT_TRUE(SameDate(c.want, got)) << events::FormatDateTime(c.start).size() << " -> "
                                           << testing::PrintToString(events::FormatDateTime(got));
    }
    // An unset start stays unset, so an absent time never turns into a real date by adding to it.
    EXPECT_FALSE(events::AddDurationToTime(LocalTime{}, {0, 1, 0, 0, 0, 0}).IsSet());
}

// The difference is first minus second, so swapping the arguments must only flip the sign: 500 ms
// gives 1 and -500 ms gives -1, while 400 ms gives 0.
TEST(DateTimes, SecondsBetweenRoundHalvesAwayFromZero) {
    LocalTime a = At(2025, 6, 1, 12, 0, 0), b = a;
    b.milliseconds = 500;
    EXPECT_EQ(1, events::SecondsBetween(b, a));
    EXPECT_EQ(-1, events::SecondsBetween(a, b));
    b.milliseconds = 400;
    EXPECT_EQ(0, events::SecondsBetween(b, a));
    EXPECT_EQ(86400, events::SecondsBetween(At(2025, 6, 2, 12, 0, 0), a));
}

TEST(TimeStamps, CarryTheZoneWithItsSignAndMinutes) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 125 and 0 mean January 2025.
    tm.tm_year = 125;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    struct Case {
        // Seconds east of UTC. The sign applies to the zone as a whole: -12600 is 3 hours and 30
        // minutes behind, written -03:30.
        long offset;
        const char16_t* want;
    } cases[] = {
        {0, u"2025-01-02T03:04:05+00:00"},
        {3600, u"2025-01-02T03:04:05+01:00"},
        {-18000, u"2025-01-02T03:04:05-05:00"},
        {19800, u"2025-01-02T03:04:05+05:30"},
        {-12600, u"2025-01-02T03:04:05-03:30"},
        {20700, u"2025-01-02T03:04:05+05:45"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, events::FormatTimeStamp(tm, c.offset)) << c.offset;
}

}  // namespace
