// Diagnostic dumps: documents appended, each under a time stamp, to files of
// the user's private log folder.
#pragma once
#include <string>
#include <string_view>

namespace qv {

// <local app data>/QV/Tessaly/Logs, made 0700 when missing; empty when it
// cannot be made or is not the user's own private folder.
std::string DiagnosticDumpFolder();
// name + tag + extension with every character but letters, digits and
// "-_.;{}" (and non-ASCII) as "_", a leading "." prefixed, at most 200
// bytes: no name leaves the folder or hides in it.
std::string DiagnosticDumpName(std::u16string_view name, std::u16string_view tag, std::u16string_view extension);
// Appends "\n\n", the local time "M/d/yy-HH:mm:ss", "\n", the text (UTF-8)
// and "\n" to that file (0600, no link followed). Failures are ignored.
void AppendDiagnosticDump(std::u16string_view name, std::u16string_view tag, std::u16string_view extension,
                          std::u16string_view text);

}  // namespace qv
