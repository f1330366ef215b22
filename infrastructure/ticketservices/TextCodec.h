// Decoding of document files (UTF-8 or UTF-16 by byte-order mark or zero
// bytes) and the UTF-16LE file form with its byte-order mark.
#pragma once
#include <string>
#include <string_view>

namespace tickets {

// UTF-16 in either byte order when a byte-order mark or a zero byte in the
// first pair shows it, otherwise UTF-8 (a leading EF BB BF is skipped).
std::u16string DecodeText(std::string_view bytes);
// FF FE followed by every code unit, low byte first.
std::string EncodeUtf16Le(std::u16string_view text);

}  // namespace tickets
