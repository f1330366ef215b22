/*
 * Compiles the expression once, on construction, and copies each match out as strings, so callers
 * need no std::regex type.
 */
#include "pattern.h"

#include <regex>

namespace qv::test {

struct Pattern::Compiled {
    std::regex re;
};

namespace {
void Fill(const std::smatch& m, std::vector<std::string>* groups) {
    if (!groups) return;
    groups->clear();
    // A group that took no part gives an empty string, keeping later indexes in place.
    for (const auto& g : m) groups->push_back(g.str());
}
}  // namespace

Pattern::Pattern(const std::string& expression) : compiled_(new Compiled{std::regex(expression)}) {}
// Defaulted here, where Compiled is complete, because unique_ptr must delete it.
Pattern::~Pattern() = default;

bool Pattern::Search(const std::string& text, std::vector<std::string>* groups, std::string* suffix) const {
    std::smatch m;
    if (!std::regex_search(text, m, compiled_->re)) return false;
    Fill(m, groups);
    if (suffix) *suffix = m.suffix().str();
    return true;
}

bool Pattern::Match(const std::string& text, std::vector<std::string>* groups) const {
    std::smatch m;
    if (!std::regex_match(text, m, compiled_->re)) return false;
    Fill(m, groups);
    return true;
}

}  // namespace qv::test
