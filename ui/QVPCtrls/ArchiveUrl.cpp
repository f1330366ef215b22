#include "ArchiveUrl.h"

#include <vector>
#include "base/strconv.h"

namespace browser {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
bool IsSep(char16_t c) { return c == u'/' || c == u'\\'; }

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::u16string LowerText(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = Lower(c);
    return out;
}

void ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool Unescape(std::u16string_view url, std::u16string& out) {
    out.clear();
    std::string bytes;
    for (size_t i = 0; i < url.size();) {
        if (url[i] == u'%' && i + 2 < url.size() && HexValue(url[i + 1]) >= 0 && HexValue(url[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2])));
            i += 3;
            continue;
        }
        if (!bytes.empty()) {
            out += qv::ToUtf16(bytes);
            bytes.clear();
        }
        out.push_back(url[i++]);
    }
    if (!bytes.empty()) out += qv::ToUtf16(bytes);
    return out.size() <= 1023;
}

bool HasEncodedSeparators(std::u16string_view url) {
    std::u16string path = LowerText(url.substr(0, url.find(u'?')));
    for (std::u16string_view bad : {u"%2f", u"%5c", u"%2e%2e", u"%2e.", u".%2e"})
        if (path.find(bad) != std::u16string::npos) return true;
    return false;
}

RequestParts SplitRequest(std::u16string_view url) {
    RequestParts p;
    std::vector<std::u16string_view> tokens;
    size_t i = 0;
    while (i < url.size() && tokens.size() < 2) {
        size_t q = url.find(u'?', i);
        size_t end = q == std::u16string_view::npos ? url.size() : q;
        if (end > i) tokens.push_back(url.substr(i, end - i));
        i = end + 1;
    }
    if (!tokens.empty()) p.urlBase = tokens[0];
    if (tokens.size() > 1) p.params = tokens[1];
    for (auto& c : p.params)
        if (c == u'&') c = u',';
    size_t sep = p.urlBase.find_last_of(u"/\\");
    if (sep != std::u16string::npos && sep > 0) p.contextPath = p.urlBase.substr(0, sep);
    return p;
}

void NormalizePath(std::u16string& path) {
    for (auto& c : path)
        if (c == u'/') c = u'\\';
    // a relative path from "." or ".." has nothing to resolve against
    std::u16string_view lead = std::u16string_view(path).substr(0, path.find(u'\\'));
    if (path.empty() || lead == u"." || lead == u"..") return;
    bool rooted = path[0] == u'\\';
    std::u16string out;
    size_t i = 0;
    bool first = true;
    while (i <= path.size()) {
        size_t end = path.find(u'\\', i);
        if (end == std::u16string::npos) end = path.size();
        std::u16string_view part(path.data() + i, end - i);
        i = end + 1;
        if (part.empty()) continue;
        if (first) {
            out = rooted ? u"\\" + std::u16string(part) : std::u16string(part);
            first = false;
        } else if (part == u".") {
        } else if (part == u"..") {
            size_t cut = out.rfind(u'\\');
            if (cut != std::u16string::npos && cut > 0) out.erase(cut);
        } else {
            out += u'\\';
            out += part;
        }
    }
    path = out;
}

bool ClimbsOut(std::u16string_view path) {
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find_first_of(u"/\\", i);
        if (end == std::u16string_view::npos) end = path.size();
        if (path.substr(i, end - i) == u"..") return true;
        i = end + 1;
    }
    return false;
}

std::u16string Redacted(std::u16string_view text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(u"/\\", i);
        if (end == std::u16string_view::npos) end = text.size();
        std::u16string_view part = text.substr(i, end - i);
        size_t colon = part.find(u':');
        // a colon that ends its component is a scheme's
        if (colon != std::u16string_view::npos && colon + 1 < part.size()) part = part.substr(0, colon);
        out += part;
        if (end < text.size()) out += text[end];
        i = end + 1;
    }
    return out;
}

std::string RedactedUtf8(std::u16string_view text) { return qv::ToUtf8(Redacted(text)); }

std::u16string ExtensionOf(std::u16string_view resource) {
    size_t dot = resource.rfind(u'.');
    size_t sep = resource.find_last_of(u"\\/");
    if (dot == std::u16string_view::npos || (sep != std::u16string_view::npos && dot < sep)) return std::u16string();
    return LowerText(resource.substr(dot + 1));
}

const char16_t* MimeTypeOf(std::u16string_view resource) {
    std::u16string ext = ExtensionOf(resource);
    if (ext == u"htm" || ext == u"html" || ext == u"xhtm" || ext == u"xhtml") return u"text/html";
    if (ext == u"xml" || ext == u"xsl" || ext == u"xslt") return u"text/xml";
    return u"";
}

bool IsDocument(std::u16string_view resource) { return *MimeTypeOf(resource) != 0; }

bool IsServicesScript(std::u16string_view path) {
    for (std::u16string_view name : {u"QVPBrowserControlServices.js", u"QVPBrowserControlServices.htc"})
        if (path.size() >= name.size() && EqualsNoCase(path.substr(path.size() - name.size()), name)) return true;
    return false;
}

long SecurityUrl(std::u16string_view url, std::u16string& out) {
    std::u16string copy(url);
    for (auto& c : copy)
        if (c == u'\\') c = u'/';
    if (!StartsWithNoCase(copy, u"qvpufile://") && !StartsWithNoCase(copy, u"qvpusam://") && !StartsWithNoCase(copy, u"qvpuzip://"))
        return static_cast<long>(0x800C0011);
    for (std::u16string_view scheme : {u"qvpufile://", u"qvpuzip://", u"qvpusam://"}) ReplaceAll(copy, scheme, u"file://");
    out = Redacted(copy);
    return 0;
}

long CombineUrl(std::u16string_view base, std::u16string_view relative, std::u16string& out) {
    const long kDefault = static_cast<long>(0x800C0011);
    if (relative.empty() || IsSep(relative[0])) return kDefault;
    size_t colon = relative.find(u':');
    size_t sep = relative.find_first_of(u"/\\");
    if (colon != std::u16string_view::npos && (sep == std::u16string_view::npos || colon < sep)) return kDefault;
    std::u16string_view b = base.substr(0, base.find_first_of(u"?#"));
    size_t last = b.find_last_of(u"/\\");
    if (last == std::u16string_view::npos) return kDefault;
    out = std::u16string(b.substr(0, last + 1)) + std::u16string(relative);
    return 0;
}

long QueryInfoAnswer(int option, uint32_t& answer) {
    switch (option) {
    case 7: case 13: case 14: answer = 1; return 0;
    case 8: case 9: case 11: case 12: answer = 0; return 0;
    default: return static_cast<long>(0x800C0013);
    }
}

}  // namespace browser
