#include "DispatchShared.h"

#include <sys/stat.h>

#include <cstring>

#include "InternetProtocol.h"
#include "QVPCtrls.h"
#include "QVPXDH.h"
#include "base/strconv.h"
#include "com/object.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "common/UserLanguage.h"
#include "common/Utf8Streams.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace xdh {
namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Corvanne\\Tessaly\\XMLDispatchHandlers";

qv::ComPtr<IInternetProtocol> NewProtocol() {
    qv::ComPtr<IInternetProtocolRoot> root;
    if (FAILED(CoCreateInstance(CLSID_ArchiveProtocolHandler, nullptr, CLSCTX_ALL, IID_IInternetProtocolRoot, root.put_void())))
        return nullptr;
    return root.As<IInternetProtocol>();
}

// A text value under HKLM; false when the key or value is missing or not text.
bool ReadMachineText(const char16_t* keyName, const char16_t* name, std::u16string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE buf[520];
    DWORD type = 0, cb = sizeof buf;
    const bool found = RegQueryValueExW(key, name, nullptr, &type, buf, &cb) == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
    if (found) {
        out->assign(reinterpret_cast<const char16_t*>(buf), cb / 2);
        while (!out->empty() && out->back() == 0) out->pop_back();
    }
    RegCloseKey(key);
    return found;
}

bool DrivePath(std::u16string_view url) { return url.size() > 1 && url[1] == u':'; }

[[noreturn]] void TooLarge(std::u16string_view url) {
    qv::Fail(E_OUTOFMEMORY, ("The item '" + LoggableUrl(url) + "' is larger than 16 MB.").c_str());
}

// The size of a plain file item, known before the protocol handler (which
// holds documents whole while it processes them) opens it; -1 otherwise.
long long FileItemSize(std::u16string_view url) {
    std::u16string path(url);
    if (qv::StartsWithNoCaseAscii(path, u"qvpufile:")) path.erase(0, 9);
    else if (path.empty() || (path[0] != u'/' && path[0] != u'\\')) return -1;
    size_t q = path.find(u'?');
    if (q != std::u16string::npos) path.resize(q);
    size_t start = path.find_first_not_of(u"/\\");
    if (start == std::u16string::npos) return -1;
    struct stat st {};
    if (::stat(qv::fs::NativePath(u"/" + path.substr(start)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace

bool TestSwitch(uint32_t bit) {
    uint32_t level = LogLevel();
    return level >= 8 && (level & bit) != 0;
}

HRESULT ReadItem(std::u16string_view url, std::string& bytes) {
    bytes.clear();
    if (FileItemSize(url) > static_cast<long long>(kMaxItemBytes)) TooLarge(url);
    qv::ComPtr<IInternetProtocol> p = NewProtocol();
    if (!p) return E_FAIL;
    std::u16string u(url);
    HRESULT hr = p->Start(u.c_str(), nullptr, nullptr, 0, 0);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    char buf[1024];
    for (;;) {
        ULONG n = 0;
        hr = p->Read(buf, sizeof buf, &n);
        if (FAILED(hr)) break;
        bytes.append(buf, n);
        if (bytes.size() > kMaxItemBytes) {
            p->Terminate(0);
            bytes.clear();
            bytes.shrink_to_fit();
            TooLarge(url);
        }
        if (hr != S_OK) break;
    }
    p->Terminate(0);
    if (FAILED(hr)) bytes.clear();
    return FAILED(hr) ? hr : S_OK;
}

bool ItemExists(std::u16string_view url) {
    qv::ComPtr<IInternetProtocol> p = NewProtocol();
    if (!p) return false;
    std::u16string u(url);
    HRESULT hr = p->Start(u.c_str(), nullptr, nullptr, 0, 0);
    p->Terminate(0);
    return hr == S_OK;
}

std::u16string DecodeItem(const std::string& bytes) {
    UTF8ToWideDecoderStream in(true);
    in.Write(bytes.data(), bytes.size());
    in.DecodeUTF8();
    return in.Decoded();
}

bool ReadCatalogText(std::u16string& url, std::u16string& text) {
    std::u16string first = DrivePath(url) ? u"qvpufile:///" + url : url;
    std::u16string tries[3] = {first};
    size_t n = 1;
    size_t sep = first.find_last_of(u"\\/"), dot = first.rfind(u'.');
    if (EndsWithNoCase(first, u".xml")) tries[n++] = first.substr(0, first.size() - 4) + u".dtd";
    else if (EndsWithNoCase(first, u".dtd")) tries[n++] = first.substr(0, first.size() - 4) + u".xml";
    else if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) {
        tries[n++] = first + u".xml";
        tries[n++] = first + u".dtd";
    }
    for (size_t i = 0; i < n; ++i) {
        std::string bytes;
        if (ReadItem(tries[i], bytes) != S_OK) continue;
        text = DecodeItem(bytes);
        url = tries[i];
        return true;
    }
    text.clear();
    return false;
}

HRESULT ReadDocumentText(std::u16string_view url, std::u16string& text) {
    std::string bytes;
    HRESULT hr = ReadItem(DrivePath(url) ? u"qvpufile:///" + std::u16string(url) : std::u16string(url), bytes);
    text = SUCCEEDED(hr) ? DecodeItem(bytes) : std::u16string();
    return hr;
}

std::u16string UserLanguage() {
    std::u16string lang = qv::StoredUserLanguage();
    return lang.empty() ? u"en-us" : lang;
}

std::u16string LanguageArchiveToken() {
    std::u16string token;
    if (ReadMachineText(kSettingsKey, u"LanguageArchiveToken", &token)) return token;
    OLECHAR appId[40] = {};
    StringFromGUID2(APPID_qvluDispatch, appId, 40);
    return appId;
}

std::u16string MachineDefaultLanguage() {
    std::u16string lang = qv::MachineLanguage();
    return lang.empty() ? u"en-us" : lang;
}

std::u16string ModuleFolder() {
    char16_t path[4096] = {};
    DWORD n = GetModuleFileNameW(qv::fs::ModuleFromAddress(reinterpret_cast<const void*>(&ModuleFolder)), path, 4096);
    std::u16string p(path, n);
    size_t cut = p.find_last_of(u"\\/");
    return (cut == std::u16string::npos ? std::u16string() : p.substr(0, cut)) + u"\\";
}

std::string LoggableUrl(std::u16string_view url) {
    std::u16string out;
    size_t i = 0, colon = url.find(u':');
    if (colon != std::u16string_view::npos && colon > 1 && colon + 1 < url.size() && (url[colon + 1] == u'/' || url[colon + 1] == u'\\')) {
        out.assign(url.substr(0, colon + 1));
        i = colon + 1;
    }
    // Within a component, a ":" starts a token, except a drive letter's.
    bool token = false;
    const size_t pathStart = i;
    for (size_t start = i; i < url.size(); ++i) {
        char16_t c = url[i];
        if (c == u'/' || c == u'\\' || c == u'?') {
            token = false;
            start = i + 1;
        } else if (c == u':' && !(start == pathStart && i - start == 1)) {
            token = true;
        }
        if (!token) out += c;
    }
    return qv::ToUtf8(out);
}

void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with) {
    if (what.empty()) return;
    std::u16string out;
    size_t from = 0;
    for (size_t at = s.find(what); at != std::u16string::npos; at = s.find(what, from)) {
        out.append(s, from, at - from).append(with);
        from = at + what.size();
    }
    if (from == 0) return;
    out.append(s, from, std::u16string::npos);
    s.swap(out);
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view end) {
    return s.size() >= end.size() && qv::EqualsNoCaseAscii(s.substr(s.size() - end.size()), end);
}

std::u16string SlashesToBackslashes(std::u16string s) {
    for (char16_t& c : s)
        if (c == u'/') c = u'\\';
    return s;
}

}  // namespace xdh
