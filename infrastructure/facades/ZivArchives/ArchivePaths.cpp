/*
 * Decides whether the archive facades may write or read a path by testing the script path rule on
 * the names the file system would really reach, not just on the text given. An extraction is
 * settled as file or folder first, then checked as spelled, then against existing entries that
 * differ only in case. A tree read walks depth first and checks each entry before going below it.
 */
#include "ArchivePaths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/strconv.h"
#include "common/ScriptPaths.h"
#include "fs/fs.h"

namespace sfs = std::filesystem;

namespace zivarchives {
namespace {

std::u16string Wide(const sfs::path& p) { return qv::ToUtf16(p.string()); }

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // std::tolower is undefined for negative values, which non-ASCII bytes have where char is
    // signed, hence the casts.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The entry name split at "\" and "/".
std::vector<std::string> Parts(std::u16string_view name) {
    std::string text = qv::ToUtf8(name);
    // Only "/" is sure to separate parts for std::filesystem on every platform, so "\" is turned
    // first: "\docs\a.txt" gives "docs" and "a.txt", the leading root dropped.
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> parts;
    for (const sfs::path& part : sfs::path(text).relative_path())
        if (!part.empty()) parts.push_back(part.string());
    return parts;
}

// Every path below dir that parts[i...] name in some case, checked as it is met.
bool VariantsMayBeCreated(const sfs::path& dir, const std::vector<std::string>& parts, size_t i) {
    std::error_code ec;
    // The folder is listed rather than looked up because "Docs" and "DOCS" can stand side by side,
    // and both must pass.
    for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!SameNoCase(it->path().filename().string(), parts[i])) continue;
        if (!ScriptMayCreate(Wide(it->path()))) return false;
        std::error_code dirEc;
        if (i + 1 < parts.size() && sfs::is_directory(it->path(), dirEc) && !VariantsMayBeCreated(it->path(), parts, i + 1))
            return false;
    }
    return true;
}

bool TreeMayBeRead(const sfs::path& folder, std::set<sfs::path>& seen) {
    std::error_code ec;
    sfs::path real = sfs::canonical(folder, ec);
    // A folder met twice (a link back up) is read once.
    if (ec || !seen.insert(real).second) return true;
    for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!qv::ScriptMayRead(Wide(it->path()))) return false;
        std::error_code dirEc;
        if (sfs::is_directory(it->path(), dirEc) && !TreeMayBeRead(it->path(), seen)) return false;
    }
    return true;
}

}  // namespace

bool ScriptMayCreate(std::u16string_view path) {
    if (!qv::ScriptMayWrite(path)) return false;
    std::error_code ec;
    sfs::path p = qv::fs::NativePath(std::u16string(path));
    for (int hops = 0; hops < 40 && sfs::is_symlink(sfs::symlink_status(p, ec)) && !sfs::exists(p, ec); ++hops) {
        sfs::path target = sfs::read_symlink(p, ec);
        if (ec) return false;
        // A relative target counts from the link's own folder: "/a/link" to "b/f" becomes
        // "/a/b/f".
        p = target.is_absolute() ? target : p.parent_path() / target;
        if (!qv::ScriptMayWrite(Wide(p))) return false;
    }
    return true;
}

bool ScriptMayExtractTo(std::u16string_view destination, std::u16string_view name) {
    // The zip component's own reading of the destination.
    std::u16string dest(destination);
    for (char16_t& c : dest)
        if (c == u'/') c = u'\\';
    if (!dest.empty() && dest.back() == u'\\') dest.pop_back();
    std::error_code ec;
    // Here the destination is itself the file to write, so the entry name plays no part.
    if (!dest.empty() && !sfs::is_directory(qv::fs::NativePath(dest), ec)) return ScriptMayCreate(dest);
    std::u16string folder = dest.empty() ? u"." : dest;
    // The exact spelling is checked apart from the variants, since a file that does not exist yet
    // is not met in the listing.
    if (!qv::ScriptMayWrite(folder) || !ScriptMayCreate(folder + u"\\" + std::u16string(name))) return false;
    std::vector<std::string> parts = Parts(name);
    return parts.empty() || VariantsMayBeCreated(qv::fs::NativePath(folder), parts, 0);
}

bool ScriptMayReadTree(std::u16string_view folder) {
    if (!qv::ScriptMayRead(folder)) return false;
    std::set<sfs::path> seen;
    return TreeMayBeRead(qv::fs::NativePath(std::u16string(folder)), seen);
}

}  // namespace zivarchives
