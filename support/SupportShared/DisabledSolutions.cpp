#include "DisabledSolutions.h"
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "base/strconv.h"

namespace qv::support {
namespace {

constexpr char16_t kRoot[] = u"DisSol";

class Ids : public SaxHandler {
public:
    std::vector<std::u16string> ids;
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override {
        if (name == u"SID") ids.emplace_back(text);
        return S_OK;
    }
};

class Adder : public AdderFilter {
public:
    Adder(std::u16string_view sid, std::u16string_view cid) : AdderFilter(kRoot), sid_(sid), cid_(cid) {}

protected:
    void AppendContent(XMLWriter& w) override {
        w.StartElement(u"Sol");
        w.WriteTextElement(u"SID", sid_);
        w.WriteTextElement(u"CID", cid_);
        w.EndElement();
    }

private:
    std::u16string sid_, cid_;
};

HRESULT Read(std::u16string_view application, std::u16string& text, std::vector<std::u16string>& ids) {
    HRESULT hr = ProtectedFile(DisabledSolutions::kDescription).Read(DisabledSolutions::Path(application), text);
    if (FAILED(hr)) return hr;
    Ids reader;
    if (FAILED(hr = ParseXmlWithSax(text, reader))) return hr;
    ids = std::move(reader.ids);
    return S_OK;
}

}  // namespace

std::string DisabledSolutions::Path(std::u16string_view application) {
    return StorePath({u"qvpsds." + std::u16string(application)});
}

HRESULT DisabledSolutions::Disable(std::u16string_view application, std::u16string_view solutionId,
                                   std::u16string_view collectionId) {
    if (application.empty() || solutionId.empty()) return E_INVALIDARG;
    StoreLock lock(kMutex);
    if (FAILED(lock.result())) return lock.result();
    if (FAILED(EnsureDirectoryExists(SupportDataFolder()))) return E_FAIL;
    std::u16string text;
    std::vector<std::u16string> ids;
    HRESULT hr = Read(application, text, ids);
    if (FAILED(hr)) return hr;
    for (const auto& id : ids)
        if (id == solutionId) return kAlreadyDisabled;
    Adder adder(solutionId, collectionId);
    if (FAILED(hr = adder.Run(text))) return hr;
    return ProtectedFile(kDescription).Write(Path(application), adder.Output());
}

HRESULT DisabledSolutions::Enable(std::u16string_view application, std::u16string_view solutionId) {
    if (application.empty() || solutionId.empty()) return E_INVALIDARG;
    StoreLock lock(kMutex);
    if (FAILED(lock.result())) return lock.result();
    std::u16string text;
    std::vector<std::u16string> ids;
    HRESULT hr = Read(application, text, ids);
    if (FAILED(hr)) return hr;
    RemoverFilter remover(kRoot, u"Sol");
    remover.AddCriterion(u"SID", std::u16string(solutionId));
    if (FAILED(hr = remover.Run(text))) return hr;
    if (!remover.Removed()) return kNotDisabled;
    return ProtectedFile(kDescription).Write(Path(application), remover.Output());
}

HRESULT DisabledSolutions::List(std::u16string_view application, std::vector<std::u16string>& ids) {
    ids.clear();
    StoreLock lock(kMutex);
    if (FAILED(lock.result())) return lock.result();
    std::u16string text;
    return Read(application, text, ids);
}

}  // namespace qv::support
