#include "ObjectPolicy.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <string>
#include "base/strconv.h"
#include "registry/registry.h"

namespace domfx {

namespace {

// 1 allowed, 0 refused, -1 not listed.
int Listed(HKEY key, const std::u16string& name) {
    if (name.empty()) return -1;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return -1;
    if (type != REG_DWORD) return 1;
    DWORD value = 0;
    size = sizeof value;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) return 0;
    return value ? 1 : 0;
}

std::string Folder(const std::string& path) {
    char real[PATH_MAX];
    std::string p = realpath(path.c_str(), real) ? real : path;
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string ModuleFolder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&ObjectAllowed), &info) || !info.dli_fname) return {};
    return Folder(info.dli_fname);
}

// The default value of a subkey of the class's key.
std::u16string ClassValue(const std::u16string& clsidText, const char16_t* subkey) {
    HKEY key = nullptr;
    std::u16string sub = u"CLSID\\" + clsidText + u"\\" + subkey;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char16_t text[1024] = {};
    DWORD type = 0, size = sizeof text - sizeof(char16_t);
    LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : std::u16string();
}

bool ServedFromInstallation(const std::u16string& clsidText) {
    const std::u16string path = ClassValue(clsidText, u"InprocServer32");
    const std::string mine = ModuleFolder();
    return !path.empty() && !mine.empty() && Folder(qv::ToUtf8(path)) == mine;
}

}  // namespace

bool ObjectAllowed(std::u16string_view progId, REFCLSID clsid) {
    char16_t text[40] = {};
    if (!StringFromGUID2(clsid, text, 40)) return false;
    const std::u16string clsidText(text);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAllowedObjectsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // Every name of the class counts, so no other spelling escapes a refusal.
        const int found[] = {Listed(key, std::u16string(progId)), Listed(key, clsidText), Listed(key, ClassValue(clsidText, u"ProgID")),
                             Listed(key, ClassValue(clsidText, u"VersionIndependentProgID"))};
        RegCloseKey(key);
        bool allowed = false;
        for (int f : found) {
            if (f == 0) return false;
            allowed = allowed || f == 1;
        }
        if (allowed) return true;
    }
    return ServedFromInstallation(clsidText);
}

}  // namespace domfx
