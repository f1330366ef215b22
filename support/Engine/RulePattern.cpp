// Translates the rules' own pattern dialect into PCRE2 syntax, compiles it under limits and
// searches texts with the result. Compile runs the Translator first and returns nothing if either
// step fails; Search then answers match, no match or undecided. The code unit width has to be
// defined before pcre2.h is included, because it selects the 16-bit functions that fit char16_t
// text.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "RulePattern.h"

#include <pcre2.h>

namespace engine {
namespace {

// Puts a backslash before characters PCRE2 would treat as special, so "." becomes "\."; inside a
// set fewer characters need it.
std::u16string Literal(char16_t c, bool inSet = false) {
    const std::u16string_view meta = inSet ? u"\\]-[^" : u"\\^$.|?*+()[]{}";
    if (meta.find(c) != std::u16string_view::npos) return std::u16string(u"\\") + c;
    return std::u16string(1, c);
}

const char16_t* Abbreviation(char16_t c) {
    switch (c) {
        case u'a': return u"([a-zA-Z0-9])";
        case u'b': return u"([ \\t])";
        case u'c': return u"([a-zA-Z])";
        case u'd': return u"([0-9])";
        case u'h': return u"([0-9a-fA-F])";
        case u'n': return u"(?:\\r?\\n|\\r)";
        case u'q': return u"(?:\"[^\"]*\"|'[^']*')";
        case u'w': return u"([a-zA-Z]+)";
        case u'z': return u"([0-9]+)";
        default: return nullptr;
    }
}

// Abbreviations of the dialect are groups of their own; in PCRE2 they must
// not take a number, so that "\0" still names the first brace group.
std::u16string Uncounted(const char16_t* a) {
    // "([0-9])" becomes "(?:[0-9])"; forms that already start with "(?" are left alone.
    std::u16string s(a);
    if (s.size() > 1 && s[0] == u'(' && s[1] != u'?') s.insert(1, u"?:");
    return s;
}

// Thrown anywhere in the Translator and caught in Translate, so it does not reach callers.
struct BadPattern {};

// A recursive descent over the pattern in which i_ is the next unread character, shared by the
// nested calls. Braces capture, parentheses only group, and "!" negates the item after it.
class Translator {
public:
    explicit Translator(std::u16string_view p) : p_(p) {}
    std::u16string All() {
        std::u16string out = Sequence(0);
        // At top level the closing mark is the zero character, so Sequence stops early only at an
        // embedded null, and that pattern is refused here.
        if (i_ < p_.size()) throw BadPattern{};
        return out;
    }

private:
    std::u16string Sequence(char16_t close) {
        std::u16string out;
        while (i_ < p_.size() && p_[i_] != close) {
            // A closer with nothing open is an error at top level only. Inside a group, the closer
            // of the other kind is read as a literal, as in "(a}b)".
            if (!close && (p_[i_] == u')' || p_[i_] == u'}')) throw BadPattern{};
            out += Item();
        }
        if (close) {
            if (i_ >= p_.size()) throw BadPattern{};
            ++i_;
        }
        return out;
    }

    std::u16string Set() {
        std::u16string out = u"[";
        if (i_ < p_.size() && p_[i_] == u'^') out += u'^', ++i_;
        // A "]" in first place, also after "^", is a member and not the end: "[]a]" becomes
        // "[\]a]". An unescaped "-" passes through and keeps its range meaning.
        for (bool first = true; i_ < p_.size() && (first || p_[i_] != u']'); first = false) {
            char16_t c = p_[i_++];
            if (c == u'\\' && i_ < p_.size()) {
                char16_t e = p_[i_++];
                // Abbreviations do not apply inside a set: "\d" there is the letter d, and only
                // "\t" has a special meaning.
                out += e == u't' ? std::u16string(u"\\t") : Literal(e, true);
            } else if (c == u'[' || c == u']') {
                out += Literal(c, true);
            } else {
                out += c;
            }
        }
        if (i_ >= p_.size()) throw BadPattern{};
        ++i_;
        return out + u"]";
    }

    std::u16string Item() {
        const char16_t c = p_[i_++];
        switch (c) {
            case u'\\': {
                if (i_ >= p_.size()) throw BadPattern{};
                const char16_t e = p_[i_];
                if (e >= u'0' && e <= u'9') {
                    size_t n = 0;
                    while (i_ < p_.size() && p_[i_] >= u'0' && p_[i_] <= u'9' && n < 1000) n = n * 10 + (p_[i_++] - u'0');
                    // References count from 0 and PCRE2 groups from 1, and only a brace group
                    // already opened can be named. "{[a-z]}x\0" becomes "([a-z])x\g{1}". The loop
                    // above stops once n reaches 1000, so a long run of digits cannot overflow.
                    if (n >= groups_) throw BadPattern{};
                    std::string num = std::to_string(n + 1);
                    return u"\\g{" + std::u16string(num.begin(), num.end()) + u"}";
                }
                ++i_;
                const char16_t* a = Abbreviation(e);
                // An escaped character that is no abbreviation stands for itself, so PCRE2's own
                // escapes such as "\s" do not get through.
                return a ? Uncounted(a) : Literal(e);
            }
            case u'[': return Set();
            case u'(': return u"(?:" + Sequence(u')') + u")";
            case u'{': {
                // Counted at the opening brace, before the content is read, because PCRE2 also
                // numbers groups by their opening parenthesis.
                ++groups_;
                return u"(" + Sequence(u'}') + u")";
            }
            case u'!':
                if (i_ >= p_.size()) throw BadPattern{};
                // Exactly one item is negated: "!ab" becomes "(?!a)b", and "!(ab)" covers both
                // letters.
                return u"(?!" + Item() + u")";
            // A plain "$" in PCRE2 would also match before a final newline; "\z" matches only at
            // the very end.
            case u'$': return u"\\z";
            case u'^': case u'.': case u'|': case u'*': case u'+': case u'?': return std::u16string(1, c);
            default: return Literal(c);
        }
    }

    std::u16string_view p_;
    size_t i_ = 0;
    size_t groups_ = 0;
};

}  // namespace

struct RulePattern::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    size_t input = 0;
    // The PCRE2 free functions accept null, so an object left half built by an early return in
    // Compile is released correctly.
    ~Compiled() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

RulePattern::RulePattern(std::unique_ptr<Compiled> c) : c_(std::move(c)) {}
RulePattern::RulePattern(RulePattern&&) noexcept = default;
RulePattern& RulePattern::operator=(RulePattern&&) noexcept = default;
// Defined here, where Compiled is complete, as unique_ptr needs the full type to delete it. A
// moved-from pattern holds null and must not be searched.
RulePattern::~RulePattern() = default;

std::optional<std::u16string> RulePattern::Translate(std::u16string_view expression) {
    try {
        return Translator(expression).All();
    } catch (const BadPattern&) {
        return std::nullopt;
    }
}

std::optional<RulePattern> RulePattern::Compile(std::u16string_view expression, const PatternLimits& limits) {
    // Checked before translating, since the Translator recurses for nested groups and the length
    // bounds that depth.
    if (expression.size() > limits.pattern) return std::nullopt;
    auto translated = Translate(expression);
    if (!translated) return std::nullopt;
    auto c = std::make_unique<Compiled>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    // DOTALL lets "." match line breaks too. With MATCH_INVALID_UTF an unpaired surrogate in the
    // searched text is not an error; it simply cannot be part of a match.
    c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(),
                            PCRE2_DOTALL | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!c->code) return std::nullopt;
    c->context = pcre2_match_context_create(nullptr);
    if (!c->context) return std::nullopt;
    // These limits bound the work of one search; reaching one ends it with an error code that
    // Search reports as Undecided.
    pcre2_set_match_limit(c->context, limits.match);
    pcre2_set_depth_limit(c->context, limits.depth);
    pcre2_set_heap_limit(c->context, limits.heapKiB);
    c->input = limits.input;
    return RulePattern(std::move(c));
}

RulePattern::Outcome RulePattern::Search(std::u16string_view text) const {
    if (text.size() > c_->input) return Outcome::Undecided;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(c_->code, nullptr);
    if (!data) return Outcome::Undecided;
    const int rc = pcre2_match(c_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, c_->context);
    pcre2_match_data_free(data);
    if (rc >= 0) return Outcome::Match;
    // Only a real "no match" counts as NoMatch. Other errors, like an oversized text or failed
    // allocation above, are Undecided, so the caller can tell "does not match" from "could not be
    // determined".
    return rc == PCRE2_ERROR_NOMATCH ? Outcome::NoMatch : Outcome::Undecided;
}

}  // namespace engine
