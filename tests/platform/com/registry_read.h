// What the registration tests read back from the registry: whether a key
// is there and a text value, with a marker in place of what is missing.
#pragma once
#include <string>
#include "registry/registry.h"

namespace qv::test {

inline bool KeyExists(HKEY root, const char16_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The value's text; "<no key>" or "<no value>" when either is missing.
inline std::u16string ReadSz(HKEY root, const char16_t* path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
    char16_t buf[512] = {};
    DWORD cb = sizeof buf - 2, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<no value>";
}

}  // namespace qv::test
