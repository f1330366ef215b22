// The utilities object's work without COM: the user's language and the
// usage-data settings in the registry, hashes, the installed files'
// versions, the process and locale facts, reachability of a page and the
// shutdown of the product's processes. No state: any thread may call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

// The calling user's name, lower-cased.
std::u16string CurrentUserName();
// The code stored for the user, else the machine's default, else the
// locale's (LanguageOfLocale).
std::u16string UserLanguage();
bool SetUserLanguage(std::u16string_view code);
// The language table's code for a locale name ("de_DE.UTF-8" gives "de-de",
// "zh_CN" "zh-cn", other Chinese "zh-tw"); "en-us" for any other.
std::u16string LanguageOfLocale(std::string_view locale);
// The user's locale name (LC_ALL, LC_MESSAGES, LANG).
std::string UserLocale();

// The usage-data settings under HKLM "Software\Corvanne\Tessaly\KEJ".
std::optional<uint32_t> ReadKejNumber(const char16_t* name);
std::optional<std::u16string> ReadKejText(const char16_t* name);
bool WriteKejNumber(const char16_t* name, uint32_t value);
bool WriteKejText(const char16_t* name, std::u16string_view value);
// "on" only when "KEJState" reads as a number other than 0.
std::u16string ZunderStatus();
// 1 for "true" in any letter case, else 0.
uint32_t AnonymousValue(std::u16string_view text);

// SHA-1 of the text's UTF-16LE bytes up to its first null: 20 hex pairs
// separated by blanks; options not 0: without blanks; 2: every other pair.
std::u16string HashText(std::u16string_view data, uint32_t options);

// "name - version\n" for the library and program files of folder and the
// ".zip" files of its "config", "content" and "plugins" folders.
std::u16string VersionListing(const std::string& folder);

// The process's private data size in bytes (0 when unknown).
uint32_t PrivateBytes();
// 0 metric, 1 U.S. (the user locale's measurement).
int32_t LocaleMeasurement();

// Whether the page answers with content (a 2xx status and a body).
bool PageAnswers(const std::string& url);

// The folder of the qvluUtils file.
std::string ModuleFolder();
// The user's archive: the application-data folder, "QV/Tessaly/", the user's name and ".zip".
std::string UserArchive();

// The archive's "devices\{...}.xml" items in a comma-separated list.
int32_t CountListItems(std::u16string_view list);

// Waits up to waitMs (polling every 128 ms) for the product's processes to
// end, ending them when kill; true when none is left.
bool AwaitProductEnd(int32_t waitMs, bool kill);

}  // namespace utils
