#include "ItemPath.h"

#include <vector>

#include "base/strconv.h"
#include "fs/fs.h"

namespace domfx {

std::u16string StripScheme(std::u16string_view path, bool* hadScheme) {
    std::u16string p(path);
    for (char16_t& c : p)
        if (c == u'/') c = u'\\';
    size_t colon = p.find(u':');
    bool scheme = colon != std::u16string::npos && colon > 1;
    if (scheme) {
        size_t rest = p.find_first_not_of(u'\\', colon + 1);
        p = rest == std::u16string::npos ? std::u16string() : u"\\" + p.substr(rest);
    }
    if (hadScheme) *hadScheme = scheme;
    return p;
}

std::u16string_view PathPart(std::u16string_view item) { return item.substr(0, item.find_first_of(u"?#")); }

std::u16string_view QueryPart(std::u16string_view item) {
    size_t at = item.find_first_of(u"?#");
    if (at == std::u16string_view::npos) return {};
    std::u16string_view q = item.substr(at + 1);
    return q.substr(0, q.find_first_of(u"?#"));
}

bool SafeRelative(std::u16string_view path) {
    if (path.find(u':') != std::u16string_view::npos) return false;
    std::u16string lower = qv::LowerAscii(std::u16string(path));
    for (std::u16string_view enc : {u"%2f", u"%5c", u"%2e"})
        if (lower.find(enc) != std::u16string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos) end = path.size();
        if (path.substr(start, end - start) == u"..") return false;
        start = end + 1;
    }
    return true;
}

std::u16string Normalise(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos) end = path.size();
        std::u16string_view part = path.substr(start, end - start);
        if (!part.empty() && part != u".") parts.push_back(part);
        start = end + 1;
    }
    std::u16string out;
    for (std::u16string_view part : parts) out.append(u"\\").append(part);
    return out.empty() ? u"\\" : out;
}

bool Within(std::u16string_view root, std::u16string_view path) {
    std::u16string r = Normalise(root), p = Normalise(path);
    if (r == u"\\") return true;
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == u'\\');
}

std::string NativeOf(std::u16string_view path) { return qv::fs::NativePath(std::u16string(path)); }

}  // namespace domfx
