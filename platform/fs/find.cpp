// File search over a folder and a pattern with "*" and "?", matched without
// regard to case as on the original. "." and ".." come first when the
// pattern matches them, then the entries sorted by name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "fs/fs.h"
#include "sync/kernel.h"

namespace {

struct Entry {
    std::u16string name;
    DWORD attributes;
    uint64_t size;
    FILETIME created, accessed, written;
};

// One running search. Search fills entries completely before the handle exists, so files added or
// removed later do not change what the caller is given. next is the index of the entry the
// following Next call hands out.
class FindObj final : public qv::sync::PlainObject {
public:
    std::vector<Entry> entries;
    size_t next = 0;
};

// Folds one UTF-16 unit at a time by the current C locale. Matching and sorting both use it, so
// they agree on which letters are equal.
char16_t Lower(char16_t c) { return static_cast<char16_t>(std::towlower(c)); }

// On a mismatch the last "*" takes one more character and matching resumes behind it; earlier
// stars need no second try. With "a*b" and "axbb" the star first takes nothing, then "x", then
// "xb", and the final "b" matches.
bool Match(const char16_t* m, const char16_t* n) {
    // Iterative "*" / "?" matching with one backtrack point.
    const char16_t *star = nullptr, *resume = nullptr;
    while (*n) {
        // A "*" in the mask is kept out of this test, so it stays a wildcard even where the name
        // itself has a "*" at that place.
        if (*m == u'?' || (*m && *m != u'*' && Lower(*m) == Lower(*n))) { ++m; ++n; continue; }
        if (*m == u'*') { star = m++; resume = n; continue; }
        if (star) { m = star + 1; n = ++resume; continue; }
        return false;
    }
    while (*m == u'*') ++m;
    return *m == 0;
}

// The original's readings: "*.*" is everything, "x.*" also names without a
// dot, "*." only names without one.
bool MatchMask(const std::u16string& mask, const std::u16string& name) {
    if (mask == u"*" || mask == u"*.*") return true;
    if (Match(mask.c_str(), name.c_str())) return true;
    // "readme.*" is tried again as "readme" and so finds a file of just that name.
    if (mask.size() > 2 && mask.compare(mask.size() - 2, 2, u".*") == 0)
        return Match(mask.substr(0, mask.size() - 2).c_str(), name.c_str());
    // "*." becomes "*" for "Makefile", while "a.txt" has a dot and never gets here.
    if (mask.size() > 1 && mask.back() == u'.' && name.find(u'.') == std::u16string::npos)
        return Match(mask.substr(0, mask.size() - 1).c_str(), name.c_str());
    return false;
}

// One second and 500 ns after 1970 adds 10000005 units to the offset between the two epochs. Times
// before 1970 also work, as the unsigned sum wraps back to the right value.
FILETIME ToFileTime(const timespec& ts) {
    // 100-ns units since 1601-01-01.
    uint64_t t = static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 + 116444736000000000ull;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

bool Describe(const std::string& dir, const std::string& name, Entry* e) {
    std::string path = dir + "/" + name;
    struct stat st;
    // stat follows links, so a link is described by its target; lstat steps in for a link whose
    // target is missing. When both fail, for example because the file has just been deleted, the
    // entry is left out.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
    e->name = qv::ToUtf16(name);
    // cFileName has MAX_PATH places including the final zero, so 259 units is the longest name
    // that fits; the wide Fill copies without a check of its own and relies on this.
    if (e->name.size() >= MAX_PATH) return false;
    e->attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Looks at the owner's write bit alone, not at whether this process may write.
    if (!(st.st_mode & S_IWUSR)) e->attributes |= FILE_ATTRIBUTE_READONLY;
    if (name[0] == '.' && name != "." && name != "..") e->attributes |= FILE_ATTRIBUTE_HIDDEN;
    e->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    e->written = ToFileTime(st.st_mtim);
    e->accessed = ToFileTime(st.st_atim);
    struct statx sx;
    // statx can succeed without knowing the birth time, hence the test of the mask. The fallback
    // is the time of the last status change.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        timespec b{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
        e->created = ToFileTime(b);
    } else {
        e->created = ToFileTime(st.st_ctim);
    }
    return true;
}

template <class Data>
void FillCommon(const Entry& e, Data* d) {
    // The zeros also end cFileName, since both Fill versions copy the name without a terminator.
    memset(d, 0, sizeof *d);
    d->dwFileAttributes = e.attributes;
    d->ftCreationTime = e.created;
    d->ftLastAccessTime = e.accessed;
    d->ftLastWriteTime = e.written;
    // A size of 5368709120 (5 GiB) is stored as high 1 and low 1073741824.
    d->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(e.size);
}

void Fill(const Entry& e, WIN32_FIND_DATAW* d) {
    FillCommon(e, d);
    std::copy(e.name.begin(), e.name.end(), d->cFileName);
}

void Fill(const Entry& e, WIN32_FIND_DATAA* d) {
    FillCommon(e, d);
    std::string n = qv::ToUtf8(e.name);
    // A name that fits in UTF-16 can be longer in UTF-8, so it is cut to leave the last byte zero.
    memcpy(d->cFileName, n.data(), std::min(n.size(), sizeof d->cFileName - 1));
}

// Returns an object with at least one entry, or null with the last error set; First reads
// entries[0] on the strength of that.
std::shared_ptr<FindObj> Search(const std::string& pattern) {
    std::string p = qv::fs::NativePath(pattern);
    size_t slash = p.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::u16string mask = qv::ToUtf16(slash == std::string::npos ? p : p.substr(slash + 1));
    if (mask.empty()) { SetLastError(ERROR_FILE_NOT_FOUND); return nullptr; }
    dir = qv::fs::ResolvePath(dir);
    DIR* d = opendir(dir.c_str());
    if (!d) { SetLastError(ERROR_PATH_NOT_FOUND); return nullptr; }
    auto obj = std::make_shared<FindObj>();
    std::vector<Entry> dots, rest;
    while (dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (!MatchMask(mask, qv::ToUtf16(name))) continue;
        Entry e;
        if (!Describe(dir, name, &e)) continue;
        (name == "." || name == ".." ? dots : rest).push_back(std::move(e));
    }
    closedir(d);
    // By length, which puts "." before "..".
    std::sort(dots.begin(), dots.end(), [](const Entry& a, const Entry& b) { return a.name.size() < b.name.size(); });
    std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char16_t x, char16_t y) { return Lower(x) < Lower(y); });
    });
    obj->entries = std::move(dots);
    obj->entries.insert(obj->entries.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    if (obj->entries.empty()) { SetLastError(ERROR_FILE_NOT_FOUND); return nullptr; }
    return obj;
}

// Shared by the wide and narrow calls; the type of data picks the Fill version. The first entry is
// handed out here, so next starts at 1.
template <class Data>
HANDLE First(const std::string& pattern, Data* data) {
    if (!data) { SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE; }
    auto obj = Search(pattern);
    if (!obj) return INVALID_HANDLE_VALUE;
    Fill(obj->entries[0], data);
    obj->next = 1;
    return qv::sync::NewHandle(obj);
}

template <class Data>
BOOL Next(HANDLE h, Data* data) {
    auto obj = qv::sync::FromHandleAs<FindObj>(h);
    if (!obj || !data) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    // The handle stays valid at the end of the list: further calls give the same error until
    // FindClose.
    if (obj->next >= obj->entries.size()) { SetLastError(ERROR_NO_MORE_FILES); return FALSE; }
    Fill(obj->entries[obj->next++], data);
    return TRUE;
}

}  // namespace

extern "C" {

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    // Tested before the conversion, which needs a real string. The narrow call passes its bytes on
    // unchanged, so they are read as UTF-8.
    if (!pattern) { SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE; }
    return First(qv::ToUtf8(pattern), data);
}
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    if (!pattern) { SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE; }
    return First(std::string(pattern), data);
}
// Entries are kept in UTF-16 and converted on the way out, so a search begun with one form can be
// continued with the other.
BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) { return Next(h, data); }
BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data) { return Next(h, data); }
BOOL FindClose(HANDLE h) {
    // Checks that the handle is a search before dropping it, so a handle of another kind is
    // refused and left open.
    if (!qv::sync::FromHandleAs<FindObj>(h)) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    return qv::sync::DropHandle(h) ? TRUE : FALSE;
}

}  // extern "C"
