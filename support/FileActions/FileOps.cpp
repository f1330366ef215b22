#include "FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "base/strconv.h"
#include "desk/shell.h"
#include "fs/fs.h"

namespace qv::support::fileactions {

using namespace ::handler;
namespace h = qv::support::handler;
namespace places = qv::support::places;

namespace {

constexpr size_t kUrlCap = 2088, kPathCap = 2048, kHostCap = 256;

bool Wild(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT FromErrno(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY: return kAccessDenied;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    default: return E_FAIL;
    }
}

// The canonical path below an allowed folder, links refused.
HRESULT Place(const std::string& path, std::string& allowed) {
    allowed = places::Allowed(path);
    return allowed.empty() ? kAccessDenied : S_OK;
}

// An allowed folder, the home folder or "/" is never removed whole, nor
// anything that holds one or the registry's store.
bool Guarded(const std::string& canonical) {
    if (places::Protected(canonical)) return true;
    std::vector<std::string> kept = places::Folders();
    std::string home;
    if (places::Canonical(qv::fs::HomeFolder(), home)) kept.push_back(home);
    kept.push_back(places::RegistryStore());
    for (const std::string& k : kept)
        if (canonical == "/" || k.compare(0, canonical.size() + 1, canonical + "/") == 0) return true;
    return false;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A folder and its missing parents, each below an allowed folder.
HRESULT MakeFolders(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string at;
    HRESULT hr = Place(path, at);
    if (FAILED(hr)) return hr;
    if (IsFolder(at)) return S_OK;
    struct stat st;
    if (lstat(at.c_str(), &st) == 0) return E_FAIL;  // a file is in the way
    const std::string parent = Parent(at);
    if (parent.empty() || parent == at) return E_FAIL;
    if (FAILED(hr = MakeFolders(parent))) return hr;
    return mkdir(at.c_str(), 0777) == 0 || errno == EEXIST ? S_OK : (errno == ENOSPC ? kDiskFull : E_FAIL);
}

// The names in folder matching pattern, "." and ".." left out.
bool Names(const std::string& folder, const std::string& pattern, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    // "*.*" is every name, as solutions written for the other system mean it.
    const std::string p = pattern == "*.*" ? "*" : pattern;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && fnmatch(p.c_str(), n.c_str(), 0) == 0) names.push_back(n);
    }
    closedir(d);
    return true;
}

HRESULT Stopped(std::u16string_view application) {
    return h::CheckAndClearStop(application) == kStopSeen ? kCancelled : S_OK;
}

// One file: copied through a temporary name beside the target, checking
// for a stop between blocks, or renamed (copied across file systems).
HRESULT One(const std::string& source, const std::string& target, bool move, std::u16string_view application) {
    std::string to;
    HRESULT hr = Place(target, to);
    if (FAILED(hr)) return hr;
    struct stat st, ts;
    if (lstat(source.c_str(), &st) != 0) return kNoFile;
    if (!S_ISREG(st.st_mode)) return kAccessDenied;  // no devices, pipes or links
    if (lstat(to.c_str(), &ts) == 0) {
        if (S_ISDIR(ts.st_mode)) return E_FAIL;
        // A read-only target is refused as the user marked it, whoever we run as.
        if (!(ts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) return kAccessDenied;
        if (ts.st_dev == st.st_dev && ts.st_ino == st.st_ino) return S_OK;
    }
    if (move) {
        if (rename(source.c_str(), to.c_str()) == 0) return S_OK;
        if (errno != EXDEV) return FromErrno(errno);
    }
    const int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno == ENOENT ? kNoFile : FromErrno(errno);
    std::string tmp = to + ".part-XXXXXX";
    const int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        close(in);
        return FromErrno(e);
    }
    hr = S_OK;
    std::vector<char> block(1 << 16);
    for (;;) {
        if (h::PeekStop(application) == E_ABORT) {
            hr = Stopped(application);
            if (SUCCEEDED(hr)) continue;
            break;
        }
        const ssize_t n = read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            hr = FromErrno(errno);
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n && SUCCEEDED(hr);) {
            const ssize_t w = write(out, block.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) hr = FromErrno(w < 0 ? errno : ENOSPC);
            else done += w;
        }
        if (FAILED(hr)) break;
    }
    close(in);
    if (SUCCEEDED(hr) && fchmod(out, st.st_mode & 0777) != 0) hr = FromErrno(errno);
    if (close(out) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
    if (SUCCEEDED(hr) && rename(tmp.c_str(), to.c_str()) != 0) hr = FromErrno(errno);
    if (FAILED(hr)) unlink(tmp.c_str());
    if (SUCCEEDED(hr) && move && unlink(source.c_str()) != 0) hr = FromErrno(errno);
    return hr;
}

HRESULT Folder(const std::string& source, const std::string& destination, bool move, std::u16string_view application);

// Every match of pattern in folder into destination, stopping at the first failure.
HRESULT Entries(const std::string& folder, const std::string& pattern, const std::string& destination, bool move,
                std::u16string_view application) {
    HRESULT hr = MakeFolders(destination);
    if (FAILED(hr)) return hr;
    std::vector<std::string> names;
    if (!Names(folder, pattern, names)) return E_FAIL;
    // A move that would take a kept folder along is refused before anything moves.
    for (const std::string& name : names) {
        std::string path;
        if (move && (FAILED(hr = Place(Join(folder, name), path)) || Guarded(path))) return kAccessDenied;
    }
    for (const std::string& name : names) {
        if (FAILED(hr = Stopped(application))) return hr;
        std::string path;
        if (FAILED(hr = Place(Join(folder, name), path))) return hr;
        hr = IsFolder(path) ? Folder(path, destination, move, application) : One(path, Join(destination, name), move, application);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT Folder(const std::string& source, const std::string& destination, bool move, std::u16string_view application) {
    if (move && Guarded(source)) return kAccessDenied;
    HRESULT hr = MakeFolders(destination);
    if (FAILED(hr)) return hr;
    std::string target;
    if (FAILED(hr = Place(Join(destination, NameOf(source)), target))) return hr;
    // A folder copied into itself would never end.
    if (target == source || target.compare(0, source.size() + 1, source + "/") == 0) return E_FAIL;
    if (FAILED(hr = MakeFolders(target))) return hr;
    if (FAILED(hr = Entries(source, "*", target, move, application))) return hr;
    if (move && rmdir(source.c_str()) != 0) return FromErrno(errno);
    return S_OK;
}

}  // namespace

std::string SchemeOf(std::u16string_view url) {
    const size_t colon = url.find(u':');
    if (colon == std::u16string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char16_t c : url.substr(0, colon)) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (!scheme.empty() && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok) return {};
        scheme += static_cast<char>(std::tolower(static_cast<int>(c)));
    }
    // One letter is a drive, not a scheme: a plain path of the other system.
    return scheme.size() > 1 ? scheme : std::string();
}

HRESULT FilePath(std::u16string_view url, bool destination, std::string& path) {
    path.clear();
    if (url.size() > kUrlCap || SchemeOf(url) != "file") return kBadParameter;
    std::string rest = qv::ToUtf8(url.substr(5));
    if (rest.compare(0, 2, "//") == 0) {
        const size_t end = rest.find('/', 2);
        const std::string host = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        // Another machine's share is not a place on this one.
        if (host.size() > kHostCap || (!host.empty() && host != "localhost")) return kBadParameter;
        rest = end == std::string::npos ? std::string() : rest.substr(end);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.size() > kPathCap) return kBadParameter;
    std::string decoded;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && Hex(rest[i + 1]) >= 0 && Hex(rest[i + 2]) >= 0) {
            decoded += static_cast<char>(Hex(rest[i + 1]) * 16 + Hex(rest[i + 2]));
            i += 2;
        } else {
            decoded += rest[i] == '\\' ? '/' : rest[i];
        }
    }
    if (decoded.find('\0') != std::string::npos) return kBadParameter;
    for (auto& c : decoded)
        if (c == '\\') c = '/';
    const bool folder = !decoded.empty() && decoded.back() == '/';
    std::string canonical;
    if (!places::Canonical(decoded, canonical)) return kBadParameter;
    path = canonical;
    if (destination && folder && path != "/") path += '/';
    return S_OK;
}

bool Matches(const std::string& path) {
    if (!Wild(NameOf(path))) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    std::vector<std::string> names;
    return Names(Parent(path), NameOf(path), names) && !names.empty();
}

HRESULT CheckSource(const std::string& source, bool move) {
    std::string at;
    const HRESULT hr = Place(Wild(NameOf(source)) ? Parent(source) : source, at);
    return FAILED(hr) ? hr : move && !Wild(NameOf(source)) && Guarded(at) ? kAccessDenied : S_OK;
}

HRESULT PrepareTarget(const std::string& destination) {
    std::string at;
    HRESULT hr = Place(destination, at);
    if (FAILED(hr)) return hr;
    if (IsFolder(at)) return S_OK;
    hr = destination.back() == '/' ? MakeFolders(at) : MakeFolders(Parent(at));
    return hr == kAccessDenied ? hr : FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT Transfer(const std::string& source, const std::string& destination, bool move, std::u16string_view application) {
    std::string from, to;
    HRESULT hr = Place(Wild(NameOf(source)) ? Parent(source) : source, from);
    if (FAILED(hr) || FAILED(hr = Place(destination, to))) return hr;
    if (Wild(from)) return kNoFile;  // wildcards only in the last part
    if (Wild(NameOf(source))) return Entries(from, NameOf(source), to, move, application);
    if (IsFolder(from)) return Folder(from, to, move, application);
    bool folder = IsFolder(to);
    if (!folder && destination.back() == '/') {
        if (FAILED(hr = MakeFolders(to))) return hr;
        folder = true;
    }
    return One(from, folder ? Join(to, NameOf(from)) : to, move, application);
}

HRESULT Delete(const std::string& path, bool toTrash) {
    std::string folder;
    HRESULT hr = Place(Wild(NameOf(path)) ? Parent(path) : path, folder);
    if (FAILED(hr)) return hr;
    std::vector<std::string> targets;
    if (Wild(NameOf(path))) {
        std::vector<std::string> names;
        if (!Names(folder, NameOf(path), names) || names.empty()) return kNoFile;
        for (const auto& n : names) targets.push_back(Join(folder, n));
    } else {
        if (!Matches(folder)) return kNoFile;
        targets.push_back(folder);
    }
    for (const std::string& t : targets) {
        std::string at;
        if (FAILED(hr = Place(t, at))) return hr;
        if (Guarded(at)) return kAccessDenied;
    }
    for (const std::string& t : targets) {
        if (toTrash) {
            if (!qv::desk::MoveToTrash(t)) hr = E_FAIL;
        } else {
            std::error_code ec;
            std::filesystem::remove_all(t, ec);
            if (ec) hr = FromErrno(ec.value());
        }
    }
    return hr;
}

std::string PayloadBytes(std::u16string_view text, bool ascii) {
    std::u16string units;
    std::string out;
    auto flush = [&] {
        if (ascii) out += qv::ToUtf8(units);
        else
            for (char16_t c : units) out.append({static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)});
        units.clear();
    };
    if (!ascii) out = "\xFF\xFE";
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, u"&#") == 0) {
            size_t j = i + 2;
            uint32_t n = 0;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') n = (n * 10 + (text[j++] - u'0')) & 0xFFFF;
            if (j < text.size() && text[j] == u';') {
                flush();
                if (ascii) out += static_cast<char>(n & 0xFF);
                else out.append({static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)});
                i = j + 1;
                continue;
            }
        }
        units += text[i++];
    }
    flush();
    return out;
}

HRESULT WritePayload(std::u16string_view text, bool ascii, const std::string& destination) {
    std::string to;
    HRESULT hr = Place(destination, to);
    if (FAILED(hr)) return hr;
    struct stat ts;
    if (lstat(to.c_str(), &ts) == 0 && (S_ISDIR(ts.st_mode) || !(ts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))))
        return kBadParameter;
    const std::string bytes = PayloadBytes(text, ascii);
    std::string tmp = to + ".part-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return kBadParameter;
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
    }
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok ? S_OK : kBadParameter;
}

}  // namespace qv::support::fileactions
