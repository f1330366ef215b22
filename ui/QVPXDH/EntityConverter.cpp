#include "EntityConverter.h"

#include <algorithm>
#include <vector>

#include "DispatchShared.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/ComGuard.h"
#include "common/Utf8Streams.h"

namespace xdh {
namespace {

const char16_t kConvertRefs[] = u"&!(#|(amp)|(gt)|(lt)|(quot)|(apos)){[\\-\\._a-zA-Z0-9]+};";
const char16_t kResolveRefs[] = u"(&!(#|(amp)|(gt)|(lt)|(quot)|(apos)){[\\-\\._a-zA-Z0-9]+};)|({jitl:[^;]+};)";
const char16_t kDoctype[] =
    u"^<\\!DOCTYPE(\\b|\\n)+[_a-zA-Z0-9]+(\\b|\\n)+((SYSTEM)|(PUBLIC))(\\b|\\n)+{(\"[^\"]*\")|('[^']*')}(\\b|\\n)*{\\[|>}";
const char16_t kEntityDecl[] = u"<\\!ENTITY(\\b|\\n)+{[_a-zA-Z0-9]+}(\\b|\\n)+{(\"[^\"]*\")|('[^']*')}";
constexpr size_t kSearched = 2048;
constexpr size_t npos = std::u16string::npos;

size_t FindNoCase(std::u16string_view s, std::u16string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= s.size(); ++i)
        if (qv::EqualsNoCaseAscii(s.substr(i, what.size()), what)) return i;
    return npos;
}

bool InComment(std::u16string_view s, size_t at) {
    size_t open = s.rfind(u"<!--", at);
    if (open == npos) return false;
    size_t close = s.find(u"-->", open + 4);
    return close == npos || close >= at;
}

std::u16string Unquote(const std::u16string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

// Where a reference stands: inside CDATA or a comment, or in plain text.
class Sections {
public:
    explicit Sections(std::u16string_view text) : t_(text) {}
    // Moves on to position at; true when it lies inside a section.
    bool Inside(size_t at) {
        while (pos_ < at) {
            if (close_.empty()) {
                size_t c = t_.find(u"<![CDATA[", pos_), m = t_.find(u"<!--", pos_);
                size_t next = std::min(c, m);
                if (next == npos || next >= at) {
                    pos_ = at;
                    break;
                }
                close_ = next == c ? u"]]>" : u"-->";
                pos_ = next + (next == c ? 9 : 4);
            } else {
                size_t e = t_.find(close_, pos_);
                if (e == npos || e + close_.size() > at) {
                    pos_ = at;
                    break;
                }
                pos_ = e + close_.size();
                close_ = {};
            }
        }
        return !close_.empty();
    }

private:
    std::u16string_view t_;
    size_t pos_ = 0;
    std::u16string_view close_;
};

}  // namespace

void EntityConverter::ResolveDtd(const std::u16string& name, const std::u16string& contextPath) {
    if (name.find(u':') != npos || contextPath.empty()) {
        dtdLocation_ = name;
        return;
    }
    size_t sep = contextPath.find_last_of(u"\\/");
    std::u16string loc = sep == npos ? contextPath + u"\\" + name : contextPath.substr(0, sep + 1) + name;
    if (ItemExists(loc)) {
        dtdLocation_ = loc;
        return;
    }
    if (EndsWithNoCase(name, u".xml") || EndsWithNoCase(name, u".dtd")) {
        std::u16string other = loc.substr(0, loc.size() - 4) + (EndsWithNoCase(name, u".xml") ? u".dtd" : u".xml");
        if (ItemExists(other)) {
            dtdLocation_ = other;
            return;
        }
    }
    dtdLocation_ = name;
}

HRESULT EntityConverter::Process(const std::u16string& xml, const std::u16string& contextPath, const std::u16string& lang,
                                 uint32_t options, std::u16string* out, std::string* utf8) {
    std::u16string text = xml;
    if (text.empty() && !contextPath.empty()) ReadDocumentText(contextPath, text);
    if (text.empty()) qv::Fail(E_FAIL, "There is no document to convert.");
    entities_.clear();
    dtdLocation_.clear();
    produced_ = 0;
    replacements_ = 0;
    if (!lang.empty() && catalog_) catalog_->put_CurrentLanguage(qv::Bstr(lang));
    resolve_ = !(options & 1);
    if (!resolve_) {
        catalog_.reset();
        refs_ = std::make_unique<AtlPattern>(kConvertRefs, false);
    } else {
        if (!catalog_)
            CoCreateInstance(CLSID_StringCatalogHandler, nullptr, CLSCTX_ALL, IID_IStringCatalogHandler, catalog_.put_void());
        refs_ = std::make_unique<AtlPattern>(kResolveRefs, false);
    }
    size_t sep = contextPath.find_last_of(u"\\/"), dot = contextPath.rfind(u'.');
    xmlContext_ = true;
    if (dot != npos && (sep == npos || dot > sep)) {
        std::u16string ext = qv::LowerAscii(contextPath.substr(dot + 1));
        xmlContext_ = ext == u"xml" || ext == u"xsl" || ext == u"xslt";
    }

    // The two pieces taken out: [start, end), end npos when it has none.
    struct Piece {
        size_t start, end;
    };
    std::vector<Piece> pieces;
    std::u16string_view head(text.data(), std::min(text.size(), kSearched));
    for (size_t d = head.find(u"<!DOCTYPE "); d != npos; d = head.find(u"<!DOCTYPE ", d + 1)) {
        if (InComment(head, d)) continue;
        AtlPattern::Match m;
        size_t end = npos;
        if (AtlPattern(kDoctype, true).Search(std::u16string_view(text).substr(d, kSearched), &m) && m.groups.size() >= 2) {
            ResolveDtd(Unquote(m.groups[0]), contextPath);
            if (m.groups[1] == u">") end = d + m.at + m.length;
            else if (size_t e = text.find(u"]>", d + m.at + m.length); e != npos) end = e + 2;
        } else if (size_t e = text.find(u"]>", d); e != npos) {
            end = e + 2;
        }
        if (end != npos) {
            AtlPattern decl(kEntityDecl, true);
            std::u16string_view subset = std::u16string_view(text).substr(d, end - d);
            for (AtlPattern::Match e; decl.Search(subset, &e) && e.groups.size() >= 2; subset.remove_prefix(e.at + e.length))
                entities_[e.groups[0]] = Unquote(e.groups[1]);
        }
        pieces.push_back({d, end});
        break;
    }
    for (size_t p = head.find(u"<?DURIZIvediruviz "); p != npos; p = head.find(u"<?DURIZIvediruviz ", p + 1)) {
        if (InComment(head, p)) continue;
        size_t close = head.find(u"?>", p);
        std::u16string pi = qv::LowerAscii(std::u16string(head.substr(p, close == npos ? npos : close + 2 - p)));
        if (pi.find(u"localizedirective.xml") == npos) continue;
        pieces.push_back({p, close == npos ? npos : close + 2});
        break;
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    if (pieces.size() == 2 && pieces[0].end != npos && pieces[1].start < pieces[0].end) pieces.pop_back();  // one inside the other

    std::u16string result;
    bool unended = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.end == npos; });
    if (unended) {
        result = text;
    } else {
        size_t from = 0;
        for (const Piece& p : pieces) {
            result.append(text, from, p.start - from);
            from = p.end;
        }
        result += Scan(std::u16string_view(text).substr(from), 0);
    }
    if (options & 0x400) {
        WideToUTF8EncoderStream enc;
        enc.Write(result.data(), result.size());
        enc.EncodeUTF8();
        *utf8 = enc.Encoded();
    } else {
        *out = std::move(result);
    }
    return S_OK;
}

std::u16string EntityConverter::Scan(std::u16string_view text, int depth) {
    if (depth > kMaxDepth) qv::Fail(E_FAIL, "An entity refers to itself or nests more than 16 levels deep.");
    std::u16string out;
    Sections sections(text);
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find(u'&', i);
        if (resolve_) start = std::min(start, FindNoCase(text, u"jitl:", i));
        if (start == npos) break;
        size_t semi = text.find(u';', start + 1);
        if (semi == npos) break;
        out.append(text.substr(i, start - i));
        if (sections.Inside(start)) out.append(text.substr(start, semi + 1 - start));
        else out += Replace(text, start, semi, depth);
        i = semi + 1;
        if (produced_ + out.size() > kMaxOutput) qv::Fail(E_FAIL, "The converted document would exceed 16 MB.");
    }
    out.append(text.substr(std::min(i, text.size())));
    produced_ += out.size();
    if (produced_ > kMaxOutput) qv::Fail(E_FAIL, "The converted document would exceed 16 MB.");
    return out;
}

std::u16string EntityConverter::Replace(std::u16string_view text, size_t start, size_t semi, int depth) {
    std::u16string candidate(text.substr(start, semi + 1 - start));
    if (!refs_->Search(candidate)) return candidate;
    if (++replacements_ > kMaxReplacements)
        qv::Fail(E_FAIL, "The document refers to entities more than 100,000 times.");
    std::u16string name = candidate.substr(1, candidate.size() - 2);
    std::u16string replacement;
    if (auto e = entities_.find(name); e != entities_.end()) {
        replacement = e->second;
    } else if (!resolve_) {
        return u"jitl:" + dtdLocation_ + u"?StringId=" + name + u";";
    } else {
        replacement = Lookup(candidate, name);
    }
    if (!resolve_ || replacement.empty()) return replacement;
    char16_t quote = 0;
    if (start > 0 && semi + 1 < text.size() && text[start - 1] == text[semi + 1] && (text[start - 1] == u'"' || text[start - 1] == u'\''))
        quote = text[start - 1];
    if (!xmlContext_) {
        if (quote != u'\'') ReplaceAll(replacement, u"&apos;", u"'");
        if (quote != u'"') ReplaceAll(replacement, u"&quot;", u"\"");
    }
    if (quote == u'"') ReplaceAll(replacement, u"\"", u"&quot;");
    if (quote == u'\'') ReplaceAll(replacement, u"'", u"&apos;");
    return Scan(replacement, depth + 1);
}

std::u16string EntityConverter::Lookup(const std::u16string& candidate, const std::u16string& name) {
    std::u16string lang = UserLanguage(), cat = dtdLocation_, sid = name;
    if (qv::StartsWithNoCaseAscii(candidate, u"jitl:")) {
        std::vector<std::u16string> parts;
        std::u16string rest = candidate.substr(5);
        for (size_t i = 0; i <= rest.size();) {
            size_t j = rest.find_first_of(u"?#;", i);
            if (j == npos) j = rest.size();
            if (j > i) parts.push_back(rest.substr(i, j - i));
            i = j + 1;
        }
        if (parts.size() >= 2) {
            cat = parts[0];
            bool found = false;
            std::u16string lastKey;
            for (size_t i = 0; i <= parts[1].size() && !found;) {
                size_t j = parts[1].find_first_of(u"&,", i);
                if (j == npos) j = parts[1].size();
                std::u16string pair = parts[1].substr(i, j - i);
                i = j + 1;
                size_t eq = pair.find(u'=');
                auto trim = [](std::u16string s) {
                    size_t b = s.find_first_not_of(u" \t"), e = s.find_last_not_of(u" \t");
                    return b == npos ? std::u16string() : s.substr(b, e - b + 1);
                };
                std::u16string key = trim(pair.substr(0, eq));
                if (eq != npos && qv::EqualsNoCaseAscii(key, u"StringId")) {
                    sid = trim(pair.substr(eq + 1));
                    found = true;
                } else if (!key.empty()) {
                    lastKey = key;
                }
            }
            if (!found) sid = lastKey;
        } else if (!parts.empty()) {
            sid = parts[0];
        }
    }
    ULONG option = 0;
    if (cat.find(u"xdm_ctlg") != npos) {
        option = 2;
        if (sid == u"dd_BlankElement" && !TestSwitch(kKeepBlankElement)) sid = u"dd_Unknown";
    }
    if (auto e = entities_.find(sid); e != entities_.end()) return e->second;
    if (!catalog_) return name;
    qv::Bstr value;
    if (FAILED(catalog_->GetString(qv::Bstr(sid), qv::Bstr(cat), qv::Bstr(lang), option, value.put()))) return std::u16string();
    return value.str();
}

}  // namespace xdh
