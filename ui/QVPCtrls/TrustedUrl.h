// Which pages the browser control trusts: those of the installation's own
// archives and folders, the schemes whose pages the web extension gives the
// COM world ("qvpufile:", "qvpuzip:", "qvpusam:"). Printer pages
// ("qvpudcs:"), local files, the web and everything else are untrusted.
#pragma once
#include <string_view>

namespace browser {
bool IsTrustedUrl(std::u16string_view url);
bool IsTrustedUrl(std::string_view url);
// The one security id of every trusted page: "file:" and the zone 0.
inline constexpr unsigned char kTrustedSecurityId[9] = {'f', 'i', 'l', 'e', ':', 0, 0, 0, 0};
}  // namespace browser
