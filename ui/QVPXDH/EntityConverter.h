// The entity converter's work: the DOCTYPE and the localization instruction
// taken out, then each entity or "jitl:" reference replaced by its text
// (resolve mode) or by a "jitl:" reference to its catalogue (convert mode).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "AtlPattern.h"
#include "QVPXDH.h"

namespace xdh {

class EntityConverter {
public:
    // Replacements nest at most this deep, and the output stays below kMaxOutput units.
    static constexpr int kMaxDepth = 16;
    static constexpr size_t kMaxOutput = 16u << 20;
    // An entity bomb stays below the output bound for long: references are counted too.
    static constexpr size_t kMaxReplacements = 100000;

    // S_OK and the output (UTF-8 bytes in *utf8 with option 0x400); a
    // failure (no text, a reference nesting too deep) throws CPException.
    HRESULT Process(const std::u16string& xml, const std::u16string& contextPath, const std::u16string& lang, uint32_t options,
                    std::u16string* out, std::string* utf8);
    void ReleaseCatalog() { catalog_.reset(); }
    const std::u16string& DtdLocation() const { return dtdLocation_; }

private:
    void ResolveDtd(const std::u16string& name, const std::u16string& contextPath);
    std::u16string Scan(std::u16string_view text, int depth);
    std::u16string Replace(std::u16string_view text, size_t start, size_t semi, int depth);
    std::u16string Lookup(const std::u16string& candidate, const std::u16string& name);

    std::u16string dtdLocation_;
    qv::ComPtr<IStringCatalogHandler> catalog_;
    std::unordered_map<std::u16string, std::u16string> entities_;
    std::unique_ptr<AtlPattern> refs_;
    bool resolve_ = true, xmlContext_ = true;
    size_t produced_ = 0;
    size_t replacements_ = 0;
};

}  // namespace xdh
