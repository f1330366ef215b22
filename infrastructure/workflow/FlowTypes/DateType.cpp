/*
 * Converts dates, clock times and durations between three raw forms (a seven-byte structure,
 * YYYYMMDD digits, a count of units) and their text. The calendar fields tm_ and the seconds time_
 * are the working value: SetRawValue and SetString fill them, and GetRawValue and GetString write
 * from them. A duration set from text fills time_ alone. The count form leaves its bytes to a
 * decoding type from the owning collection, and works in UTC where the others use local time.
 * SystemClockType wraps such a date and presents it as an XML element with Date and Time children.
 */
#include <cstdio>
#include <cstring>
#include "DataType.h"
#include "DataTypeCollection.h"
#include "ValueText.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/Logging.h"

namespace WFDescription {

namespace {

[[noreturn]] void InvalidDate() { throw CPException("Invalid Date: Device returns invalid date", E_FAIL); }

bool IsLeapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(long long year, long long month, long long day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays; the leap day is added to February alone, so
    // 2024-02-29 passes and 2023-02-29 does not.
    if (month < 1 || month > 12 || day < 1) return false;
    return day <= kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

void CheckDeviceDate(long long year, long long month, long long day) {
    if (IsValidDate(year, month, day)) return;
    QV_LOG(1, "Invalid Date: year %d, month %d, day %d", int(year), int(month), int(day));
    InvalidDate();
}

// The seconds of a device's count in its unit, read like LeadingDecimal;
// false when the count or the seconds do not fit 64 bits.
bool CountSeconds(std::u16string_view text, int64_t unit, int64_t& seconds) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int64_t count = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        if (__builtin_mul_overflow(count, 10, &count) || __builtin_add_overflow(count, text[i] - u'0', &count))
            return false;
    return !__builtin_mul_overflow(negative ? -count : count, unit, &seconds);
}

std::u16string Format(const char* format, int a, int b, int c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return qv::ToUtf16(buf);
}

// The pieces of a text between the separators.
std::vector<std::u16string_view> Split(std::u16string_view text, std::u16string_view separators) {
    // There is at least one piece, so callers may use the first unchecked, and a separator at the
    // end adds an empty one. The views point into text, which must outlive them.
    std::vector<std::u16string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || separators.find(text[i]) != std::u16string_view::npos) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

}  // namespace

DateType::DateType(Input input, Output output, Unit unit, const DataTypeCollection* owner, std::u16string decoder)
    : input_(input), output_(output), unit_(unit), owner_(owner), decoder_(std::move(decoder)) {}

int64_t DateType::UnitSeconds() const { return unit_ == Unit::Hour ? 3600 : unit_ == Unit::Minute ? 60 : 1; }

// The name is looked up at each use, not in the constructor, so the decoding type may be defined
// after this one in the collection.
DataType& DateType::Decoder() const {
    DataType* t = owner_ ? owner_->GetDataType(decoder_) : nullptr;
    if (!t) throw CPException("Invalid Date: the decoding type is not defined", E_FAIL);
    return *t;
}

void DateType::FromFields() {
    // -1 lets mktime work out daylight saving time for the date. The conversion also normalises
    // tm_, so a minute of 75 moves into the next hour, and sets the weekday.
    tm_.tm_isdst = -1;
    time_t t = input_ == Input::Integer ? timegm(&tm_) : mktime(&tm_);
    time_ = static_cast<int64_t>(t);
}

void DateType::ToFields() {
    time_t t = static_cast<time_t>(time_);
    struct tm out {};
    bool ok = input_ == Input::Integer ? gmtime_r(&t, &out) != nullptr : localtime_r(&t, &out) != nullptr;
    if (!ok) {
        QV_LOG(1, "Invalid Date");
        InvalidDate();
    }
    tm_ = out;
}

HRESULT DateType::SetRawValue(const uint8_t* bytes, size_t length) {
    DataType::SetRawValue(bytes, length);
    tm_ = {};
    switch (input_) {
    case Input::Structure: {
        if (length < 7) {
            QV_LOG(1, "Invalid Date: year %d, month %d, day %d", At(0), At(1), At(2));
            InvalidDate();
        }
        CheckDeviceDate(At(0) + 2000, At(1), At(2));
        tm_.tm_year = At(0) + 100;
        tm_.tm_mon = At(1) - 1;
        tm_.tm_mday = At(2);
        tm_.tm_wday = At(3) - 1;
        tm_.tm_hour = At(4);
        tm_.tm_min = At(5);
        tm_.tm_sec = At(6);
        FromFields();
        break;
    }
    case Input::String: {
        size_t from = IsPrefixed() && HasSymbolSetPrefix(RawData(), RawLength()) ? 2 : 0;
        size_t to = from;
        while (to < RawLength() && At(to) != 0) ++to;
        std::u16string text(RawData() + from, RawData() + to);
        if (text.size() < 6) {
            QV_LOG(1, "Invalid Date: Could not parse value as YYYYMMDD");
            InvalidDate();
        }
        // A part with a character other than a digit becomes 0, which CheckDeviceDate then refuses
        // as a month or day.
        auto part = [&](size_t at, size_t n) {
            std::u16string_view p = std::u16string_view(text).substr(std::min(at, text.size()), n);
            for (char16_t c : p)
                if (c < u'0' || c > u'9') return 0LL;
            return LeadingDecimal(p);
        };
        long long year = part(0, 4), month = part(4, 2), day = part(6, 2);
        CheckDeviceDate(year, month, day);
        tm_.tm_year = int(year - 1900);
        tm_.tm_mon = int(month - 1);
        tm_.tm_mday = int(day);
        FromFields();
        break;
    }
    case Input::Integer: {
        // A decoding type naming this one again would never end.
        if (decoding_) throw CPException("Invalid Date: the decoding type refers to itself", E_FAIL);
        // The flag is set only while the decoding type runs, and the catch clears it too, since a
        // flag left behind would make later conversions throw.
        decoding_ = true;
        std::u16string count;
        try {
            DataType& d = Decoder();
            // The decoding type is the collection's own object, so its value is overwritten here;
            // do not count on it keeping one between calls.
            d.SetRawValue(bytes, length);
            d.GetString(count);
        } catch (...) {
            decoding_ = false;
            throw;
        }
        decoding_ = false;
        int64_t seconds = 0;
        if (!CountSeconds(count, UnitSeconds(), seconds)) {
            QV_LOG(1, "Invalid Date");
            InvalidDate();
        }
        time_ = seconds;
        ToFields();
        break;
    }
    }
    return S_OK;
}

HRESULT DateType::GetRawValue(const uint8_t*& bytes, size_t& length) {
    switch (input_) {
    case Input::Structure: {
        int year = tm_.tm_year + 1900;
        // The year has one byte, counted from 2000, so 2255 is the last one that fits.
        if (year < 2000 || year > 2255) throw CPException("Invalid Date: the year cannot be written to the device", E_FAIL);
        StoreRaw({uint8_t(year - 2000), uint8_t(tm_.tm_mon + 1), uint8_t(tm_.tm_mday), uint8_t(tm_.tm_wday + 1),
                  uint8_t(tm_.tm_hour), uint8_t(tm_.tm_min), uint8_t(tm_.tm_sec)});
        break;
    }
    case Input::String: {
        char buf[40];
        int n = std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d", tm_.tm_year + 1900, tm_.tm_mon + 1, tm_.tm_mday);
        std::vector<uint8_t> out;
        if (IsPrefixed()) out = {0x01, 0x15};
        out.insert(out.end(), buf, buf + n);
        out.insert(out.end(), 3, 0);
        StoreRaw(out);
        break;
    }
    case Input::Integer: {
        if (decoding_) throw CPException("Invalid Date: the decoding type refers to itself", E_FAIL);
        // Fetched before the flag is set, because Decoder may throw outside the try block and
        // would leave the flag on.
        DataType& d = Decoder();
        decoding_ = true;
        HRESULT hr;
        try {
            // The division drops a started unit: 5430 seconds in minutes are written as 90.
            hr = d.SetString(Decimal(time_ / UnitSeconds()));
            if (SUCCEEDED(hr)) {
                const uint8_t* b = nullptr;
                size_t n = 0;
                hr = d.GetRawValue(b, n);
                // The bytes at b belong to the decoding type, so they are copied into this
                // object's own buffer.
                if (SUCCEEDED(hr)) StoreRaw(std::vector<uint8_t>(b, b + n));
            }
        } catch (...) {
            decoding_ = false;
            throw;
        }
        decoding_ = false;
        if (FAILED(hr)) return hr;
        break;
    }
    }
    return DataType::GetRawValue(bytes, length);
}

HRESULT DateType::GetString(std::u16string& text) {
    switch (output_) {
    case Output::Date: text = Format("%.4d-%.2d-%.2d", tm_.tm_year + 1900, tm_.tm_mon + 1, tm_.tm_mday); break;
    case Output::DateTime:
        text = Format("%.4d-%.2d-%.2d", tm_.tm_year + 1900, tm_.tm_mon + 1, tm_.tm_mday) + u'T' +
               Format("%.2d:%.2d:%.2d", tm_.tm_hour, tm_.tm_min, tm_.tm_sec);
        break;
    case Output::Time: text = Format("%.2d:%.2d:%.2d", tm_.tm_hour, tm_.tm_min, tm_.tm_sec); break;
    case Output::Duration: {
        // Written in the one unit of the type, without larger units: 5400 seconds give "PT90M" for
        // minutes, and -5400 give "-PT90M".
        int64_t count = time_ / UnitSeconds();
        text = count < 0 ? u"-PT" : u"PT";
        text += Decimal(static_cast<uint64_t>(count < 0 ? -count : count));
        text += unit_ == Unit::Hour ? u'H' : unit_ == Unit::Minute ? u'M' : u'S';
        break;
    }
    }
    return S_OK;
}

HRESULT DateType::SetString(const std::u16string& text) {
    if (output_ == Output::Duration) {
        std::u16string_view t(text);
        bool negative = t.starts_with(u"-P");
        if (!negative && !t.starts_with(u"P")) throw CPException("Invalid duration", E_FAIL);
        t.remove_prefix(negative ? 2 : 1);
        // Each number counts in the unit of the letter behind it; units come
        // largest first and the smallest must be the type's own.
        const int64_t kLimit = int64_t(1) << 40;
        bool timePart = false, digits = false, convertible = true;
        int64_t number = 0, total = 0, last = 0;
        int lastRank = 0;
        for (char16_t c : t) {
            if (c >= u'0' && c <= u'9') {
                number = number * 10 + (c - u'0');
                // Holding number and total to 2 to the 40th keeps the arithmetic in range: the
                // largest factor, 86400, is below 2 to the 17th, so a product stays under 2 to the
                // 57th.
                if (number > kLimit) throw CPException("Invalid duration", E_FAIL);
                digits = true;
                continue;
            }
            // "T" may come once and not straight after digits, which would lack their unit. It
            // switches the meaning of "M": "P1M" is a month, "PT1M" a minute.
            if (c == u'T') {
                if (timePart || digits) throw CPException("Invalid duration", E_FAIL);
                timePart = true;
                continue;
            }
            // rank orders the units, largest first; seconds 0: no fixed length
            int rank;
            int64_t seconds;
            // Years and months are accepted as units but have no fixed number of seconds, so a
            // duration with one of them is refused at the end.
            if (!timePart && c == u'Y') rank = 6, seconds = 0;
            else if (!timePart && c == u'M') rank = 5, seconds = 0;
            else if (!timePart && c == u'D') rank = 4, seconds = 86400;
            else if (timePart && c == u'H') rank = 3, seconds = 3600;
            else if (timePart && c == u'M') rank = 2, seconds = 60;
            else if (timePart && c == u'S') rank = 1, seconds = 1;
            else throw CPException("Invalid duration", E_FAIL);
            // Ranks must fall strictly, so "PT5M1H" and a repeated unit are refused, as is a
            // letter with no number.
            if (!digits || (lastRank && rank >= lastRank)) throw CPException("Invalid duration", E_FAIL);
            if (!seconds) convertible = false;
            total += number * seconds;
            if (total > kLimit) throw CPException("Invalid duration", E_FAIL);
            last = seconds;
            lastRank = rank;
            number = 0;
            digits = false;
        }
        if (digits) throw CPException("Invalid duration", E_FAIL);
        // "PT1H30M" adds up to 5400 and ends in minutes, so only a type counting minutes takes it.
        // "PT1H" is refused there although it is a whole number of minutes, and "P1D" is refused
        // for every unit, since none is a day.
        if (!lastRank || !convertible || last != UnitSeconds()) throw CPException("Invalid unit", E_FAIL);
        tm_ = {};
        time_ = negative ? -total : total;
        return S_OK;
    }
    struct tm fields {};
    bool any = false;
    // "2024-03-05T14:07:09Z" splits into a date, a time and an empty piece; a piece with neither
    // ":" nor "-" is passed over. Either a date or a time alone is enough.
    for (std::u16string_view piece : Split(text, u"TZ")) {
        if (piece.find(u':') != std::u16string_view::npos) {
            auto p = Split(piece, u":");
            fields.tm_hour = int(LeadingDecimal(p[0]));
            fields.tm_min = p.size() > 1 ? int(LeadingDecimal(p[1])) : 0;
            fields.tm_sec = p.size() > 2 ? int(ToUnsignedInt(p[2])) : 0;
            any = true;
        } else if (piece.find(u'-') != std::u16string_view::npos) {
            auto p = Split(piece, u"-");
            long long year = LeadingDecimal(p[0]), month = p.size() > 1 ? LeadingDecimal(p[1]) : 0,
                      day = p.size() > 2 ? LeadingDecimal(p[2]) : 0;
            if (!IsValidDate(year, month, day)) return kCannotConvert;
            fields.tm_year = int(year - 1900);
            fields.tm_mon = int(month - 1);
            fields.tm_mday = int(day);
            any = true;
        }
    }
    if (!any) return kCannotConvert;
    // Assigned only after all pieces were read, so refused text leaves the former date.
    tm_ = fields;
    FromFields();
    return S_OK;
}

// --- SystemClockType -----------------------------------------------------------------

SystemClockType::SystemClockType(DateType::Input input, DateType::Output output) : date_(input, output) {
    xmlForm_ = true;
    std::u16string ns = DictionariesNamespace();
    HRESULT why = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&why);
    if (!doc) throw CPException("Failed to create xml document", why);
    template_ = CPXMLDocumentPtr(doc.get());
    // Both children exist from the start, because GetNode fills them in and does not create them.
    if (!template_.loadXML(u"<dd:SystemClock xmlns:dd='" + ns + u"'><dd:Date/><dd:Time/></dd:SystemClock>"))
        throw CPException("Failed to load XML Document", E_FAIL);
    try {
        // XPath does not see the prefixes declared in the document; without this property the dd:
        // paths in GetNode would not resolve.
        template_.setProperty(u"SelectionNamespaces", (u"xmlns:dd='" + ns + u"'").c_str());
    } catch (const CPException& e) {
        throw CPException("Failed to set namespaces", e.GetCode());
    }
}

void SystemClockType::SetPrefixed(bool prefixed) {
    DataType::SetPrefixed(prefixed);
    date_.SetPrefixed(prefixed);
}

CPXMLNodePtr SystemClockType::GetNode() {
    std::u16string t;
    date_.GetString(t);
    // "2024-03-05T14:07:09" is cut at the "T"; text without one, such as a plain date, goes whole
    // into both elements.
    size_t at = t.find(u'T');
    std::u16string date = at == std::u16string::npos ? t : t.substr(0, at);
    std::u16string time = at == std::u16string::npos ? t : t.substr(at + 1);
    CPXMLNodePtr root = template_.AsNode();
    root.selectSingleNode(u"/dd:SystemClock/dd:Date").put_text(date);
    root.selectSingleNode(u"/dd:SystemClock/dd:Time").put_text(time);
    CPXMLNodePtr copy;
    // The caller gets a deep copy, since the next call overwrites the texts in template_.
    CPCheck(template_.documentElement().AsNode()->cloneNode(VARIANT_TRUE, &copy));
    return copy;
}

void SystemClockType::SetNode(const CPXMLNodePtr& node) {
    if (!node) return;
    // The children are found by namespace, whatever prefix the caller's document gives them.
    const std::u16string ns = DictionariesNamespace();
    std::u16string date, time;
    for (CPXMLNodePtr c = node.firstChild(); c; c = c.nextSibling()) {
        if (c.nodeType() != NODE_ELEMENT || c.namespaceURI().str() != ns) continue;
        std::u16string name = c.baseName().str();
        if (name == u"Date" && date.empty()) date = c.text().str();
        else if (name == u"Time" && time.empty()) time = c.text().str();
    }
    // A missing child leaves its side of the "T" empty, which DateType::SetString passes over, so
    // a date or a time alone is enough.
    date_.SetString(date + u"T" + time);
}

}  // namespace WFDescription
