#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "FileSystemView.h"

namespace qv::support::datafiles {

namespace {
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr uint32_t kMaxResources = 16u << 20;

uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t U16(const std::string& b, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) memcpy(&v, b.data() + at, 2);
    return v;
}
bool ReadAt(std::ifstream& f, uint64_t at, size_t n, std::string& out) {
    out.assign(n, '\0');
    f.seekg(static_cast<std::streamoff>(at));
    return f.read(out.data(), static_cast<std::streamsize>(n)) && static_cast<size_t>(f.gcount()) == n;
}
std::u16string Dotted(uint32_t ms, uint32_t ls) {
    std::string s = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
                    std::to_string(ls & 0xFFFF);
    return std::u16string(s.begin(), s.end());
}
}  // namespace

// Finds the resource section through the PE headers and, in it, the
// VS_VERSION_INFO block's fixed part: only headers and that section are read.
bool ExecutableVersion(const std::string& path, std::u16string& fileVersion, std::u16string& productVersion) {
    std::ifstream f(path, std::ios::binary);
    std::string b;
    if (!f || !ReadAt(f, 0, 64, b) || b[0] != 'M' || b[1] != 'Z') return false;
    const uint32_t pe = U32(b, 0x3C);
    std::string h;
    if (!ReadAt(f, pe, 24, h) || h.compare(0, 4, std::string("PE\0\0", 4)) != 0) return false;
    const uint16_t sections = U16(h, 6), optionalSize = U16(h, 20);
    std::string opt;
    if (optionalSize < 2 || !ReadAt(f, pe + 24, optionalSize, opt)) return false;
    const size_t dirAt = U16(opt, 0) == 0x20b ? 112 : 96;  // PE32+ or PE32
    const uint32_t resourceRva = U32(opt, dirAt + 16);
    if (!resourceRva) return false;
    std::string table;
    if (!ReadAt(f, pe + 24 + optionalSize, size_t{sections} * 40, table)) return false;
    for (uint16_t i = 0; i < sections; ++i) {
        const size_t s = size_t{i} * 40;
        const uint32_t va = U32(table, s + 12), rawSize = U32(table, s + 16), raw = U32(table, s + 20);
        if (resourceRva < va || resourceRva >= va + rawSize || rawSize > kMaxResources) continue;
        std::string data;
        if (!ReadAt(f, raw, rawSize, data)) return false;
        static const char16_t kKey[] = u"VS_VERSION_INFO";
        const std::string key(reinterpret_cast<const char*>(kKey), sizeof kKey);
        for (size_t at = data.find(key); at != std::string::npos; at = data.find(key, at + 1)) {
            size_t fixed = (at + key.size() + 3) & ~size_t{3};
            if (U32(data, fixed) != kFixedSignature) continue;
            fileVersion = Dotted(U32(data, fixed + 8), U32(data, fixed + 12));
            productVersion = Dotted(U32(data, fixed + 16), U32(data, fixed + 20));
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace qv::support::datafiles
