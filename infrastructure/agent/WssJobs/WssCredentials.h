// The user name and password of workflow-service sessions: per-user
// settings in the file "wss-credentials" of the user's protected folder
// (0700, the file 0600), lines "UserName=..." and "Password=...". There is
// no built-in account: without both settings a session is asked for as the
// guest, with no password.
#pragma once
#include <optional>
#include <string>

namespace wssjobs {

inline constexpr char kCredentialsFile[] = "wss-credentials";
inline constexpr char16_t kGuestUser[] = u"Guest";

struct Credentials {
    std::u16string userName, password;
};

// The settings; nothing when the file is missing, unreadable or lacks a
// user name or a password line.
std::optional<Credentials> ReadCredentials();
// The settings, or the guest with an empty password.
Credentials SessionCredentials();

}  // namespace wssjobs
