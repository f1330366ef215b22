/*
 * Turns texts into typed values and compares them for the rule operators. CreateSolutionData picks
 * the class for a type, lets it cut the text with Extract and read it with Parse, and gives null
 * when that fails, so a value that exists has been parsed. CompareSolutionData and
 * CheckDateOperator then map an operator to a method or a date range. Values of different classes
 * do not match under any operator, except a date against a number of days. Dates are held as OLE
 * day numbers, which makes ranges plain arithmetic.
 */
#include "SolutionData.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <vector>

#include "DateTime.h"
#include "EngineText.h"

namespace SolutionDataNS {
namespace {

using Text = std::u16string;

void Lower(Text& t) { t = engine::AsciiLower(t); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAlnum(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The leading decimal integer as the C library reads it: white space, a
// sign, digits. Nothing without a digit or outside 64 bits.
std::optional<long long> LeadingInteger(const Text& t) {
    // Text after the digits is ignored: " -12 ppm" gives -12.
    size_t i = 0;
    while (i < t.size() && IsSpace(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    if (i >= t.size() || !IsDigit(t[i])) return std::nullopt;
    long long v = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
        // Tested before the multiplication, because signed overflow would be undefined.
        if (v > (LLONG_MAX - (t[i] - u'0')) / 10) return std::nullopt;
        v = v * 10 + (t[i] - u'0');
    }
    return negative ? -v : v;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, as it indexes the table; CalendarDate checks that before it calls.
int DaysIn(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

// The OLE date of a calendar day, or nothing outside 1..9999 and the month's days.
std::optional<double> CalendarDate(long long y, long long m, long long d) {
    // The day is tested last, since DaysIn needs a valid month and the narrowing to int a checked
    // range.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysIn(static_cast<int>(y), static_cast<int>(m)))
        return std::nullopt;
    qv::support::DateTime t;
    t.Set(qv::support::DateTime::Year, y);
    t.Set(qv::support::DateTime::Month, m);
    t.Set(qv::support::DateTime::Day, d);
    return qv::support::ToVariantTime(t);
}

// Years up to 50 belong to 2000 and the rest to 1900: 50 gives 2050 and 51 gives 1951. Meant for
// values below 100.
int WidenedYear(long long y) { return static_cast<int>(y <= 50 ? 2000 + y : 1900 + y); }

// "xx xx xx" byte notation: n bytes, lower-case pairs parted by single spaces.
std::optional<std::vector<unsigned>> Bytes(const Text& t, size_t n) {
    // n pairs with single spaces take 3n - 1 characters. The rounding admits up to two more, which
    // are ignored: 23 to 25 characters for n = 8. Upper-case digits are refused, so callers lower
    // the text first.
    if ((t.size() + 1) / 3 != n) return std::nullopt;
    std::vector<unsigned> out;
    auto hex = [](char16_t c) -> int {
        if (IsDigit(c)) return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < n; ++i) {
        const size_t at = 3 * i;
        if (at + 1 >= t.size()) return std::nullopt;
        const int hi = hex(t[at]), lo = hex(t[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        if (i + 1 < n && (at + 2 >= t.size() || t[at + 2] != u' ')) return std::nullopt;
        out.push_back(static_cast<unsigned>(hi * 16 + lo));
    }
    return out;
}

// Runs of digits for the fields of a pattern like "M-D-Y", in its order.
std::optional<double> Delimited(const Text& t, const char* order) {
    // For "12/31/99" and the order "MDY", the runs 12, 31 and 99 land in month, day and year, and
    // the year widens to 1999. Whatever is not a digit separates, and text after the third run is
    // ignored.
    long long field[3] = {0, 0, 0};  // year, month, day
    size_t i = 0;
    for (const char* f = order; *f; ++f) {
        while (i < t.size() && !IsDigit(t[i])) ++i;
        if (i >= t.size()) return std::nullopt;  // a field missing: no date
        long long v = 0;
        size_t digits = 0;
        // Nine digits at most are added up, which keeps v far from overflow; a longer run is still
        // counted and then refused.
        for (; i < t.size() && IsDigit(t[i]); ++i, ++digits)
            if (digits < 9) v = v * 10 + (t[i] - u'0');
        if (digits > 9) return std::nullopt;
        field[*f == 'Y' ? 0 : *f == 'M' ? 1 : 2] = v;
    }
    if (field[0] < 100) field[0] = WidenedYear(field[0]);
    return CalendarDate(field[0], field[1], field[2]);
}

// Unlike LeadingInteger it wants exactly n digits, without spaces or a sign.
std::optional<long long> Digits(const Text& t, size_t from, size_t n) {
    if (from + n > t.size()) return std::nullopt;
    long long v = 0;
    for (size_t i = from; i < from + n; ++i) {
        if (!IsDigit(t[i])) return std::nullopt;
        v = v * 10 + (t[i] - u'0');
    }
    return v;
}

// 0 only for the texts allowed to mean it.
std::optional<long long> Counted(const Text& t, std::initializer_list<const char16_t*> zeros) {
    // LeadingInteger reads "0.5" or "0 days" as 0. Demanding an exact zero text keeps such texts
    // from passing as a real zero.
    auto v = LeadingInteger(t);
    if (!v) return std::nullopt;
    if (*v == 0) {
        for (const char16_t* z : zeros)
            if (t == z) return 0;
        return std::nullopt;
    }
    return v;
}

// The six orderings of a value class, from its Order(other) (negative,
// zero, positive), for a right operand of the same class only.
template <class Self, class Base = SolutionData> class Ordered : public Base {
public:
    // Each ordering goes through By, so an operand of another class makes all six false, Different
    // included: a failed type match is not a difference.
    bool Equals(const SolutionData& o) const override { return By(o, [](int c) { return c == 0; }); }
    bool Different(const SolutionData& o) const override { return By(o, [](int c) { return c != 0; }); }
    bool Less(const SolutionData& o) const override { return By(o, [](int c) { return c < 0; }); }
    bool Greater(const SolutionData& o) const override { return By(o, [](int c) { return c > 0; }); }
    bool LessOrEqual(const SolutionData& o) const override { return By(o, [](int c) { return c <= 0; }); }
    bool GreaterOrEqual(const SolutionData& o) const override { return By(o, [](int c) { return c >= 0; }); }

private:
    // The derived class passes itself as Self, so Order is called without being virtual. The cast
    // of this holds only if Self really derives from this instance of the template.
    template <class F> bool By(const SolutionData& o, F f) const {
        auto* r = dynamic_cast<const Self*>(&o);
        return r && f(static_cast<const Self*>(this)->Order(*r));
    }
};

// Compares instead of subtracting, which could overflow for int32_t values of opposite sign.
template <class T> int Sign(T a, T b) { return a < b ? -1 : b < a ? 1 : 0; }

class NumberData final : public Ordered<NumberData> {
public:
    // Accepts the 32-bit range, and zero only when written exactly "0": "007" gives 7, but "00"
    // and " 0" are refused. The format is not used.
    bool Parse(int, Text t) override {
        auto v = LeadingInteger(t);
        if (!v || *v < INT32_MIN || *v > INT32_MAX) return false;
        if (*v == 0 && t != u"0") return false;
        value = static_cast<int32_t>(*v);
        return true;
    }
    int Order(const NumberData& r) const { return Sign(value, r.value); }
    int32_t value = 0;
};

// What strings and binary texts share: the text tests.
class TextTests : public SolutionData {
public:
    Text text;

protected:
    // Must be true only for an operand whose class derives from TextTests, since Right casts
    // without a further check.
    virtual bool Comparable(const SolutionData& o) const = 0;
    const Text* Right(const SolutionData& o) const {
        return Comparable(o) ? &static_cast<const TextTests&>(o).text : nullptr;
    }

public:
    bool Contains(const SolutionData& o) const override {
        const Text* r = Right(o);
        return r && text.find(*r) != Text::npos;
    }
    bool StartsWith(const SolutionData& o) const override {
        const Text* r = Right(o);
        // compare looks at no more than the text holds, so a shorter text comes out unequal
        // instead of failing.
        return r && text.compare(0, r->size(), *r) == 0 && text.size() >= r->size();
    }
    bool EndsWith(const SolutionData& o) const override {
        const Text* r = Right(o);
        // The size test has to come first: with a longer right text the unsigned subtraction would
        // wrap.
        return r && text.size() >= r->size() && text.compare(text.size() - r->size(), r->size(), *r) == 0;
    }
};

class StringData final : public TextTests {
public:
    // Case is settled here once, so the later tests are plain comparisons. A regular expression on
    // the right side is parsed the same way and is lowered along with the text.
    bool Parse(int f, Text t) override {
        if (f != caseSensitive && f != caseInsensitive) return false;
        format = f;
        if (f == caseInsensitive) Lower(t);
        text = std::move(t);
        return true;
    }
    bool Equals(const SolutionData& o) const override {
        const Text* r = Right(o);
        return r && text == *r;
    }
    bool Different(const SolutionData& o) const override {
        const Text* r = Right(o);
        return r && text != *r;
    }
    // Undecided makes both regular expression tests false, so neither may be computed as the
    // negation of the other. That covers an expression that does not compile, a match stopped by a
    // limit and operands of different formats.
    bool EqualsRegExp(const SolutionData& o) const override { return Search(o) == engine::RulePattern::Outcome::Match; }
    bool DifferentRegExp(const SolutionData& o) const override {
        return Search(o) == engine::RulePattern::Outcome::NoMatch;
    }
    int format = 0;

private:
    // Both sides must have the same case format, because a lowered text and an untouched one
    // cannot be compared fairly; otherwise every test here is false.
    bool Comparable(const SolutionData& o) const override {
        auto* r = dynamic_cast<const StringData*>(&o);
        return r && r->format == format;
    }
    engine::RulePattern::Outcome Search(const SolutionData& o) const {
        const Text* r = Right(o);
        if (!r) return engine::RulePattern::Outcome::Undecided;
        auto pattern = engine::RulePattern::Compile(*r);
        return pattern ? pattern->Search(text) : engine::RulePattern::Outcome::Undecided;
    }
};

class BinaryData final : public Ordered<BinaryData, TextTests> {
public:
    // Start and length count bytes, and each byte takes three characters with its space. Start 1
    // and length 2 on "0a 1b 2c 3d" become 3 and 6, cut "1b 2c " and lose the trailing space.
    // Negative values pass unscaled, as they mean no limit, and the products are clamped because
    // three times an int may not fit an int.
    Text Extract(int start, int length, Text t) const override {
        const long long s = start < 0 ? start : 3LL * start, l = length < 0 ? length : 3LL * length;
        Text out = SolutionData::Extract(static_cast<int>(std::max<long long>(std::min<long long>(s, INT_MAX), INT_MIN)),
                                         static_cast<int>(std::max<long long>(std::min<long long>(l, INT_MAX), INT_MIN)),
                                         std::move(t));
        if (!out.empty() && out.back() == u' ') out.pop_back();
        return out;
    }
    bool Parse(int, Text t) override {
        Lower(t);
        text = std::move(t);
        return true;
    }
    // Digits sort before the letters a to f, so for lower-case pairs the text order is the byte
    // order; of two texts where one begins the other, the shorter is less.
    int Order(const BinaryData& r) const { return text.compare(r.text); }

private:
    bool Comparable(const SolutionData& o) const override { return dynamic_cast<const BinaryData*>(&o) != nullptr; }
};

// Compares after padding the shorter text with leading zeros.
int Padded(const Text& a, const Text& b) {
    // Makes digit texts of different length compare by value: "9" against "10" becomes "09"
    // against "10" and is less. An empty text equals any run of zeros.
    const size_t n = std::max(a.size(), b.size());
    return (Text(n - a.size(), u'0') + a).compare(Text(n - b.size(), u'0') + b);
}

class SerialData final : public Ordered<SerialData> {
public:
    bool Parse(int, Text t) override {
        Lower(t);
        text = std::move(t);
        return true;
    }
    int Order(const SerialData& r) const { return Padded(text, r.text); }
    Text text;
};

class DateData final : public Ordered<DateData> {
public:
    // Each format leaves v empty when the text does not fit, and the single test after the switch
    // then refuses the value.
    bool Parse(int f, Text t) override {
        Lower(t);
        std::optional<double> v;
        switch (f) {
            case UndelimitedDate:
                // The length tells the two forms apart: "20240229" has a four-digit year, "991231"
                // a two-digit one that widens to 1999.
                if (t.size() == 8) {
                    auto y = Digits(t, 0, 4), m = Digits(t, 4, 2), d = Digits(t, 6, 2);
                    if (y && m && d) v = CalendarDate(*y, *m, *d);
                } else if (t.size() == 6) {
                    auto y = Digits(t, 0, 2), m = Digits(t, 2, 2), d = Digits(t, 4, 2);
                    if (y && m && d) v = CalendarDate(WidenedYear(*y), *m, *d);
                }
                break;
            case XDMDate: v = Delimited(t, "YMD"); break;
            case USDate: v = Delimited(t, "MDY"); break;
            case EMEADate: v = Delimited(t, "DMY"); break;
            // Seconds since 1970, taken as a UTC day; the time of day is dropped.
            case EpochSeconds: {
                auto s = Counted(t, {u"0"});
                if (!s || *s < 0) break;
                time_t secs = static_cast<time_t>(*s);
                struct tm tm {};
                if (!gmtime_r(&secs, &tm)) break;
                v = CalendarDate(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday);
                break;
            }
            case FileTime: {
                auto b = Bytes(t, 8);
                if (!b) break;
                unsigned long long ft = 0;
                // The bytes stand lowest first, so the loop runs from the last to the first to
                // build the number.
                for (size_t i = 8; i-- > 0;) ft = (ft << 8) | (*b)[i];
                // A file time counts units of 100 nanoseconds from 1 January 1601. The integer
                // division gives whole days, and 109205 is the distance from there to 30 December
                // 1899, day 0 of OLE dates.
                const double days = std::floor(static_cast<double>(ft / 864000000000ULL)) - 109205.0;
                if (days > 2958465.0) break;  // past 31 December 9999
                v = days;
                break;
            }
            case PMLBinaryDate: {
                auto b = Bytes(t, 7);
                if (!b || (*b)[0] > 99) break;
                // The split lies one year lower than in WidenedYear: 50 means 1950 here. The three
                // leading bytes are year, month and day; the other four must be valid pairs but
                // are not used.
                v = CalendarDate((*b)[0] < 50 ? 2000 + (*b)[0] : 1900 + (*b)[0], (*b)[1], (*b)[2]);
                break;
            }
            // Two digits of years since 1990, then a day number counted in months of 30 days.
            // "15045" gives the year 2005 and day 45: the month is (45 + 29) / 30 = 2 and the day
            // 45 - 30 = 15, so 15 February 2005. Days above 360 lead to month 13, which
            // CalendarDate refuses.
            case BornOnDate: {
                if (t.size() < 3 || t.size() > 5) break;
                auto y = Counted(t.substr(0, 2), {u"0", u"00"});
                auto d = Counted(t.substr(2), {u"0", u"00", u"000"});
                if (!y || !d || *d <= 0 || *y < 0) break;
                const long long month = (*d + 29) / 30;
                v = CalendarDate(1990 + *y, month, *d - 30 * (month - 1));
                break;
            }
            default: break;
        }
        if (!v) return false;
        value = *v;
        return true;
    }
    int Order(const DateData& r) const { return Sign(value, r.value); }
    double value = 0;
};

class VersionData final : public Ordered<VersionData> {
public:
    // Splits into up to four parts kept as texts, so that letters in a version survive. The parts
    // not filled stay empty.
    bool Parse(int f, Text t) override {
        Lower(t);
        for (Text& p : part) p.clear();
        size_t filled = 0;
        if (f >= NoDotVersion && f <= ThreeDotVersion) {
            // The dotted formats must be numbered in sequence, since their distance from
            // NoDotVersion is the number of dots required. With fewer dots the text is refused;
            // more of them end up in the last part and are cut off there.
            const int dots = f - NoDotVersion;
            size_t at = 0;
            for (int i = 0; i < dots; ++i) {
                const size_t dot = t.find(u'.', at);
                if (dot == Text::npos) return false;
                part[i] = t.substr(at, dot - at);
                at = dot + 1;
            }
            part[dots] = t.substr(at);
            filled = static_cast<size_t>(dots) + 1;
            for (size_t i = 0; i < filled; ++i) {
                Text& p = part[i];
                if (i + 1 < filled || filled == 1) {
                    size_t k = p.size();
                    while (k > 0 && IsAlnum(p[k - 1])) --k;
                    p.erase(0, k);
                } else {
                    size_t k = 0;
                    while (k < p.size() && IsAlnum(p[k])) ++k;
                    p.resize(k);
                }
            }
            return true;
        }
        if (f == RegBinaryVersion) {
            auto b = Bytes(t, 8);
            if (!b) return false;
            for (int i = 0; i < 4; ++i) {
                // The number is stored lowest byte first and its highest word is the first part:
                // "04 00 03 00 02 00 01 00" gives 1, 2, 3 and 4.
                const int word = static_cast<int16_t>(((*b)[7 - 2 * i] << 8) | (*b)[6 - 2 * i]);
                const std::string s = std::to_string(word);
                part[i].assign(s.begin(), s.end());
            }
            return true;
        }
        return false;
    }
    int Order(const VersionData& r) const {
        for (int i = 0; i < 4; ++i)
            if (int c = Padded(part[i], r.part[i])) return c;
        return 0;
    }
    Text part[4];
};

// One reading of the clock, so that year, month, weekday and day number belong to the same local
// day even around midnight.
struct LocalNow {
    int year, month, weekday;  // weekday 1 Sunday .. 7 Saturday
    double today;
};
LocalNow Now() {
    const time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday + 1,
            *CalendarDate(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday)};
}

}  // namespace

// A start at or past the end gives an empty text, a negative start counts as the beginning and a
// negative length as the rest. On "abcdef", start 2 and length 3 give "cde", and -1 with -1 the
// whole text. BinaryData overrides this to count in bytes.
std::u16string SolutionData::Extract(int start, int length, std::u16string text) const {
    const long long n = static_cast<long long>(text.size()), s = start, l = length;
    if (s >= n) return {};
    if (s >= 0) return l < 0 || l >= n - s ? text.substr(static_cast<size_t>(s)) : text.substr(static_cast<size_t>(s), static_cast<size_t>(l));
    return l < 0 || l >= n ? text : text.substr(0, static_cast<size_t>(l));
}

// Null means an unlisted type, such as typeAny, or a text that does not parse. Callers take it as
// no match and not as an error. Extract must run before Parse, as the formats expect the cut text.
std::unique_ptr<SolutionData> CreateSolutionData(int type, int format, int start, int length, std::u16string text) {
    std::unique_ptr<SolutionData> v;
    switch (type) {
        case typeNumber: v = std::make_unique<NumberData>(); break;
        case typeString: v = std::make_unique<StringData>(); break;
        case typeBinary: v = std::make_unique<BinaryData>(); break;
        case typeDate: v = std::make_unique<DateData>(); break;
        case typeVersion: v = std::make_unique<VersionData>(); break;
        case typeSerial: v = std::make_unique<SerialData>(); break;
        default: return nullptr;
    }
    if (!v->Parse(format, v->Extract(start, length, std::move(text)))) return nullptr;
    return v;
}

double Today() { return Now().today; }

// A null right side is false for each operator, different included. The left side is a reference,
// so callers test it first.
bool CompareSolutionData(const SolutionData& l, const SolutionData* r, int op) {
    if (!r) return false;
    switch (op) {
        case equals: return l.Equals(*r);
        case different: return l.Different(*r);
        case less: return l.Less(*r);
        case greater: return l.Greater(*r);
        case lessOrEqual: return l.LessOrEqual(*r);
        case greaterOrEqual: return l.GreaterOrEqual(*r);
        case equalsRegExp: return l.EqualsRegExp(*r);
        case differentRegExp: return l.DifferentRegExp(*r);
        case contains: return l.Contains(*r);
        case startsWith: return l.StartsWith(*r);
        case endsWith: return l.EndsWith(*r);
        case lastDays:
        case nextDays: {
            auto* date = dynamic_cast<const DateData*>(&l);
            auto* days = dynamic_cast<const NumberData*>(r);
            if (!date || !days) return false;
            // Both ends count: lastDays with 3 covers today and the three days before it. A
            // negative number of days leaves an empty range, hence false.
            const double today = Today();
            return op == lastDays ? today - days->value <= date->value && date->value <= today
                                  : today <= date->value && date->value <= today + days->value;
        }
        default: return false;
    }
}

// Accepts null, since dynamic_cast passes it on as null, and answers false for it as for a value
// that is no date.
bool CheckDateOperator(const SolutionData* value, int op) {
    auto* date = dynamic_cast<const DateData*>(value);
    if (!date) return false;
    const LocalNow now = Now();
    const qv::support::DateTime d = qv::support::FromVariantTime(date->value);
    const int y = d.Get(qv::support::DateTime::Year), m = d.Get(qv::support::DateTime::Month);
    const double v = date->value, today = now.today;
    const int w = now.weekday;
    switch (op) {
        case previousYear: return y == now.year - 1;
        case nextYear: return y == now.year + 1;
        // January has to look at December of the year before, and nextMonth turns December the
        // same way.
        case previousMonth: return now.month == 1 ? y == now.year - 1 && m == 12 : y == now.year && m == now.month - 1;
        case nextMonth: return now.month == 12 ? y == now.year + 1 && m == 1 : y == now.year && m == now.month + 1;
        case previousWeek:
            // Weeks run from Monday to Sunday, and Sunday is weekday 1 though it ends the week,
            // hence its own case. On Wednesday the 10th (w = 4) the range is the 1st to the 7th;
            // on Sunday the 14th it is again the 1st to the 7th.
            return w == 1 ? today - 13 <= v && v <= today - 7 : today - (w + 5) <= v && v <= today - (w - 1);
        case nextWeek:
            // Wednesday the 10th gives the 15th to the 21st, and so does Sunday the 14th with its
            // next day as the start.
            return w == 1 ? today + 1 <= v && v <= today + 7 : today + (9 - w) <= v && v <= today + (15 - w);
        default: return false;
    }
}

// Lets other code read the day number although DateData is local to this source; null and other
// classes give nothing.
std::optional<double> DateOf(const SolutionData* value) {
    auto* date = dynamic_cast<const DateData*>(value);
    return date ? std::optional<double>(date->value) : std::nullopt;
}

}  // namespace SolutionDataNS
