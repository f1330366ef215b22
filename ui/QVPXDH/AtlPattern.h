// The expressions of the handlers' patterns and of the plug-in names, in the
// syntax their data is written in: "{}" a match group, "()" a group, "!" a
// negative look-ahead of the next item, "\b" a blank or tab, "\n" a line
// break (CR, LF or CR LF), "\a" "\c" "\d" "\h" "\q" "\w" "\z" the usual
// classes. Translated once into an ECMAScript expression.
#pragma once
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace xdh {

class AtlPattern {
public:
    // Throws CPException (E_INVALIDARG) for an expression that does not compile.
    AtlPattern(std::u16string_view pattern, bool caseSensitive);
    // The first match anywhere in text: its start and length and the texts
    // of the match groups in order.
    struct Match {
        size_t at = 0, length = 0;
        std::vector<std::u16string> groups;
    };
    bool Search(std::u16string_view text, Match* match = nullptr) const;
    // The ECMAScript form of a pattern (what the tests compare).
    static std::wstring Translate(std::u16string_view pattern);

private:
    std::wregex re_;
};

}  // namespace xdh
