// The features string of a browser window ("width=400,center=yes,title=A"):
// its pairs in order, keys trimmed and in lower case, values trimmed, and
// the readings of a value as a boolean and as a number.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace browser {

// Calls pair(key, value) for each pair until the text runs out; a title's
// value may hold commas.
void ForEachFeature(std::u16string_view features,
                    const std::function<void(const std::u16string& key, const std::u16string& value)>& pair);
// "yes" in any case, "1" and "on" (exactly) are true; anything else false.
bool FeatureBool(std::u16string_view value);
// A signed decimal at the value's start (400 for "400px", 0 without
// digits); nothing for an empty value.
std::optional<int> FeatureNumber(std::u16string_view value);

// Relative: not empty, not beginning with "\" or "/", no ":".
bool IsRelativeAddress(std::u16string_view text);

}  // namespace browser
