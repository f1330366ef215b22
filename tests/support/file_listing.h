// What a test compares before and after to see that nothing below a folder
// changed: every file (and, when asked, every folder) with its size and
// modification time, a sorted line each; what lies below the skipped paths
// (and those paths themselves) is left out.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

inline std::string FileListing(const std::string& folder, const std::vector<std::string>& skipped = {}, bool withFolders = false) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (std::any_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return path == s || path.rfind(s + "/", 0) == 0; })) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && !withFolders)) continue;
        out.push_back(path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    std::string text;
    for (const std::string& line : out) text += line + "\n";
    return text;
}

}  // namespace qv::test
