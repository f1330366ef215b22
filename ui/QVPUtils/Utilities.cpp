#include "Utilities.h"

#include <dirent.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "Product.h"
#include "base/strconv.h"
#include "common/UserLanguage.h"
#include "crypto/crypto.h"
#include "fs/fs.h"
#include "net/http.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace utils {
namespace {

const char16_t kKejKey[] = u"Software\\Corvanne\\Tessaly\\KEJ";

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

bool OpenMachine(const char16_t* path, bool create, Key* k) {
    REGSAM sam = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
    return (create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, sam, nullptr, &k->h, nullptr)
                   : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, sam, &k->h)) == ERROR_SUCCESS;
}

// A text value of at most 260 bytes that ends in its terminator.
std::optional<std::u16string> ReadText(HKEY k, const char16_t* name) {
    char16_t buf[130] = {};
    DWORD size = sizeof buf, type = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 2 || buf[size / 2 - 1] != 0) return std::nullopt;
    return std::u16string(buf);
}

bool WriteText(HKEY k, const char16_t* name, std::u16string_view value) {
    std::u16string v(value);
    return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2)) ==
           ERROR_SUCCESS;
}

// The DOS date and time of a file's last write, as date * 65536 + time.
uint32_t DosStamp(time_t t) {
    std::tm lt{};
    localtime_r(&t, &lt);
    if (lt.tm_year < 80) return 0;
    uint32_t date = (static_cast<uint32_t>(lt.tm_year - 80) << 9) | (static_cast<uint32_t>(lt.tm_mon + 1) << 5) | uint32_t(lt.tm_mday);
    uint32_t time = (uint32_t(lt.tm_hour) << 11) | (uint32_t(lt.tm_min) << 5) | uint32_t(lt.tm_sec / 2);
    return date * 65536u + time;
}

void ListFolder(const std::string& folder, bool programs, std::u16string* out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    // ".so" stands with ".dll", an executable file without ending with ".exe".
    static const std::regex kPrograms(R"((\.exe)|(\.dll)|(\.so))", std::regex::icase);
    static const std::regex kArchives(R"(\.zip)", std::regex::icase);
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool match = std::regex_search(name, programs ? kPrograms : kArchives) ||
                     (programs && name.find('.') == std::string::npos && (st.st_mode & S_IXUSR));
        if (!match) continue;
        // No file here carries a version resource: its last write stands for it.
        *out += qv::ToUtf16(name) + u" - " + qv::ToUtf16(std::to_string(DosStamp(st.st_mtime))) + u"\n";
    }
}

}  // namespace

std::u16string CurrentUserName() {
    char16_t name[261] = {};
    DWORD n = 261;
    if (!GetUserNameW(name, &n)) return std::u16string();
    return qv::LowerAscii(std::u16string(name));
}

std::string UserLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v) return v;
    }
    return std::string();
}

std::u16string LanguageOfLocale(std::string_view locale) {
    std::string lang(locale.substr(0, std::min(locale.find_first_of("_.@"), locale.size())));
    for (char& c : lang) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char16_t*> kTable[] = {
        {"en", u"en-us"}, {"fr", u"fr-fr"}, {"it", u"it-it"}, {"de", u"de-de"}, {"es", u"es-ww"}, {"pt", u"pt-br"}, {"ja", u"ja-jp"},
        {"ko", u"ko-kr"}, {"da", u"da-dk"}, {"nl", u"nl-nl"}, {"fi", u"fi-fi"}, {"no", u"no-no"}, {"nb", u"no-no"}, {"nn", u"no-no"},
        {"sv", u"sv-se"}};
    if (lang == "zh") {
        std::string rest(locale.substr(std::min(locale.size(), size_t(2))));
        bool simplified = rest.rfind("_CN", 0) == 0 || rest.rfind("_SG", 0) == 0 || rest.find("Hans") != std::string::npos;
        return simplified ? u"zh-cn" : u"zh-tw";
    }
    for (const auto& [code, text] : kTable)
        if (lang == code) return text;
    return u"en-us";
}

std::u16string UserLanguage() {
    if (std::u16string v = qv::StoredUserLanguage(); !v.empty()) return v;
    return LanguageOfLocale(UserLocale());
}

// The user's choice goes to the user's hive: the machine's key is read only.
bool SetUserLanguage(std::u16string_view code) { return qv::StoreUserLanguage(code); }

std::optional<uint32_t> ReadKejNumber(const char16_t* name) {
    Key k;
    if (!OpenMachine(kKejKey, false, &k)) return std::nullopt;
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegQueryValueExW(k.h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS || type != REG_DWORD)
        return std::nullopt;
    return v;
}
std::optional<std::u16string> ReadKejText(const char16_t* name) {
    Key k;
    if (!OpenMachine(kKejKey, false, &k)) return std::nullopt;
    return ReadText(k.h, name);
}
bool WriteKejNumber(const char16_t* name, uint32_t value) {
    Key k;
    DWORD v = value;
    return OpenMachine(kKejKey, true, &k) && RegSetValueExW(k.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == ERROR_SUCCESS;
}
bool WriteKejText(const char16_t* name, std::u16string_view value) {
    Key k;
    return OpenMachine(kKejKey, true, &k) && WriteText(k.h, name, value);
}

std::u16string ZunderStatus() {
    auto v = ReadKejNumber(u"KEJState");
    return v && *v != 0 ? u"on" : u"off";
}

uint32_t AnonymousValue(std::u16string_view text) { return qv::EqualsNoCaseAscii(text, u"true") ? 1 : 0; }

std::u16string HashText(std::u16string_view data, uint32_t options) {
    size_t n = std::min(data.find(u'\0'), data.size());
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<char>(data[i] & 0xFF));
        bytes.push_back(static_cast<char>(data[i] >> 8));
    }
    qv::crypto::Sha1Digest d = qv::crypto::Sha1Of(qv::crypto::View(bytes));
    std::u16string out;
    for (size_t i = 0; i < d.size(); ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", d[i]);
        if (i && options == 0) out += u' ';
        out += qv::ToUtf16(pair);
    }
    if (options == 2)
        for (size_t pos = 2; pos < out.size(); pos += 2) out.erase(pos, 2);
    return out;
}

std::u16string VersionListing(const std::string& folder) {
    std::u16string out;
    ListFolder(folder, true, &out);
    for (const char* sub : {"/config", "/content", "/plugins"}) ListFolder(folder + sub, false, &out);
    return out;
}

uint32_t PrivateBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long kb = 0;
        if (sscanf(line.c_str(), "VmData: %lu kB", &kb) == 1) return static_cast<uint32_t>(std::min<unsigned long long>(kb * 1024ull, UINT32_MAX));
    }
    return 0;
}

int32_t LocaleMeasurement() {
    // glibc's LC_MEASUREMENT: 1 metric, 2 U.S.
    const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
    return m && m[0] == 2 ? 1 : 0;
}

bool PageAnswers(const std::string& url) {
    qv::net::HttpRequest req;
    req.url = url;
    req.connectTimeoutMs = 10000;
    req.idleTimeoutMs = 10000;
    qv::net::HttpResponse resp;
    std::string why;
    return qv::net::PerformHttp(req, resp, &why) && resp.status >= 200 && resp.status < 300 && !resp.body.empty();
}

std::string ModuleFolder() {
    char16_t path[4096] = {};
    GetModuleFileNameW(qv::fs::ModuleFromAddress(reinterpret_cast<const void*>(&ModuleFolder)), path, 4096);
    std::string p = qv::fs::NativePath(std::u16string(path));
    return p.substr(0, p.rfind('/') == std::string::npos ? 0 : p.rfind('/'));
}

std::string UserArchive() { return qv::fs::AppDataFolder() + "/QV/Tessaly/" + qv::ToUtf8(CurrentUserName()) + ".zip"; }

int32_t CountListItems(std::u16string_view list) {
    int32_t n = 0;
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = std::min(list.find(u',', at), list.size());
        if (end > at) ++n;
        at = end + 1;
    }
    return n;
}

bool AwaitProductEnd(int32_t waitMs, bool kill) {
    for (int32_t waited = 0; waited <= waitMs; waited += 128) {
        if (ProductProcesses().empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(128));
    }
    if (kill) {
        for (std::vector<int> left = ProductProcesses(); !left.empty(); left = ProductProcesses()) {
            HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(left.front()));
            if (!h) break;
            BOOL done = TerminateProcess(h, 0);
            CloseHandle(h);
            if (!done) break;
            // The ended process leaves the list once it is reaped or gone.
            for (int i = 0; i < 50 && ProductProcesses().size() == left.size(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ProductProcesses().size() == left.size()) break;
        }
    }
    return ProductProcesses().empty();
}

}  // namespace utils
