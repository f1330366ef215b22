// Script text the host builds: the namespace-context rewrite and the text
// forms around it, and the checks and quoting for values put into script.
#pragma once
#include <string>
#include <string_view>

namespace domfx {

// Makes the top-level declarations of script members of the object that
// prefix names ("this" when empty), and lets the bodies of top-level blocks
// see that object's members first. Carriage returns are dropped.
std::u16string ApplyScriptNSContext(std::u16string_view input, std::u16string_view prefix);

// The final text of one load: input as it stands (without carriage returns)
// for an empty namespace, the with-block of a known namespace, or the
// constructor and instance of a new one.
std::u16string NamespaceScriptText(std::u16string_view input, std::u16string_view ns, bool known);

// A namespace name goes into script as an identifier: letters, digits, "_"
// and "$", not beginning with a digit.
bool IsScriptIdentifier(std::u16string_view name);

// text as a single-quoted script string literal, with backslashes, quotes,
// line ends, U+2028 and U+2029 escaped.
std::u16string ScriptStringLiteral(std::u16string_view text);

}  // namespace domfx
