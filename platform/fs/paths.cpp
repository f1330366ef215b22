// Paths, known folders and file operations.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "base/hresult.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace qv::fs {
// Serves the Win32 file and folder calls with POSIX ones. An incoming path goes through
// ResolvePath, which turns backslashes into slashes and matches missing parts without regard to
// case; the system call runs on the result and its errno becomes a Win32 error. GetFullPathName is
// the exception and works on the text alone. Wide functions that take a path convert it to UTF-8
// and call the narrow one. File contents are written under a temporary name beside the target and
// then moved into place, and known folders come from QV_ROOT first, then from the environment,
// then from defaults.
void InstallFolderMarker();
namespace {

// The process's umask, read without changing it (other threads may be creating files).
mode_t CurrentUmask() {
    FILE* f = fopen("/proc/self/status", "re");
    // This value stands when the status file cannot be read or has no such line. The digits there
    // are octal, hence base 8 below.
    mode_t mask = 022;
    if (!f) return mask;
    char line[256];
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "Umask:", 6) == 0) { mask = static_cast<mode_t>(strtoul(line + 6, nullptr, 8)); break; }
    fclose(f);
    return mask;
}

// lstat does not follow links, so a link whose target is gone still exists here: ResolvePath keeps
// it as written and CopyFile with failIfExists refuses to replace it.
bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Unlike Exists this follows links, so a link to a folder is a folder.
bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For comparing names only, never for building a path. Which letters are folded depends on the
// process's locale, since towlower does.
std::u16string Fold(const std::string& s) {
    std::u16string w = ToUtf16(s);
    for (auto& c : w) c = static_cast<char16_t>(std::towlower(c));
    return w;
}

// Creates path and its missing parents.
bool MakeDirs(const std::string& path, mode_t mode = 0777) {
    if (path.empty()) return false;
    if (IsDir(path)) return true;
    size_t slash = path.find_last_of('/');
    // The result for the parents is not needed: if one could not be made, the mkdir below fails
    // and reports it.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash), mode);
    // EEXIST counts as success when a folder is there, as another thread or process may have made
    // it since the test above.
    return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && IsDir(path));
}

// A variable that is set but empty counts as not set.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/tmp"); }

// A folder below QV_ROOT (created), or empty when QV_ROOT is not set.
std::string RootFolder(const char* sub) {
    // The empty string is the callers' signal to use the environment and the defaults instead.
    const char* root = getenv("QV_ROOT");
    if (!root || !*root) return {};
    std::string p = std::string(root) + "/" + sub;
    MakeDirs(p, 0700);
    return p;
}

// "a//" becomes "a", but a lone "/" stays, since an empty string would no longer name the root.
std::string StripSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Codes without a case of their own end as ERROR_ACCESS_DENIED. For ENOENT, SetErrno asks
// MissingError instead.
DWORD ErrnoToError(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOSPC: return ERROR_WRITE_FAULT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
    }
}

// ENOENT of a path whose folder is missing is "path not found".
DWORD MissingError(const std::string& p) {
    // "/a/b/c.txt" gives path not found when "/a/b" is no folder, and file not found when it is. A
    // name directly below the root, or without a folder, always gives file not found.
    size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !IsDir(p.substr(0, slash))) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// The code comes in as a parameter because the stat inside MissingError may change errno.
void SetErrno(int e, const std::string& p) { SetLastError(e == ENOENT ? MissingError(p) : ErrnoToError(e)); }

// The folder resolved, the last part kept as written (for paths to create).
std::string ResolveParent(const std::string& path) {
    // ResolvePath on the whole path would return the spelling already on disk; MoveFileExA needs
    // the caller's spelling of the last part to change a name's case.
    std::string n = NativePath(path);
    std::string stripped = StripSlash(n);
    size_t slash = stripped.find_last_of('/');
    if (slash == std::string::npos) return stripped;
    if (slash == 0) return stripped;
    return ResolvePath(stripped.substr(0, slash)) + stripped.substr(slash);
}

// Copies the contents of from into a new file at to (temporary, then renamed).
bool CopyContents(const std::string& from, const std::string& to, bool noReplace) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) { SetErrno(errno, from); return false; }
    struct stat st;
    // Opening a folder for reading succeeds on Linux, so folders have to be refused here.
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) { close(in); SetLastError(ERROR_ACCESS_DENIED); return false; }
    // Beside the target because link and rename work only within one file system.
    std::string tmpl = to + ".qvtmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int out = mkostemp(buf.data(), O_CLOEXEC);
    if (out < 0) { close(in); SetErrno(errno, to); return false; }
    std::string tmp = buf.data();
    char chunk[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            // write may take fewer bytes than asked, so the loop goes on from off until the whole
            // chunk is out.
            ssize_t w = write(out, chunk + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) { ok = false; break; }
            off += w;
        }
        if (!ok) break;
    }
    close(in);
    if (ok) {
        // mkostemp creates the file for its owner alone, so the source's permission bits are put
        // on it here. The times follow after the last write, which would otherwise set a new
        // modification time.
        fchmod(out, st.st_mode & 07777);
        timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
        // The contents reach the disk before the name does; otherwise a crash after the rename
        // could leave the target name on incomplete data.
        ok = fsync(out) == 0;
    }
    close(out);
    if (ok) {
        if (noReplace) {
            // A hard link fails when the target exists: nothing is overwritten.
            ok = link(tmp.c_str(), to.c_str()) == 0;
            // Kept now because unlink may change errno. After a successful link the file has two
            // names, and unlink removes only the temporary one.
            int e = errno;
            unlink(tmp.c_str());
            if (!ok) SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ErrnoToError(e));
            return ok;
        }
        ok = rename(tmp.c_str(), to.c_str()) == 0;
    }
    if (!ok) {
        SetErrno(errno, to);
        unlink(tmp.c_str());
    }
    return ok;
}

// Returns the length without the zero when the text fits, otherwise the size needed with it. "abc"
// with cch 4 is copied and returns 3; with cch 3 nothing is written and 4 is returned. A result
// below cch therefore means success.
template <class C>
DWORD CopyOut(const std::basic_string<C>& s, DWORD cch, C* buf) {
    if (buf && cch > s.size()) {
        memcpy(buf, s.data(), s.size() * sizeof(C));
        buf[s.size()] = 0;
        return static_cast<DWORD>(s.size());
    }
    return static_cast<DWORD>(s.size() + 1);
}

DWORD Attributes(const std::string& path, const std::string& name) {
    struct stat st;
    // The second try with lstat gives a link whose target is missing the attributes of the link
    // itself.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    else a |= FILE_ATTRIBUTE_ARCHIVE;
    // Only the owner's write bit counts, not whether this process could really write.
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    // A leading dot marks a hidden file, except in the folder names "." and "..".
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

// A final slash is ignored: "/a/b/" gives "b".
std::string LeafOf(const std::string& p) {
    std::string s = StripSlash(p);
    size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

std::string NativePath(const std::string& path) {
    std::string out = path;
    for (auto& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string NativePath(const std::u16string& path) { return NativePath(ToUtf8(path)); }

std::string ResolvePath(const std::string& path) {
    std::string n = NativePath(path);
    if (n.empty() || Exists(n)) return n;
    // cur holds the part resolved so far and i the start of the next one. With "/data/foo.txt" on
    // disk, "/Data/FOO.txt" goes from "/" to "/data" to "/data/foo.txt".
    std::string cur = n[0] == '/' ? "/" : "";
    size_t i = n[0] == '/' ? 1 : 0;
    while (i <= n.size()) {
        size_t j = n.find('/', i);
        if (j == std::string::npos) j = n.size();
        std::string part = n.substr(i, j - i);
        bool last = j >= n.size();
        std::string sep = (cur.empty() || cur.back() == '/') ? "" : "/";
        // These parts are not names to search for. An empty one, as in "a//b", only adds the slash
        // that the next part then does not need.
        if (part.empty() || part == "." || part == "..") {
            cur += sep + part;
        } else if (Exists(cur + sep + part)) {
            cur += sep + part;
        } else {
            std::string found;
            if (DIR* d = opendir(cur.empty() ? "." : cur.c_str())) {
                std::u16string want = Fold(part);
                // When several names differ only in case, the first one readdir returns wins; an
                // exact match was already taken above.
                while (dirent* e = readdir(d))
                    if (Fold(e->d_name) == want) { found = e->d_name; break; }
                closedir(d);
            }
            // This is also the way out when the folder cannot be read. Callers about to create a
            // file rely on getting the missing part back in their own spelling.
            if (found.empty()) return cur + sep + n.substr(i);  // the rest as written
            cur += sep + found;
        }
        if (last) break;
        if (j + 1 == n.size()) { cur += "/"; break; }
        i = j + 1;
    }
    return cur;
}

std::string InstallFolder() {
    if (const char* env = getenv("QV_INSTALL_DIR"); env && *env) return StripSlash(env);
    Dl_info info;
    // The address of a function in this library makes the loader tell which file the library was
    // loaded from.
    if (dladdr(reinterpret_cast<void*>(&InstallFolderMarker), &info) && info.dli_fname) {
        char real[PATH_MAX];
        // Links are followed first, so a link to the library elsewhere does not move the
        // installation folder.
        std::string lib = realpath(info.dli_fname, real) ? real : info.dli_fname;
        size_t slash = lib.find_last_of('/');
        std::string libDir = slash == std::string::npos ? "." : lib.substr(0, slash);
        slash = libDir.find_last_of('/');
        // Two levels up from the file: "/x/build/lib/a.so" gives "/x/build/lib" above and
        // "/x/build" here.
        return slash == std::string::npos ? "." : (slash == 0 ? "/" : libDir.substr(0, slash));
    }
    return ".";
}

std::string AppDataFolder() {
    // With QV_ROOT set the folder has been created by RootFolder; a path from the environment is
    // only named, and creating it is left to callers. The functions below follow the same pattern.
    std::string r = RootFolder("config");
    return r.empty() ? StripSlash(EnvOr("XDG_CONFIG_HOME", Home() + "/.config")) : r;
}

std::string HomeFolder() {
    std::string r = RootFolder("home");
    return r.empty() ? StripSlash(Home()) : r;
}

std::string DownloadsFolder() {
    std::string r = RootFolder("downloads");
    return r.empty() ? StripSlash(EnvOr("XDG_DOWNLOAD_DIR", Home() + "/Downloads")) : r;
}

std::string LocalAppDataFolder() {
    std::string r = RootFolder("data");
    return r.empty() ? StripSlash(EnvOr("XDG_DATA_HOME", Home() + "/.local/share")) : r;
}

std::string CommonAppDataFolder() {
    std::string r = RootFolder("common");
    // The suffix keeps common data apart from LocalAppDataFolder, which uses the same variable.
    // Below QV_ROOT the two have folders of their own.
    return r.empty() ? StripSlash(EnvOr("XDG_DATA_HOME", Home() + "/.local/share")) + "/qv/common" : r;
}

std::string CacheFolder() {
    std::string r = RootFolder("cache");
    return r.empty() ? StripSlash(EnvOr("XDG_CACHE_HOME", Home() + "/.cache")) : r;
}

std::string TempFolder() {
    std::string r = RootFolder("tmp");
    return r.empty() ? StripSlash(EnvOr("TMPDIR", "/tmp")) : r;
}

namespace {

// A writer holds an exclusive lock on its temporary file until it is renamed
// into place, so one that can be locked was left by a writer that died.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        // The 6 is the length of the part mkostemp fills in. Matching the exact length as well as
        // the prefix leaves files with longer or shorter names alone.
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || std::strlen(e->d_name) != prefix.size() + 6)
            continue;
        std::string p = dir + "/" + e->d_name;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a pipe
        // of that name.
        int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        // The lock attempt fails at once while the writer lives. Between the open and the lock the
        // writer may have renamed its file into place, so the name must still lead to the locked
        // file, by inode and device, before it is removed.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            lstat(p.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            unlink(p.c_str());
        close(fd);
    }
    closedir(d);
}

// A new temporary file, locked; -1 with errno on failure.
int CreateLockedTemporary(const std::string& tmpl, std::string* made) {
    for (;;) {
        // Built anew in each round, because mkostemp overwrites the X characters in the buffer.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        int fd = mkostemp(buf.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // Another writer may have found it before the lock and removed it.
        struct stat st;
        // A link count of zero means the name was removed between creation and lock. Data written
        // to such a file could not be renamed into place, so another one is made.
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
            *made = buf.data();
            return fd;
        }
        close(fd);
    }
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, int wanted) {
    // Resolved first, so that saving "Foo.ini" replaces an existing "foo.ini" and does not make a
    // second file beside it.
    std::string target = ResolvePath(path);
    size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    // For "/d/a.ini" the temporary is "/d/.a.ini.qvtmp-" and six characters. The target's name is
    // part of it, so the cleanup touches only leftovers of this same target.
    std::string prefix = "." + LeafOf(target) + ".qvtmp-";
    RemoveStaleTemporaries(dir, prefix);
    std::string tmp;
    int fd = CreateLockedTemporary(dir + "/" + prefix + "XXXXXX", &tmp);
    if (fd < 0) { SetErrno(errno, target); return false; }
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    for (size_t off = 0; off < size;) {
        ssize_t w = write(fd, p + off, size - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) { ok = false; break; }
        off += static_cast<size_t>(w);
    }
    // Keep an existing file's mode; a new one gets the usual 0666 less umask.
    struct stat st;
    mode_t mode;
    if (wanted >= 0) {
        // fchmod does not apply the umask, so a mode the caller gives is set exactly.
        mode = static_cast<mode_t>(wanted) & 07777;
    } else if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // For the same reason the umask is taken off by hand: 0666 with umask 022 gives 0644.
        mode = 0666 & ~CurrentUmask();
    }
    int err = 0;
    // Mode and contents are settled before the rename, so the file never appears under its final
    // name with the temporary's restricted mode or with data not yet on disk.
    if (ok) ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // Saved before unlink and close, which may change errno.
    if (!ok) err = errno;
    // Renamed while still locked: unlocked, it would look abandoned.
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) { ok = false; err = errno; }
    if (!ok) unlink(tmp.c_str());
    close(fd);
    if (!ok) {
        // EIO is used when the failing call left no code, as a write that returned 0 may do.
        SetErrno(err ? err : EIO, target);
        return false;
    }
    // Flushing the folder makes the rename itself last through a crash. A failure here is not
    // reported, as the new file is already in place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Only its address matters, for the dladdr call in InstallFolder, so it has to stay in the same
// library.
void InstallFolderMarker() {}

}  // namespace qv::fs

using namespace qv::fs;
using qv::ToUtf16;
using qv::ToUtf8;

namespace {

// Null and empty both come out empty; callers for which null is a different error test for it
// before converting.
std::string U8(LPCWSTR s) { return s ? ToUtf8(s) : std::string(); }

HRESULT FolderPath(int csidl, DWORD flags, std::string* out) {
    bool create = (csidl & CSIDL_FLAG_CREATE) || (flags & CSIDL_FLAG_CREATE);
    // The low byte selects the folder, so the create flag may be combined with it: 0x801a selects
    // 0x1a, CSIDL_APPDATA. The flag is accepted in either argument.
    switch (csidl & 0xFF) {
    case CSIDL_APPDATA: *out = AppDataFolder(); break;
    case CSIDL_LOCAL_APPDATA: *out = LocalAppDataFolder(); break;
    case CSIDL_COMMON_APPDATA: *out = CommonAppDataFolder(); create = true; break;
    case CSIDL_PROGRAM_FILES: *out = InstallFolder(); create = false; break;
    default: return E_INVALIDARG;
    }
    if (create) MakeDirs(*out);
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD flags, LPWSTR path) {
    if (!path) return E_INVALIDARG;
    std::string p;
    HRESULT hr = FolderPath(csidl, flags, &p);
    if (FAILED(hr)) { path[0] = 0; return hr; }
    std::u16string w = ToUtf16(p);
    // The caller's buffer is taken to hold MAX_PATH units, so the longest path that fits has one
    // fewer, leaving room for the zero.
    if (w.size() >= MAX_PATH) { path[0] = 0; return E_FAIL; }
    CopyOut(w, MAX_PATH, path);
    return S_OK;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD flags, LPSTR path) {
    if (!path) return E_INVALIDARG;
    std::string p;
    HRESULT hr = FolderPath(csidl, flags, &p);
    if (FAILED(hr)) { path[0] = 0; return hr; }
    // The limit counts UTF-8 bytes here, so a path with accented letters can fail in this version
    // and still fit in the wide one.
    if (p.size() >= MAX_PATH) { path[0] = 0; return E_FAIL; }
    CopyOut(p, MAX_PATH, path);
    return S_OK;
}

DWORD GetTempPathW(DWORD cch, LPWSTR buf) {
    std::string t = TempFolder();
    // Created on each call, so the caller can put files there at once.
    MakeDirs(t);
    return CopyOut(ToUtf16(t + "/"), cch, buf);
}
DWORD GetTempPathA(DWORD cch, LPSTR buf) {
    std::string t = TempFolder();
    MakeDirs(t);
    return CopyOut(t + "/", cch, buf);
}

// The outcome is the return value; the thread's last error is not set here. An existing folder
// gives ERROR_ALREADY_EXISTS, anything else of that name ERROR_FILE_EXISTS.
int SHCreateDirectoryExA(HWND, LPCSTR path, const void*) {
    if (!path || !*path) return ERROR_BAD_PATHNAME;
    std::string p = ResolvePath(path);
    struct stat st;
    if (stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    if (!MakeDirs(StripSlash(p))) return static_cast<int>(ErrnoToError(errno));
    return ERROR_SUCCESS;
}
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR path, const void* sa) {
    return path ? SHCreateDirectoryExA(hwnd, U8(path).c_str(), sa) : ERROR_BAD_PATHNAME;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (!path) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string p = ResolvePath(path);
    if (chdir(p.c_str()) != 0) { SetErrno(errno, p); return FALSE; }
    return TRUE;
}
BOOL SetCurrentDirectoryW(LPCWSTR path) {
    if (!path) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    return SetCurrentDirectoryA(U8(path).c_str());
}

// Doubles the buffer while the path does not fit. An empty result means failure, with getcwd's
// errno for the caller to report.
static std::string Cwd() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

DWORD GetCurrentDirectoryA(DWORD cch, LPSTR buf) {
    std::string c = Cwd();
    if (c.empty()) { SetErrno(errno, "."); return 0; }
    return CopyOut(c, cch, buf);
}
DWORD GetCurrentDirectoryW(DWORD cch, LPWSTR buf) {
    std::string c = Cwd();
    if (c.empty()) { SetErrno(errno, "."); return 0; }
    return CopyOut(ToUtf16(c), cch, buf);
}

BOOL CreateDirectoryA(LPCSTR path, const void*) {
    if (!path || !*path) { SetLastError(ERROR_PATH_NOT_FOUND); return FALSE; }
    // Finds a folder that exists in another case, so creating "Data" beside "data" fails with
    // ERROR_ALREADY_EXISTS.
    std::string p = ResolvePath(path);
    if (mkdir(p.c_str(), 0777) != 0) {
        // ENOENT from mkdir means a missing parent. Parents are not created here, unlike in
        // SHCreateDirectoryEx.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return FALSE;
    }
    return TRUE;
}
BOOL CreateDirectoryW(LPCWSTR path, const void* sa) { return CreateDirectoryA(path ? U8(path).c_str() : nullptr, sa); }

BOOL RemoveDirectoryA(LPCSTR path) {
    if (!path) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string p = ResolvePath(path);
    if (rmdir(p.c_str()) != 0) {
        // ENOTDIR is taken out first because ErrnoToError would report a file in the folder's
        // place as path not found.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : (errno == ENOENT ? MissingError(p) : ErrnoToError(errno)));
        return FALSE;
    }
    return TRUE;
}
BOOL RemoveDirectoryW(LPCWSTR path) { return RemoveDirectoryA(path ? U8(path).c_str() : nullptr); }

BOOL DeleteFileA(LPCSTR path) {
    if (!path) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string p = ResolvePath(path);
    struct stat st;
    // lstat looks at the link and not its target, so a link to a folder is deleted like a file.
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) { SetLastError(ERROR_ACCESS_DENIED); return FALSE; }
    if (unlink(p.c_str()) != 0) { SetErrno(errno, p); return FALSE; }
    return TRUE;
}
BOOL DeleteFileW(LPCWSTR path) { return DeleteFileA(path ? U8(path).c_str() : nullptr); }

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (!from || !to) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string src = ResolvePath(from);
    std::string dst = ResolvePath(to);
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) { SetErrno(errno, src); return FALSE; }
    bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    struct stat dt;
    // Renaming a file to its own name in another case changes the case.
    bool sameFile = lstat(dst.c_str(), &dt) == 0 && dt.st_ino == st.st_ino && dt.st_dev == st.st_dev;
    // Moving "Foo.txt" to "foo.txt" resolves both to the existing "Foo.txt", and the rename would
    // change nothing. ResolveParent brings back the spelling the caller asked for.
    if (sameFile) dst = ResolveParent(to);
    if (!sameFile && lstat(dst.c_str(), &dt) == 0) {
        // Only files are replaced, and only when asked.
        if (!replace || S_ISDIR(dt.st_mode) || S_ISDIR(st.st_mode)) { SetLastError(ERROR_ALREADY_EXISTS); return FALSE; }
    }
    // Without leave to replace, the kernel is asked to refuse an existing target, which covers one
    // that appears after the test above.
    int rc = replace || sameFile ? rename(src.c_str(), dst.c_str()) : renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !replace) rc = rename(src.c_str(), dst.c_str());  // file system without NOREPLACE
    // A rename cannot cross file systems, so a file is copied and the source removed once the copy
    // is complete. Folders are not copied and end in ERROR_NOT_SAME_DEVICE below.
    if (rc != 0 && errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(st.st_mode)) {
        if (!CopyContents(src, dst, !replace)) return FALSE;
        unlink(src.c_str());
        return TRUE;
    }
    if (rc != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrnoToError(errno));
        return FALSE;
    }
    // Needed only after a rename; a copied file was already flushed in CopyContents.
    if (flags & MOVEFILE_WRITE_THROUGH) sync();
    return TRUE;
}
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!from || !to) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    return MoveFileExA(U8(from).c_str(), U8(to).c_str(), flags);
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!from || !to) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string src = ResolvePath(from), dst = ResolvePath(to);
    // Saves copying for nothing. A target that appears later is still caught by the link step in
    // CopyContents.
    if (failIfExists && Exists(dst)) { SetLastError(ERROR_FILE_EXISTS); return FALSE; }
    return CopyContents(src, dst, failIfExists) ? TRUE : FALSE;
}
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    if (!from || !to) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    return CopyFileA(U8(from).c_str(), U8(to).c_str(), failIfExists);
}

DWORD GetFileAttributesA(LPCSTR path) {
    if (!path || !*path) { SetLastError(ERROR_FILE_NOT_FOUND); return INVALID_FILE_ATTRIBUTES; }
    std::string p = ResolvePath(path);
    // The name comes from the resolved path, so the file's spelling on disk is what counts.
    DWORD a = Attributes(p, LeafOf(p));
    if (a == INVALID_FILE_ATTRIBUTES) SetErrno(errno, p);
    return a;
}
DWORD GetFileAttributesW(LPCWSTR path) { return GetFileAttributesA(path ? U8(path).c_str() : nullptr); }

// Works on the text alone: the file need not exist, links are not followed and case is kept. In
// "/home/u", "..\a\.\b.txt" becomes "/home/a/b.txt".
DWORD GetFullPathNameA(LPCSTR path, DWORD cch, LPSTR buf, LPSTR* filePart) {
    if (!path || !*path) { SetLastError(ERROR_INVALID_NAME); return 0; }
    std::string p = NativePath(path);
    if (p[0] != '/') p = Cwd() + "/" + p;
    bool trailing = p.back() == '/';
    std::vector<std::string> parts;
    size_t i = 1;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        // At the root there is nothing left to take off, so "/../a" gives "/a".
        if (part == "..") { if (!parts.empty()) parts.pop_back(); }
        else if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    std::string out;
    for (auto& part : parts) out += "/" + part;
    if (out.empty() || trailing) out += "/";
    DWORD r = CopyOut(out, cch, buf);
    // Set only when the text was really copied, since the pointer leads into buf. A path that ends
    // in a slash has no file part and gives null.
    if (filePart && buf && r < cch) {
        size_t slash = out.find_last_of('/');
        *filePart = slash + 1 < out.size() ? buf + slash + 1 : nullptr;
    }
    return r;
}
DWORD GetFullPathNameW(LPCWSTR path, DWORD cch, LPWSTR buf, LPWSTR* filePart) {
    if (!path || !*path) { SetLastError(ERROR_INVALID_NAME); return 0; }
    char tmp[1];
    // With a size of 0 nothing is written and the size needed, zero included, comes back.
    DWORD need = GetFullPathNameA(U8(path).c_str(), 0, tmp, nullptr);
    std::vector<char> a(need + 1);
    GetFullPathNameA(U8(path).c_str(), need + 1, a.data(), nullptr);
    std::u16string w = ToUtf16(a.data());
    DWORD r = CopyOut(w, cch, buf);
    if (filePart && buf && r < cch) {
        // Searched again in the wide text, because offsets in UTF-8 and UTF-16 differ once a name
        // has characters beyond ASCII.
        size_t slash = w.find_last_of(u'/');
        *filePart = slash + 1 < w.size() ? buf + slash + 1 : nullptr;
    }
    return r;
}

}  // extern "C"
