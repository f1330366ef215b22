// The engine's plain parts: typed rule values and their comparisons, the
// rule patterns under their limits, %NAME% expansion and the Device stream.
#include <chrono>

#include "Device.h"
#include "com/remote.h"
#include "Expansion.h"
#include "RulePattern.h"
#include "SolutionData.h"
#include "DateTime.h"
#include "gtest/gtest.h"
#include "text.h"

namespace {

using namespace SolutionDataNS;
using engine::RulePattern;

// Builds the expected date value through the same DateTime conversion the engine's support code
// offers, so the table can state plain calendar dates.
double Ole(int y, int m, int d) {
    qv::support::DateTime t;
    t.Set(qv::support::DateTime::Year, y);
    t.Set(qv::support::DateTime::Month, m);
    t.Set(qv::support::DateTime::Day, d);
    return qv::support::ToVariantTime(t);
}

struct DateCase {
    int format;
    const char16_t* text;
    int y, m, d;  // y 0: no value
};
// Two-digit years depend on the format: EMEADate takes 50 as 2050 and 51 as 1951, while the
// PMLBinaryDate byte 32 hex, also 50, gives 1950. The next bytes there, 0c and 1f, are month 12
// and day 31. FileTime bytes run from the lowest up: 00 80 3e d5 de b1 9d 01 is
// 0x019db1ded53e8000, the count of 100 ns steps from 1601 to 1970. EpochSeconds accepts a trailing
// unit, so "86400 s" is one day after 1 January 1970, but "00" is refused although "0" is a date.
const DateCase kDates[] = {
    {USDate, u"12/31/07", 2007, 12, 31},
    {USDate, u"5/28/2007", 2007, 5, 28},
    {EMEADate, u"31.12.50", 2050, 12, 31},
    {EMEADate, u"31.12.51", 1951, 12, 31},
    {XDMDate, u"2007-05-28T10:11:12Z", 2007, 5, 28},
    {XDMDate, u"no digits at all", 0, 0, 0},      // once 1 January 2001
    {XDMDate, u"2007-05", 0, 0, 0},               // a field missing
    {USDate, u"13/01/2007", 0, 0, 0},             // month out of range
    {USDate, u"2/30/2007", 0, 0, 0},              // past the month's end
    {EMEADate, u"29.02.2008", 2008, 2, 29},
    {EMEADate, u"29.02.2007", 0, 0, 0},
    {UndelimitedDate, u"20070528", 2007, 5, 28},
    {UndelimitedDate, u"070528", 2007, 5, 28},
    {UndelimitedDate, u"2007052", 0, 0, 0},
    {UndelimitedDate, u"abcd0528", 0, 0, 0},      // once the value 0
    {EpochSeconds, u"0", 1970, 1, 1},
    {EpochSeconds, u"86400 s", 1970, 1, 2},
    {EpochSeconds, u"-5", 0, 0, 0},
    {EpochSeconds, u"00", 0, 0, 0},
    {EpochSeconds, u"99999999999999999999", 0, 0, 0},
    {EpochSeconds, u"999999999999", 0, 0, 0},     // past the year 9999
    {FileTime, u"00 80 3e d5 de b1 9d 01", 1970, 1, 1},
    {FileTime, u"00 80 3e d5 de b1 9d", 0, 0, 0},
    {FileTime, u"00 80 3e d5 de b1 9d 0g", 0, 0, 0},
    {FileTime, u"ff ff ff ff ff ff ff 7f", 0, 0, 0},
    {PMLBinaryDate, u"32 0c 1f 00 00 00 00", 1950, 12, 31},
    {PMLBinaryDate, u"07 02 1e 00 00 00 00", 0, 0, 0},
    {PMLBinaryDate, u"64 01 01 00 00 00 00", 0, 0, 0},
    {BornOnDate, u"17031", 2007, 2, 1},
    {BornOnDate, u"17030", 2007, 1, 30},
    {BornOnDate, u"17000", 0, 0, 0},              // once the value 0
    {BornOnDate, u"17", 0, 0, 0},
    {BornOnDate, u"17999", 0, 0, 0},
    {caseSensitive, u"20070528", 0, 0, 0},        // not a date format
};

TEST(TypedValues, DatesInEveryFormatAndOutOfRange) {
    for (const auto& c : kDates) {
        // The two -1 arguments ask for the whole text, with no part extracted.
        auto v = CreateSolutionData(typeDate, c.format, -1, -1, c.text);
        SCOPED_TRACE(qv::test::U8(c.text));
        if (!c.y) {
            EXPECT_EQ(nullptr, v);
            continue;
        }
        // Must stop the test here, because the next line dereferences v.
        ASSERT_NE(nullptr, v);
        // Compared exactly, without a tolerance, so a stray time of day in the parsed value would
        // fail the case.
        EXPECT_EQ(Ole(c.y, c.m, c.d), *DateOf(v.get()));
    }
}

// One comparison, left op right. Both sides share the type but have their own format, since
// several rows depend on the formats differing.
struct CompareCase {
    int type, format;
    const char16_t* left;
    int op;
    int rightFormat;
    const char16_t* right;
    bool holds;
};
// Strings of unlike case formats satisfy neither equals nor different, and an expression that does
// not compile satisfies not even differentRegExp. Version parts compare as numbers, so 1.10 is
// above 1.9. RegBinaryVersion holds four 16-bit words, low byte first and last part first: 03 00
// 02 00 01 00 05 00 reads 3, 2, 1, 5 and means 5.1.2.3. The words are signed: 00 80 is -32768 and
// so less than ff 7f, which is 32767. In the expressions braces capture, \0 names the first
// capture, and ! rejects what follows it.
const CompareCase kCompares[] = {
    {typeNumber, 0, u"7 apples", equals, 0, u"7", true},
    {typeNumber, 0, u"12", greater, 0, u"9", true},
    {typeString, caseInsensitive, u"ABC", equals, caseInsensitive, u"abc", true},
    {typeString, caseInsensitive, u"ABC", equals, caseSensitive, u"abc", false},
    {typeString, caseInsensitive, u"ABC", different, caseSensitive, u"abc", false},
    {typeString, caseSensitive, u"firmware 2.1", endsWith, caseSensitive, u"2.1", true},
    {typeString, caseSensitive, u"firmware 2.1", endsWith, caseSensitive, u"1.2", false},  // once true: '1' is in "1.2"
    {typeString, caseSensitive, u"", endsWith, caseSensitive, u"x", false},               // once true for any empty left
    {typeString, caseSensitive, u"abc", startsWith, caseSensitive, u"ab", true},
    {typeString, caseSensitive, u"cab", startsWith, caseSensitive, u"ab", false},
    {typeString, caseSensitive, u"cab", contains, caseSensitive, u"", true},
    {typeString, caseSensitive, u"abc", equalsRegExp, caseSensitive, u"^ab", true},
    {typeString, caseSensitive, u"cab", equalsRegExp, caseSensitive, u"^ab", false},
    {typeString, caseSensitive, u"cab", equalsRegExp, caseSensitive, u"ab", true},
    {typeString, caseSensitive, u"cab", differentRegExp, caseSensitive, u"^ab", true},
    {typeString, caseSensitive, u"cab", differentRegExp, caseSensitive, u"{ab", false},   // does not compile
    {typeString, caseInsensitive, u"Model QV-500", equalsRegExp, caseInsensitive, u"qv-\\d+$", true},
    {typeString, caseSensitive, u"abab", equalsRegExp, caseSensitive, u"^{ab}\\0$", true},
    {typeString, caseSensitive, u"abba", equalsRegExp, caseSensitive, u"^{ab}\\0$", false},
    {typeString, caseSensitive, u"ab", equalsRegExp, caseSensitive, u"^{a}\\1", false},     // group 1 does not exist
    {typeString, caseSensitive, u"x\ny", equalsRegExp, caseSensitive, u"x.y", true},
    {typeString, caseSensitive, u"ac", equalsRegExp, caseSensitive, u"^a!bc", true},
    {typeString, caseSensitive, u"abc", equalsRegExp, caseSensitive, u"^a!bc", false},
    {typeString, caseSensitive, u"say \"hi\"", equalsRegExp, caseSensitive, u"say \\q$", true},
    {typeBinary, 0, u"0A 0B", endsWith, 0, u"0b", true},
    {typeSerial, 0, u"00042", equals, 0, u"42", true},
    {typeSerial, 0, u"00042", less, 0, u"43", true},
    {typeSerial, 0, u"A1", greater, 0, u"99", true},
    {typeVersion, NoDotVersion, u"5", equals, OneDotVersion, u"5.0", true},
    {typeVersion, TwoDotVersion, u"10.2.0", greater, TwoDotVersion, u"9.30.0", true},
    {typeVersion, OneDotVersion, u"1.10", greater, OneDotVersion, u"1.9", true},
    {typeVersion, OneDotVersion, u"v 5.2 beta", equals, OneDotVersion, u"5.2", true},
    {typeVersion, RegBinaryVersion, u"03 00 02 00 01 00 05 00", equals, ThreeDotVersion, u"5.1.2.3", true},
    {typeDate, USDate, u"12/31/07", less, EMEADate, u"01.01.08", true},
    {typeVersion, RegBinaryVersion, u"00 80 00 00 00 00 00 00", less, RegBinaryVersion, u"ff 7f 00 00 00 00 00 00", true},
    {typeVersion, OneDotVersion, u"1.99999999999999999999", greater, OneDotVersion, u"1.9", true},
    {typeVersion, TwoDotVersion, u"1.2.3 build 7", equals, ThreeDotVersion, u"1.2.3.0", true},
};

TEST(TypedValues, ComparisonsByTypeAndOperator) {
    for (const auto& c : kCompares) {
        SCOPED_TRACE(qv::test::U8(c.left) + " op " + std::to_string(c.op) + " " + qv::test::U8(c.right));
        auto l = CreateSolutionData(c.type, c.format, -1, -1, c.left);
        auto r = CreateSolutionData(c.type, c.rightFormat, -1, -1, c.right);
        // Only the left side is asserted, as it is passed by reference; the right side goes in as
        // a pointer.
        ASSERT_NE(nullptr, l);
        EXPECT_EQ(c.holds, CompareSolutionData(*l, r.get(), c.op));
    }
}

// Creation answers null instead of a default value. Zero has just one accepted spelling among
// these, so "00", "-0" and "+0" fail; 99999999999 does not fit 32 bits; "1.2.3" lacks the fourth
// part that ThreeDotVersion needs; and a format belonging to another type, such as UndelimitedDate
// for a string, is refused too.
TEST(TypedValues, TextsThatAreNoValue) {
    const struct {
        int type, format;
        const char16_t* text;
    } cases[] = {{typeNumber, 0, u"00"}, {typeNumber, 0, u"-0"}, {typeNumber, 0, u"+0"}, {typeNumber, 0, u"abc"},
                 {typeNumber, 0, u""}, {typeNumber, 0, u"99999999999"}, {typeString, UndelimitedDate, u"x"},
                 {typeVersion, ThreeDotVersion, u"1.2.3"}, {typeVersion, OneDotVersion, u"5"},
                 {typeVersion, RegBinaryVersion, u"01 02"}, {typeVersion, caseSensitive, u"1.2"}, {typeAny, 0, u"x"}};
    for (const auto& c : cases) EXPECT_EQ(nullptr, CreateSolutionData(c.type, c.format, -1, -1, c.text)) << qv::test::U8(c.text);
}

TEST(TypedValues, ExtractCountsCharactersOrBytes) {
    // The start counts from 0 and the second number is a length: 2 and 3 take "cde" out of
    // "abcdefg".
    auto s = CreateSolutionData(typeString, caseSensitive, 2, 3, u"abcdefg");
    auto t = CreateSolutionData(typeString, caseSensitive, -1, -1, u"cde");
    EXPECT_TRUE(CompareSolutionData(*s, t.get(), equals));
    // A start past the end, 10 in a text of 7, gives an empty string value and not null, so it can
    // still be compared.
    auto empty = CreateSolutionData(typeString, caseSensitive, 10, 3, u"abcdefg");
    EXPECT_TRUE(CompareSolutionData(*empty, CreateSolutionData(typeString, caseSensitive, -1, -1, u"").get(), equals));
    // For binary data the same numbers count bytes and not characters of the hex text: 1 and 1
    // select 0b.
    auto b = CreateSolutionData(typeBinary, 0, 1, 1, u"0a 0b 0c");
    EXPECT_TRUE(CompareSolutionData(*b, CreateSolutionData(typeBinary, 0, -1, -1, u"0b").get(), equals));
}

// The right side is a number of days, not a date. A date three days back lies within the last 3
// days, the limit included, but not within the last 2, and a past date is never among the next
// days.
TEST(TypedValues, DayOperatorsCountFromToday) {
    const double today = Today();
    qv::support::DateTime d = qv::support::FromVariantTime(today - 3);
    // Eight digits without separators, the form that UndelimitedDate reads back on the next line.
    const std::u16string text = d.Format(u"YYYYMMDD");
    auto v = CreateSolutionData(typeDate, UndelimitedDate, -1, -1, text);
    auto three = CreateSolutionData(typeNumber, 0, -1, -1, u"3");
    auto two = CreateSolutionData(typeNumber, 0, -1, -1, u"2");
    EXPECT_TRUE(CompareSolutionData(*v, three.get(), lastDays));
    EXPECT_FALSE(CompareSolutionData(*v, two.get(), lastDays));
    EXPECT_FALSE(CompareSolutionData(*v, three.get(), nextDays));
}

// Expressions that backtrack without end in a backtracking matcher: each
// ends within the limits, as no match, and in well under a second.
TEST(RulePatterns, HostileExpressionsEndWithinTheLimits) {
    // The closing "!" denies a match to the anchored expressions made of a's alone, which is what
    // drives a backtracking matcher through the countless ways to split 5000 letters.
    const std::u16string longText = std::u16string(5000, u'a') + u"!";
    const struct {
        const char16_t* expression;
        std::u16string text;
    } cases[] = {{u"^(a+)+$", longText}, {u"^((a*)*)*b$", longText}, {u"^(a|aa)+$", longText},
                 {u"(.*a){20}", longText}, {u"^(.*)*x", longText}};
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto p = RulePattern::Compile(c.expression);
        ASSERT_TRUE(p) << qv::test::U8(c.expression);
        // NoMatch and Undecided both pass: giving up at a limit is an acceptable answer, a match
        // is not.
        EXPECT_NE(RulePattern::Outcome::Match, p->Search(c.text));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << qv::test::U8(c.expression);
    }
    // Over the input cap: no answer either way, so neither operator holds.
    const std::u16string huge(engine::PatternLimits{}.input + 1, u'a');
    // One code unit over the limit, taken from PatternLimits so that the test follows a changed
    // cap. The text does contain "a", yet the answer is Undecided and not Match.
    EXPECT_EQ(RulePattern::Outcome::Undecided, RulePattern::Compile(u"a")->Search(huge));
    auto l = CreateSolutionData(typeString, caseSensitive, -1, -1, huge);
    auto r = CreateSolutionData(typeString, caseSensitive, -1, -1, u"b");
    EXPECT_FALSE(CompareSolutionData(*l, r.get(), equalsRegExp));
    EXPECT_FALSE(CompareSolutionData(*l, r.get(), differentRegExp));
    // An expression has its own cap and is refused at compile time, before any search.
    EXPECT_FALSE(RulePattern::Compile(std::u16string(engine::PatternLimits{}.pattern + 1, u'a')));
}

// Braces become the capturing groups and parentheses lose their capture, so the numbering counts
// braces only: \0 turns into \g{1}. A digit class is wrapped in a group so that a following +
// repeats all of it, and $ becomes \z, the very end of the text. A null out means the expression
// is refused, as with an unclosed bracket or \0 without a group.
TEST(RulePatterns, DialectTranslation) {
    const struct {
        const char16_t *in, *out;
    } cases[] = {{u"{a}(b)\\0", u"(a)(?:b)\\g{1}"}, {u"\\d+$", u"(?:[0-9])+\\z"}, {u"[^\\]a-c]", u"[^\\]a-c]"},
                 {u"!a.", u"(?!a)."}, {u"a{b", nullptr}, {u"a)", nullptr}, {u"[ab", nullptr}, {u"\\", nullptr},
                 {u"\\0", nullptr}};
    for (const auto& c : cases) {
        auto t = RulePattern::Translate(c.in);
        // The "-" stands in for a refused translation, so that an unexpected refusal fails the
        // comparison instead of reading an empty optional.
        if (!c.out) EXPECT_FALSE(t) << qv::test::U8(c.in);
        else EXPECT_EQ(c.out, t.value_or(u"-")) << qv::test::U8(c.in);
    }
}

// Replacement is a single pass: A yields "%B%" and that result is not expanded again, so variables
// that name each other cannot loop. Unknown names and unpaired percent signs stay as written. In
// "%B%%B%" the second sign closes the first reference and the third opens the next, giving "bb".
TEST(Expansion, ReferencesAndPercentSigns) {
    const engine::Variables t = {{u"TEMPORARYFOLDER.RAW", u"/tmp"}, {u"A", u"%B%"}, {u"B", u"b"}};
    const struct {
        const char16_t *in, *out;
    } cases[] = {{u"%TEMPORARYFOLDER.RAW%\\x.txt", u"/tmp\\x.txt"}, {u"100%", u"100%"}, {u"%NOPE%x", u"%NOPE%x"},
                 {u"%A%", u"%B%"}, {u"a%%b", u"a%%b"}, {u"%B%%B%", u"bb"}, {u"", u""}};
    for (const auto& c : cases) EXPECT_EQ(c.out, engine::ExpandText(c.in, t)) << qv::test::U8(c.in);
    // A drive path gains a leading slash and its backslashes are turned, while a path that already
    // starts with a slash, as in the next line, gets no second one. Spaces become %20 in both.
    EXPECT_EQ(u"/C:/Program%20Files", engine::UrlForm(u"C:\\Program Files"));
    EXPECT_EQ(u"/tmp/a%20b", engine::UrlForm(u"/tmp/a b"));
}

// The values of a parameter with several keep their order (they once came
// out reversed).
TEST(Expansion, SeveralValuesKeepTheirOrder) {
    const engine::Variables t = {{u"N", u"1"}};
    EXPECT_EQ((std::vector<std::u16string>{u"a1", u"b", u"c1"}), engine::ExpandValues({u"a%N%", u"b", u"c%N%"}, t));
}

// Holds the one reference that SHCreateMemStream returns and gives it up in the destructor. The
// pointer from get() is borrowed, so it must not be used after the object is gone.
class MemoryStream {
public:
    // The stream takes its own copy of the bytes, so the vector passed in may be a temporary.
    explicit MemoryStream(std::vector<BYTE> bytes = {}) : s_(SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()))) {}
    ~MemoryStream() { s_->Release(); }
    IStream* get() const { return s_; }
    std::vector<BYTE> Bytes() const {
        STATSTG st{};
        // Flag 1 is STATFLAG_NONAME: only the size is wanted, and no name is allocated that would
        // have to be freed.
        s_->Stat(&st, 1);
        std::vector<BYTE> out(st.cbSize.QuadPart);
        LARGE_INTEGER zero{};
        // Writing leaves the position at the end, so without going back to the start the read
        // would return nothing.
        s_->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        s_->Read(out.data(), static_cast<ULONG>(out.size()), &got);
        return out;
    }

private:
    IStream* s_;
};

TEST(DeviceStream, WritesTheFieldsInOrderAndReadsThemBack) {
    // The name is left unset on purpose, to show that it is written as a length of 0 and cannot be
    // told from an empty text afterwards.
    engine::DeviceState d{.model = u"M", .name = std::nullopt, .id = u"ab", .type = 77};
    MemoryStream s;
    ASSERT_EQ(S_OK, engine::WriteDevice(s.get(), d));
    const auto bytes = s.Bytes();
    EXPECT_EQ(22u, bytes.size());
    EXPECT_EQ(22u, engine::DeviceStreamSize(d));
    // Each text is a 4-byte count of code units, low byte first, followed by 2 bytes per unit with
    // no terminator; the type closes the record. That makes 4+2 for "M", 4 for the name, 4+4 for
    // "ab" and 4 for 77, 22 bytes in all.
    EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0, 'M', 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0, 77, 0, 0, 0}), bytes);
    MemoryStream in(bytes);
    engine::DeviceState back;
    ASSERT_EQ(S_OK, engine::ReadDevice(in.get(), back));
    EXPECT_EQ(u"M", back.model.value_or(u"-"));
    EXPECT_EQ(u"", back.name.value_or(u"-")) << "an unset text comes back empty";
    EXPECT_EQ(u"ab", back.id.value_or(u"-"));
    EXPECT_EQ(77, back.type);
}

TEST(DeviceStream, CutOrOversizedStreamsAreRefused) {
    const std::vector<BYTE> whole = {1, 0, 0, 0, 'M', 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0, 3, 0, 0, 0};
    // Tries each shorter length from 0 to 21 bytes, so a cut inside a count, inside a text,
    // between fields or within the type must be refused alike.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        MemoryStream in(std::vector<BYTE>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        engine::DeviceState d;
        EXPECT_EQ(RPC_E_INVALID_DATA, engine::ReadDevice(in.get(), d)) << cut;
    }
    // The first two rows claim far more text than follows: 01 80 00 00 is 32769 code units. The
    // last has a count of -1, read as no text, then two zero counts and the type 5, which together
    // form a complete record.
    const struct {
        std::vector<BYTE> bytes;
        HRESULT hr;
    } cases[] = {
        {{0xff, 0xff, 0xff, 0x7f, 'M', 0}, RPC_E_INVALID_DATA},                              // 2^31-1 code units
        {{0x01, 0x80, 0x00, 0x00, 'M', 0}, RPC_E_INVALID_DATA},                              // just over the cap
        {{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}, S_OK},                // negative: empty
    };
    for (const auto& c : cases) {
        MemoryStream in(c.bytes);
        engine::DeviceState d;
        EXPECT_EQ(c.hr, engine::ReadDevice(in.get(), d));
    }
}

}  // namespace
