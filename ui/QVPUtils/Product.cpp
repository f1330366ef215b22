#include "Product.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/strconv.h"
#include "fs/fs.h"

namespace utils {

const char16_t kProductKey[] = u"Software\\Corvanne\\Tessaly";

namespace {

std::u16string ReadText(HKEY root, const char16_t* key, const char16_t* name, DWORD* type) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::u16string();
    DWORD size = 0;
    std::u16string out;
    if (RegQueryValueExW(k, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        out.resize(size / 2 + 1);
        if (RegQueryValueExW(k, name, nullptr, type, reinterpret_cast<BYTE*>(out.data()), &size) != ERROR_SUCCESS) out.clear();
        else out.resize(size / 2);
    }
    RegCloseKey(k);
    return out;
}

std::string Resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

bool InProductKeys(HKEY root, std::u16string_view keyPath) {
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER) return false;
    std::u16string_view product(kProductKey);
    if (keyPath.size() < product.size() || !qv::EqualsNoCaseAscii(keyPath.substr(0, product.size()), product)) return false;
    if (keyPath.size() == product.size()) return true;
    if (keyPath[product.size()] != u'\\') return false;
    // "..": no such thing in registry paths, but a key named so stays refused.
    return keyPath.find(u"\\..") == std::u16string_view::npos;
}

namespace {

// The guarded settings below the product's key: a value, or a whole key (no value).
struct Guard {
    const char16_t* key;
    const char16_t* value;
};
const Guard kGuards[] = {{u"", u"RunPU"},
                         {u"Shell", u"AllowedPrograms"},
                         {u"KEJ", u"KEJState"},
                         {u"KEJ", u"AnonymousStatus"},
                         {u"KEJ", u"ServerList"},
                         {u"KEJ", u"ServerAuthorities"},
                         {u"DOMFX\\AllowedObjects", nullptr},
                         {u"DOMFX\\Script", nullptr},
                         {u"QVPTaskTrayManager\\Plugins", nullptr}};

// The registry compares names by their code units upper-cased, and a unit
// beyond ASCII may upper-case onto an ASCII letter: such a unit matches any.
bool SameName(std::u16string_view given, std::u16string_view name) {
    if (given.size() != name.size()) return false;
    for (size_t i = 0; i < given.size(); ++i) {
        char16_t g = given[i], n = name[i];
        if (g >= 0x80) continue;
        if (g >= u'a' && g <= u'z') g = static_cast<char16_t>(g - 32);
        if (n >= u'a' && n <= u'z') n = static_cast<char16_t>(n - 32);
        if (g != n) return false;
    }
    return true;
}

// The parts of a key path; doubled and trailing separators name no part, as in the registry.
std::vector<std::u16string_view> Parts(std::u16string_view path) {
    std::vector<std::u16string_view> out;
    for (size_t i = 0; i <= path.size();) {
        size_t j = std::min(path.find(u'\\', i), path.size());
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Whether the first parts of `longer` name `shorter`.
bool Starts(const std::vector<std::u16string_view>& longer, const std::vector<std::u16string_view>& shorter) {
    if (longer.size() < shorter.size()) return false;
    for (size_t i = 0; i < shorter.size(); ++i)
        if (!SameName(longer[i], shorter[i])) return false;
    return true;
}

}  // namespace

bool GuardedSetting(std::u16string_view keyPath, const std::u16string_view* name, bool holding) {
    const std::u16string_view product(kProductKey);
    const std::vector<std::u16string_view> key = Parts(keyPath.size() > product.size() ? keyPath.substr(product.size()) : u"");
    for (const Guard& g : kGuards) {
        const std::vector<std::u16string_view> guarded = Parts(g.key);
        // Inside a guarded key, or a key that holds a guarded one or its value.
        if (!g.value && Starts(key, guarded)) return true;
        if (holding && Starts(guarded, key)) return true;
        if (name && g.value && key.size() == guarded.size() && Starts(key, guarded) && SameName(*name, g.value)) return true;
    }
    return false;
}

std::string AllowedProgram(std::u16string_view word) {
    if (word.empty()) return std::string();
    std::string wanted = qv::fs::NativePath(std::u16string(word));
    if (wanted.empty() || wanted[0] != '/') return std::string();
    DWORD type = 0;
    std::u16string list = ReadText(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Shell", u"AllowedPrograms", &type);
    if (type != REG_MULTI_SZ) return std::string();
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(u'\0', at);
        if (end == std::u16string::npos) end = list.size();
        std::u16string entry = list.substr(at, end - at);
        if (!entry.empty() && qv::fs::NativePath(entry) == wanted) {
            std::string real = Resolved(wanted);
            if (!real.empty()) return wanted;
        }
        at = end + 1;
    }
    return std::string();
}

std::string ProductExecutable() {
    DWORD type = 0;
    std::u16string run = ReadText(HKEY_LOCAL_MACHINE, kProductKey, u"RunPU", &type);
    while (!run.empty() && run.back() == u'\0') run.pop_back();
    if (run.empty() || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
    std::string path = qv::fs::NativePath(run);
    std::string real = Resolved(path);
    if (real.empty() && path.size() > 4 && qv::LowerAscii(qv::ToUtf16(path.substr(path.size() - 4))) == u".exe")
        real = Resolved(path.substr(0, path.size() - 4));
    return real;
}

std::vector<int> ProductProcesses() {
    std::vector<int> out;
    std::string exe = ProductExecutable();
    if (exe.empty()) return out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    uid_t me = getuid();
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        char buf[PATH_MAX];
        ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        if (std::string(buf, static_cast<size_t>(n)) == exe) out.push_back(static_cast<int>(pid));
    }
    closedir(d);
    return out;
}

bool IsProductProcess(int pid) {
    if (pid == getpid()) return true;
    for (int p : ProductProcesses())
        if (p == pid) return true;
    return false;
}

}  // namespace utils
