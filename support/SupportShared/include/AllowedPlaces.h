// Where a solution's fix may make changes: the folders and registry keys of
// the machine setting HKLM "SOFTWARE\Corvanne\Aurnell" "FixFolders" and
// "FixKeys" (each a list, REG_MULTI_SZ), by default the product's own
// folders and keys with the user's data, downloads and temporary folders.
// Paths and keys come from solutions, whose values are expanded from
// device data: every one is checked here before it is touched.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv::support::places {

inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Corvanne\\Aurnell";

std::vector<std::string> Folders();
// Whole keys, "HKEY_LOCAL_MACHINE\..." or "HKEY_CURRENT_USER\...".
std::vector<std::u16string> KeyPrefixes();

// path made absolute-canonical without following links: "." and ".." taken
// lexically, repeated slashes folded. False for a relative path, a climb
// above the root, or an empty one.
bool Canonical(const std::string& path, std::string& canonical);
// The canonical path when it lies below (or is) an allowed folder and no
// part of it below that folder is a link; empty otherwise.
std::string Allowed(const std::string& path);
// An allowed folder itself, the home folder or "/": never removed whole.
bool Protected(const std::string& canonical);
// The canonical folder of the registry's own store, which may lie below an
// allowed folder: Allowed refuses it and all below it (its hives hold the
// setting that bounds fixes).
std::string RegistryStore();

// A registry path ("HKLM\SOFTWARE\...", "HKEY_CURRENT_USER\...") within an
// allowed key prefix: never a hive root, the classes tree of any hive, or a
// hive other than the machine's and the user's.
bool KeyAllowed(std::u16string_view path);

}  // namespace qv::support::places
