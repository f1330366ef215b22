// What page scripts may reach through the script facades: they read and
// write only inside the user's product folder (its cache included) and also
// read the installation folder. C++ callers of the components keep full paths.
#pragma once
#include <string_view>

namespace qv {

// Whether a script may read or write the file the process opens under path
// (a relative path counts from the current folder); symbolic links and ".."
// are followed before the folders are compared. A refusal is logged at level 1.
bool ScriptMayRead(std::u16string_view path);
bool ScriptMayWrite(std::u16string_view path);

}  // namespace qv
