// The %NAME% variables of solution texts. Each call gets a table of its
// own: the engine object's folder variables, the device's printer
// variables (none without a device), the solution's identifiers and the
// date. Texts are expanded into copies; the solution objects stay as the
// solutions manager gave them.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

using Variables = std::map<std::u16string, std::u16string, std::less<>>;

// The text with each %NAME% the table holds replaced by its value; other
// names, and a % without a partner, stay as they are.
std::u16string ExpandText(std::u16string_view text, const Variables& table);

// Each value expanded, in the order given.
std::vector<std::u16string> ExpandValues(const std::vector<std::u16string>& values, const Variables& table);

// The URL form of a folder path: "/" in front when it has none, spaces as
// "%20", backslashes as "/".
std::u16string UrlForm(std::u16string_view path);

// The folder variables' base names in the order they are filled.
inline constexpr const char16_t* kFolderBases[] = {u"WINDOWSFOLDER", u"SYSTEMFOLDER", u"TEMPORARYFOLDER",
                                                   u"PROGRAMFILESFOLDER", u"MYDOCUMENTSFOLDER", u"ZEPHRAFOLDER"};
// The path of a folder base name (any case), without a final separator, or
// the base name itself when there is none.
std::u16string ResolveFolderPath(std::u16string_view base);

// Today's local date as "%04d%02d%02d".
std::u16string TodayText();

}  // namespace engine
