// The text work on the handler's URLs that needs no store: percent
// decoding, the request's parts, path normalisation, the token left out of
// logged text, and the URL services the browser asks of the schemes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace browser {

// Source kinds, in the order the schemes are recognised (the log shows the number).
enum class StoreKind { Folder = 0, Zip = 1, Secured = 2 };

// Decodes percent escapes (runs of them as UTF-8); false when the decoded
// text needs more than 1023 characters (the URL is then used as given).
bool Unescape(std::u16string_view url, std::u16string& out);

// Whether the path part (before the first "?") of a raw URL carries an
// escaped separator or an escaped "..": such a URL is refused.
bool HasEncodedSeparators(std::u16string_view url);

// The request's parts: the URL before its first "?", the parameters ("&"
// made ","), and the URL's folder (before its last separator).
struct RequestParts {
    std::u16string urlBase, params, contextPath;
};
RequestParts SplitRequest(std::u16string_view url);

// Slashes become backslashes; "." and ".." components resolve and empty
// ones drop. A path whose first component is "." or ".." stays as it is.
void NormalizePath(std::u16string& path);

// Whether a component of the path is "..".
bool ClimbsOut(std::u16string_view path);

// The text with every ":" + token of a path component left out (the
// scheme's own colon stays), for log lines.
std::u16string Redacted(std::u16string_view text);
std::string RedactedUtf8(std::u16string_view text);

// The extension of a store path (after its last ".", when that comes after
// the last "\"), and what it makes of the item.
std::u16string ExtensionOf(std::u16string_view resource);
bool IsDocument(std::u16string_view resource);
const char16_t* MimeTypeOf(std::u16string_view resource);

// Whether the request path names the services script, and whether the
// wrapped form (".htc" as the whole path).
bool IsServicesScript(std::u16string_view path);

// IInternetProtocolInfo: the security URL (S_OK, S_FALSE when it does not
// fit, INET_E_DEFAULT_ACTION for another scheme), the combined URL (S_OK or
// INET_E_DEFAULT_ACTION) and the fixed answers of QueryInfo.
long SecurityUrl(std::u16string_view url, std::u16string& out);
long CombineUrl(std::u16string_view base, std::u16string_view relative, std::u16string& out);
long QueryInfoAnswer(int option, uint32_t& answer);

// Case-blind ASCII comparisons.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace browser
