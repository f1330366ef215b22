#pragma once
// Regular expressions for tests, compiled in one unit: <regex> costs seconds
// of compile time in every test file that includes it.
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class Pattern {
public:
    explicit Pattern(const std::string& expression);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first match anywhere in text: groups[0] is the whole match, then
    // the groups in order; suffix is what follows the match.
    bool Search(const std::string& text, std::vector<std::string>* groups = nullptr,
                std::string* suffix = nullptr) const;
    // The whole text must match.
    bool Match(const std::string& text, std::vector<std::string>* groups = nullptr) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace qv::test
