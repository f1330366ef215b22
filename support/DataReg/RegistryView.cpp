#include "RegistryView.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "DataAdaptor.h"
#include "common/XMLWriter.h"
#include "registry/registry.h"

namespace qv::support::datareg {

namespace {

using namespace ::adaptor;

constexpr DWORD kNameChars = 1024;
constexpr DWORD kDataBytes = 40960;
constexpr DWORD kDumpDataBytes = 16u << 20;
constexpr LONG kAnyDepth = -1;

struct Hive {
    const char16_t* longName;
    const char16_t* shortName;
    HKEY key;
};
const Hive kHives[] = {
    {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},   {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE}, {u"HKEY_USERS", u"HKU", HKEY_USERS},
    {u"HKEY_CURRENT_CONFIG", u"HKCC", HKEY_CURRENT_CONFIG},
};

const char16_t* TypeText(DWORD type) {
    static const char16_t* const kTexts[] = {u"REG_NONE",
                                             u"REG_SZ",
                                             u"REG_EXPAND_SZ",
                                             u"REG_BINARY",
                                             u"REG_DWORD",
                                             nullptr,
                                             u"REG_LINK",
                                             u"REG_MULTI_SZ",
                                             u"REG_RESOURCE_LIST",
                                             u"REG_FULL_RESOURCE_DESCRIPTOR",
                                             u"REG_RESOURCE_REQUIREMENTS_LIST",
                                             u"REG_QWORD"};
    return type < std::size(kTexts) ? kTexts[type] : nullptr;
}

class Key {
public:
    Key() = default;
    explicit Key(HKEY k) : k_(k), owned_(false) {}
    ~Key() {
        if (k_ && owned_) RegCloseKey(k_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    LONG Open(HKEY parent, const std::u16string& name) { return RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &k_); }
    HKEY get() const { return k_; }

private:
    HKEY k_ = nullptr;
    bool owned_ = true;
};

bool IsWildcard(const PathStep& s) { return s.name == u"*" || s.name == u"//" || (s.name == u"key" && !s.hasPredicate); }
bool IsTypeStep(const PathStep& s) { return s.IsAttribute() && s.attribute == u"type"; }

// The grammar, checked before anything is read.
HRESULT Check(const std::vector<PathStep>& steps, HKEY& hive) {
    const PathStep& first = steps[0];
    hive = nullptr;
    if (first.name == u"root" && first.hasPredicate && first.attribute == u"key")
        for (const Hive& h : kHives)
            if (first.value == h.longName || first.value == h.shortName) hive = h.key;
    if (!hive) return kOutsideGrammar;
    for (size_t i = 1; i < steps.size(); ++i) {
        const PathStep& s = steps[i];
        const bool last = i + 1 == steps.size();
        if (IsWildcard(s)) continue;
        if (s.name == u"key") {
            if (s.attribute != u"name") return kOutsideGrammar;
        } else if (s.name == u"value") {
            if (s.hasPredicate && s.attribute != u"name" && s.attribute != u"type") return kOutsideGrammar;
            if (!last && !(i + 2 == steps.size() && IsTypeStep(steps[i + 1]))) return kOutsideGrammar;
        } else if (!(IsTypeStep(s) && last)) {
            return kOutsideGrammar;
        }
    }
    return S_OK;
}

class Builder {
public:
    Builder(const std::vector<PathStep>& steps, bool deep, const Limits& limits, std::ostream& out)
        : steps_(steps), deep_(deep), limits_(limits), w_(out) {}

    HRESULT Run(HKEY hive) {
        w_.StartElement(u"root");
        w_.WriteAttribute(u"key", steps_[0].value);
        HRESULT hr = Eval(1, hive, 0);
        w_.EndDocument();
        if (FAILED(hr)) return hr;
        return denied_ && !found_ ? kSourceUnread : S_OK;
    }

private:
    HRESULT Count() { return ++entries_ > limits_.maxEntries ? kSourceUnread : S_OK; }

    HRESULT StartKey(const std::u16string& name) {
        HRESULT hr = Count();
        if (FAILED(hr)) return hr;
        w_.StartElement(u"key");
        w_.WriteAttribute(u"name", name);
        return S_OK;
    }

    // Writes the value when its type has a text; S_FALSE when it has none.
    HRESULT WriteValue(const std::u16string& name, DWORD type, const BYTE* data, DWORD size) {
        std::u16string text;
        if (!ValueText(type, data, size, text)) return S_FALSE;
        HRESULT hr = Count();
        if (FAILED(hr)) return hr;
        w_.StartElement(u"value");
        w_.WriteAttribute(u"name", name);
        w_.WriteAttribute(u"type", TypeText(type));
        if (!text.empty()) w_.WriteString(text);
        w_.EndElement();
        return S_OK;
    }

    HRESULT Eval(size_t i, HKEY k, uint32_t depth) {
        if (i == steps_.size()) return deep_ ? Dump(k, true, depth) : S_OK;
        const PathStep& s = steps_[i];
        if (IsWildcard(s)) return Wildcard(i, k, depth);
        if (s.name == u"key") {
            Key sub;
            const LONG rc = sub.Open(k, s.value);
            if (rc == ERROR_ACCESS_DENIED) denied_ = true;
            if (rc != ERROR_SUCCESS) return S_OK;
            HRESULT hr = StartKey(s.value);
            if (SUCCEEDED(hr)) hr = Eval(i + 1, sub.get(), depth);
            w_.EndElement();
            return hr;
        }
        if (s.name == u"value") return Values(s, k);
        return S_OK;  // a closing "@type"
    }

    HRESULT Values(const PathStep& s, HKEY k) {
        if (s.hasPredicate && s.attribute == u"name") {
            std::vector<BYTE> data(kDataBytes);
            DWORD type = 0, size = kDataBytes;
            const LONG rc = RegQueryValueExW(k, s.value.c_str(), nullptr, &type, data.data(), &size);
            if (rc == ERROR_ACCESS_DENIED) denied_ = true;
            if (rc != ERROR_SUCCESS) return S_OK;
            HRESULT hr = WriteValue(s.value, type, data.data(), size);
            if (hr == S_OK) found_ = true;
            return FAILED(hr) ? hr : S_OK;
        }
        return EnumValues(k, s.hasPredicate ? &s.value : nullptr, false, nullptr);
    }

    // Writes k's values (of the type text, when given); *wrote says whether any was.
    HRESULT EnumValues(HKEY k, const std::u16string* type, bool dump, bool* wrote) {
        std::vector<BYTE> data(kDataBytes);
        char16_t name[kNameChars];
        for (DWORD index = 0;; ++index) {
            DWORD chars = kNameChars, t = 0, size = kDataBytes;
            LONG rc = RegEnumValueW(k, index, name, &chars, nullptr, &t, data.data(), &size);
            if (rc == ERROR_MORE_DATA && dump && chars < kNameChars) {
                DWORD need = 0;
                if (RegQueryValueExW(k, name, nullptr, &t, nullptr, &need) == ERROR_SUCCESS && need <= kDumpDataBytes) {
                    std::vector<BYTE> big(need);
                    size = need;
                    rc = RegQueryValueExW(k, name, nullptr, &t, big.data(), &size);
                    if (rc == ERROR_SUCCESS) {
                        HRESULT hr = WriteValue(name, t, big.data(), size);
                        if (FAILED(hr)) return hr;
                        if (hr == S_OK) found_ = true, wrote && (*wrote = true);
                        continue;
                    }
                }
            }
            if (rc != ERROR_SUCCESS) return S_OK;
            const char16_t* text = TypeText(t);
            if (!text || (type && *type != text)) continue;
            HRESULT hr = WriteValue(std::u16string(name, chars), t, data.data(), size);
            if (FAILED(hr)) return hr;
            if (hr == S_OK) found_ = true, wrote && (*wrote = true);
        }
    }

    // Subkeys (whole when full, else as empty elements), then values.
    HRESULT Dump(HKEY k, bool full, uint32_t depth) {
        char16_t name[kNameChars];
        for (DWORD index = 0;; ++index) {
            DWORD chars = kNameChars;
            if (RegEnumKeyExW(k, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            std::u16string n(name, chars);
            Key sub;
            if (sub.Open(k, n) != ERROR_SUCCESS) continue;
            HRESULT hr = StartKey(n);
            if (SUCCEEDED(hr) && full && depth + 1 < limits_.maxDepth) hr = Dump(sub.get(), true, depth + 1);
            w_.EndElement();
            if (FAILED(hr)) return hr;
        }
        return EnumValues(k, nullptr, true, nullptr);
    }

    HRESULT Wildcard(size_t i, HKEY k, uint32_t depth) {
        size_t j = i;
        LONG levels = 0;
        for (; j < steps_.size() && IsWildcard(steps_[j]); ++j) {
            if (steps_[j].name == u"//") levels = kAnyDepth;
            else if (levels != kAnyDepth) ++levels;
        }
        if (j == steps_.size()) return Dump(k, deep_ || steps_[i].name == u"//", depth);
        pending_.clear();
        written_ = 0;
        bool matched = false;
        return Search(k, j, levels, depth, matched);
    }

    void Flush() {
        for (; written_ < pending_.size(); ++written_) {
            w_.StartElement(u"key");
            w_.WriteAttribute(u"name", pending_[written_]);
        }
    }

    bool ValueMatches(const PathStep& s, const std::u16string& name, DWORD type) {
        if (!s.hasPredicate) return true;
        return s.attribute == u"name" ? s.value == name : s.value == TypeText(type);
    }

    HRESULT Search(HKEY k, size_t j, LONG levels, uint32_t depth, bool& matched) {
        const PathStep& s = steps_[j];
        const bool here = levels == kAnyDepth || levels == 0;
        char16_t name[kNameChars];
        for (DWORD index = 0;; ++index) {
            DWORD chars = kNameChars;
            if (RegEnumKeyExW(k, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            std::u16string n(name, chars);
            if (here && s.name == u"key" && s.value == n) {
                Flush();
                HRESULT hr = Eval(j, k, depth);
                if (FAILED(hr)) return hr;
                matched = true;
                continue;
            }
            if (levels == 0 || depth + 1 >= limits_.maxDepth) continue;
            Key sub;
            if (sub.Open(k, n) != ERROR_SUCCESS) continue;
            pending_.push_back(n);
            bool below = false;
            HRESULT hr = Search(sub.get(), j, levels == kAnyDepth ? kAnyDepth : levels - 1, depth + 1, below);
            if (below) {
                w_.EndElement();
                matched = true;
            }
            pending_.pop_back();
            if (written_ > pending_.size()) written_ = pending_.size();
            if (FAILED(hr)) return hr;
            if (FAILED(hr = Count())) return hr;
        }
        if (here && s.name == u"value") {
            std::vector<BYTE> data(kDataBytes);
            for (DWORD index = 0;; ++index) {
                DWORD chars = kNameChars, t = 0, size = kDataBytes;
                if (RegEnumValueW(k, index, name, &chars, nullptr, &t, data.data(), &size) != ERROR_SUCCESS) break;
                if (!TypeText(t) || !ValueMatches(s, std::u16string(name, chars), t)) continue;
                Flush();
                HRESULT hr = Values(s, k);
                if (FAILED(hr)) return hr;
                matched = true;
                break;
            }
        }
        return S_OK;
    }

    const std::vector<PathStep>& steps_;
    bool deep_;
    const Limits& limits_;
    XMLWriter w_;
    bool denied_ = false, found_ = false;
    uint32_t entries_ = 0;
    std::vector<std::u16string> pending_;
    size_t written_ = 0;
};

void Hex(const BYTE* data, DWORD size, std::u16string& text) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    text.reserve(size * 3);
    for (DWORD i = 0; i < size; ++i) {
        if (i) text += u' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
}

std::u16string Chars(const BYTE* data, DWORD size) {
    std::u16string s(size / 2, u'\0');
    memcpy(s.data(), data, s.size() * 2);
    return s;
}
// A little-endian signed number of the value's first bytes, in decimal.
template <class T> bool Signed(const BYTE* data, DWORD size, std::u16string& text) {
    if (size < sizeof(T)) return false;
    T v;
    memcpy(&v, data, sizeof v);
    for (char c : std::to_string(v)) text += c;
    return true;
}
}  // namespace

bool ValueText(DWORD type, const BYTE* data, DWORD size, std::u16string& text) {
    text.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        text = Chars(data, size);
        text.resize(std::min(text.size(), text.find(u'\0')));
        return true;
    }
    case REG_DWORD:
        return Signed<int32_t>(data, size, text);
    case REG_QWORD:
        return Signed<int64_t>(data, size, text);
    case REG_MULTI_SZ: {
        const std::u16string all = Chars(data, size);
        size_t start = 0;
        while (start < all.size()) {
            const size_t end = all.find(u'\0', start);
            const size_t stop = end == std::u16string::npos ? all.size() : end;
            if (stop == start) break;
            if (!text.empty()) text += u' ';
            text.append(all, start, stop - start);
            start = stop + 1;
        }
        return true;
    }
    default:
        if (!TypeText(type)) return false;
        Hex(data, size, text);
        return true;
    }
}

HRESULT RegistryView::Build(const std::vector<PathStep>& steps, bool deep, std::string& out) const {
    out.clear();
    if (steps.empty()) return S_OK;
    HKEY hive = nullptr;
    HRESULT hr = Check(steps, hive);
    if (FAILED(hr)) return hr;
    std::ostringstream text;
    hr = Builder(steps, deep, limits_, text).Run(hive);
    if (SUCCEEDED(hr)) out = text.str();
    return hr;
}

}  // namespace qv::support::datareg
