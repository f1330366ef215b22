// Dates and times by pattern: carries between components, widths, zones
// and position-aligned parsing.
#include <cstdlib>
#include "DateTime.h"
#include "PatternParser.h"
#include "base/strconv.h"
#include "qvtest.h"

namespace {

using qv::support::DateTime;

// Checks DateTime's parsing, field setting, formatting and zones, and PatternParser with a
// component of the test's own. Most tests are tables: a row is parsed or changed, then formatted
// back through Fmt, so the expected value stands there as plain text. SCOPED_TRACE names the row
// that failed. In the patterns a doubled literal comes out once, which is why YYYY--MM--DD prints
// single dashes.
std::string Fmt(const DateTime& d, std::u16string_view p) { return qv::ToUtf8(d.Format(p)); }

// Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed parse
// the caller still gets a value, and its comparison then fails as well.
DateTime Parsed(const char16_t* input, const char16_t* pattern) {
    DateTime d;
    EXPECT_TRUE(d.Parse(input, pattern)) << qv::ToUtf8(input);
    return d;
}

// Components out of range carry upwards instead of failing. In 0713 month 13 of year 7 becomes
// January of year 8; hour 24 on 31 January becomes midnight of 1 February. Month 52 is four years
// and four months, so 2007 turns into April 2011, and a missing day counts as the first.
TEST(DateTimeTest, ParsingCarriesOutOfRange) {
    struct Case {
        const char16_t* input;
        const char16_t* pattern;
        const char* expected;  // as YYYY-MM-DD HH:mm:SS.sss
    } cases[] = {
        {u"20070229", u"YYYYMMDD", "2007-03-01 00:00:00.000"},
        {u"20000229", u"YYYYMMDD", "2000-02-29 00:00:00.000"},
        {u"19000229", u"YYYYMMDD", "1900-03-01 00:00:00.000"},
        {u"0713", u"YYMM", "0008-01-01 00:00:00.000"},
        {u"2007-05-28", u"YYYY-MM-DD", "2007-05-28 00:00:00.000"},
        // Read by position: "52" stands under MM, nothing under DD.
        {u"20070528", u"YYYY-MM-DD", "2011-04-01 00:00:00.000"},
        {u"2007", u"YYYY-MM-DD", "2007-01-01 00:00:00.000"},
        {u"20071231235959999", u"YYYYMMDDHHmmSSsss", "2007-12-31 23:59:59.999"},
        {u"20070131247", u"YYYYMMDDHHm", "2007-02-01 00:07:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.input));
        EXPECT_EQ(c.expected, Fmt(Parsed(c.input, c.pattern), u"YYYY--MM--DD HH:mm:SS.sss"));
    }
}

// Set replaces the field and then carries. Minute -43200 is exactly 30 days before 12:00 on 30
// January, which gives 12:00 on 31 December; the seconds stay as they were. Month 0 is December of
// the year before.
TEST(DateTimeTest, SettingCarriesBothWays) {
    struct Case {
        DateTime::Field field;
        long long value;
        const char* expected;
    } cases[] = {
        {DateTime::Hour, 24, "2007-01-31 00:30:30.500"},   // from 30 January 12:30:30.500
        {DateTime::Second, -1, "2007-01-30 12:29:59.500"},
        {DateTime::Second, 75, "2007-01-30 12:31:15.500"},
        {DateTime::Day, 32, "2007-02-01 12:30:30.500"},
        {DateTime::Day, 0, "2006-12-31 12:30:30.500"},
        {DateTime::Millisecond, -501, "2007-01-30 12:30:29.499"},
        {DateTime::Month, 0, "2006-12-30 12:30:30.500"},
        {DateTime::Minute, -24 * 60 * 30, "2006-12-31 12:00:30.500"},
    };
    DateTime base;
    ASSERT_TRUE(base.Parse(u"20070130123030500", u"YYYYMMDDHHmmSSsss"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each row starts from a fresh copy, so the carries of one row do not reach the next.
        DateTime d = base;
        EXPECT_TRUE(d.Set(c.field, c.value));
        EXPECT_EQ(c.expected, Fmt(d, u"YYYY--MM--DD HH:mm:SS.sss"));
    }
    // Year 10000 and a month that lands before year 0 are both refused, and a refused Set must
    // leave the value as it was, which the final comparison checks.
    DateTime d = base;
    EXPECT_FALSE(d.Set(DateTime::Year, 10000));
    EXPECT_FALSE(d.Set(DateTime::Month, -12 * 2007));
    EXPECT_EQ(base, d);
}

TEST(DateTimeTest, WidthsAndZones) {
    DateTime d;
    ASSERT_TRUE(d.Parse(u"2007050100000105", u"YYYYMMDDHHmmSSss"));
    // Sets the milliseconds outright, so the rows below do not depend on how a two-digit fraction
    // is read.
    ASSERT_TRUE(d.Set(DateTime::Millisecond, 5));
    // Two letters cut the year to 07 and five pad it to 02007. Milliseconds are padded by sss but
    // not by s or ss. A doubled literal gives one character, so 1001 prints as 101.
    struct Case {
        const char16_t* pattern;
        const char* expected;
    } cases[] = {
        {u"YY", "07"}, {u"YYYYY", "02007"}, {u"M", "5"}, {u"MM", "05"}, {u"MMM", "005"},
        {u"s", "5"}, {u"ss", "5"}, {u"sss", "005"}, {u"YYYY-MM", "2007-05"}, {u"YYYY--MM", "2007-05"},
        {u"%% D", "% 1"}, {u"1001", "101"}, {u"%s", "%5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.pattern));
        EXPECT_EQ(c.expected, Fmt(d, c.pattern));
    }
    ASSERT_TRUE(d.Set(DateTime::Millisecond, 105));
    // A width shorter than the number does not cut milliseconds: 105 stays whole even under a
    // single s.
    for (const char16_t* p : {u"s", u"ss", u"sss"}) EXPECT_EQ("105", Fmt(d, p));
    // Zones: as a sign and four digits, east of UTC positive.
    EXPECT_TRUE(d.SetZoneBias(-60));
    // The bias is in minutes and its sign is the opposite of the printed one: -60 prints as +0100
    // and 330 as -0530. A single T is enough for the full form.
    EXPECT_EQ("+0100", Fmt(d, u"T"));
    EXPECT_TRUE(d.SetZoneBias(0));
    EXPECT_EQ("20070501000001+0000", Fmt(d, u"YYYYMMDDHHmmSSTTTTT"));
    EXPECT_TRUE(d.SetZoneBias(330));
    EXPECT_EQ("-0530", Fmt(d, u"TTTTT"));
    EXPECT_FALSE(d.SetZoneBias(1441));
    EXPECT_TRUE(d.Parse(u"+0930", u"TTTTT"));
    // Zone returns the hours and minutes as decimal digits, so +0930 reads as 930 and not as 570
    // minutes. The refused 2401 that follows leaves this value in place.
    EXPECT_EQ(930, d.Zone());
    EXPECT_FALSE(d.Parse(u"2401", u"TTTT"));
    EXPECT_EQ(930, d.Zone());
}

TEST(DateTimeTest, NowInTheSystemZone) {
    // A zone of its own for this process: one hour east, with summer time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    DateTime now = DateTime::Now();
    std::string stamp = Fmt(now, u"YYYYMMDDHHmmSSTTTTT");
    // Fourteen digits of date and time plus five characters of zone. The assertion is fatal
    // because substr(14) below throws on a string shorter than that.
    ASSERT_EQ(19u, stamp.size());
    EXPECT_EQ("+0100", stamp.substr(14));
    EXPECT_EQ(std::string::npos, stamp.substr(0, 14).find_first_not_of("0123456789"));
    EXPECT_GE(now.Get(DateTime::Year), 2024);
    unsetenv("TZ");
}

// A stamp with its zone read back in UTC, and as the DATE a script reads.
TEST(DateTimeTest, StampsInUtcAndAsVariantTimes) {
    // The date column counts days from 30 December 1899, with the time of day as a fraction. So
    // -1.25 is day -1, 29 December, plus a quarter of a day, 06:00. In the second row 23:30 at
    // -0500 is 04:30 UTC on the next day, hence 4.5 / 24.
    const struct {
        const char16_t* stamp;
        const char* utc;
        double date;
    } cases[] = {
        {u"20080102030405+0100", "20080102020405", 39449.0 + (2 * 3600 + 4 * 60 + 5) / 86400.0},
        {u"20080102233000-0500", "20080103043000", 39450.0 + 4.5 / 24},
        {u"18991230000000+0000", "18991230000000", 0.0},
        {u"18991229060000+0000", "18991229060000", -1.25},  // before the epoch the fraction still counts forward
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utc);
        DateTime t;
        ASSERT_TRUE(t.Parse(c.stamp, u"YYYYMMDDHHmmSSTTTTT"));
        DateTime utc = qv::support::InUtc(t);
        EXPECT_EQ(c.utc, Fmt(utc, u"YYYYMMDDHHmmSS"));
        // The tolerance of 1e-9 days is just under a tenth of a millisecond.
        EXPECT_NEAR(c.date, qv::support::ToVariantTime(utc), 1e-9);
        // Most times of day have no exact binary fraction, so the way back has to round to the
        // second; cutting off could lose one.
        EXPECT_EQ(c.utc, Fmt(qv::support::FromVariantTime(c.date), u"YYYYMMDDHHmmSS"));
    }
}

TEST(PatternParserTest, ComponentsOfTheirOwn) {
    std::u16string seen;
    // The first function gets the width of the run and appends to the output; the second gets the
    // stretch of input that lies under the run, and its result decides whether Parse succeeds.
    qv::support::PatternParser p({{u'x', [](std::u16string& out, size_t w) { out.append(w, u'*'); return true; },
                                   [&](std::u16string_view t) { seen = t; return t != u"no"; }}});
    // Format replaces the old content of the output: nothing of it is left in the expected text.
    std::u16string out = u"kept";
    EXPECT_TRUE(p.Format(u"a-xxx-b--", out));
    EXPECT_EQ(u"a-***-b-", out);
    // The input is cut by position alone. The runs of dots skip 1, 2 and 5 without comparing them,
    // and the component sees 34.
    EXPECT_TRUE(p.Parse(u"12345", u"..xx."));
    EXPECT_EQ(u"34", seen);
    EXPECT_FALSE(p.Parse(u"no", u"xx"));
}

}  // namespace
