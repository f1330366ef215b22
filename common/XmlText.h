// Quoting of caller-supplied text placed in XPath expressions and XML
// markup, so an id or name with quotes or markup cannot change the query
// or the document it is placed in.
#pragma once
#include <string>
#include <string_view>

namespace qv {

// 'text' when the text has no apostrophe, "text" when it has no double quote,
// otherwise concat('...', "'", '...').
std::u16string XPathLiteral(std::u16string_view text);

// The text with & < > ' " as entity references, for element content and
// attribute values in either quote.
std::u16string EscapeXml(std::u16string_view text);

}  // namespace qv
