// What belongs to the product: its registry keys, its launcher executable
// and the user's processes of that executable, and the programs the pages
// may start (docs/script-utilities.md).
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "registry/registry.h"

namespace utils {

// HKLM "Software\Corvanne\Tessaly", the product's key (also below HKCU).
extern const char16_t kProductKey[];

// Whether a key path below root is the product's key or lies below it.
bool InProductKeys(HKEY root, std::u16string_view keyPath);
// The settings that confine pages and scripts (the launcher, the allowed
// programs and objects, the script limits, the uploads' consent, the tray's
// plug-ins), which the script utilities neither write nor delete. Whether
// a product key path's value (with name), the key itself (name null), or
// with `holding` all the key holds, is or includes one of them.
bool GuardedSetting(std::u16string_view keyPath, const std::u16string_view* name, bool holding);
// The allow-list: HKLM "Software\Corvanne\Tessaly\Shell" REG_MULTI_SZ
// "AllowedPrograms", absolute program paths. The path of the allowed
// program a word names, or "" when it is not allowed.
std::string AllowedProgram(std::u16string_view word);
// The launcher's file ("RunPU" under the product key, ".exe" standing for
// no ending), resolved; "" when it is not set or not there.
std::string ProductExecutable();
// The calling user's processes running the launcher's file.
std::vector<int> ProductProcesses();
// The calling process, or one of ProductProcesses().
bool IsProductProcess(int pid);

}  // namespace utils
