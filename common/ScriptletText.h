// Script text that crosses processes: literals put into script, calls
// with data built from them, the alert client's delivery call, and the
// strict reading of the few calls
// the tray accepts from other processes (it runs them as calls with data,
// never as text).
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

// text as a script string literal in the given quotes: backslash, both
// quotes, every control character, U+2028 and U+2029 escaped.
std::u16string ScriptStringLiteral(std::u16string_view text, char16_t quote = u'\'');

// Letters, digits, "_" and "$", not beginning with a digit.
bool IsScriptIdentifier(std::u16string_view name);

namespace detail {
void AppendScriptString(std::u16string& out, std::u16string_view text, char16_t quote);
void AppendScriptNumber(std::u16string& out, long long number);
void AppendScriptNumber(std::u16string& out, unsigned long long number);
void AppendScriptNumber(std::u16string& out, double number);

template <class T>
void AppendScriptArg(std::u16string& out, char16_t quote, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? u"true" : u"false";
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(!std::is_same_v<T, char> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                          !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t>,
                      "a character is neither text nor a number: pass a string");
        if constexpr (std::is_signed_v<T>)
            AppendScriptNumber(out, static_cast<long long>(value));
        else
            AppendScriptNumber(out, static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        AppendScriptNumber(out, static_cast<double>(value));
    } else {
        static_assert(std::is_convertible_v<const T&, std::u16string_view>, "a script argument is text, a boolean or a number");
        AppendScriptString(out, value, quote);
    }
}
}  // namespace detail

// "<object>.<method>( <arg>, <arg>)", the form the tray has always been
// sent, each argument a literal the engine reads back as the value: text
// through ScriptStringLiteral in Quote, booleans as true and false, numbers
// in decimal (a double's shortest exact form; not finite ones as (0/0),
// (1/0) and (-1/0)). object and method are the caller's names, never data.
template <char16_t Quote = u'"', class... A>
std::u16string ScriptCallText(std::u16string_view object, std::u16string_view method, const A&... args) {
    std::u16string out;
    out.append(object).append(u".").append(method).append(u"(");
    [[maybe_unused]] const char16_t* separator = u" ";
    ((out += separator, detail::AppendScriptArg(out, Quote, args), separator = u", "), ...);
    out += u')';
    return out;
}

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
