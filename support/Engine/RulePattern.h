// The rule patterns of equalsRegExp and differentRegExp: the solutions'
// expression dialect ("{}" a match group, "()" a group, "!" a negative
// look-ahead of the next item, "\1" the text of match group 1 counted from
// 0, "\a" "\b" "\c" "\d" "\h" "\n" "\q" "\w" "\z" abbreviations) translated
// once into a PCRE2 expression that runs with match, depth and heap limits
// on a capped input, so that an expression from the server cannot hold a
// session thread.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct PatternLimits {
    uint32_t match = 200000;     // backtracking steps per match
    uint32_t depth = 2000;       // nested backtracking frames
    uint32_t heapKiB = 4096;     // the matcher's frame memory
    size_t input = 64 * 1024;    // code units of text looked at; longer texts do not match
    size_t pattern = 4096;       // code units of an expression
};

class RulePattern {
public:
    // Nothing when the expression is not of the dialect, too long or does not compile.
    static std::optional<RulePattern> Compile(std::u16string_view expression, const PatternLimits& limits = {});
    // The PCRE2 form of an expression, or nothing when it is not of the dialect.
    static std::optional<std::u16string> Translate(std::u16string_view expression);

    enum class Outcome { Match, NoMatch, Undecided };
    // Undecided: the text is over the input cap or a limit stopped the match.
    Outcome Search(std::u16string_view text) const;

    RulePattern(RulePattern&&) noexcept;
    RulePattern& operator=(RulePattern&&) noexcept;
    ~RulePattern();

private:
    struct Compiled;
    explicit RulePattern(std::unique_ptr<Compiled> c);
    std::unique_ptr<Compiled> c_;
};

}  // namespace engine
