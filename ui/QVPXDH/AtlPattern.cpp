#include "AtlPattern.h"

#include "common/ComGuard.h"

namespace xdh {
namespace {

// A character taken as itself, outside a set or inside one.
std::wstring Literal(char16_t c, bool inSet = false) {
    const std::wstring_view meta = inSet ? L"\\]-[^" : L"\\^$.|?*+()[]{}";
    if (meta.find(static_cast<wchar_t>(c)) != std::wstring_view::npos) return std::wstring(L"\\") + static_cast<wchar_t>(c);
    return std::wstring(1, static_cast<wchar_t>(c));
}

// An abbreviation after "\" outside a set, or null for a quoted character.
const wchar_t* Abbreviation(char16_t c) {
    switch (c) {
        case u'a': return L"[a-zA-Z0-9]";
        case u'b': return L"[ \\t]";
        case u'c': return L"[a-zA-Z]";
        case u'd': return L"[0-9]";
        case u'h': return L"[0-9a-fA-F]";
        case u'n': return L"(?:\\r\\n|\\r|\\n)";
        case u'q': return L"(?:\"[^\"]*\"|'[^']*')";
        case u'w': return L"[a-zA-Z]+";
        case u'z': return L"[0-9]+";
        default: return nullptr;
    }
}

class Translator {
public:
    explicit Translator(std::u16string_view p) : p_(p) {}
    std::wstring All() {
        std::wstring out = Sequence(0);
        if (i_ < p_.size()) Fail();
        return out;
    }

private:
    [[noreturn]] void Fail() const { qv::Fail(E_INVALIDARG, "The expression is not well formed."); }

    std::wstring Sequence(char16_t close) {
        std::wstring out;
        while (i_ < p_.size() && p_[i_] != close) {
            if (!close && (p_[i_] == u')' || p_[i_] == u'}')) Fail();
            out += Item();
        }
        if (close) {
            if (i_ >= p_.size()) Fail();
            ++i_;
        }
        return out;
    }

    std::wstring Set() {
        std::wstring out = L"[";
        if (i_ < p_.size() && p_[i_] == u'^') out += L'^', ++i_;
        for (bool first = true; i_ < p_.size() && (first || p_[i_] != u']'); first = false) {
            char16_t c = p_[i_++];
            if (c == u'\\' && i_ < p_.size()) {
                char16_t e = p_[i_++];
                if (e == u'b') out += L" \\t";
                else out += Literal(e, true);
            } else if (c == u'[' || c == u']') {
                out += Literal(c, true);
            } else {
                out += static_cast<wchar_t>(c);
            }
        }
        if (i_ >= p_.size()) Fail();
        ++i_;
        return out + L"]";
    }

    std::wstring Item() {
        char16_t c = p_[i_++];
        switch (c) {
            case u'\\': {
                if (i_ >= p_.size()) Fail();
                char16_t e = p_[i_++];
                const wchar_t* a = Abbreviation(e);
                return a ? std::wstring(a) : Literal(e);
            }
            case u'[': return Set();
            case u'(': return L"(?:" + Sequence(u')') + L")";
            case u'{': return L"(" + Sequence(u'}') + L")";
            case u'!':
                if (i_ >= p_.size()) Fail();
                return L"(?!" + Item() + L")";
            case u'^': case u'$': case u'.': case u'|': case u'*': case u'+': case u'?':
                return std::wstring(1, static_cast<wchar_t>(c));
            default: return Literal(c);
        }
    }

    std::u16string_view p_;
    size_t i_ = 0;
};

std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

std::wstring AtlPattern::Translate(std::u16string_view pattern) { return Translator(pattern).All(); }

AtlPattern::AtlPattern(std::u16string_view pattern, bool caseSensitive) {
    auto flags = std::regex_constants::ECMAScript | (caseSensitive ? std::regex_constants::syntax_option_type{} : std::regex_constants::icase);
    try {
        re_.assign(Translate(pattern), flags);
    } catch (const std::regex_error&) {
        qv::Fail(E_INVALIDARG, "The expression does not compile.");
    }
}

bool AtlPattern::Search(std::u16string_view text, Match* match) const {
    std::wstring w = Wide(text);
    std::wsmatch m;
    if (!std::regex_search(w, m, re_)) return false;
    if (match) {
        match->at = static_cast<size_t>(m.position(0));
        match->length = static_cast<size_t>(m.length(0));
        match->groups.clear();
        for (size_t g = 1; g < m.size(); ++g) {
            std::wstring s = m[g].str();
            match->groups.emplace_back(s.begin(), s.end());
        }
    }
    return true;
}

}  // namespace xdh
