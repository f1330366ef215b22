// Known folders, paths, file search and module loading. Paths may use "\"
// or "/"; backslashes become slashes at the file-system boundary.
// QV_ROOT, when set, moves every known folder (and the registry) below it.
#pragma once
#include <string>
#include "base/types.h"

#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_HIDDEN 0x02u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_WRITE_THROUGH 0x8u

#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x8u
#define LOAD_LIBRARY_AS_DATAFILE 0x2u

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow;
    DWORD dwReserved0, dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow;
    DWORD dwReserved0, dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

struct HWND__;
typedef HWND__* HWND;  // the same handle type as ui/ui.h's, so a file may include both
typedef void* FARPROC;

extern "C" {
// Known folders: CSIDL_APPDATA = $XDG_CONFIG_HOME (~/.config), CSIDL_LOCAL_APPDATA =
// $XDG_DATA_HOME (~/.local/share), both below $QV_ROOT when it is set.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path);
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPSTR path);
DWORD GetTempPathW(DWORD cch, LPWSTR buf);   // ends with "/"
DWORD GetTempPathA(DWORD cch, LPSTR buf);
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR path, const void* sa);
int SHCreateDirectoryExA(HWND hwnd, LPCSTR path, const void* sa);

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data);
BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE h);

BOOL SetCurrentDirectoryW(LPCWSTR path);
BOOL SetCurrentDirectoryA(LPCSTR path);
DWORD GetCurrentDirectoryW(DWORD cch, LPWSTR buf);
DWORD GetCurrentDirectoryA(DWORD cch, LPSTR buf);
BOOL CreateDirectoryW(LPCWSTR path, const void* sa);
BOOL CreateDirectoryA(LPCSTR path, const void* sa);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL RemoveDirectoryA(LPCSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
DWORD GetFileAttributesW(LPCWSTR path);
DWORD GetFileAttributesA(LPCSTR path);
DWORD GetFullPathNameW(LPCWSTR path, DWORD cch, LPWSTR buf, LPWSTR* filePart);
DWORD GetFullPathNameA(LPCSTR path, DWORD cch, LPSTR buf, LPSTR* filePart);

// Modules: "X.dll" finds "X.so" beside it; "X.exe" finds "X".
// LOAD_LIBRARY_AS_DATAFILE opens the file for its resources only, running
// none of its code (res/res.h; FreeLibrary ends the handle).
HMODULE LoadLibraryW(LPCWSTR path);
HMODULE LoadLibraryA(LPCSTR path);
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryExA(LPCSTR path, HANDLE reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Null name: the program; otherwise a loaded module by file name (with or without ending).
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buf, DWORD cch);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD cch);
}

namespace qv::fs {
// Turns a path the components built ("\" or "/") into a file-system path.
std::string NativePath(const std::string& path);
std::string NativePath(const std::u16string& path);
// The module that contains the given address (for a module's own handle).
HMODULE ModuleFromAddress(const void* address);
// The installation folder: $QV_INSTALL_DIR, else the folder of the platform library's parent (build/).
std::string InstallFolder();
// The application-data, local application-data and temporary folders (no final slash).
std::string AppDataFolder();
std::string LocalAppDataFolder();
std::string TempFolder();
// The user's home ($QV_ROOT/home when QV_ROOT is set, else $HOME) and
// downloads ($QV_ROOT/downloads, else $XDG_DOWNLOAD_DIR or ~/Downloads).
std::string HomeFolder();
std::string DownloadsFolder();
// The user's cache folder, for what may be rebuilt at any time:
// $XDG_CACHE_HOME (default ~/.cache), $QV_ROOT/cache when QV_ROOT is set.
std::string CacheFolder();
// Writes data to path through a temporary file in the same folder renamed into
// place, first removing the temporary files writers that died left beside it.
// mode: the file's mode, or -1 to keep an existing file's (0666 less umask
// for a new one).
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, int mode = -1);
// NativePath, then each part that does not exist as written is matched
// without regard to case against what the folder holds (the original's file
// system ignored case; callers lower-case paths they then open). Parts that
// exist in no case are kept as written. Never changes a path that exists.
std::string ResolvePath(const std::string& path);
// The common application-data folder ($QV_ROOT/common, else the user's
// local data folder + "/qv/common": machine-wide data is per user here).
std::string CommonAppDataFolder();
// Why the last LoadLibrary on this thread failed (the loader's message).
std::string LastLoadError();
// The Windows folder, where profile files named without a folder live:
// $QV_ROOT/windows (created) when QV_ROOT is set, else /etc/qv.
std::string WindowsFolder();
}  // namespace qv::fs

extern "C" {
// The value of key in [section] of a profile (".ini") file, without regard
// to case in section and key names, blanks around the value and one pair of
// enclosing quotes removed; a file name without a folder is looked up in the
// Windows folder. Writes at most size - 1 characters and a terminating zero;
// returns the characters written. The default (null: empty) when the file,
// section or key is missing.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                               LPCSTR fileName);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
}
