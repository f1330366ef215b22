// Formatting and parsing by letter patterns ("YYYYMMDD"): each component of
// a value answers for one letter, a run of the letter is its width. In a
// pattern a doubled character that is no component's letter stands for one
// ("--" writes "-", "%%" writes "%"); other characters are written as they
// are. Parsing aligns input and pattern character by character, so a
// separator in the pattern takes one input character, whatever it is.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::support {

class PatternParser {
public:
    struct Component {
        char16_t letter;
        // Appends the value for a run of width letters; false stops the format.
        std::function<bool(std::u16string& out, size_t width)> format;
        // Takes the characters under the first run of the letter.
        std::function<bool(std::u16string_view text)> parse;
    };
    explicit PatternParser(std::vector<Component> components) : components_(std::move(components)) {}

    // The pattern with each run of a letter replaced by its component's text.
    bool Format(std::u16string_view pattern, std::u16string& out) const;
    // Each component in turn takes the input under the first run of its
    // letter in the pattern; one whose run lies past the input's end is left
    // as it was. False when a component refuses its text.
    bool Parse(std::u16string_view input, std::u16string_view pattern) const;

private:
    const Component* Find(char16_t c) const;
    std::vector<Component> components_;
};

}  // namespace qv::support
