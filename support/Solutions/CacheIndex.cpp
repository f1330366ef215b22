#include "CacheIndex.h"
#include <filesystem>
#include "SolutionsCache.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "common/XMLWriter.h"

namespace solutions {
namespace {

using qv::support::ProtectedFile;

const ProtectedFile kSealed(SolutionsCache::kDescription);

class IndexReader : public qv::support::SaxHandler {
public:
    explicit IndexReader(std::vector<IndexEntry>& entries) : entries_(entries) {}
    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes*) override {
        ++depth_;
        if (depth_ == 1 && name != u"CI") return E_FAIL;
        if (depth_ == 2) inEntry_ = name == u"CE";
        if (inEntry_ && depth_ == 2) entries_.emplace_back();
        return S_OK;
    }
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override {
        if (depth_-- != 3 || !inEntry_) return S_OK;
        IndexEntry& e = entries_.back();
        std::u16string* field = name == u"OS"    ? &e.os
                                : name == u"Loc" ? &e.locale
                                : name == u"PM"  ? &e.model
                                : name == u"App" ? &e.application
                                : name == u"SID" ? &e.solutionId
                                : name == u"CID" ? &e.collectionId
                                                 : nullptr;
        if (field) *field = text;
        return S_OK;
    }

private:
    std::vector<IndexEntry>& entries_;
    int depth_ = 0;
    bool inEntry_ = false;
};

bool IsNoModel(const std::u16string& model) { return model.empty() || model == u"NONE"; }

}  // namespace

std::u16string IndexModel(const std::u16string& model) { return IsNoModel(model) ? u"NONE" : model; }
std::u16string IndexFileWord(const std::u16string& model) { return IsNoModel(model) ? u"General" : model; }

bool Present(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

HRESULT LoadIndex(const std::string& path, std::vector<IndexEntry>& entries) {
    entries.clear();
    if (!Present(path)) return S_FALSE;
    std::u16string text;
    HRESULT hr = kSealed.Read(path, text);
    if (hr != S_OK) return hr;
    IndexReader reader(entries);
    if (FAILED(qv::support::ParseXmlWithSax(text, reader))) {
        entries.clear();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT SaveIndex(const std::string& path, const std::vector<IndexEntry>& entries) {
    if (entries.empty()) return kSealed.Write(path, {});
    return kSealed.Write(path, qv::support::WrittenDocument([&](qv::XMLWriter& w) {
        w.StartElement(u"CI");
        for (const IndexEntry& e : entries) {
            w.StartElement(u"CE");
            w.WriteTextElement(u"OS", e.os);
            w.WriteTextElement(u"Loc", e.locale);
            w.WriteTextElement(u"PM", e.model);
            w.WriteTextElement(u"App", e.application);
            w.WriteTextElement(u"SID", e.solutionId);
            w.WriteTextElement(u"CID", e.collectionId);
            w.EndElement();
        }
        w.EndElement();
    }));
}

}  // namespace solutions
