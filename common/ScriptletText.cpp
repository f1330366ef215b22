#include "common/ScriptletText.h"

#include <charconv>
#include <cmath>

namespace qv {
namespace {

bool IsWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
}

void HexEscape(std::u16string& out, char16_t c) {
    static const char16_t kHex[] = u"0123456789abcdef";
    out += u"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

struct Reader {
    std::u16string_view s;
    size_t i = 0;
    void Blanks() {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
    }
    bool Take(char16_t c) {
        Blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool Identifier(std::u16string& out) {
        Blanks();
        const size_t start = i;
        while (i < s.size() && IsWordChar(s[i])) ++i;
        out.assign(s.substr(start, i - start));
        return IsScriptIdentifier(out);
    }
    static int HexDigit(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }
    bool Literal(std::u16string& out) {
        const char16_t quote = s[i++];
        out.clear();
        while (i < s.size()) {
            char16_t c = s[i++];
            if (c == quote) return true;
            if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) return false;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return false;
            c = s[i++];
            switch (c) {
                case u'\\': case u'\'': case u'"': out += c; break;
                case u'n': out += u'\n'; break;
                case u'r': out += u'\r'; break;
                case u't': out += u'\t'; break;
                case u'u': {
                    if (s.size() - i < 4) return false;
                    char16_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int d = HexDigit(s[i++]);
                        if (d < 0) return false;
                        v = static_cast<char16_t>(v * 16 + d);
                    }
                    out += v;
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
};

// Integers not through std::to_chars: its digit table is a unique symbol
// that every module using it would export.
void AppendDecimal(std::u16string& out, unsigned long long number, bool negative) {
    char16_t digits[24];
    char16_t* p = digits + sizeof digits / sizeof *digits;
    do {
        *--p = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number);
    if (negative) *--p = u'-';
    out.append(p, digits + sizeof digits / sizeof *digits);
}

}  // namespace

namespace detail {

void AppendScriptString(std::u16string& out, std::u16string_view text, char16_t quote) { out += ScriptStringLiteral(text, quote); }
void AppendScriptNumber(std::u16string& out, long long number) {
    AppendDecimal(out, number < 0 ? 0ull - static_cast<unsigned long long>(number) : static_cast<unsigned long long>(number), number < 0);
}
void AppendScriptNumber(std::u16string& out, unsigned long long number) { AppendDecimal(out, number, false); }

void AppendScriptNumber(std::u16string& out, double number) {
    // NaN and Infinity are names a scope can shadow; these are not.
    if (std::isnan(number))
        out += u"(0/0)";
    else if (std::isinf(number))
        out += number < 0 ? u"(-1/0)" : u"(1/0)";
    else {
        char digits[32];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    }
}

}  // namespace detail

std::u16string ScriptStringLiteral(std::u16string_view text, char16_t quote) {
    std::u16string out(1, quote);
    out.reserve(text.size() + 2);
    for (char16_t c : text) {
        switch (c) {
            case u'\\': out += u"\\\\"; break;
            case u'\'': out += u"\\'"; break;
            case u'"': out += u"\\\""; break;
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029)
                    HexEscape(out, c);
                else
                    out += c;
        }
    }
    out += quote;
    return out;
}

bool IsScriptIdentifier(std::u16string_view name) {
    if (name.empty() || (name[0] >= u'0' && name[0] <= u'9')) return false;
    for (char16_t c : name)
        if (!IsWordChar(c)) return false;
    return true;
}

std::u16string AlertDeliverScript(std::u16string_view document) {
    return ScriptCallText(u"TTMAlertClient", u"Deliver", document) + u";";
}

std::u16string SubscribeToEventScript(std::u16string_view item, std::u16string_view event, std::u16string_view handler,
                                      std::u16string_view id, std::u16string_view context) {
    return u"SubscribeToEvent(" + ScriptStringLiteral(item) + u"," + ScriptStringLiteral(event) + u"," + ScriptStringLiteral(handler) +
           u"," + ScriptStringLiteral(id) + u"," + ScriptStringLiteral(context) + u",true);\n";
}

bool ParseScriptletCall(std::u16string_view text, ScriptletCall& call) {
    call = ScriptletCall{};
    Reader r{text};
    if (!r.Identifier(call.object) || !r.Take(u'.') || !r.Identifier(call.method) || !r.Take(u'(')) return false;
    r.Blanks();
    if (!r.Take(u')')) {
        for (;;) {
            r.Blanks();
            if (r.i >= text.size()) return false;
            ScriptletCall::Arg arg;
            if (text[r.i] == u'"' || text[r.i] == u'\'') {
                arg.isString = true;
                if (!r.Literal(arg.text)) return false;
            } else {
                std::u16string word;
                if (!r.Identifier(word)) return false;
                if (word == u"true")
                    arg.flag = true;
                else if (word != u"false")
                    return false;
            }
            call.args.push_back(std::move(arg));
            if (r.Take(u')')) break;
            if (!r.Take(u',')) return false;
        }
    }
    r.Take(u';');
    r.Blanks();
    return r.i == text.size();
}

}  // namespace qv
