// CJITLMgr: the "jitl:catalogue?StringId=id" references of the tray's texts,
// resolved through the string catalogue in the user's language, and the
// owner's view of whether that language changed since it last rendered.
#pragma once
#include <string>
#include <string_view>

namespace tray {

// The five markup entities of a catalogue text, "&lt;", "&gt;", "&amp;",
// "&quot;", "&apos;" in that order, each over the whole text.
std::u16string DecodeCatalogueText(std::u16string text);

class CJITLMgr {
public:
    CJITLMgr();
    CJITLMgr(const CJITLMgr&) = delete;
    CJITLMgr& operator=(const CJITLMgr&) = delete;
    virtual ~CJITLMgr() = default;

    // Asks "ZEZOD.Utilities" for the user's language into the module's cache;
    // the cache as it stands when the object cannot be made.
    static std::u16string GetUserLanguage();
    // True once after the cached language moved away from the owner's copy.
    bool LanguageChanged();
    // The catalogue's text of a reference; any other text, and a reference
    // that cannot be resolved, comes back as given.
    static std::u16string ResolveJITLRef(std::u16string_view text);

    // The module's cached language (for the tests: cleared as at load).
    static const std::u16string& CachedLanguage();
    static void ResetCachedLanguage();

private:
    std::u16string language_;
};

}  // namespace tray
