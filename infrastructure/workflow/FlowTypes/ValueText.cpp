/*
 * Converts between numbers or bytes and UTF-16 text without using the locale for digits. The two
 * parsers differ in strictness: the decimal one takes what it can and ignores the rest, while the
 * hexadecimal one rejects the whole text on a bad character.
 */
#include "ValueText.h"
#include <cinttypes>
#include <cstdio>

namespace WFDescription {

std::u16string Decimal(int64_t n) {
    // The longest 64-bit values take 20 characters, sign included, plus the terminator.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRId64, n);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string Decimal(uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRIu64, n);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

long long LeadingDecimal(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    // Either sign is consumed, but at most one; "-12ab" gives -12 and a lone "-" gives 0.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Stops before the next step could pass INT64_MAX, keeping the digits read so far.
        if (v > (INT64_MAX - 9) / 10) break;
        v = v * 10 + (text[i] - u'0');
    }
    return negative ? -v : v;
}

std::u16string HexDigits(const uint8_t* bytes, size_t length) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

bool ParseHexDigits(std::u16string_view text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2) return false;
    // Filled separately and swapped in at the end, so a failure leaves the caller's bytes
    // unchanged. Empty text succeeds with no bytes.
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    bytes.swap(out);
    return true;
}

}  // namespace WFDescription
