/*
 * Names the operating system, makes folders together with their missing parents, and trims text.
 * The name comes from a file of the os-release format, read afresh at each call, or else from the
 * kernel's own report. Nothing is kept between calls.
 */
#include "SupportHelpers.h"
#include <sys/stat.h>
#include <sys/utsname.h>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <map>
#include "base/strconv.h"

namespace qv::support {
namespace {

// A value of the os-release format: quoted in either quote, with backslash
// escapes inside double quotes, or bare.
std::string Unquoted(std::string_view v) {
    // Two characters at least, or a lone quote would count as both its ends; such a value comes
    // back as it stands.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        const char q = v.front();
        v = v.substr(1, v.size() - 2);
        if (q == '\'') return std::string(v);
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return std::string(v);
}

// A file that can't be opened gives an empty map; the last of several lines with one key wins.
std::map<std::string, std::string> OsRelease(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string_view value(line);
        value.remove_prefix(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
        out[line.substr(0, eq)] = Unquoted(value);
    }
    return out;
}

}  // namespace

std::u16string OperatingSystemName(const std::string& osRelease) {
    auto fields = OsRelease(osRelease);
    // Indexing adds an empty string for a missing key, so absent and empty fields fall through
    // alike: NAME=Linux and VERSION_ID=12 without PRETTY_NAME give "Linux 12".
    if (!fields["PRETTY_NAME"].empty()) return qv::ToUtf16(fields["PRETTY_NAME"]);
    if (!fields["NAME"].empty())
        return qv::ToUtf16(fields["VERSION_ID"].empty() ? fields["NAME"] : fields["NAME"] + " " + fields["VERSION_ID"]);
    struct utsname u;
    if (uname(&u) != 0) return {};
    return qv::ToUtf16(std::string(u.sysname) + " " + u.release);
}

HRESULT EnsureDirectoryExists(const std::string& given) {
    std::string path = given;
    // With the slash kept, the parent of "/a/b/" would come out as "/a/b" itself.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? S_FALSE : E_FAIL;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return E_FAIL;
    // Parents come first: "/a/b" makes "/a", whose slash at 0 ends the recursion.
    if (slash > 0 && FAILED(EnsureDirectoryExists(path.substr(0, slash)))) return E_FAIL;
    if (mkdir(path.c_str(), 0700) == 0) return S_OK;
    // Another process may have made it meanwhile.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? S_FALSE : E_FAIL;
}

std::u16string TrimmedCopy(std::u16string_view text) {
    const auto space = [](char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    size_t b = 0, e = text.size();
    while (b < e && space(text[b])) ++b;
    while (e > b && space(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

}  // namespace qv::support
