// SHA-1 over the UTF-16LE code units of a text, in the three written forms
// the ticket services use (cache ids, short file names, the ticket's hash).
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tickets {

using Digest = std::array<uint8_t, 20>;

// SHA-1 of the text's code units, two bytes each, low byte first, no terminator.
Digest DigestOfText(std::u16string_view text);
// The same over texts one after the other, as over their concatenation.
Digest DigestOfTexts(std::initializer_list<std::u16string_view> texts);
// 40 upper-case hexadecimal digits.
std::u16string DigestHex(const Digest& d);
// 20 digits: bytes 0, 2, 4, ... 18 of the digest.
std::u16string DigestShortHex(const Digest& d);
// 20 pairs of upper-case digits separated by single spaces (59 characters).
std::u16string DigestSpaced(const Digest& d);

}  // namespace tickets
