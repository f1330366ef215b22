/*
 * Appends time-stamped documents to log files that only the user can read. Each append checks the
 * folder again, builds a harmless file name from the caller's parts, then opens, writes and closes
 * the file, so no state is kept between calls.
 */
#include "DiagnosticDump.h"
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include "base/strconv.h"
#include "fs/fs.h"

namespace qv {

std::string DiagnosticDumpFolder() {
    std::string folder = qv::fs::LocalAppDataFolder();
    if (folder.empty()) return {};
    for (const char* part : {"/QV", "/Tessaly", "/Logs"}) {
        folder += part;
        // A folder that already exists is fine here; its owner and mode are checked once the whole
        // path is built.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    }
    struct stat st{};
    // lstat does not follow a link, so a symlink as the last folder is refused. Mode 0755 fails
    // too, since 0755 & 077 is 055.
    const bool own = lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    return own ? folder : std::string();
}

std::string DiagnosticDumpName(std::u16string_view name, std::u16string_view tag, std::u16string_view extension) {
    const std::string raw = qv::ToUtf8(std::u16string(name) + std::u16string(tag) + std::u16string(extension));
    std::string out;
    for (char c : raw) {
        // Plain char may be signed, which would make UTF-8 bytes negative and fail the 0x80 test.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' || c == '_' ||
                           c == ';' || c == '{' || c == '}' || c == '.' || u >= 0x80;
        out += plain ? c : '_';
    }
    // Runs after the replacement, so "../a" has become ".._a" and ends up as "_.._a".
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out.substr(0, 200);
}

void AppendDiagnosticDump(std::u16string_view name, std::u16string_view tag, std::u16string_view extension,
                          std::u16string_view text) {
    const std::string folder = DiagnosticDumpFolder();
    if (folder.empty()) return;
    const std::string path = folder + "/" + DiagnosticDumpName(name, tag, extension);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "a");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only this failure
    // path closes it directly.
    if (!f) {
        ::close(fd);
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::fprintf(f, "\n\n%d/%d/%02d-%02d:%02d:%02d\n", t.tm_mon + 1, t.tm_mday, t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string narrow = qv::ToUtf8(text);
    std::fwrite(narrow.data(), 1, narrow.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

}  // namespace qv
