// Quoting of caller-supplied text as an XPath 1.0 string literal, so an id or
// name with an apostrophe cannot change the query it is placed in.
#pragma once
#include <string>
#include <string_view>

namespace tickets {

// 'text' when the text has no apostrophe, "text" when it has no double quote,
// otherwise concat('...', "'", '...').
std::u16string XPathLiteral(std::u16string_view text);

}  // namespace tickets
