// Profile (".ini") files and the Windows folder they live in.
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "fs.h"

namespace {

// Parents come first: the text before the last slash is handled by the same method, so "/a/b/c"
// tries "/a", "/a/b", then "/a/b/c". A slash at position 0 ends the recursion. A parent's result
// is dropped because the last mkdir fails by itself when its parent is missing.
bool ProfileMakeDirs(const std::string& path) {
    if (path.empty()) return false;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) ProfileMakeDirs(path.substr(0, slash));
    struct stat st {};
    // EEXIST is also what mkdir gives for a plain file of that name, so only a directory counts as
    // success.
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::string ProfileTrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Compares without regard to case, byte by byte. The casts matter because tolower is undefined for
// negative values.
bool ProfileSameName(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

DWORD ProfileCopy(const std::string& text, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    // One byte is kept for the terminator: "hello" with size 4 stores "hel" and returns 3. Size 0
    // has already returned, so size - 1 cannot wrap.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

}  // namespace

namespace qv::fs {

std::string WindowsFolder() {
    const char* root = std::getenv("QV_ROOT");
    if (!root || !*root) return "/etc/qv";
    std::string p = std::string(root) + "/windows";
    ProfileMakeDirs(p);
    return p;
}

}  // namespace qv::fs

extern "C" DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                                          LPCSTR fileName) {
    std::string fallback = defaultValue ? defaultValue : "";
    if (!section || !key || !fileName || !*fileName) return ProfileCopy(fallback, out, size);
    std::string path = fileName;
    if (path.find_first_of("\\/") == std::string::npos) path = qv::fs::WindowsFolder() + "/" + path;
    std::ifstream in(qv::fs::ResolvePath(path));
    if (!in) return ProfileCopy(fallback, out, size);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        std::string t = ProfileTrim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // A header without "]" leaves inSection false, so its keys are skipped. In "[ab]"
            // close is 3, and the length close - 1 takes "ab".
            inSection = close != std::string::npos && ProfileSameName(ProfileTrim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || !ProfileSameName(ProfileTrim(t.substr(0, eq)), key)) continue;
        std::string value = ProfileTrim(t.substr(eq + 1));
        // The length test stops a lone quote from serving as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return ProfileCopy(value, out, size);
    }
    return ProfileCopy(fallback, out, size);
}

extern "C" UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::string folder = qv::fs::WindowsFolder();
    // The needed size counts the terminator and the success result does not: "/etc/qv" with size 7
    // returns 8, with size 8 it returns 7.
    if (!buffer || size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<UINT>(folder.size());
}
