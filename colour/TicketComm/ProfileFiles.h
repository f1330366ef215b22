// ICC profiles as the workstation keeps them: checked before they are
// installed or sent, written whole or not at all, under cleaned names, in
// the user's colour folder.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace ticketcomm::profiles {

// Larger profiles are refused.
inline constexpr size_t kMaxBytes = 64u << 20;

// Why bytes are no profile to use: "" when lcms2 opens them as a profile
// of version 2 to 4 that can be used for output, within kMaxBytes.
std::string Problem(const std::string& bytes);

// name as a plain file name: reserved characters, separators and control
// characters become "_", "ü" becomes "ue", blanks and leading dots go,
// ".." can no longer appear; "" when nothing is left.
std::string CleanName(const std::string& name);

// The cleaned file name of a profile named iccName, ".icc" added unless it
// ends so; "" when nothing is left of the name.
std::string FileName(const std::string& iccName);

// The user's colour folder: $XDG_DATA_HOME/icc (below QV_ROOT when set).
// "" when it cannot be made.
std::string ColourFolder();

// bytes as the file path: written beside it and renamed over it, so the
// path holds the old file or the whole new one. "" or why not.
std::string WriteWhole(const std::string& path, const std::string& bytes);

// The file's bytes, at most limit of them; nullopt when it cannot be read
// or is larger.
std::optional<std::string> ReadWhole(const std::string& path, size_t limit);

}  // namespace ticketcomm::profiles
