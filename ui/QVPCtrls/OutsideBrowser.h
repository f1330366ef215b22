// The desktop's own web browser for pages that ask for a "_blank" window:
// only web addresses go there, each as one argument of xdg-open.
#pragma once
#include <string_view>

namespace browser {
// An "http:" or "https:" address without control characters or spaces.
bool IsWebAddress(std::u16string_view url);
// Starts xdg-open with url; false when url is no web address or the
// program cannot be started.
bool OpenInOutsideBrowser(std::u16string_view url);
}  // namespace browser
