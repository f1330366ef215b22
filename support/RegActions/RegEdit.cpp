#include "RegEdit.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "base/strconv.h"
#include "registry/registry.h"

namespace qv::support::regactions {

using namespace ::handler;
namespace h = qv::support::handler;
namespace places = qv::support::places;

namespace {

constexpr REGSAM kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
constexpr size_t kDataCap = 2048;

std::u16string Upper(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = static_cast<char16_t>(c < 128 ? std::toupper(c) : c);
    return out;
}

bool Equals(std::u16string_view a, std::u16string_view b) { return Upper(a) == Upper(b); }

// An open key closed with its scope.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// The setting that bounds every fix is not a fix's to change: neither its
// values nor, whole, its key or a key above it.
bool SettingValue(HKEY hive, const std::u16string& sub, const std::u16string& name) {
    if (hive != HKEY_LOCAL_MACHINE || Upper(sub) != Upper(places::kSettingsKey)) return false;
    const std::u16string n = Upper(name);
    return n == u"FIXFOLDERS" || n == u"FIXKEYS" || n == u"FIXDOWNLOADCAFILE";
}

bool HoldsSetting(HKEY hive, const std::u16string& sub) {
    const std::u16string key = Upper(places::kSettingsKey), s = Upper(sub);
    return hive == HKEY_LOCAL_MACHINE && (key == s || key.compare(0, s.size() + 1, s + u"\\") == 0);
}

HRESULT OpenFailure(LONG rc, HRESULT other) { return rc == ERROR_ACCESS_DENIED ? kAccessDenied : other; }

bool Hex(char16_t c, int& v) {
    if (c >= u'0' && c <= u'9') v = c - u'0';
    else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
    else return false;
    return true;
}

// "01 a0 ff": lower-case pairs with single blanks between them.
bool HexBytes(std::u16string_view text, std::vector<BYTE>& bytes) {
    const size_t n = (text.size() + 1) / 3;
    if (n >= kDataCap) return false;
    bytes.clear();
    for (size_t i = 0; i < n; ++i) {
        int hi = 0, lo = 0;
        if (!Hex(text[3 * i], hi) || !Hex(text[3 * i + 1], lo)) return false;
        if (i + 1 < n && text[3 * i + 2] != u' ') return false;
        bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

// Leading signed decimal digits; none is 0.
int64_t Number(std::u16string_view text) {
    return std::strtoll(qv::ToUtf8(text).c_str(), nullptr, 10);
}

void Append(std::vector<BYTE>& bytes, std::u16string_view text) {
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

}  // namespace

HRESULT SplitKey(std::u16string_view path, HKEY& hive, std::u16string& subKey) {
    std::u16string p(path);
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    if (!p.empty() && p[0] == u'\\') p.erase(0, 1);
    const size_t slash = p.find(u'\\');
    const std::u16string name = Upper(std::u16string_view(p).substr(0, slash));
    bool machine = false, user = false;
    if (name == u"HKEY_LOCAL_MACHINE" || name == u"HKLM") machine = true;
    else if (name == u"HKEY_CURRENT_USER" || name == u"HKCU") user = true;
    else if (name != u"HKEY_CLASSES_ROOT" && name != u"HKCR" && name != u"HKEY_USERS" && name != u"HKU" &&
             name != u"HKEY_CURRENT_CONFIG" && name != u"HKCC")
        return kBadParameter;
    subKey.clear();
    if (slash != std::u16string::npos)
        for (char16_t c : std::u16string_view(p).substr(slash + 1))
            if (c != u'\\' || (!subKey.empty() && subKey.back() != u'\\')) subKey += c;
    while (!subKey.empty() && subKey.back() == u'\\') subKey.pop_back();
    // Fixes change only the keys of the allowed prefixes: never a hive root,
    // never the classes tree (a registration there runs code), no other hive.
    if (!(machine || user) || subKey.empty() ||
        !places::KeyAllowed((machine ? u"HKEY_LOCAL_MACHINE\\" : u"HKEY_CURRENT_USER\\") + subKey))
        return kAccessDenied;
    hive = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    return S_OK;
}

HRESULT Flag(IAction* action, std::u16string_view name, bool fallback, bool& value) {
    std::optional<std::u16string> text;
    const HRESULT hr = h::FirstValue(action, name, text);
    value = fallback;
    if (hr == kMissingParameter || (SUCCEEDED(hr) && !text)) return S_OK;
    if (FAILED(hr)) return hr;
    if (Equals(*text, u"True")) value = true;
    else if (Equals(*text, u"False")) value = false;
    else return kBadParameter;
    return S_OK;
}

bool TypeOf(std::u16string_view text, DWORD& type) {
    static const struct {
        const char16_t* name;
        DWORD type;
    } kTypes[] = {{u"REG_SZ", 1},
                  {u"REG_EXPAND_SZ", 2},
                  {u"REG_MULTI_SZ", 7},
                  {u"REG_DWORD", 4},
                  {u"REG_DWORD_LITTLE_ENDIAN", 4},
                  {u"REG_DWORD_BIG_ENDIAN", 5},
                  {u"REG_QWORD", 11},
                  {u"REG_QWORD_LITTLE_ENDIAN", 11},
                  {u"REG_BINARY", 3},
                  {u"REG_LINK", 6},
                  {u"REG_NONE", 0},
                  {u"REG_RESOURCE_LIST", 8},
                  {u"REG_FULL_RESOURCE_DESCRIPTOR", 9},
                  {u"REG_RESOURCE_REQUIREMENTS_LIST", 10}};
    const std::u16string upper = Upper(text);
    for (const auto& t : kTypes)
        if (upper == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

bool Convert(DWORD type, const std::vector<std::u16string>& data, std::vector<BYTE>& bytes) {
    bytes.clear();
    if (data.empty()) return false;
    switch (type) {
    case 1:
    case 2: Append(bytes, data[0]); break;
    case 7:
        for (const auto& d : data) Append(bytes, d);
        bytes.push_back(0);
        bytes.push_back(0);
        break;
    case 4:
    case 5: {
        // Stored little-endian for both, as the registry's users read them.
        const auto v = static_cast<uint32_t>(Number(data[0]));
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
        break;
    }
    case 11: {
        const auto v = static_cast<uint64_t>(Number(data[0]));
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
        break;
    }
    default: return HexBytes(data[0], bytes);
    }
    return bytes.size() <= kDataCap;
}

HRESULT MakeKeys(IAction* action) {
    std::vector<std::u16string> keys;
    HRESULT hr = h::AllValues(action, u"Key", keys);
    if (FAILED(hr)) return hr;
    HRESULT result = S_OK;
    for (const auto& path : keys) {
        HKEY hive = nullptr;
        std::u16string sub;
        if (path.empty()) hr = E_INVALIDARG;
        else if (SUCCEEDED(hr = SplitKey(path, hive, sub))) {
            Key k;
            const LONG rc = RegCreateKeyExW(hive, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                            nullptr, &k.h, nullptr);
            hr = rc == ERROR_SUCCESS ? S_OK : OpenFailure(rc, E_FAIL);
        }
        if (FAILED(hr)) result = hr;  // the others are still made
    }
    return result;
}

HRESULT SetValue(IAction* action) {
    HKEY hive = nullptr;
    std::u16string sub;
    std::optional<std::u16string> name, typeText;
    std::optional<std::u16string> key;
    HRESULT hr = h::FirstValue(action, u"Key", key);
    if (FAILED(hr)) return hr;
    if (!key) return kMissingParameter;
    if (FAILED(hr = h::FirstValue(action, u"Name", name))) return hr;
    if (!name) return kMissingParameter;
    bool keyMustExist = true, nameMustExist = true, typeMustMatch = true;
    if (FAILED(hr = Flag(action, u"IfKeyExists", true, keyMustExist)) ||
        FAILED(hr = Flag(action, u"IfNameExists", true, nameMustExist)) ||
        FAILED(hr = Flag(action, u"IfTypeMatches", true, typeMustMatch)))
        return hr;
    DWORD type = 1;
    hr = h::FirstValue(action, u"Type", typeText);
    if (FAILED(hr) && hr != kMissingParameter) return hr;
    if (typeText && !TypeOf(*typeText, type)) return kBadParameter;
    std::vector<std::u16string> data;
    if (FAILED(hr = h::AllValues(action, u"Data", data))) return hr;
    if (FAILED(hr = SplitKey(*key, hive, sub))) return hr;
    if (SettingValue(hive, sub, *name)) return kAccessDenied;

    Key k;
    if (keyMustExist) {
        const LONG rc = RegOpenKeyExW(hive, sub.c_str(), 0, kAccess, &k.h);
        if (rc != ERROR_SUCCESS) return OpenFailure(rc, kRegistry0);
    } else {
        const LONG rc = RegCreateKeyExW(hive, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &k.h, nullptr);
        if (rc != ERROR_SUCCESS) return OpenFailure(rc, kBadParameter);
    }
    if (nameMustExist) {
        DWORD existing = 0, size = 0;
        if (RegQueryValueExW(k.h, name->c_str(), nullptr, &existing, nullptr, &size) != ERROR_SUCCESS) return kRegistry0 + 1;
        if (typeMustMatch && existing != type) return kRegistry0 + 2;
    }
    std::vector<BYTE> bytes;
    if (!Convert(type, data, bytes)) return E_FAIL;
    if (RegSetValueExW(k.h, name->c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
        return E_FAIL;
    return S_OK;
}

HRESULT RemoveEntry(IAction* action) {
    HKEY hive = nullptr;
    std::u16string sub;
    std::optional<std::u16string> key, name;
    HRESULT hr = h::FirstValue(action, u"Key", key);
    if (FAILED(hr)) return hr;
    if (!key) return kMissingParameter;
    hr = h::FirstValue(action, u"Name", name);
    if (FAILED(hr) && hr != kMissingParameter) return hr;
    bool onlyEmpty = true;
    if (FAILED(hr = Flag(action, u"IfKeyIsEmpty", true, onlyEmpty))) return hr;
    if (FAILED(hr = SplitKey(*key, hive, sub))) return hr;
    if (name ? SettingValue(hive, sub, *name) : HoldsSetting(hive, sub)) return kAccessDenied;

    Key k;
    const LONG rc = RegOpenKeyExW(hive, sub.c_str(), 0, kAccess, &k.h);
    if (rc != ERROR_SUCCESS) return OpenFailure(rc, kRegistry0);
    if (name) return RegDeleteValueW(k.h, name->c_str()) == ERROR_SUCCESS ? S_OK : kRegistry0 + 1;
    if (onlyEmpty) {
        DWORD values = 0;
        if (RegQueryInfoKeyW(k.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                             nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        if (values) return kRegistry0 + 3;
        RegCloseKey(k.h);
        k.h = nullptr;
        return RegDeleteKeyW(hive, sub.c_str()) == ERROR_SUCCESS ? S_OK : kBadParameter;
    }
    RegCloseKey(k.h);
    k.h = nullptr;
    return RegDeleteTreeW(hive, sub.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

}  // namespace qv::support::regactions
