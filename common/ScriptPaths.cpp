#include "common/ScriptPaths.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/strconv.h"
#include "common/Logging.h"
#include "fs/fs.h"

namespace sfs = std::filesystem;

namespace qv {

namespace {

sfs::path Real(const std::string& path) {
    std::error_code ec;
    sfs::path p = sfs::weakly_canonical(sfs::absolute(path, ec), ec);
    return ec ? sfs::path() : p;
}

bool Within(const sfs::path& p, const sfs::path& folder) {
    if (p.empty() || folder.empty()) return false;
    sfs::path rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

// The per-user product folder, without making it the current folder.
sfs::path ProductFolder() {
    char16_t base[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || !base[0]) return {};
    return Real(qv::fs::NativePath(std::u16string(base) + u"/QV/Tessaly"));
}

bool Allowed(std::u16string_view path, bool write) {
    sfs::path p = path.empty() ? sfs::path() : Real(qv::fs::NativePath(std::u16string(path)));
    bool ok = Within(p, ProductFolder()) || (!write && Within(p, Real(qv::fs::InstallFolder())));
    if (!ok) QV_LOG(1, "Script access refused: %s %s", write ? "writing" : "reading", qv::ToUtf8(path).c_str());
    return ok;
}

}  // namespace

bool ScriptMayRead(std::u16string_view path) { return Allowed(path, false); }
bool ScriptMayWrite(std::u16string_view path) { return Allowed(path, true); }

}  // namespace qv
