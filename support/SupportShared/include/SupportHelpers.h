// Small system helpers of the support family: the operating system's name
// as solutions and the support server know it, folder creation, trimming.
#pragma once
#include <string>
#include <string_view>
#include "com/com.h"

namespace qv::support {

// The running system's name: PRETTY_NAME of the os-release file, else its
// NAME and VERSION_ID, else the kernel's name and release ("Linux 6.1.0").
// osRelease: the file to read (the system's own by default; tests give theirs).
std::u16string OperatingSystemName(const std::string& osRelease = "/etc/os-release");

// Makes the folder and its missing parents (0700 for new ones; a trailing
// slash is ignored): S_OK when it was made, S_FALSE when it was there,
// E_FAIL when it cannot be made or a part is not a folder.
HRESULT EnsureDirectoryExists(const std::string& path);

// The text without the white space at either end.
std::u16string TrimmedCopy(std::u16string_view text);

}  // namespace qv::support
