// Modules: dlopen with RTLD_LOCAL, never unloaded. "X.dll" finds "X.so"
// beside it and "X.exe" finds "X"; a bare name is looked for beside the
// program, in the installation's lib/ and bin/, then by the loader.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "fs/fs.h"
#include "res/res.h"

namespace {

// Maps the Win32 module calls onto the dynamic loader: a requested name becomes a list of
// candidate file names, the first one found on disk is opened with dlopen, and the dlopen handle
// itself serves as the HMODULE. Modules already in memory are found by walking the loader's list
// and reopening the match with RTLD_NOLOAD. Data-only handles belong to the resource code, so
// IsData is tested before a handle reaches dlinfo or dlsym. The text of a failed load is kept per
// thread until a later dlopen there succeeds.
thread_local std::string t_loadError;

bool EndsWithNoCase(const std::string& s, const char* ending) {
    size_t n = strlen(ending);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ending) == 0;
}

std::string Leaf(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// stat follows links, so a link to a regular file counts, while a folder that bears the module's
// name does not.
bool IsFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names a module name may stand for, most likely first.
std::vector<std::string> Candidates(const std::string& name) {
    // "foo.dll" gives "foo.so", "foo.dll"; "tool.exe" gives "tool", "tool.exe"; "foo" gives
    // "foo.so", "foo". The dot is looked for in the last part only, so "/a.b/foo" still gets its
    // ".so".
    std::vector<std::string> out;
    if (EndsWithNoCase(name, ".dll")) out.push_back(name.substr(0, name.size() - 4) + ".so");
    else if (EndsWithNoCase(name, ".exe")) out.push_back(name.substr(0, name.size() - 4));
    else if (Leaf(name).find('.') == std::string::npos) out.push_back(name + ".so");
    out.push_back(name);
    return out;
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A file directly below the root gives an empty string, which becomes "/" again once the caller
// appends its slash.
std::string Folder(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Returns the first regular file among folder and candidate pairs, or an empty string. A name with
// a folder is tried only as given, through the empty prefix.
std::string FindModuleFile(const std::string& name) {
    std::string n = qv::fs::NativePath(name);
    std::vector<std::string> dirs;
    if (n.find('/') != std::string::npos) {
        dirs.push_back("");
    } else {
        std::string install = qv::fs::InstallFolder();
        dirs = {Folder(ProgramPath()) + "/", install + "/lib/", install + "/bin/"};
    }
    for (auto& d : dirs)
        for (auto& c : Candidates(n)) {
            // ResolvePath hands back a missing name as written, so IsFile decides whether there
            // was a match.
            std::string p = qv::fs::ResolvePath(d + c);
            if (IsFile(p)) return p;
        }
    return {};
}

HMODULE Load(const std::string& name, DWORD flags) {
    if (name.empty()) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    std::string path = FindModuleFile(name);
    if (flags & LOAD_LIBRARY_AS_DATAFILE) {
        // Its resources only: the module's code is never mapped.
        if (path.empty()) { SetLastError(ERROR_MOD_NOT_FOUND); return nullptr; }
        // This handle does not come from dlopen; FreeLibrary gives it to CloseData.
        return qv::res::detail::OpenData(path);
    }
    void* h = nullptr;
    if (!path.empty()) {
        // Absolute, so GetModuleFileName gives a full path.
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) path = real;
        // A module's own dependencies are found through its run path
        // ($ORIGIN), which is what the altered search path asks for.
        h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    } else if (name.find_first_of("/\\") == std::string::npos) {
        // Both kinds of slash are tested because name is still as the caller wrote it. A path that
        // was not found leaves h null and never reaches the loader's own search.
        h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);  // a system library
    }
    if (!h) {
        const char* err = dlerror();
        t_loadError = err ? err : (name + ": module not found");
        // A file that was found but refused gives ERROR_BAD_FORMAT, also when the cause is a
        // missing dependency or symbol; t_loadError tells which.
        SetLastError(path.empty() ? ERROR_MOD_NOT_FOUND : ERROR_BAD_FORMAT);
        return nullptr;
    }
    t_loadError.clear();
    return reinterpret_cast<HMODULE>(h);
}

// A search request for VisitLoaded: a non-empty full asks for a whole-path match, otherwise the
// leaves are compared. An empty found afterwards means no match.
struct FindLoaded {
    std::vector<std::string> leaves;
    std::string full;
    std::string found;
};

// Returning 1 ends the walk at the first match. The main program has an empty name in this list
// and is skipped, which is why Loaded deals with it beforehand.
int VisitLoaded(dl_phdr_info* info, size_t, void* arg) {
    auto* f = static_cast<FindLoaded*>(arg);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    std::string path = info->dlpi_name;
    if (!f->full.empty()) {
        if (strcasecmp(path.c_str(), f->full.c_str()) == 0) { f->found = path; return 1; }
        return 0;
    }
    for (auto& l : f->leaves)
        if (strcasecmp(Leaf(path).c_str(), l.c_str()) == 0) { f->found = path; return 1; }
    return 0;
}

// Looks up without loading anything new; an empty name means the program.
HMODULE Loaded(const std::string& name) {
    if (name.empty()) return reinterpret_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY));
    std::string n = qv::fs::NativePath(name);
    FindLoaded f;
    if (n.find('/') != std::string::npos) {
        for (auto& c : Candidates(n)) {
            char real[PATH_MAX];
            std::string p = qv::fs::ResolvePath(c);
            // realpath fails for a file that does not exist, so the first candidate on disk is
            // taken. Load opens modules by their real path too, so the two can be compared.
            if (realpath(p.c_str(), real)) { f.full = real; break; }
        }
        if (f.full.empty()) { SetLastError(ERROR_MOD_NOT_FOUND); return nullptr; }
    } else {
        f.leaves = Candidates(n);
    }
    // The program itself answers to its own name too.
    std::string self = ProgramPath();
    if ((!f.full.empty() && f.full == self) || (f.full.empty() && [&] {
            for (auto& l : f.leaves) if (strcasecmp(l.c_str(), Leaf(self).c_str()) == 0) return true;
            return false;
        }()))
        return reinterpret_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY));
    dl_iterate_phdr(VisitLoaded, &f);
    if (f.found.empty()) { SetLastError(ERROR_MOD_NOT_FOUND); return nullptr; }
    // RTLD_NOLOAD yields a handle only if the module is still in memory.
    void* h = dlopen(f.found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return reinterpret_cast<HMODULE>(h);
}

// An empty result, as for data handles, makes the GetModuleFileName calls fail with
// ERROR_MOD_NOT_FOUND.
std::string ModuleFile(HMODULE module) {
    if (!module) return ProgramPath();
    if (qv::res::detail::IsData(module)) return {};
    link_map* lm = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return {};
    if (!lm->l_name || !*lm->l_name) return ProgramPath();
    char real[PATH_MAX];
    return realpath(lm->l_name, real) ? std::string(real) : std::string(lm->l_name);
}

// Returns the length without the zero, or cch when the text was cut. "abcdef" with cch 7 returns
// 6; with cch 4 it writes "abc" and a zero, sets the error and returns 4.
template <class C>
DWORD CopyTruncated(const std::basic_string<C>& s, C* buf, DWORD cch) {
    if (!buf || cch == 0) { SetLastError(ERROR_INSUFFICIENT_BUFFER); return 0; }
    if (s.size() < cch) {
        std::copy(s.begin(), s.end(), buf);
        buf[s.size()] = 0;
        return static_cast<DWORD>(s.size());
    }
    std::copy(s.begin(), s.begin() + (cch - 1), buf);
    buf[cch - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return cch;
}

}  // namespace

namespace qv::fs {

// The link map names the module that holds the address, and reopening that name gives the same
// handle dlopen returned for it. An address in no module gives null.
HMODULE ModuleFromAddress(const void* address) {
    Dl_info info;
    link_map* lm = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm) return nullptr;
    if (!lm->l_name || !*lm->l_name) return reinterpret_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY));
    return reinterpret_cast<HMODULE>(dlopen(lm->l_name, RTLD_LAZY | RTLD_NOLOAD));
}

std::string LastLoadError() { return t_loadError; }

}  // namespace qv::fs

extern "C" {

// Null is turned away before the call because a std::string must not be built from a null pointer.
HMODULE LoadLibraryA(LPCSTR path) { return path ? Load(path, 0) : (SetLastError(ERROR_INVALID_PARAMETER), nullptr); }
HMODULE LoadLibraryW(LPCWSTR path) { return path ? Load(qv::ToUtf8(path), 0) : (SetLastError(ERROR_INVALID_PARAMETER), nullptr); }
HMODULE LoadLibraryExA(LPCSTR path, HANDLE, DWORD flags) {
    return path ? Load(path, flags) : (SetLastError(ERROR_INVALID_PARAMETER), nullptr);
}
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE, DWORD flags) {
    return path ? Load(qv::ToUtf8(path), flags) : (SetLastError(ERROR_INVALID_PARAMETER), nullptr);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) { SetLastError(ERROR_INVALID_HANDLE); return nullptr; }
    // Data handles have no code; ordinals are not kept.
    if (qv::res::detail::IsData(module) || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // The test above has to come first: a value below 0x10000 is a number carried in the pointer,
    // which dlsym would read as a string.
    void* p = dlsym(module, name);
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}

BOOL FreeLibrary(HMODULE module) {
    // Loaded modules stay: objects and threads of theirs may outlive the
    // last user. A data handle ends.
    if (!module) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    if (qv::res::detail::IsData(module) && !qv::res::detail::CloseData(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) { return Loaded(name ? name : ""); }
HMODULE GetModuleHandleW(LPCWSTR name) { return Loaded(name ? qv::ToUtf8(name) : ""); }

DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD cch) {
    std::string p = ModuleFile(module);
    if (p.empty()) { SetLastError(ERROR_MOD_NOT_FOUND); return 0; }
    return CopyTruncated(p, buf, cch);
}
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buf, DWORD cch) {
    std::string p = ModuleFile(module);
    if (p.empty()) { SetLastError(ERROR_MOD_NOT_FOUND); return 0; }
    // Converted before it is cut, so cch counts UTF-16 units and not UTF-8 bytes.
    return CopyTruncated(qv::ToUtf16(p), buf, cch);
}

}  // extern "C"
