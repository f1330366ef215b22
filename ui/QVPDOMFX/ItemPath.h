// Item paths of the DOMFX protocol handlers: the scheme prefix taken off,
// "/" and "\" alike, and every item confined to its handler's root: "..",
// encoded separators and dots, and paths that name a place outside the root
// are refused, since items are named by documents that may come from
// anywhere.
#pragma once
#include <string>
#include <string_view>

namespace domfx {

// "\" for every "/"; with a scheme (more than one character before the
// first ":") the scheme, the ":" and the separators after it are removed and
// the rest is a full path ("/" in front). hadScheme tells which.
std::u16string StripScheme(std::u16string_view path, bool* hadScheme = nullptr);
// The path up to the first "?" or "#", and the query between that and the next one.
std::u16string_view PathPart(std::u16string_view item);
std::u16string_view QueryPart(std::u16string_view item);
// Whether a relative path (or a context path) stays where it is put: no
// ".." part, no ":" and no percent-encoded "/", "\" or ".".
bool SafeRelative(std::u16string_view path);
// The path with "." parts and repeated separators gone, "\" between parts.
std::u16string Normalise(std::u16string_view path);
// Whether the normalised full path lies at or below the normalised root.
bool Within(std::u16string_view root, std::u16string_view path);
// The file-system form of a full path with "\" separators.
std::string NativeOf(std::u16string_view path);

}  // namespace domfx
