// Script text that crosses processes: literals put into script, the
// alert client's delivery call, and the strict reading of the few calls
// the tray accepts from other processes (it runs them as calls with data,
// never as text).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// text as a script string literal in the given quotes: backslash, both
// quotes, every control character, U+2028 and U+2029 escaped.
std::u16string ScriptStringLiteral(std::u16string_view text, char16_t quote = u'\'');

// Letters, digits, "_" and "$", not beginning with a digit.
bool IsScriptIdentifier(std::u16string_view name);

// "TTMAlertClient.Deliver( \"<document>\");" with the document escaped
// for the double-quoted literal.
std::u16string AlertDeliverScript(std::u16string_view document);

// The script that hands a handler text to the script host's
// SubscribeToEvent, every value a whole string literal.
std::u16string SubscribeToEventScript(std::u16string_view item, std::u16string_view event, std::u16string_view handler,
                                      std::u16string_view id, std::u16string_view context);

// One call "<object>.<method>(<args>);" whose arguments are string
// literals (either quote, the escapes ScriptStringLiteral writes and \uXXXX)
// or the words true and false. Blanks are allowed around the parts.
struct ScriptletCall {
    struct Arg {
        bool isString = false;
        std::u16string text;  // the string's value
        bool flag = false;    // the boolean's value
    };
    std::u16string object, method;
    std::vector<Arg> args;
};
// False for any other text: more than one statement, expressions, names
// with dots beyond the one, unterminated literals, unknown escapes.
bool ParseScriptletCall(std::u16string_view text, ScriptletCall& call);

}  // namespace qv
