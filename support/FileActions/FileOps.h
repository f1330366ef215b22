// The file steps of the file handlers. Paths come from solutions, whose
// values are expanded from device data: each one is made canonical without
// following links and must lie below an allowed folder before it is touched.
#pragma once
#include <string>
#include <string_view>

#include "IActionTypeHandler.h"

namespace qv::support::fileactions {

// The path of a "file" URL: kBadParameter for anything else (another
// scheme, a host, a plain path, an overlong or NUL-bearing text). A source
// loses its trailing separators; a destination keeps one (a folder).
HRESULT FilePath(std::u16string_view url, bool destination, std::string& path);
// The URL's scheme in lower case; empty when it has none.
std::string SchemeOf(std::u16string_view url);

// Whether the path names something (a pattern: whether anything matches).
bool Matches(const std::string& path);

// Whether a source (a file, folder or pattern) lies where fixes may read it
// (and, moved, is not an allowed folder itself or the home folder).
HRESULT CheckSource(const std::string& source, bool move);
// The destination prepared: a folder when it ends in "/", else its parent.
HRESULT PrepareTarget(const std::string& destination);
// Copies (move false) or moves source (a file, folder or pattern) to
// destination; the stop event of application cancels between files and
// inside a copy.
HRESULT Transfer(const std::string& source, const std::string& destination, bool move, std::u16string_view application);
// Deletes what path names (a pattern expanded), to the trash or for good.
HRESULT Delete(const std::string& path, bool toTrash);

// The content carried in the solution written as the destination file.
HRESULT WritePayload(std::u16string_view text, bool ascii, const std::string& destination);
// The bytes a payload text stands for ("&#N;" is the unit N).
std::string PayloadBytes(std::u16string_view text, bool ascii);

// Fetches an https URL into the destination file; sha256 (hex), when not
// empty, must be the digest of what arrived.
HRESULT Download(const std::string& url, const std::string& destination, const std::string& sha256,
                 std::u16string_view application);

}  // namespace qv::support::fileactions
