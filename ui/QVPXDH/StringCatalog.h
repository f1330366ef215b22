// The string catalogues of the process: loading (XML catalogues through SAX,
// DTDs of entity declarations, from the per-language archives or any store),
// name resolution, lookups and output. Not locked: the COM class serialises
// every call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "com/object.h"

struct ISAXXMLReader;
struct ISAXAttributes;

namespace xdh {

// Catalogue name normalization (a:\\x\.\y\..\z becomes a:///x\z).
std::u16string NormalizeCatalogName(std::u16string_view name);
// Entity declarations of an internal subset whose expansion would exceed
// the cap, refer to themselves or name external entities: the reason, else empty.
std::string EntityHazard(std::u16string_view text);

class StringCatalog {
public:
    using Strings = std::unordered_map<std::u16string, std::u16string>;

    StringCatalog();
    ~StringCatalog();
    StringCatalog(const StringCatalog&) = delete;
    StringCatalog& operator=(const StringCatalog&) = delete;

    const std::u16string& CurrentLanguage() const { return current_; }
    void SetCurrentLanguage(const std::u16string& lang);
    std::u16string defaultLanguage = u"en-us";
    std::u16string defaultCatalog = u"tbx_ctlg";

    HRESULT LoadCatalog(const std::u16string& catalog, bool loadAlways);
    // S_OK (value null when not found: *found false), or a failing load's result.
    HRESULT GetString(const std::u16string& stringId, const std::u16string& catId, const std::u16string& langId, uint32_t options,
                      std::u16string* value, bool* found);
    void Reset() { cache_.clear(); }
    // The text (UTF-16, or UTF-8 bytes in a std::u16string of bytes with
    // 0x400 for the caller to pack), written below the catalogue's own folder
    // when fileSpec is given.
    HRESULT EmitCatalog(const std::u16string& catalog, uint32_t options, const std::u16string& fileSpec, std::string* utf8,
                        std::u16string* text);

    // Whether OnLanguageMismatch is due (cleared by asking).
    bool TakeMismatch() {
        bool m = mismatch_;
        mismatch_ = false;
        return m;
    }
    // Why the last LoadCatalog or EmitCatalog failed, for the error object.
    const std::string& LastError() const { return lastError_; }
    // The folder the language archives are found in (the module's, with "\").
    std::u16string moduleFolder;

    // SAX content callbacks (through the reader's inner handler).
    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes* attributes);
    HRESULT OnEndElement();
    void OnCharacters(std::u16string_view chars);

private:
    bool Lookup(const std::u16string& t, std::u16string* resolved) const;
    bool Resolve(const std::u16string& name, std::u16string* resolved);
    bool Loaded(const std::u16string& name, const std::u16string& lang, std::u16string* resolved);
    // languageArchive: set when the location is one of the installation's language archives.
    std::u16string Location(const std::u16string& name, int attempt, bool* languageArchive = nullptr);
    HRESULT ParseXml(const std::u16string& text);
    bool ParseEntities(const std::u16string& text);
    std::u16string CatalogFolder(const std::u16string& catId) const;

    std::unordered_map<std::u16string, Strings> cache_;
    std::unordered_map<std::u16string, std::u16string> origin_;  // catalogue id -> the URL it was read from
    std::u16string current_, curCat_, curId_, curText_;
    bool loadAlways_ = false, followsRegistry_ = true, accept_ = false, escape_ = false, mismatch_ = false;
    std::string lastError_;
    qv::ComPtr<ISAXXMLReader> reader_;
    qv::ComPtr<IUnknown> handler_;
};

}  // namespace xdh
