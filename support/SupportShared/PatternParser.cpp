#include "PatternParser.h"

namespace qv::support {

const PatternParser::Component* PatternParser::Find(char16_t c) const {
    for (const auto& k : components_)
        if (k.letter == c) return &k;
    return nullptr;
}

bool PatternParser::Format(std::u16string_view pattern, std::u16string& out) const {
    std::u16string text;
    for (size_t i = 0; i < pattern.size();) {
        const char16_t c = pattern[i];
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        if (const Component* k = Find(c)) {
            if (!k->format(text, run)) return false;
            i += run;
        } else {
            // Each doubled character stands for one; an odd one out as itself.
            text.append((run + 1) / 2, c);
            i += run;
        }
    }
    out = std::move(text);
    return true;
}

bool PatternParser::Parse(std::u16string_view input, std::u16string_view pattern) const {
    for (const auto& k : components_) {
        size_t at = pattern.find(k.letter);
        if (at == std::u16string_view::npos || at >= input.size()) continue;
        size_t run = 1;
        while (at + run < pattern.size() && pattern[at + run] == k.letter) ++run;
        if (!k.parse(input.substr(at, run))) return false;
    }
    return true;
}

}  // namespace qv::support
