// The user's language code ("en-us"), kept per user: the user's hive holds
// the user's own choice; the machine's "Lang" key, read only, holds what the
// installation set for a user and the machine's default.
#pragma once
#include <string>
#include <string_view>

namespace qv {

extern const char16_t kLanguageKey[];  // Software\Corvanne\Tessaly\Lang
// The value's name: the lower-case logon name.
std::u16string LanguageValueName();
// HKCU's value for the user, else HKLM's value for the user, else HKLM's
// default value; empty when none is stored.
std::u16string StoredUserLanguage();
// HKLM's default value (the machine's language); empty when none.
std::u16string MachineLanguage();
// Stores the user's choice in the user's hive; false when it could not.
bool StoreUserLanguage(std::u16string_view code);

}  // namespace qv
