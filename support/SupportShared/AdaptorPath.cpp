/*
 * Turns a small XPath-like path into a list of steps. ParsePath strips the outer slashes, Split
 * cuts the rest at separators, and ParseStep reads each part as a name, an attribute or a name
 * with one attribute predicate. Anything outside that syntax makes the whole path fail.
 */
#include "AdaptorPath.h"

namespace qv::support::adaptor {

namespace {
bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

// A name or an attribute: no character of the step syntax in it.
bool PlainName(std::u16string_view s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c == u'[' || c == u']' || c == u'@' || c == u'\'' || c == u'"' || c == u'=' || c == u'/') return false;
    return true;
}

// Splits at "/" outside quotes, so a predicate's value may hold one.
std::vector<std::u16string_view> Split(std::u16string_view path) {
    // The parts are views into path. For "a[@n='x/y']/b" they are "a[@n='x/y']" and "b"; adjacent
    // slashes give an empty part, which ParsePath relies on.
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    char16_t quote = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'/') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(path.substr(start));
    return parts;
}
}  // namespace

bool ParseStep(std::u16string_view text, PathStep& step) {
    step = PathStep{};
    text = Trim(text);
    if (text.empty()) return false;
    if (text.front() == u'@') {
        step.attribute = Trim(text.substr(1));
        return PlainName(step.attribute);
    }
    const size_t open = text.find(u'[');
    if (open == std::u16string_view::npos) {
        step.name = text;
        return PlainName(step.name);
    }
    step.name = Trim(text.substr(0, open));
    // Requiring the final bracket also keeps the length below from wrapping: for "a[@n='x']" open
    // is 1 and the size 9, so 6 characters remain, "@n='x'".
    if (!PlainName(step.name) || text.back() != u']') return false;
    std::u16string_view p = Trim(text.substr(open + 1, text.size() - open - 2));
    if (p.empty() || p.front() != u'@') return false;
    const size_t eq = p.find(u'=');
    if (eq == std::u16string_view::npos) return false;
    step.attribute = Trim(p.substr(1, eq - 1));
    std::u16string_view v = Trim(p.substr(eq + 1));
    // At least two characters are needed, or a lone quote would pass as both its opening and its
    // closing one.
    if (!PlainName(step.attribute) || v.size() < 2 || (v.front() != u'\'' && v.front() != u'"') || v.back() != v.front())
        return false;
    const char16_t quote = v.front();
    v = v.substr(1, v.size() - 2);
    // The value may hold the other kind of quote but not its own, as there is no escape.
    if (v.find(quote) != std::u16string_view::npos) return false;
    step.value = v;
    step.hasPredicate = true;
    return true;
}

bool ParsePath(std::u16string_view path, std::vector<PathStep>& steps) {
    steps.clear();
    if (!path.empty() && path.front() == u'/') path.remove_prefix(1);
    // An empty path or a single "/" is valid and gives no steps.
    if (path.empty()) return true;
    if (path.back() == u'/') path.remove_suffix(1);
    for (std::u16string_view part : Split(path)) {
        PathStep s;
        if (Trim(part).empty()) {
            // An empty part becomes a step named "//": "/a//b" gives a, "//" and b. On failure,
            // steps keeps what came before the bad part.
            s.name = u"//";
        } else if (!ParseStep(part, s)) {
            return false;
        }
        steps.push_back(std::move(s));
    }
    return true;
}

}  // namespace qv::support::adaptor
