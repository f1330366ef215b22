#include "common/UserLanguage.h"
#include <cctype>
#include "registry/registry.h"
#include "proc/proc.h"

namespace qv {

const char16_t kLanguageKey[] = u"Software\\Corvanne\\Tessaly\\Lang";

namespace {

// A text value of at most 260 bytes; empty when missing or not text.
std::u16string ReadValue(HKEY root, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kLanguageKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char16_t buf[131] = {};
    DWORD type = 0, size = 260;
    std::u16string out;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        out.assign(buf, size / 2);
        while (!out.empty() && out.back() == 0) out.pop_back();
    }
    RegCloseKey(key);
    return out;
}

}  // namespace

std::u16string LanguageValueName() {
    char16_t name[261] = {};
    DWORD n = 261;
    if (!GetUserNameW(name, &n)) return {};
    std::u16string out(name);
    for (char16_t& c : out)
        if (c < 0x80) c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
    return out;
}

std::u16string StoredUserLanguage() {
    const std::u16string user = LanguageValueName();
    if (!user.empty()) {
        if (std::u16string v = ReadValue(HKEY_CURRENT_USER, user.c_str()); !v.empty()) return v;
        if (std::u16string v = ReadValue(HKEY_LOCAL_MACHINE, user.c_str()); !v.empty()) return v;
    }
    return MachineLanguage();
}

std::u16string MachineLanguage() { return ReadValue(HKEY_LOCAL_MACHINE, nullptr); }

bool StoreUserLanguage(std::u16string_view code) {
    const std::u16string user = LanguageValueName();
    if (user.empty()) return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kLanguageKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::u16string text(code);
    const bool ok = RegSetValueExW(key, user.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

}  // namespace qv
