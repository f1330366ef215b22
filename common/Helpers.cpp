// Registry, folder, path and conversion helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "common/IICCParametersContainer.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"

char* GetPluginFolderFromRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    BYTE buf[261];
    DWORD type = 0, cb = 260;
    LONG r = RegQueryValueExA(key, "Vellmar", nullptr, &type, buf, &cb);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return nullptr;
    buf[cb < 260 ? cb : 260] = 0;
    std::string path(reinterpret_cast<char*>(buf));
    // drive and folder: everything up to the last separator, which is kept
    size_t sep = path.find_last_of("\\/");
    std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    char* out = static_cast<char*>(std::malloc(folder.size() + 1));
    if (out) std::memcpy(out, folder.c_str(), folder.size() + 1);
    return out;
}

char16_t* AnsiToWideDup(const char* text) {
    if (!text) return nullptr;
    std::u16string w = qv::ToUtf16(text);
    char16_t* out = static_cast<char16_t*>(std::malloc((w.size() + 1) * sizeof(char16_t)));
    if (out) std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    return out;
}

void GetAppDataProductFolder(CPWStringBuffer& out) {
    char16_t base[MAX_PATH + 1] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base);
    CPWStringBuffer path(base);
    path.Append(u"\\QV\\Tessaly\\");
    // Asked without moving the process's current directory: a library's
    // callers keep theirs.
    const DWORD attrs = GetFileAttributesW(path.Text());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        QV_LOG(1, "Directory for archive files does not exist, creating one!");
        SHCreateDirectoryExW(nullptr, path.Text(), nullptr);
    }
    out.Assign(path.Text(), true);
}

CPWStringBuffer GetAppDataProductFolder() {
    CPWStringBuffer b;
    GetAppDataProductFolder(b);
    return b;
}

uint32_t GetModuleFilePath(const char* moduleName, CPWStringBuffer& out) {
    HMODULE m = nullptr;
    if (moduleName && *moduleName) {
        m = GetModuleHandleA(moduleName);
        if (!m) return 0;  // a name no loaded module bears is a failure, not the program
    }
    char16_t buf[520];
    DWORD n = GetModuleFileNameW(m, buf, 520);
    if (n == 0 || n >= 520) return 0;
    buf[n] = 0;
    out.Assign(buf, true);
    return n;
}

std::string NewGuidString() {
    GUID g{};
    CoCreateGuid(&g);
    char s[40];
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1), g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return s;
}

bool RegistryKeyExists(const std::string& keyPath, HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

HKEY RegistryCreateKey(const std::string& keyPath, REGSAM access, HKEY root) {
    HKEY key = nullptr;
    DWORD disp = 0;
    if (RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disp) != ERROR_SUCCESS) return root;
    return key;
}

bool RegistrySetString(const std::string& keyPath, const std::string& valueName, const std::string& value, HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    LONG r = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

std::string RegistryGetString(const std::string& keyPath, const std::string& valueName, const std::string& defaultValue, HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaultValue;
    BYTE buf[257];
    DWORD type = 0, cb = 256;
    LONG r = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, buf, &cb);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || cb > 256) return defaultValue;
    buf[cb] = 0;  // a value stored without its terminator still ends here
    return std::string(reinterpret_cast<char*>(buf));
}

DWORD RegistryGetDword(const std::string& keyPath, const std::string& valueName, DWORD defaultValue, HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaultValue;
    DWORD value = 0, type = 0, cb = sizeof value;
    LONG r = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_DWORD && cb == sizeof value ? value : defaultValue;
}

int StreamSettingMs(const char* name, int fallbackMs) {
    DWORD ms = RegistryGetDword(kDataStreamSettingsKey, name, 0, HKEY_LOCAL_MACHINE);
    return ms && ms <= 0x7fffffff ? static_cast<int>(ms) : fallbackMs;
}

int StreamDefaultTimeoutMs() { return StreamSettingMs("DefaultTimeout", 30000); }

bool GetTicketParameter(IICCParametersContainer* container, const char16_t* key, std::string& out) {
    out.clear();
    if (!container) return false;
    CPWStringBuffer k(key);
    CPWStringBuffer value;
    HRESULT hr = container->Get(k.AsBSTR(), value.ReleaseForOutput());
    if (hr == S_OK && !value.IsEmpty()) out = value.GetMultiByteString("");
    return !out.empty();
}

FileFinder::FileFinder(const char16_t* pattern) { mPattern.Assign(pattern ? pattern : u"", true); }

FileFinder::~FileFinder() { Close(); }

void FileFinder::Close() {
    if (mSearch) FindClose(mSearch);
    mSearch = nullptr;
}

void FileFinder::FindFirst() {
    Close();
    mName.Free();
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(mPattern.GetMultiByteString(""), &fd);
    if (h && h != INVALID_HANDLE_VALUE) {
        mSearch = h;
        mName.AssignMultiByte(fd.cFileName);
    }
}

void FileFinder::FindNext() {
    WIN32_FIND_DATAA fd;
    if (mSearch && FindNextFileA(mSearch, &fd)) {
        mName.AssignMultiByte(fd.cFileName);
        return;
    }
    Close();
    mName.Free();
}

std::u16string DirectoryEnumerator::Pattern(const char16_t* folder) {
    std::u16string pattern = folder ? folder : u"";
    if (pattern.empty() || (pattern.back() != u'\\' && pattern.back() != u'/')) pattern += u'\\';
    return pattern + u"*.*";
}

DirectoryEnumerator::DirectoryEnumerator(const char16_t* folder) : mFinder(Pattern(folder).c_str()) { mFinder.FindFirst(); }
