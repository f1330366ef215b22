// Which files a page script reaches through the archive facades: the
// foundation's script path rule (qv::ScriptMayRead, qv::ScriptMayWrite),
// with the checks the archive members need on top.
#pragma once
#include <string_view>

namespace zivarchives {

// The shared rule for a file about to be created or replaced; a dangling
// link there counts where it points, since creating the file follows it.
bool ScriptMayCreate(std::u16string_view path);

// Whether extracting the entry name to destination (a file, or a folder
// the entry's own name goes below, as the zip component decides) writes
// only where a script may: every file the name may stand for in any case
// of its parts, since the component looks entries up without case.
bool ScriptMayExtractTo(std::u16string_view destination, std::u16string_view name);

// Whether the folder and everything below it, links followed, may be read.
bool ScriptMayReadTree(std::u16string_view folder);

}  // namespace zivarchives
