// Text of a web answer: bytes to UTF-16 by the charset its Content-Type
// names ("text/html; charset=iso-8859-1"), UTF-8 when it names none. Bytes
// that do not decode become U+FFFD; zero bytes stay in the text.
#pragma once
#include <string>
#include <string_view>

namespace qv::net {

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string CharsetOf(std::string_view contentType);
std::u16string DecodeText(std::string_view bytes, std::string_view contentType);

}  // namespace qv::net
