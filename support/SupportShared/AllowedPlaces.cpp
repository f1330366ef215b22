#include "AllowedPlaces.h"

#include <sys/stat.h>

#include <cstring>

#include "base/strconv.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace qv::support::places {

namespace {

std::vector<std::u16string> Setting(const char16_t* name) {
    std::vector<std::u16string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ &&
        size <= (1u << 20)) {
        std::u16string all(size / 2, u'\0');
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(all.data()), &size) == ERROR_SUCCESS) {
            all.resize(size / 2);
            for (size_t start = 0; start < all.size();) {
                const size_t end = all.find(u'\0', start);
                const std::u16string item = all.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
                if (item.empty()) break;
                out.push_back(item);
                if (end == std::u16string::npos) break;
                start = end + 1;
            }
        }
    }
    RegCloseKey(key);
    return out;
}

bool Below(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The key's hive word normalised and the rest, or false for a hive we never touch.
bool SplitKey(std::u16string_view path, std::u16string& hive, std::u16string& rest) {
    const size_t slash = path.find(u'\\');
    std::u16string head(path.substr(0, slash));
    for (auto& c : head) c = static_cast<char16_t>(c < 128 ? std::toupper(c) : c);
    if (head == u"HKLM" || head == u"HKEY_LOCAL_MACHINE") hive = u"HKEY_LOCAL_MACHINE";
    else if (head == u"HKCU" || head == u"HKEY_CURRENT_USER") hive = u"HKEY_CURRENT_USER";
    else return false;
    rest = slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(slash + 1));
    // Folded: repeated and trailing separators name the same key.
    std::u16string folded;
    for (char16_t c : rest)
        if (c != u'\\' || (!folded.empty() && folded.back() != u'\\')) folded += c;
    while (!folded.empty() && folded.back() == u'\\') folded.pop_back();
    rest = folded;
    return true;
}

std::u16string Upper(std::u16string s) {
    for (auto& c : s) c = static_cast<char16_t>(c < 128 ? std::toupper(c) : c);
    return s;
}

}  // namespace

std::vector<std::string> Folders() {
    std::vector<std::string> out;
    for (const auto& f : Setting(u"FixFolders")) {
        std::string c;
        if (Canonical(qv::fs::NativePath(f), c)) out.push_back(c);
    }
    if (!Setting(u"FixFolders").empty()) return out;
    for (const std::string& f : {qv::fs::InstallFolder(), qv::fs::AppDataFolder() + "/QV", qv::fs::CommonAppDataFolder(),
                                 qv::fs::LocalAppDataFolder(), qv::fs::DownloadsFolder(), qv::fs::TempFolder()}) {
        std::string c;
        if (Canonical(f, c)) out.push_back(c);
    }
    return out;
}

std::vector<std::u16string> KeyPrefixes() {
    std::vector<std::u16string> out = Setting(u"FixKeys");
    if (out.empty()) out = {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanne", u"HKEY_CURRENT_USER\\SOFTWARE\\Corvanne"};
    return out;
}

bool Canonical(const std::string& path, std::string& canonical) {
    if (path.empty() || path[0] != '/') return false;
    std::vector<std::string> parts;
    for (size_t i = 0; i < path.size();) {
        const size_t j = path.find('/', i);
        const std::string part = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (j == std::string::npos) break;
        i = j + 1;
    }
    canonical.clear();
    for (const auto& p : parts) {
        canonical += '/';
        canonical += p;
    }
    if (canonical.empty()) canonical.push_back('/');
    return true;
}

std::string Allowed(const std::string& path) {
    std::string c;
    if (!Canonical(path, c)) return {};
    const std::string store = RegistryStore();
    if (!store.empty() && Below(c, store)) return {};
    for (const std::string& root : Folders()) {
        if (!Below(c, root)) continue;
        // Below the root, no part may be a link: a link could lead anywhere.
        std::string at = root == "/" ? "" : root;
        bool linked = false;
        for (size_t i = at.size() + 1; i <= c.size() && !linked;) {
            const size_t j = c.find('/', i);
            at = c.substr(0, j == std::string::npos ? c.size() : j);
            struct stat st;
            if (lstat(at.c_str(), &st) != 0) break;  // what is not there yet has no link in it
            linked = S_ISLNK(st.st_mode);
            if (j == std::string::npos) break;
            i = j + 1;
        }
        if (!linked) return c;
    }
    return {};
}

bool Protected(const std::string& canonical) {
    if (canonical == "/") return true;
    std::string home;
    if (Canonical(qv::fs::HomeFolder(), home) && canonical == home) return true;
    for (const std::string& root : Folders())
        if (canonical == root) return true;
    return false;
}

std::string RegistryStore() {
    std::string folder, c;
    qv::reg::RegistryFolder(folder);
    return Canonical(folder, c) ? c : std::string();
}

bool KeyAllowed(std::u16string_view path) {
    std::u16string hive, rest;
    if (!SplitKey(path, hive, rest) || rest.empty()) return false;
    const std::u16string upper = Upper(rest);
    // A registration there runs code at the next creation.
    if (upper == u"SOFTWARE\\CLASSES" || upper.rfind(u"SOFTWARE\\CLASSES\\", 0) == 0) return false;
    const std::u16string whole = hive + u"\\" + upper;
    for (const std::u16string& prefix : KeyPrefixes()) {
        std::u16string ph, pr;
        if (!SplitKey(prefix, ph, pr) || pr.empty()) continue;
        const std::u16string p = ph + u"\\" + Upper(pr);
        if (whole == p || (whole.size() > p.size() && whole.compare(0, p.size(), p) == 0 && whole[p.size()] == u'\\'))
            return true;
    }
    return false;
}

}  // namespace qv::support::places
