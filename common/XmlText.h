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

// The text with & < > ' " as entity references and tab, line feed and
// carriage return as character references (so they survive an attribute's
// normalisation), for element content and attribute values in either quote;
// what XML cannot carry is replaced as XmlSafe does.
std::u16string EscapeXml(std::u16string_view text);

// The text with &, <, > and then ', " as entity references and nothing
// else changed.
std::u16string EscapeMarkup(std::u16string_view text);
// EscapeMarkup's text appended to out.
void AppendMarkup(std::u16string& out, std::u16string_view text);

// The length of the character at text[at] that XML 1.0 can carry (2 for a
// surrogate pair), 0 when it cannot carry it.
size_t XmlCharLength(std::u16string_view text, size_t at);

// Whether XML 1.0 can carry every character of the text: not the control
// characters other than tab, line feed and carriage return, U+FFFE, U+FFFF
// or a surrogate without its pair.
bool XmlCarries(std::u16string_view text);

// The text with each character XML 1.0 cannot carry replaced by U+FFFD, for
// outside text (device values, error texts) that goes into a document
// through the DOM, which would write it as it stands.
std::u16string XmlSafe(std::u16string_view text);

}  // namespace qv
