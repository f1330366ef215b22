/*
 * Splits a window's features string into key and value pairs and reads single values as a boolean
 * or a number. ForEachFeature walks the text with one position that Next moves forward, switching
 * delimiters between keys and values. The value readers are separate and keep no state, so a
 * callback can choose the one that suits its key.
 */
#include "WindowFeatures.h"

#include <climits>

namespace browser {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string Trim(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return std::u16string(s);
}

// The next token: delimiters in front are skipped, the token runs to the
// next delimiter, and the position moves past that delimiter (past the end
// when none ended it).
std::u16string_view Next(std::u16string_view text, size_t& pos, std::u16string_view delimiters) {
    while (pos < text.size() && delimiters.find(text[pos]) != std::u16string_view::npos) ++pos;
    if (pos >= text.size()) {
        pos = text.size() + 1;
        return {};
    }
    size_t start = pos;
    while (pos < text.size() && delimiters.find(text[pos]) == std::u16string_view::npos) ++pos;
    std::u16string_view token = text.substr(start, pos - start);
    ++pos;
    return token;
}

}  // namespace

void ForEachFeature(std::u16string_view features,
                    const std::function<void(const std::u16string& key, const std::u16string& value)>& pair) {
    size_t pos = 0;
    std::u16string_view key = Next(features, pos, u":=");
    while (!key.empty()) {
        std::u16string name = Trim(key);
        for (char16_t& c : name)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        // The name is already in lower case here, so "TITLE" also gets the delimiters without the
        // comma: "title=A, B;width=400" gives "A, B" and then "400".
        std::u16string_view value = Next(features, pos, name == u"title" ? u";\"" : u";,\"");
        pair(name, Trim(value));
        // A token that ran to the end leaves the position one past the size. A key without a value
        // is therefore still reported once, with an empty value, before the loop ends.
        if (pos > features.size()) break;
        key = Next(features, pos, u":=");
    }
}

bool FeatureBool(std::u16string_view value) {
    if (value == u"1" || value == u"on") return true;
    if (value.size() != 3) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return lower(value[0]) == u'y' && lower(value[1]) == u'e' && lower(value[2]) == u's';
}

std::optional<int> FeatureNumber(std::u16string_view value) {
    if (value.empty()) return std::nullopt;
    size_t i = 0;
    while (i < value.size() && IsSpace(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
    long long n = 0;
    // Digits stop counting once n exceeds INT_MAX, so n cannot overflow however long the text is.
    // The result is then clamped: "99999999999" gives 2147483647, and with a minus sign
    // -2147483648.
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i)
        if (n <= INT_MAX) n = n * 10 + (value[i] - u'0');
    if (n > INT_MAX) n = negative ? static_cast<long long>(INT_MAX) + 1 : INT_MAX;
    return static_cast<int>(negative ? -n : n);
}

// A colon anywhere rules the text out, even in a query: "a.htm?t=1:2" is not relative.
bool IsRelativeAddress(std::u16string_view text) {
    return !text.empty() && text[0] != u'\\' && text[0] != u'/' && text.find(u':') == std::u16string_view::npos;
}

}  // namespace browser
