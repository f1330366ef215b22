/*
 * Converts between raw file bytes and UTF-16 text. DecodeText tests the first bytes in a fixed
 * order, marks before zero bytes, and hands 16-bit data to Utf16 and the rest to the UTF-8
 * conversion.
 */
#include "TextCodec.h"

#include "base/strconv.h"

namespace tickets {

namespace {
std::u16string Utf16(std::string_view b, bool bigEndian) {
    std::u16string out;
    out.reserve(b.size() / 2);
    // Needs a full pair each time, so an odd last byte is dropped.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        unsigned char lo = static_cast<unsigned char>(b[bigEndian ? i + 1 : i]);
        unsigned char hi = static_cast<unsigned char>(b[bigEndian ? i : i + 1]);
        out += static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
}
}  // namespace

std::u16string DecodeText(std::string_view b) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return Utf16(b.substr(2), false);
    if (b.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return Utf16(b.substr(2), true);
    // Without a mark, a leading ASCII character gives the order away: 00 3C is "<" in big-endian,
    // 3C 00 in little-endian. Nothing is stripped here.
    if (b.size() >= 2 && at(0) == 0 && at(1) != 0) return Utf16(b, true);
    if (b.size() >= 2 && at(0) != 0 && at(1) == 0) return Utf16(b, false);
    if (b.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) b.remove_prefix(3);
    return qv::ToUtf16(b);
}

std::string EncodeUtf16Le(std::u16string_view text) {
    std::string out;
    out.reserve(2 + text.size() * 2);
    out += '\xFF';
    out += '\xFE';
    // Works per code unit, so surrogate pairs pass through unchanged; U+20AC becomes AC 20.
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

}  // namespace tickets
