// Case rules of the solutions' texts: ASCII letters only, as the original
// compared them.
#pragma once
#include <string>
#include <string_view>

namespace engine {

inline std::u16string AsciiLower(std::u16string_view t) {
    std::u16string s(t);
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

inline bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

}  // namespace engine
