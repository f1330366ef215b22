#include "JITLMgr.h"

#include "QVPUtils.h"
#include "QVPXDH.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/ComText.h"

namespace tray {
namespace {

std::u16string gLanguage;  // the tray's user-interface thread only

constexpr std::u16string_view kBlanks = u" \t";

std::u16string_view Trim(std::u16string_view s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::u16string_view::npos) return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// The non-empty runs between delimiters, as wcstok hands them out.
std::vector<std::u16string_view> Tokens(std::u16string_view s, std::u16string_view delims) {
    std::vector<std::u16string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        i = s.find_first_not_of(delims, i);
        if (i == std::u16string_view::npos) break;
        size_t e = s.find_first_of(delims, i);
        if (e == std::u16string_view::npos) e = s.size();
        out.push_back(s.substr(i, e - i));
        i = e;
    }
    return out;
}

void ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

std::u16string DecodeCatalogueText(std::u16string text) {
    ReplaceAll(text, u"&lt;", u"<");
    ReplaceAll(text, u"&gt;", u">");
    ReplaceAll(text, u"&amp;", u"&");
    ReplaceAll(text, u"&quot;", u"\"");
    ReplaceAll(text, u"&apos;", u"'");
    return text;
}

CJITLMgr::CJITLMgr() : language_(gLanguage.empty() ? gLanguage : GetUserLanguage()) {}

const std::u16string& CJITLMgr::CachedLanguage() { return gLanguage; }
void CJITLMgr::ResetCachedLanguage() { gLanguage.clear(); }

std::u16string CJITLMgr::GetUserLanguage() {
    qv::ComPtr<IUtilities> utilities;
    if (SUCCEEDED(CoCreateInstance(CLSID_Utilities, nullptr, CLSCTX_ALL, IID_IUtilities, utilities.put_void())) && utilities) {
        qv::Bstr lang;
        utilities->GetUserLanguage(lang.put());
        gLanguage = lang.str();
    }
    return gLanguage;
}

bool CJITLMgr::LanguageChanged() {
    if (language_ == gLanguage) return false;
    language_ = gLanguage;
    return true;
}

std::u16string CJITLMgr::ResolveJITLRef(std::u16string_view text) {
    const std::u16string unchanged(text);
    if (text.empty() || text.find(u':') == std::u16string_view::npos) return unchanged;
    std::u16string_view rest = Trim(text);
    size_t cut = rest.find_first_of(u":/\\");
    if (cut == std::u16string_view::npos || !qv::EqualsNoCaseAscii(rest.substr(0, cut), u"jitl")) return unchanged;
    rest.remove_prefix(cut + 1);

    qv::ComPtr<IStringCatalogHandler> catalogue;
    if (FAILED(CoCreateInstance(CLSID_StringCatalogHandler, nullptr, CLSCTX_ALL, IID_IStringCatalogHandler, catalogue.put_void())) ||
        !catalogue) {
        QV_LOG(1, "CJITLMgr::ResolveJITLRef - error: unable to create localizer object!!!");
        return unchanged;
    }
    std::vector<std::u16string_view> parts = Tokens(rest, u"?#;");
    std::u16string_view catalogueName = parts.empty() ? std::u16string_view() : parts[0];
    std::u16string_view params = parts.size() > 1 ? parts[1] : std::u16string_view();
    std::u16string_view stringId;
    if (params.empty()) {
        stringId = catalogueName;
        catalogueName = {};
    } else {
        std::u16string_view lastName;
        bool found = false;
        for (std::u16string_view p : Tokens(params, u"&,;")) {
            size_t eq = p.find(u'=');
            lastName = Trim(p.substr(0, eq));
            if (qv::EqualsNoCaseAscii(lastName, u"StringId")) {
                stringId = eq == std::u16string_view::npos ? std::u16string_view() : Trim(p.substr(eq + 1));
                found = true;
                break;
            }
        }
        if (!found) stringId = lastName;
    }
    stringId = Trim(stringId);
    if (stringId.empty()) {
        QV_LOG(1, "CJITLMgr::ResolveJITLRef - error: string id not specified!!!");
        return unchanged;
    }
    qv::Bstr value;
    if (FAILED(catalogue->GetString(qv::Bstr(stringId), qv::Bstr(catalogueName), qv::Bstr(gLanguage), 0, value.put()))) {
        QV_LOG(1, "CJITLMgr::ResolveJITLRef - error: localizer returned error!!!");
        return unchanged;
    }
    std::u16string decoded = DecodeCatalogueText(value.str());
    return decoded.empty() ? unchanged : decoded;
}

}  // namespace tray
