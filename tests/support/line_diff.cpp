/*
 * Cuts both texts into lines, fills a table of longest common run lengths from the ends backwards,
 * then walks it from the front to choose which line to print next.
 */
#include "line_diff.h"

#include <algorithm>
#include <cstddef>

namespace qv::test {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        // Steps past the newline, so "a" and "a\n" both give one line and compare equal, while
        // "a\n\n" gives a second, empty one.
        at = nl + 1;
    }
    return lines;
}

std::string LineDiff(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> a = Lines(expected), b = Lines(actual);
    if (a == b) return {};
    // common[i][j]: the longest common run of a[i..] and b[j..].
    const size_t n = a.size(), m = b.size();
    // The extra row and column stay zero for a side that has run out, so i + 1 and j + 1 need no
    // bounds check.
    std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::string out;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out += "  " + a[i++] + "\n";
            ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            // A tie comes here too, so a line changed from x to y prints "- x" before "+ y".
            out += "- " + a[i++] + "\n";
        } else {
            out += "+ " + b[j++] + "\n";
        }
    }
    return out;
}

}  // namespace qv::test
