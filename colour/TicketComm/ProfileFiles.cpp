/*
 * Checks ICC profile bytes with lcms2, turns profile names into file names and moves whole files
 * between disk and memory. The functions share no state and report through their return values.
 * Mind the two conventions: the check and the writer return an empty string for success, while the
 * name and folder functions return one for failure. The writer does not look at what it writes, so
 * callers run the check first, then join folder and cleaned name into a path.
 */
#include "ProfileFiles.h"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <memory>

#include "base/strconv.h"
#include "fs/fs.h"

namespace ticketcomm::profiles {

std::string Problem(const std::string& bytes) {
    if (bytes.size() > kMaxBytes) return "the profile is larger than " + std::to_string(kMaxBytes >> 20) + " MB";
    // An ICC header takes 128 bytes and a 4-byte tag count follows, hence 132. The size test must
    // come first, because compare throws when its offset lies past the end.
    if (bytes.size() < 132 || bytes.compare(36, 4, "acsp") != 0) return "the data are no ICC profile";
    std::unique_ptr<void, decltype(&cmsCloseProfile)> h(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())), &cmsCloseProfile);
    if (!h) return "the data are no ICC profile";
    const double version = cmsGetProfileVersion(h.get());
    if (version < 2.0 || version >= 5.0) return "the profile's version is not supported";
    const cmsProfileClassSignature kind = cmsGetDeviceClass(h.get());
    if (kind != cmsSigOutputClass && kind != cmsSigDisplayClass && kind != cmsSigColorSpaceClass)
        return "the profile cannot be used for output";
    // One usable intent is enough, so a profile that supports perceptual output but not saturation
    // passes.
    for (cmsUInt32Number intent : {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION,
                                   INTENT_ABSOLUTE_COLORIMETRIC})
        if (cmsIsIntentSupported(h.get(), intent, LCMS_USED_AS_OUTPUT)) return "";
    return "the profile cannot be used for output";
}

std::string CleanName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // "ü" is the two bytes C3 BC in UTF-8, so the second one is skipped. Other bytes from 0x80
        // up are copied unchanged.
        if (c == 0xC3 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0xBC) {
            out += "ue";
            ++i;
        } else if (c == ' ') {
        } else if (c < 0x20 || c == 0x7F || std::strchr("<>\\?/\"*|:", c)) {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    // Each replacement shortens the text, so the loop ends: "a...b" becomes "a_.b".
    for (size_t at; (at = out.find("..")) != std::string::npos;) out.replace(at, 2, "_");
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    return out;
}

std::string FileName(const std::string& iccName) {
    std::string name = CleanName(iccName);
    const bool hasExtension = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".icc") == 0;
    // Trailing dots go before the extension is added, so "Matte." gives "Matte.icc" and not
    // "Matte..icc".
    if (!hasExtension) {
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (name.empty()) return "";
        name += ".icc";
    }
    return name.size() > 4 ? name : "";
}

std::string ColourFolder() {
    char16_t path[1024] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path))) return "";
    const std::string folder = qv::ToUtf8(std::u16string(path)) + "/icc";
    const int rc = SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
    return rc == 0 || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS ? folder : "";
}

std::string WriteWhole(const std::string& path, const std::string& bytes) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string temp = folder + "/.qv-profile-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "cannot write into " + folder + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the mode is widened here. The fsync comes before
    // the rename, so the final name does not point at data still unwritten.
    const bool written = done == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int why = written ? errno : err;
        ::unlink(temp.c_str());
        return "cannot write " + path + ": " + std::strerror(why);
    }
    return "";
}

std::optional<std::string> ReadWhole(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A file that shrank while being read comes up short and gives nullopt.
        if (done == bytes.size()) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace ticketcomm::profiles
