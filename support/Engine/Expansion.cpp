/*
 * Replaces %NAME% variables in solution texts and supplies values for them: folder paths, their
 * URL form and today's date. The expanding functions only read the table they are given, and the
 * value functions do not touch it, so the caller fills the table first and expands afterwards.
 */
#include "Expansion.h"
#include "EngineText.h"

#include <dlfcn.h>
#include <ctime>

#include "base/strconv.h"
#include "fs/fs.h"

namespace engine {

// Scans once from left to right and does not scan inserted values again, so a value that contains
// %B% stays as it is. With A = 1, "%A%x%B" gives "1x%B": the last % has no partner, so the rest is
// copied unchanged.
std::u16string ExpandText(std::u16string_view text, const Variables& table) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out += text[i++];
            continue;
        }
        const size_t close = text.find(u'%', i + 1);
        if (close == std::u16string_view::npos) {
            out += text.substr(i);
            break;
        }
        const std::u16string_view name = text.substr(i + 1, close - i - 1);
        // The lookup is exact, including case. An unknown name is copied with both its percent
        // signs, and the scan goes on after the second one.
        auto it = table.find(name);
        if (it != table.end()) out += it->second;
        else out += text.substr(i, close - i + 1);
        i = close + 1;
    }
    return out;
}

std::vector<std::u16string> ExpandValues(const std::vector<std::u16string>& values, const Variables& table) {
    std::vector<std::u16string> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(ExpandText(v, table));
    return out;
}

// An empty path gives "/", and "C:\My Docs" gives "/C:/My%20Docs". A leading backslash counts as a
// separator, so no extra slash is put before it.
std::u16string UrlForm(std::u16string_view path) {
    std::u16string out = path.empty() || (path[0] != u'/' && path[0] != u'\\') ? u"/" : u"";
    for (char16_t c : path) {
        if (c == u' ') out += u"%20";
        else out += c == u'\\' ? u'/' : c;
    }
    return out;
}

namespace {

// The folders the original's shell knew and the platform does not name.
constexpr int kWindows = 0x0024, kSystem = 0x0025, kPersonal = 0x0005;

// Failure comes back as empty text, which ResolveFolderPath turns into the base name.
std::u16string ShellFolder(int csidl) {
    WCHAR buf[1024] = {};
    return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf)) ? std::u16string(buf) : u"";
}

// Looks up the address of this very function, which yields the folder of the library holding this
// code, not that of the program that loaded it.
std::u16string ModuleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) || !info.dli_fname) return u"";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? u"" : qv::ToUtf16(path.substr(0, slash));
}

}  // namespace

std::u16string ResolveFolderPath(std::u16string_view base) {
    std::u16string path;
    if (SameIgnoringCase(base, u"WINDOWSFOLDER")) path = ShellFolder(kWindows);
    else if (SameIgnoringCase(base, u"SYSTEMFOLDER")) path = ShellFolder(kSystem);
    else if (SameIgnoringCase(base, u"PROGRAMFILESFOLDER")) path = ShellFolder(CSIDL_PROGRAM_FILES);
    else if (SameIgnoringCase(base, u"MYDOCUMENTSFOLDER")) path = ShellFolder(kPersonal);
    else if (SameIgnoringCase(base, u"TEMPORARYFOLDER")) {
        WCHAR buf[1024] = {};
        if (GetTempPathW(1024, buf)) path = buf;
    } else if (SameIgnoringCase(base, u"ZEPHRAFOLDER")) {
        path = ModuleFolder();
    }
    // Removes one final separator, so "/tmp/" becomes "/tmp", while a lone "/" is kept because
    // removing it would leave nothing.
    if (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    return path.empty() ? std::u16string(base) : path;
}

std::u16string TodayText() {
    const time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[48];
    // tm_year counts from 1900 and tm_mon from 0, so 99 and 0 print as 1999 and 01. Zero padding
    // keeps the fields at fixed positions.
    snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return qv::ToUtf16(buf);
}

}  // namespace engine
