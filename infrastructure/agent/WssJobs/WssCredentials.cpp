#include "WssCredentials.h"
#include <string_view>
#include "base/strconv.h"
#include "common/Logging.h"
#include "crypto/protected.h"

namespace wssjobs {

std::optional<Credentials> ReadCredentials() {
    auto bytes = qv::crypto::ReadProtectedFile(kCredentialsFile);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::optional<std::string> user, password;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == text.npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find('=');
        if (eq == line.npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "UserName") user = std::string(value);
        else if (key == "Password") password = std::string(value);
    }
    if (!user || user->empty() || !password) {
        QV_LOG(2, "WSSBase: the credentials setting needs a UserName and a Password line; using the guest session");
        return std::nullopt;
    }
    return Credentials{qv::ToUtf16(*user), qv::ToUtf16(*password)};
}

Credentials SessionCredentials() {
    if (auto c = ReadCredentials()) return *c;
    return Credentials{kGuestUser, u""};
}

}  // namespace wssjobs
