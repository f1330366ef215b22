/*
 * Builds the adaptor's limits from defaults, then lets values under one HKLM key override them one
 * by one. Query checks type and size for both kinds of reader: Number for integers, and Texts for
 * splitting string data. A missing key or an unusable value leaves the matching default in force.
 */
#include "AdaptorLimits.h"

#include <cstring>

#include "base/strconv.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace qv::support::adaptor {

namespace {
// The value's data, or nothing when it is missing or of another type.
bool Query(HKEY key, const char16_t* name, DWORD wanted, std::vector<BYTE>& data) {
    DWORD type = 0, size = 0;
    // The first call only asks for type and size, so a value over 1 MiB is refused before any
    // buffer is allocated.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != wanted || size > (1u << 20))
        return false;
    data.assign(size, 0);
    return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS &&
           (data.resize(size), true);
}

void Number(HKEY key, const char16_t* name, uint32_t& out) {
    std::vector<BYTE> d;
    if (Query(key, name, REG_DWORD, d) && d.size() == 4) {
        uint32_t v = 0;
        memcpy(&v, d.data(), 4);
        // Zero is treated as not set, so a limit cannot be switched off or reduced to nothing this
        // way.
        if (v) out = v;
    }
}

// Ends at the first empty string: "A\0B\0\0" gives A and B. It also serves single strings, and
// data without a final NUL still yields its last text.
std::vector<std::u16string> Texts(const std::vector<BYTE>& d) {
    std::u16string all(d.size() / 2, u'\0');
    memcpy(all.data(), d.data(), all.size() * 2);
    std::vector<std::u16string> out;
    size_t start = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == u'\0') {
            if (i == start) break;
            out.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}
}  // namespace

Limits Limits::Read() {
    Limits l;
    using namespace qv::fs;
    l.xmlRoots = {InstallFolder(), AppDataFolder(), LocalAppDataFolder(), TempFolder() + "/QVSitePrinters"};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLimitsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return l;
    Number(key, u"MaxDepth", l.maxDepth);
    Number(key, u"MaxEntries", l.maxEntries);
    uint32_t bytes = 0;
    Number(key, u"XmlFileMaxBytes", bytes);
    if (bytes) l.xmlMaxBytes = bytes;
    std::vector<BYTE> d;
    if (Query(key, u"XmlFileRoots", REG_MULTI_SZ, d)) {
        // A list in the registry replaces the default roots as a whole, so an empty list leaves no
        // roots.
        l.xmlRoots.clear();
        for (const auto& t : Texts(d)) l.xmlRoots.push_back(qv::fs::NativePath(t));
    }
    if (Query(key, u"XmlFileCAFile", REG_SZ, d)) {
        auto t = Texts(d);
        if (!t.empty()) l.caFile = qv::fs::NativePath(t.front());
    }
    RegCloseKey(key);
    return l;
}

}  // namespace qv::support::adaptor
