// Text helpers the value types share (private to the library).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace WFDescription {

inline bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string Decimal(int64_t n);
std::u16string Decimal(uint64_t n);

// Leading decimal number (white space and a sign first); 0 when none.
long long LeadingDecimal(std::u16string_view text);

// Two uppercase hexadecimal digits per byte, no separators.
std::u16string HexDigits(const uint8_t* bytes, size_t length);
// The value of one hexadecimal digit in either case; -1 for another character.
int HexDigitValue(char16_t c);
// Pairs of hexadecimal digits; false for an odd count or another character.
bool ParseHexDigits(std::u16string_view text, std::vector<uint8_t>& bytes);

// Whether a value begins with the two-byte symbol-set prefix (0x01 and any
// byte, or 0xFD 0xE8).
inline bool HasSymbolSetPrefix(const uint8_t* bytes, size_t length) {
    return length >= 2 && (bytes[0] == 0x01 || (bytes[0] == 0xFD && bytes[1] == 0xE8));
}

}  // namespace WFDescription
