// The ticket agent's text work: finding values in a submit response by
// scanning (the response is never parsed as XML), and the lists it hands
// out as small documents.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace agent {

// The value behind keyword (found without regard to case): the quoted value
// of the attribute when one is named and found before the tag ends, else
// the element's text, leading blanks dropped. None when neither is there.
std::optional<std::u16string> ParseSubmitResponse(const char16_t* response, std::u16string_view keyword,
                                                  std::u16string_view attribute = {});

// "<?xml ...?>\n<root>\n  <item>value</item>\n...</root>\n", values escaped.
std::u16string Array2XML(const std::vector<std::u16string>& items, std::u16string_view root, std::u16string_view item);

}  // namespace agent
