// The user's archive, its token and its seeding; the installation's
// configuration archive and its token; the freshness of the user's copy.
#include "UserArchive.h"
#include <sys/stat.h>
#include <algorithm>
#include "DOMFXObjectImpl.h"
#include "QVPDDM.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CSHA1.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "crypto/crypto.h"
#include "crypto/protected.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace ddm {
namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Corvanne\\Tessaly\\QVPDataManager";
constexpr char kTokenFile[] = "userarchive.token";

std::u16string ReadMachineText(const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    char16_t buf[260] = {};
    DWORD type = 0, size = sizeof buf - sizeof(char16_t);
    std::u16string out;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS && type == REG_SZ)
        out.assign(buf, size / 2);
    RegCloseKey(k);
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

std::string Native(std::u16string_view path) { return qv::fs::NativePath(std::u16string(path)); }

bool StatOf(std::u16string_view path, struct stat& st) { return stat(Native(path).c_str(), &st) == 0; }

// The seed's items, read with the installation's token, written into the
// user's archive under the user's: a seed made by the installation opens
// with the user's own secret from then on.
void Seed(const std::u16string& seed, const UserArchive& user) {
    qv::ComPtr<IDOMFXModuleLoader> from, to;
    if (FAILED(domfx::CreateModuleLoader(from)) || FAILED(domfx::CreateModuleLoader(to))) return;
    if (FAILED(from->put_RootPath(qv::Bstr(kSecuredScheme + seed))) ||
        FAILED(from->put_AccessToken(qv::Bstr(ArchiveAuthorizationToken()), VARIANT_FALSE)))
        return;
    if (FAILED(SetUserArchive(to.get(), user, "CDataManager"))) return;
    qv::Bstr list;
    if (from->GetItemList(qv::Bstr(u""), list.put()) != S_OK) return;
    std::u16string_view rest = list.view();
    while (!rest.empty()) {
        size_t comma = rest.find(u',');
        std::u16string item(rest.substr(0, comma));
        rest = comma == std::u16string_view::npos ? std::u16string_view() : rest.substr(comma + 1);
        // the seed's own authorization document stays behind: the new archive has the user's
        if (item.empty() || qv::EqualsNoCaseAscii(item, u"authorization.xml")) continue;
        qv::Bstr text;
        if (FAILED(from->GetItem(qv::Bstr(item), 1, text.put()))) continue;
        to->SetItem(qv::Bstr(item), text.get(), WriteOptions());
    }
    QV_LOG(0x2000, "CDataManager::GetUserArchive - seeded user archive: %S", user.path.c_str());
}

}  // namespace

std::u16string InstallationFolder() { return qv::ToUtf16(qv::fs::InstallFolder()) + u"/"; }

std::u16string UserNameForm(std::u16string_view logonName) {
    std::u16string name(logonName);
    std::transform(name.begin(), name.end(), name.begin(), [](char16_t c) {
        return c < 0x80 ? static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c) : c;
    });
    return name;
}

std::u16string CurrentUserName() {
    char16_t name[261] = {};
    DWORD n = 261;
    if (!GetUserNameW(name, &n)) return {};
    return UserNameForm(name);
}

std::u16string ArchiveAuthorizationToken() {
    std::u16string token = ReadMachineText(kSettingsKey, u"ArchiveToken");
    if (!token.empty()) return token;
    OLECHAR appId[40] = {};
    StringFromGUID2(APPID_QVPDDM, appId, 40);
    return appId;
}

std::u16string MergeArchiveToken() {
    std::u16string token = ReadMachineText(kSettingsKey, u"MergeArchiveToken");
    return token.empty() ? u"{5B0C7E29-3F4A-4D81-9C6E-D27A10B3F864}" : token;
}

std::u16string InstallationUrl(const std::u16string& installFolder) {
    return kSecuredScheme + installFolder + u"config\\QVPConfig.zip";
}

std::u16string UserAccessToken() {
    try {
        if (auto kept = qv::crypto::ReadProtectedFile(kTokenFile); kept && !kept->empty())
            return qv::ToUtf16(std::string(kept->begin(), kept->end()));
        std::string made = qv::crypto::HexText(qv::crypto::RandomBytes(32));
        qv::crypto::WriteProtectedFile(kTokenFile, qv::crypto::ByteView(reinterpret_cast<const uint8_t*>(made.data()), made.size()), true);
        if (auto kept = qv::crypto::ReadProtectedFile(kTokenFile); kept && !kept->empty())
            return qv::ToUtf16(std::string(kept->begin(), kept->end()));
    } catch (const std::exception&) {
    }
    QV_LOG(1, "CDataManager::GetUserArchive - error: the user's access token can be neither read nor made!!!");
    return {};
}

bool FileExists(const std::u16string& path) {
    struct stat st;
    return StatOf(path, st) && S_ISREG(st.st_mode);
}

UserArchive PrepareUserArchive(const std::u16string& installFolder, bool& checked) {
    const std::u16string user = CurrentUserName();
    std::u16string folder = qv::ToUtf16(qv::fs::AppDataFolder()) + u"\\QV";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += u"\\Tessaly\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    UserArchive a{folder + user + u".zip", {}, UserAccessToken()};
    a.url = kSecuredScheme + a.path;
    if (!checked && !FileExists(a.path)) {
        const std::u16string seed = installFolder + u"data\\" + user + u".zip";
        if (!user.empty() && FileExists(seed)) Seed(seed, a);
        checked = true;
    }
    return a;
}

HRESULT SetUserArchive(IDOMFXModuleLoader* loader, const UserArchive& archive, const char* cls) {
    HRESULT hr = E_POINTER;
    if (loader) {
        loader->put_ProtocolHandler(nullptr);
        hr = archive.token.empty() ? E_ACCESSDENIED : loader->put_RootPath(qv::Bstr(archive.url));
        if (SUCCEEDED(hr)) hr = loader->put_AccessToken(qv::Bstr(archive.token), VARIANT_FALSE);
    }
    QV_LOG(0x2010, "%s::SetUserArchive() | userarchive=%S | hr=0x%X", cls, archive.url.c_str(), static_cast<unsigned>(hr));
    return hr;
}

ULONG WriteOptions() { return (LogLevel() & 0x400) ? 5 : 1; }

std::pair<std::u16string, std::u16string> SplitToken(std::u16string_view url) {
    std::u16string out, token;
    size_t start = 0, scheme = url.find(u":///");
    if (scheme != std::u16string_view::npos) {
        start = scheme + 4;
        out.assign(url.substr(0, start));
    }
    const size_t pathStart = start;
    bool inToken = false;
    for (size_t i = start, part = start; i < url.size(); ++i) {
        char16_t c = url[i];
        if (c == u'/' || c == u'\\' || c == u'?' || c == u'#') {
            inToken = false;
            part = i + 1;
        } else if (c == u':' && !inToken && !(part == pathStart && i - part == 1)) {
            inToken = true;
            token.clear();
            continue;
        }
        if (inToken) token += c;
        else out += c;
    }
    return {out, token};
}

std::u16string ConfigurationTimestamp(std::u16string_view given) {
    std::u16string path(given);
    if (path.empty()) return {};
    if (size_t s = path.find(u"://"); s != std::u16string::npos) {
        path.erase(0, s + 3);
        path.erase(0, path.find_first_not_of(u'/'));
        // a native absolute path keeps its root
        if (!(path.size() > 1 && path[1] == u':')) path.insert(0, 1, u'/');
    }
    for (char16_t& c : path) c = c == u'/' ? u'\\' : c;
    struct stat st;
    while (!StatOf(path, st)) {
        size_t sep = path.rfind(u'\\');
        if (sep == std::u16string::npos || sep == 0) return {};
        path.resize(sep);
        size_t colon = path.rfind(u':');
        if (colon != std::u16string::npos && colon > 1 && colon > path.rfind(u'\\')) path.resize(colon);
    }
    if (S_ISDIR(st.st_mode)) return {};
    // the file is looked up as named; its name is hashed in lower case
    for (char16_t& c : path) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    const uint64_t ft = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL + st.st_mtim.tv_nsec / 100;
    const uint32_t parts[4] = {static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32),
                               static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) >> 32), static_cast<uint32_t>(st.st_size)};
    CSHA1 sha;
    sha.Update(path);
    sha.Update(parts, sizeof parts);
    sha.Final();
    return sha.ReportHashWide();
}

bool CopyIsCurrent(std::u16string_view copy, std::u16string_view fingerprint) {
    auto doc = qv::dom::CreateDocument();
    if (!doc || copy.empty() || !qv::dom::LoadXml(doc.get(), copy)) return false;
    auto root = qv::dom::DocumentElement(doc.get());
    if (!root || qv::dom::NodeName(root.get()) != u"DataManager") return false;
    qv::Variant stamp;
    if (root->getAttribute(qv::Bstr(u"timestamp"), stamp.put()) != S_OK || stamp.v.vt != VT_BSTR) return false;
    return qv::View(stamp.v.bstrVal).substr(0, fingerprint.size()) == fingerprint;
}

std::u16string NewInstanceGuid() {
    GUID g{};
    CoCreateGuid(&g);
    OLECHAR text[40] = {};
    StringFromGUID2(g, text, 40);
    return text;
}

}  // namespace ddm
