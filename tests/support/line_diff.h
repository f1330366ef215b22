// Two texts line by line, for failure messages: the lines of a longest
// common run unmarked ("  "), those only the expected text has with "- ",
// those only the actual one has with "+ ".
#pragma once
#include <string>
#include <vector>

namespace qv::test {

// The lines of text; a last line without its newline counts as a line.
std::vector<std::string> Lines(const std::string& text);
// Empty when the lines are the same.
std::string LineDiff(const std::string& expected, const std::string& actual);

}  // namespace qv::test
