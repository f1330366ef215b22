#include "StringCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_set>
#include <vector>

#include "DispatchShared.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/ComGuard.h"
#include "common/Utf8Streams.h"
#include "fs/fs.h"
#include "xml/msxml.h"

namespace xdh {
namespace {

namespace sfs = std::filesystem;

constexpr char16_t kMappings[] = u"#FileToCatIdMappings";
constexpr char16_t kLang[] = u"#Lang";
constexpr size_t kMaxEntityExpansion = 1u << 20;

std::u16string Lower(std::u16string s) { return qv::LowerAscii(std::move(s)); }
std::u16string Key(const std::u16string& name) { return Lower(SlashesToBackslashes(name)); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The variants of a name with the catalogue extensions (none for a bare name).
std::vector<std::u16string> ExtensionVariants(const std::u16string& t) {
    size_t dot = t.rfind(u'.'), sep = t.find_last_of(u"\\/");
    if (dot == std::u16string::npos) return {};
    if ((sep == std::u16string::npos || dot > sep) && (EndsWithNoCase(t, u".xml") || EndsWithNoCase(t, u".dtd"))) {
        std::u16string base = t.substr(0, t.size() - 4);
        return {base + u".xml", base + u".dtd"};
    }
    if (sep != std::u16string::npos && dot < sep) return {t + u".xml", t + u".dtd"};
    return {};
}

std::u16string Attribute(ISAXAttributes* a, const char16_t* name, bool* present) {
    const WCHAR* v = nullptr;
    int n = 0;
    std::u16string q(name);
    *present = a && SUCCEEDED(a->getValueFromQName(q.c_str(), static_cast<int>(q.size()), &v, &n)) && v;
    return *present ? std::u16string(v, static_cast<size_t>(n)) : std::u16string();
}

// The stored form of an escaped string: entities decoded (a run of "&amp;"
// as one "&"), character references of up to four digits replaced, then the
// three markup characters escaped again.
std::u16string Unescape(const std::u16string& in) {
    std::u16string s;
    for (size_t i = 0; i < in.size();) {
        if (in.compare(i, 5, u"&amp;") == 0) {
            s += u'&';
            for (i += 5; in.compare(i, 4, u"amp;") == 0;) i += 4;
        } else {
            s += in[i++];
        }
    }
    ReplaceAll(s, u"&quot;", u"\"");
    ReplaceAll(s, u"&apos;", u"'");
    ReplaceAll(s, u"&lt;", u"<");
    ReplaceAll(s, u"&gt;", u">");
    std::u16string t;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, u"&#") == 0) {
            size_t j = i + 2;
            while (j < s.size() && j - i - 2 < 4 && s[j] >= u'0' && s[j] <= u'9') ++j;
            if (j > i + 2 && j < s.size() && s[j] == u';') {
                t += static_cast<char16_t>(std::stoi(qv::ToUtf8(s.substr(i + 2, j - i - 2))));
                i = j + 1;
                continue;
            }
        }
        t += s[i++];
    }
    std::u16string out;
    for (char16_t c : t) {
        if (c == u'&') out += u"&amp;";
        else if (c == u'<') out += u"&lt;";
        else if (c == u'>') out += u"&gt;";
        else out += c;
    }
    return out;
}

// Plain text of a stored string: each of the five entities decoded once.
std::u16string PlainText(const std::u16string& s) {
    static const std::pair<std::u16string_view, char16_t> kEntities[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&apos;", u'\''}, {u"&quot;", u'"'}};
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == u'&')
            for (const auto& [name, c] : kEntities)
                if (s.compare(i, name.size(), name) == 0) {
                    out += c;
                    i += name.size();
                    done = true;
                    break;
                }
        if (!done) out += s[i++];
    }
    return out;
}

// Forwards the reader's content and error callbacks to the catalogue.
class SaxHandler final : public qv::ComObject<SaxHandler, ISAXContentHandler, ISAXErrorHandler> {
public:
    explicit SaxHandler(StringCatalog* c) : c_(c) {}
    HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
    HRESULT startDocument() override { return S_OK; }
    HRESULT endDocument() override { return S_OK; }
    HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
    HRESULT startElement(const WCHAR*, int, const WCHAR* local, int cl, const WCHAR* q, int cq, ISAXAttributes* a) override {
        return c_->OnStartElement(cl > 0 ? std::u16string_view(local, cl) : std::u16string_view(q, cq), a);
    }
    HRESULT endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return c_->OnEndElement(); }
    HRESULT characters(const WCHAR* s, int n) override {
        c_->OnCharacters(std::u16string_view(s, n));
        return S_OK;
    }
    HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
    HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
    HRESULT error(ISAXLocator*, const WCHAR*, HRESULT hr) override { return hr; }
    HRESULT fatalError(ISAXLocator*, const WCHAR*, HRESULT hr) override { return hr; }
    HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT hr) override { return hr; }

private:
    ~SaxHandler() override = default;
    StringCatalog* c_;
};

// The regular file that a store URL's path starts with (the file itself, or
// the archive holding the item), as a native path; empty when none.
std::string StoreFile(const std::u16string& url) {
    std::u16string path = url;
    size_t colon = path.find(u':');
    if (colon != std::u16string::npos && colon > 1) path = path.substr(colon + 1);
    std::string prefix;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find_first_of(u"\\/?", i);
        if (j == std::u16string::npos) j = path.size();
        if (j < path.size() && path[j] == u'?') path.resize(j);
        std::u16string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        for (std::u16string p : {part, part.substr(0, part.find(u':'))}) {
            std::string candidate = prefix + "/" + qv::ToUtf8(p);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        }
        prefix += "/" + qv::ToUtf8(part);
    }
    return std::string();
}

// Where EmitCatalog may write: fileSpec, relative and plain, below folder.
std::string OutputPath(const std::string& folder, const std::u16string& fileSpec) {
    std::u16string spec = SlashesToBackslashes(fileSpec);
    std::u16string lower = Lower(spec);
    if (folder.empty()) qv::Fail(E_ACCESSDENIED, "The catalogue has no folder of its own to write into.");
    if (spec.empty() || spec[0] == u'\\' || spec.find(u':') != std::u16string::npos || lower.find(u"%2f") != std::u16string::npos ||
        lower.find(u"%5c") != std::u16string::npos || lower.find(u"%2e") != std::u16string::npos)
        qv::Fail(E_ACCESSDENIED, "The output file must be a plain path below the catalogue's folder.");
    sfs::path rel;
    for (size_t i = 0; i <= spec.size();) {
        size_t j = spec.find(u'\\', i);
        if (j == std::u16string::npos) j = spec.size();
        std::u16string part = spec.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") qv::Fail(E_ACCESSDENIED, "The output file must be a plain path below the catalogue's folder.");
        rel /= qv::ToUtf8(part);
    }
    std::error_code ec;
    sfs::path base = sfs::canonical(folder, ec);
    if (ec || rel.empty()) qv::Fail(E_ACCESSDENIED, "The output file must be a plain path below the catalogue's folder.");
    sfs::path target = sfs::weakly_canonical(base / rel, ec);
    auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (ec || mismatch.first != base.end() || target == base)
        qv::Fail(E_ACCESSDENIED, "The output file must be a plain path below the catalogue's folder.");
    return target.string();
}

}  // namespace

std::u16string NormalizeCatalogName(std::u16string_view t) {
    std::u16string out;
    bool dotted = !t.empty() && (t[0] == u'.' || (t.size() > 1 && t[1] == u'.'));
    if (!dotted) {
        size_t i = 0, at = t.find(u"://");
        if (at == std::u16string_view::npos) at = t.find(u":\\\\");
        if (at != std::u16string_view::npos && at > 0) {
            out.assign(t.substr(0, at)).append(u":///");
            i = at + 3;
            if (i < t.size() && IsSeparator(t[i])) ++i;
        } else if (!t.empty() && IsSeparator(t[0])) {
            out = u"/";  // a path from the root keeps it
        }
        while (i < t.size()) {
            size_t j = i;
            while (j < t.size() && !IsSeparator(t[j])) ++j;
            std::u16string_view piece = t.substr(i, j - i);
            i = j + 1;
            if (piece.empty() || piece == u".") continue;
            if (piece == u"..") {
                size_t b = out.rfind(u'\\');
                if (b != std::u16string::npos && b > 0) out.erase(b);
                continue;
            }
            if (!out.empty() && !IsSeparator(out.back())) out += u'\\';
            out += piece;
        }
    } else {
        out.assign(t);
    }
    size_t s = out.find_first_not_of(u"?#");
    out = s == std::u16string::npos ? std::u16string() : out.substr(s);
    size_t cut = out.find_first_of(u"?#");
    if (cut != std::u16string::npos) out.resize(cut);
    return out;
}

std::string EntityHazard(std::u16string_view text) {
    // name ("%" first for a parameter entity) -> value
    std::unordered_map<std::u16string, std::u16string> decl;
    for (size_t at = text.find(u"<!ENTITY"); at != std::u16string_view::npos; at = text.find(u"<!ENTITY", at + 8)) {
        size_t i = at + 8;
        auto skip = [&] {
            while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
        };
        skip();
        std::u16string name;
        if (i < text.size() && text[i] == u'%') {
            name = u"%";
            ++i;
            skip();
        }
        while (i < text.size() && !(text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) name += text[i++];
        skip();
        if (i >= text.size()) break;
        if (text[i] != u'"' && text[i] != u'\'') return "The catalogue declares an external entity.";
        size_t end = text.find(text[i], i + 1);
        if (end == std::u16string_view::npos) break;
        decl.emplace(name, std::u16string(text.substr(i + 1, end - i - 1)));
    }
    std::unordered_map<std::u16string, size_t> size;
    std::unordered_set<std::u16string> open;
    std::string why;
    std::function<size_t(const std::u16string&)> expand = [&](const std::u16string& name) -> size_t {
        if (auto s = size.find(name); s != size.end()) return s->second;
        if (!open.insert(name).second) {
            why = "The catalogue's entities refer to themselves.";
            return kMaxEntityExpansion + 1;
        }
        const std::u16string& v = decl[name];
        size_t n = 0;
        for (size_t i = 0; i < v.size() && n <= kMaxEntityExpansion; ++i) {
            size_t semi;
            if ((v[i] == u'&' || v[i] == u'%') && (semi = v.find(u';', i)) != std::u16string::npos) {
                std::u16string ref = (v[i] == u'%' ? u"%" : u"") + v.substr(i + 1, semi - i - 1);
                if (decl.count(ref)) {
                    n += expand(ref);
                    i = semi;
                    continue;
                }
            }
            ++n;
        }
        open.erase(name);
        size[name] = n;
        return n;
    };
    size_t total = 0;
    for (const auto& d : decl) {
        total += expand(d.first);
        if (!why.empty()) return why;
        if (total > kMaxEntityExpansion) return "The catalogue's entities expand beyond 1 MB.";
    }
    return std::string();
}

StringCatalog::StringCatalog() {
    qv::Check(SaxHandler::CreateInstance(nullptr, IID_IUnknown, handler_.put_void(), this), "SAX handler");
    HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader40, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(ISAXXMLReader), reader_.put_void());
    if (FAILED(hr)) qv::Fail(hr, "The SAX reader cannot be created.");
    // The external-entity features stay off: a catalogue loads nothing from outside its store.
    qv::Check(reader_->putContentHandler(handler_.As<ISAXContentHandler>().get()), "content handler");
    qv::Check(reader_->putErrorHandler(handler_.As<ISAXErrorHandler>().get()), "error handler");
    moduleFolder = ModuleFolder();
}

StringCatalog::~StringCatalog() {
    if (reader_) {
        reader_->putContentHandler(nullptr);
        reader_->putErrorHandler(nullptr);
    }
}

void StringCatalog::SetCurrentLanguage(const std::u16string& lang) {
    followsRegistry_ = false;
    if (lang != current_) {
        current_ = lang;
        cache_.clear();
    }
}

bool StringCatalog::Lookup(const std::u16string& t, std::u16string* resolved) const {
    if (cache_.count(t)) {
        *resolved = t;
        return true;
    }
    auto m = cache_.find(kMappings);
    if (m == cache_.end()) return false;
    auto e = m->second.find(t);
    if (e == m->second.end()) return false;
    *resolved = e->second;
    return true;
}

bool StringCatalog::Resolve(const std::u16string& name, std::u16string* resolved) {
    // A name already in the cache's form resolves to itself (normalizing a key changes nothing).
    if (std::none_of(name.begin(), name.end(), [](char16_t c) { return c == u'/' || (c >= u'A' && c <= u'Z'); }) && cache_.count(name)) {
        *resolved = name;
        return true;
    }
    // Keys are normalized names in the cache's form ("\" only, lower case).
    std::u16string n = Key(NormalizeCatalogName(Key(name)));
    if (cache_.count(n)) {
        *resolved = n;
        return true;
    }
    if ((EndsWithNoCase(n, u".xml") || EndsWithNoCase(n, u".dtd")) && Lookup(n.substr(0, n.size() - 4), resolved)) return true;
    for (const auto& v : ExtensionVariants(n))
        if (Lookup(v, resolved)) return true;
    std::u16string l = Key(Location(n, 0));
    if (Lookup(l, resolved)) return true;
    for (const auto& v : ExtensionVariants(l))
        if (Lookup(v, resolved)) return true;
    return false;
}

bool StringCatalog::Loaded(const std::u16string& name, const std::u16string& lang, std::u16string* resolved) {
    std::u16string id;
    if (!Resolve(name, &id)) return false;
    auto c = cache_.find(id);
    if (c == cache_.end() || c->second.empty()) return false;
    if (!lang.empty()) {
        auto l = c->second.find(kLang);
        if (l == c->second.end() || l->second != lang) return false;
    }
    if (resolved) *resolved = id;
    return true;
}

std::u16string StringCatalog::Location(const std::u16string& given, int attempt, bool* languageArchive) {
    if (languageArchive) *languageArchive = false;
    std::u16string name = given.empty() ? defaultCatalog : given;
    bool absolute = IsSeparator(name[0]) || name.find(u':') != std::u16string::npos;
    std::u16string loc = name;
    if (TestSwitch(kLocalizationTestMode)) {
        if (attempt == 1 && defaultLanguage.empty()) defaultLanguage = MachineDefaultLanguage();
        std::u16string candidate = absolute ? name : moduleFolder + u"Lang\\" + (attempt ? defaultLanguage : current_) + u"\\" + name;
        struct stat st {};
        if (::stat(qv::fs::NativePath(candidate).c_str(), &st) == 0) return NormalizeCatalogName(candidate);
    }
    if (!absolute) {
        loc = u"qvpusam:///" + moduleFolder + u"Lang\\" + (attempt ? defaultLanguage : current_) + u".zip\\" + name;
        if (languageArchive) *languageArchive = true;
    }
    return NormalizeCatalogName(loc);
}

HRESULT StringCatalog::ParseXml(const std::u16string& text) {
    if (std::string why = EntityHazard(text); !why.empty()) {
        lastError_ = why;
        QV_LOG(1, "StringCatalogHandler::LoadCatalog - error: %s", why.c_str());
        return E_FAIL;
    }
    std::u16string t = text;
    // The reader takes the text as UTF-16 already: its declaration's encoding no longer applies.
    size_t decl = t.rfind(u"<?xml", 0) == 0 ? t.find(u"?>") : std::u16string::npos;
    if (decl != std::u16string::npos) t.erase(0, decl + 2);
    HRESULT hr = reader_->parse(qv::Variant(t).v);
    curId_.clear();
    curText_.clear();
    return hr;
}

bool StringCatalog::ParseEntities(const std::u16string& text) {
    if (text.find(u"<!ENTITY ") == std::u16string::npos) return false;
    Strings& cat = cache_[curCat_];
    cat[kLang] = current_;
    bool any = false;
    const std::u16string_view ws = u" \t\r\n\f";
    for (size_t at = text.find(u"<!ENTITY "); at != std::u16string::npos;) {
        size_t start = at + 9, close = text.find(u'>', start);
        if (close == std::u16string::npos) break;
        std::u16string_view d(text.data() + start, close - start);
        size_t b = d.find_first_not_of(ws), e = d.find_first_of(ws, b == std::u16string_view::npos ? d.size() : b);
        if (b != std::u16string_view::npos && e != std::u16string_view::npos) {
            std::u16string name(d.substr(b, e - b));
            size_t v = e + 1;
            std::u16string value;
            if (v < d.size() && d[v] == u'"') {
                size_t q = d.find(u'"', v + 1);
                value = std::u16string(d.substr(v + 1, (q == std::u16string_view::npos ? d.size() : q) - v - 1));
            } else {
                v = d.find_first_not_of(ws, e);
                while (v < d.size() && d[v] == u'\'') ++v;
                if (v > d.size()) v = d.size();
                size_t q = d.find(u'\'', v);
                value = std::u16string(d.substr(v, (q == std::u16string_view::npos ? d.size() : q) - v));
            }
            cat[name] = value;
            any = true;
        }
        at = text.find(u"<!ENTITY ", close + 1);
    }
    return any;
}

HRESULT StringCatalog::LoadCatalog(const std::u16string& catalog, bool loadAlways) {
    HRESULT hr = E_FAIL;
    lastError_.clear();
    loadAlways_ = loadAlways;
    try {
        if (followsRegistry_) {
            std::u16string lang = UserLanguage();
            if (lang != current_) cache_.clear();
            current_ = lang;
        } else if (current_.empty()) {
            current_ = defaultLanguage;
        }
        if (catalog.find(u"<?xml") != std::u16string::npos) {
            curCat_.clear();
            hr = ParseXml(catalog);
        } else {
            for (int attempt = 0; attempt < 2 && FAILED(hr); ++attempt) {
                std::u16string resolved;
                if (!loadAlways && Loaded(Key(catalog), u"", &resolved)) {
                    curCat_ = resolved;
                    hr = S_FALSE;
                    break;
                }
                bool languageArchive = false;
                std::u16string loc = Location(catalog, attempt, &languageArchive);
                curCat_ = Key(loc);
                if (!loadAlways && Loaded(curCat_, u"", &resolved)) {
                    curCat_ = resolved;
                    hr = S_FALSE;
                    break;
                }
                // The token opens the language archive only: ids and remembered URLs go without it.
                const std::u16string token = languageArchive ? LanguageArchiveToken() : std::u16string();
                std::u16string url = loc, text;
                const size_t zip = token.empty() ? std::u16string::npos : url.find(u".zip\\", url.rfind(u"Lang\\"));
                if (zip != std::u16string::npos) url.insert(zip + 4, u":" + token);
                const bool read = ReadCatalogText(url, text);
                if (zip != std::u16string::npos) ReplaceAll(url, u":" + token, u"");
                if (!read) continue;
                if (EndsWithNoCase(url, u".xml")) hr = ParseXml(text);
                else if (EndsWithNoCase(url, u".dtd") && ParseEntities(text)) hr = S_OK;
                if (!curCat_.empty() && !origin_.count(curCat_)) origin_[curCat_] = url;
            }
        }
    } catch (const std::exception& e) {
        QV_LOG(1, "StringCatalogHandler::LoadCatalog - error: loading catalog threw exception.");
        lastError_ = e.what();
    }
    if (!curCat_.empty() && cache_.count(curCat_)) return S_OK;
    if (FAILED(hr) && lastError_.empty())
        lastError_ = "The catalogue '" + LoggableUrl(catalog.find(u"<?xml") == std::u16string::npos ? catalog : u"(inline)") +
                     "' cannot be read in the current or the default language.";
    return hr;
}

HRESULT StringCatalog::GetString(const std::u16string& stringId, const std::u16string& catId, const std::u16string& langId,
                                 uint32_t options, std::u16string* value, bool* found) {
    *found = false;
    if (stringId.empty()) return E_FAIL;
    curCat_ = catId.empty() ? defaultCatalog : catId;
    HRESULT hr = S_OK;
    if (!langId.empty() && langId != current_) {
        std::u16string before = current_;
        if (followsRegistry_) {
            std::u16string lang = UserLanguage();
            if (lang != current_) current_ = lang;
        } else {
            current_ = langId;
        }
        if (current_ != before) {
            cache_.clear();
            hr = LoadCatalog(catId, true);
        }
    }
    std::u16string id;
    if (!Resolve(curCat_, &id)) {
        hr = LoadCatalog(catId, false);
        if (FAILED(hr)) return hr;
        Resolve(curCat_, &id);
    }
    if (FAILED(hr)) return hr;
    auto c = cache_.find(id);
    if (c != cache_.end()) {
        auto s = c->second.find(stringId);
        if (s != c->second.end()) {
            *value = (options & 1) ? PlainText(s->second) : s->second;
            *found = true;
            return hr;
        }
    }
    if (options & 2) {
        hr = LoadCatalog(defaultCatalog, false);
        if (FAILED(hr)) return hr;
        if (Resolve(curCat_, &id)) {
            auto d = cache_.find(id);
            auto u = d == cache_.end() ? Strings::const_iterator() : d->second.find(u"qvrux_unknown");
            if (d != cache_.end() && u != d->second.end()) {
                *value = u->second;
                *found = true;
            }
        }
    }
    return hr;
}

std::u16string StringCatalog::CatalogFolder(const std::u16string& catId) const {
    auto o = origin_.find(catId);
    std::u16string url;
    if (o != origin_.end()) url = o->second;
    for (const auto& m : cache_.count(kMappings) ? cache_.at(kMappings) : Strings())
        if (url.empty() && m.second == catId && origin_.count(m.first)) url = origin_.at(m.first);
    std::string file = url.empty() ? std::string() : StoreFile(url);
    return file.empty() ? std::u16string() : qv::ToUtf16(sfs::path(file).parent_path().string());
}

HRESULT StringCatalog::EmitCatalog(const std::u16string& catalog, uint32_t options, const std::u16string& fileSpec, std::string* utf8,
                                   std::u16string* text) {
    HRESULT hr = LoadCatalog(catalog, false);
    std::u16string id;
    if (FAILED(hr)) return hr;
    if (!Resolve(curCat_, &id) || !cache_.count(id) || cache_[id].empty()) return FAILED(hr) ? hr : E_FAIL;
    const Strings& cat = cache_[id];
    std::string target;
    if (!fileSpec.empty()) target = OutputPath(qv::ToUtf8(CatalogFolder(id)), fileSpec);
    std::u16string out = (options & 0x400) ? u"<?xml version='1.0' encoding='UTF-8'?>\n" : u"<?xml version='1.0' encoding='UTF-16'?>\n";
    if (!(options & 1)) {
        auto lang = cat.find(kLang);
        out += u"<StringCatalog catID='" + id + u"'>\n\t<Lang langID='" + (lang == cat.end() ? u"" : lang->second) + u"'>\n";
    }
    for (const auto& [sid, value] : cat) {
        if (sid.find(u'#') != std::u16string::npos) continue;
        if (!(options & 1)) {
            out += u"\t\t<S id='" + sid + u"'>" + value + u"</S>\n";
            continue;
        }
        std::u16string v = value;
        ReplaceAll(v, u"%", u"&#037;");
        if (v.find(u'\'') == std::u16string::npos) {
            out += u"<!ENTITY " + sid + u" '" + v + u"'>\n";
        } else {
            ReplaceAll(v, u"\"", u"&quot;");
            out += u"<!ENTITY " + sid + u" \"" + v + u"\">\n";
        }
    }
    if (!(options & 1)) out += u"\t</Lang>\n</StringCatalog>";
    std::string bytes;
    if (options & 0x400) {
        WideToUTF8EncoderStream enc;
        enc.Write(out.data(), out.size());
        enc.EncodeUTF8();
        bytes = enc.Encoded();
        *utf8 = bytes;
    } else {
        bytes.assign(reinterpret_cast<const char*>(out.data()), out.size() * 2);
        *text = out;
    }
    if (!target.empty()) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) qv::Fail(E_FAIL, "The catalogue cannot be written to its file.");
    }
    return hr;
}

HRESULT StringCatalog::OnStartElement(std::u16string_view name, ISAXAttributes* a) {
    bool present = false;
    if (name == u"StringCatalog") {
        std::u16string catId = Attribute(a, u"catID", &present);
        if (!present) QV_LOG(2, "StringCatalogHandler::StartElement - error: StringCatalog element missing catID attribute!");
        if (!catId.empty()) {
            if (!curCat_.empty()) {
                Strings& m = cache_[kMappings];
                if (!m.count(curCat_)) loadAlways_ = true;
                m[curCat_] = catId;
                if (auto o = origin_.find(curCat_); o != origin_.end()) origin_[catId] = o->second;
            }
            curCat_ = catId;
        }
        if (curCat_.empty()) return E_FAIL;
        if (!loadAlways_ && Loaded(curCat_, u"", nullptr)) return E_FAIL;
    } else if (name == u"Lang") {
        std::u16string lang = Attribute(a, u"langID", &present);
        if (!present) {
            QV_LOG(1, "StringCatalogHandler::StartElement - error: Lang element missing langID attribute!");
            return E_FAIL;
        }
        if (lang == current_) {
            cache_[curCat_][kLang] = lang;
            accept_ = true;
        } else if (lang == defaultLanguage) {
            if (Loaded(curCat_, current_, nullptr)) {
                accept_ = false;
                return E_FAIL;
            }
            cache_[curCat_][kLang] = lang;
            accept_ = true;
        } else {
            accept_ = !cache_.count(curCat_);
        }
        if (accept_ && lang != current_) mismatch_ = true;
    } else if (name == u"S") {
        curId_.clear();
        curText_.clear();
        if (accept_) {
            std::u16string esc = Attribute(a, u"escape", &present);
            escape_ = present ? esc == u"true" : true;
            curId_ = Attribute(a, u"id", &present);
            if (!present)
                QV_LOG(1, "StringCatalogHandler::StartElement - error: S element missing id attribute! | catalog=%s", LoggableUrl(curCat_).c_str());
        }
    }
    return S_OK;
}

HRESULT StringCatalog::OnEndElement() {
    if (!curId_.empty() && !curText_.empty()) {
        cache_[curCat_][curId_] = escape_ && curText_.find(u'&') != std::u16string::npos ? Unescape(curText_) : curText_;
    }
    curId_.clear();
    curText_.clear();
    return S_OK;
}

void StringCatalog::OnCharacters(std::u16string_view chars) {
    if (!curId_.empty()) curText_ += chars;
}

}  // namespace xdh
